// The answer file: parsing its rules, and doing a rule's actions.
#include "win/ui/answers.h"

#include <cctype>
#include <cstdlib>

#include "win/base/host_file.h"
#include "win/ui/controls.h"

namespace win {

namespace {

constexpr std::pair<const char*, int> kResultNames[] = {
    {"IDOK", IDOK},   {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY}, {"IDIGNORE", IDIGNORE},
    {"IDYES", IDYES}, {"IDNO", IDNO},         {"IDCLOSE", IDCLOSE}, {"IDHELP", IDHELP},
};

// A rule's words: bare words, numbers and quoted texts, with their kind.
struct Token {
    std::string text;
    bool quoted = false;
};

class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}
    bool atEnd() {
        skipBlanks();
        return at_ >= s_.size();
    }
    // The next token, or nullopt (with error) at the end or on a bad quote.
    std::optional<Token> next(std::string* error) {
        skipBlanks();
        if (at_ >= s_.size()) {
            *error = "more was expected";
            return std::nullopt;
        }
        if (s_[at_] == '"') {
            std::string text;
            for (++at_; at_ < s_.size(); ++at_) {
                char c = s_[at_];
                if (c == '"') {
                    ++at_;
                    return Token{text, true};
                }
                if (c == '\\' && at_ + 1 < s_.size() && (s_[at_ + 1] == '"' || s_[at_ + 1] == '\\')) c = s_[++at_];
                text += c;
            }
            *error = "a text without its closing quote";
            return std::nullopt;
        }
        const std::size_t start = at_;
        while (at_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[at_])) && s_[at_] != '"') ++at_;
        return Token{std::string(s_.substr(start, at_ - start)), false};
    }

private:
    void skipBlanks() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    std::string_view s_;
    std::size_t at_ = 0;
};

std::optional<int> number(std::string_view word) {
    if (word.empty() || word.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<int> controlId(std::string_view word) {
    for (const auto& [name, id] : kResultNames)
        if (word == name) return id;
    return number(word);
}

// What each verb takes after it.
enum class Args { None, Id, IdText, IdIndex, Index };
struct Verb {
    const char* name;
    Args args;
};
constexpr Verb kVerbs[] = {
    {"click", Args::Id},
    {"double-click", Args::Id},
    {"type", Args::IdText},
    {"select", Args::IdIndex},
    {"list", Args::IdIndex},
    {"row", Args::IdIndex},
    {"double-click-row", Args::IdIndex},
    {"tab", Args::Index},
    {"menu", Args::Id},
    {"enter", Args::None},
    {"escape", Args::None},
    {"close", Args::None},
};

std::optional<AnswerAction> parseAction(std::string_view text, std::string* error) {
    Scanner in(text);
    const auto verbToken = in.next(error);
    if (!verbToken) return std::nullopt;
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
        if (!verbToken->quoted && verbToken->text == v.name) verb = &v;
    if (!verb) {
        *error = "\"" + verbToken->text + "\" is no action (click, double-click, type, select, list, row, " +
                 "double-click-row, tab, menu, enter, escape, close)";
        return std::nullopt;
    }
    AnswerAction a;
    a.verb = verb->name;
    const auto word = [&](const char* what) -> std::optional<std::string> {
        auto t = in.next(error);
        if (!t) return std::nullopt;
        if (t->quoted) {
            *error = std::string(verb->name) + ": " + what + " expected, not a text";
            return std::nullopt;
        }
        return t->text;
    };
    if (verb->args == Args::Id || verb->args == Args::IdText || verb->args == Args::IdIndex) {
        const auto w = word("a control id");
        if (!w) return std::nullopt;
        const auto id = controlId(*w);
        if (!id) {
            *error = std::string(verb->name) + ": \"" + *w + "\" is no control id";
            return std::nullopt;
        }
        a.id = *id;
    }
    if (verb->args == Args::IdText) {
        const auto t = in.next(error);
        if (!t) return std::nullopt;
        if (!t->quoted) {
            *error = std::string(verb->name) + ": the text goes in double quotes";
            return std::nullopt;
        }
        a.text = t->text;
    }
    if (verb->args == Args::IdIndex || verb->args == Args::Index) {
        const auto w = word("a number");
        if (!w) return std::nullopt;
        const auto n = number(*w);
        if (!n) {
            *error = std::string(verb->name) + ": \"" + *w + "\" is no number";
            return std::nullopt;
        }
        a.index = *n;
    }
    if (!in.atEnd()) {
        *error = std::string(verb->name) + ": more than it takes";
        return std::nullopt;
    }
    return a;
}

// The parts of a rule's body between semicolons outside quotes.
std::vector<std::string_view> splitActions(std::string_view body) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && quoted) ++i;
        else if (body[i] == '"') quoted = !quoted;
        else if (body[i] == ';' && !quoted) {
            parts.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(body.substr(start));
    return parts;
}

std::optional<AnswerRule> parseRule(std::string_view line, std::string* error) {
    Scanner in(line);
    const auto head = in.next(error);
    if (!head) return std::nullopt;
    AnswerRule rule;
    if (!head->quoted && head->text == "box") {
        const auto caption = in.next(error);
        if (!caption) return std::nullopt;
        const auto colon = caption->quoted ? in.next(error) : std::nullopt;
        const auto answer = colon && colon->text == ":" && !colon->quoted ? in.next(error) : std::nullopt;
        const auto result = answer && !answer->quoted ? controlId(answer->text) : std::nullopt;
        if (!result || !in.atEnd()) {
            *error = "box \"CAPTION\": BUTTON expected (a button id such as IDYES)";
            return std::nullopt;
        }
        rule.kind = AnswerRule::BoxRule;
        rule.caption = caption->text;
        rule.result = *result;
        return rule;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        *error = "a rule is ID: ACTIONS, box \"CAPTION\": BUTTON or popup: COMMAND";
        return std::nullopt;
    }
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    std::string_view body = line.substr(colon + 1);
    if (name == "popup") {
        Scanner b(body);
        const auto command = b.next(error);
        const auto n = command && !command->quoted ? number(command->text) : std::nullopt;
        if (!n || !b.atEnd()) {
            *error = "popup: COMMAND expected (a menu command number)";
            return std::nullopt;
        }
        rule.kind = AnswerRule::PopupRule;
        rule.command = UINT(*n);
        return rule;
    }
    const auto id = number(name);
    if (!id) {
        *error = "\"" + std::string(name) + "\" is no dialog template id";
        return std::nullopt;
    }
    rule.templateId = *id;
    for (std::string_view part : splitActions(body)) {
        auto action = parseAction(part, error);
        if (!action) return std::nullopt;
        rule.actions.push_back(std::move(*action));
    }
    return rule;
}

}  // namespace

ParsedAnswers parseAnswers(std::string_view text) {
    ParsedAnswers out;
    int lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        std::string error;
        auto rule = parseRule(line, &error);
        if (!rule) {
            out.rules.clear();
            out.error = "line " + std::to_string(lineNumber) + ": " + error;
            return out;
        }
        rule->line = lineNumber;
        out.rules.push_back(std::move(*rule));
    }
    return out;
}

namespace {
std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
}  // namespace

bool runAnswerAction(DialogView& view, const AnswerAction& a, std::string* shown) {
    const std::string& verb = a.verb;
    const std::string id = std::to_string(a.id);
    const std::string index = std::to_string(a.index);
    if (verb == "type") {
        const bool secret = view.item(a.id) && Control(view.item(a.id)).send(EM_GETPASSWORDCHAR) != 0;
        *shown = "type " + id + " " + quotedText(secret ? std::string(a.text.size(), '*') : a.text);
        return view.type(a.id, a.text);
    }
    if (verb == "click" || verb == "double-click" || verb == "menu") *shown = verb + " " + id;
    else if (verb == "select" || verb == "list" || verb == "row" || verb == "double-click-row")
        *shown = verb + " " + id + " " + index;
    else if (verb == "tab") *shown = "tab " + index;
    else *shown = verb;
    if (verb == "click") return view.click(a.id);
    if (verb == "double-click") return view.doubleClick(a.id);
    if (verb == "select") return view.selectComboItem(a.id, a.index);
    if (verb == "list") return view.selectListBoxItem(a.id, a.index);
    if (verb == "row") return view.clickRow(a.id, a.index);
    if (verb == "double-click-row") return view.doubleClickRow(a.id, a.index);
    if (verb == "tab") return view.selectTab(a.index);
    if (verb == "menu") return view.chooseMenu(UINT(a.id));
    if (verb == "enter") return view.pressEnter();
    if (verb == "escape") return view.pressEscape();
    return view.close();
}

ParsedAnswers readAnswers(const std::string& file, std::size_t maxBytes) {
    std::string text;
    if (const int e = readRegularFile(file, text, maxBytes)) return {{}, hostFileError(e)};
    return parseAnswers(text);
}

}  // namespace win
