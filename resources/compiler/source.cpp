#include "resources/compiler/source.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "win/base/host_file.h"

namespace rc {

using win::ControlKind;
using win::DWORD;

namespace {

// ---- Lines and tokens ------------------------------------------------------

struct Token {
    bool quoted = false;
    std::string value;
};

struct Line {
    int number = 0;
    std::vector<Token> tokens;
};

// Splits a line into words and quoted texts. '#' outside quotes starts a
// comment. Returns an empty reason on success.
std::string tokenize(std::string_view line, std::vector<Token>& out) {
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            Token t{true, {}};
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    t.value += d;
                    continue;
                }
                if (i >= line.size()) break;
                switch (char e = line[i++]) {
                    case 'n': t.value += '\n'; break;
                    case 't': t.value += '\t'; break;
                    case 'r': t.value += '\r'; break;
                    case '\\': t.value += '\\'; break;
                    case '"': t.value += '"'; break;
                    default: return std::string("unknown escape '\\") + e + "' (known: \\n \\t \\r \\\\ \\\")";
                }
            }
            if (!closed) return "text has no closing quote";
            out.push_back(std::move(t));
        } else {
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"' &&
                   line[i] != '#')
                ++i;
            out.push_back({false, std::string(line.substr(start, i - start))});
        }
    }
    return {};
}

std::optional<long> number(const Token& t) {
    if (t.quoted || t.value.empty()) return std::nullopt;
    long v = 0;
    auto [end, ec] = std::from_chars(t.value.data(), t.value.data() + t.value.size(), v);
    if (ec != std::errc() || end != t.value.data() + t.value.size()) return std::nullopt;
    return v;
}

// A control or command id: a number, or one of the standard dialog ids.
std::optional<long> idValue(const Token& t) {
    static const std::map<std::string, long, std::less<>> kNamed = {
        {"IDOK", win::IDOK},         {"IDCANCEL", win::IDCANCEL},
        {"IDABORT", win::IDABORT},   {"IDRETRY", win::IDRETRY},
        {"IDIGNORE", win::IDIGNORE}, {"IDYES", win::IDYES},
        {"IDNO", win::IDNO},         {"IDCLOSE", win::IDCLOSE},
        {"IDHELP", win::IDHELP},     {"IDC_STATIC", win::IDC_STATIC}};
    if (auto n = number(t)) return n;
    if (t.quoted) return std::nullopt;
    auto it = kNamed.find(t.value);
    if (it == kNamed.end()) return std::nullopt;
    return it->second;
}

// ---- Control kinds and style words ------------------------------------------

constexpr unsigned kindBit(ControlKind k) { return 1u << unsigned(k); }
constexpr unsigned kAllKinds = 0xFFFFFFFFu;
constexpr unsigned kTextKinds = kindBit(ControlKind::Text) | kindBit(ControlKind::Picture);
constexpr unsigned kPushKinds =
    kindBit(ControlKind::PushButton) | kindBit(ControlKind::DefaultPushButton) | kindBit(ControlKind::OwnerDrawnButton);
constexpr unsigned kCheckKinds = kindBit(ControlKind::CheckBox) | kindBit(ControlKind::RadioButton);

struct KindInfo {
    const char* keyword;
    ControlKind kind;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

// Defaults follow the Windows resource compiler's for the same statements.
constexpr KindInfo kKinds[] = {
    {"text", ControlKind::Text, win::SS_LEFT | win::WS_GROUP},
    {"picture", ControlKind::Picture, 0},
    {"groupbox", ControlKind::GroupBox, win::BS_GROUPBOX},
    {"button", ControlKind::PushButton, win::BS_PUSHBUTTON | win::WS_TABSTOP},
    {"default-button", ControlKind::DefaultPushButton, win::BS_DEFPUSHBUTTON | win::WS_TABSTOP},
    {"checkbox", ControlKind::CheckBox, win::BS_AUTOCHECKBOX | win::WS_TABSTOP},
    {"radio", ControlKind::RadioButton, win::BS_AUTORADIOBUTTON | win::WS_TABSTOP},
    {"owner-drawn", ControlKind::OwnerDrawnButton, win::BS_OWNERDRAW | win::WS_TABSTOP},
    {"edit", ControlKind::Edit, win::ES_LEFT | win::ES_AUTOHSCROLL | win::WS_BORDER | win::WS_TABSTOP},
    {"combobox", ControlKind::ComboBox, win::CBS_DROPDOWNLIST | win::WS_VSCROLL | win::WS_TABSTOP},
    {"listbox", ControlKind::ListBox, win::LBS_NOTIFY | win::WS_BORDER | win::WS_VSCROLL | win::WS_TABSTOP},
    {"progress", ControlKind::ProgressBar, win::WS_BORDER},
    {"statusbar", ControlKind::StatusBar, 0},
    {"listview", ControlKind::ListView, win::LVS_ICON | win::WS_BORDER | win::WS_TABSTOP},
    {"treeview", ControlKind::TreeView, win::WS_BORDER | win::WS_TABSTOP},
    {"tabs", ControlKind::TabControl, win::WS_TABSTOP},
};

const KindInfo* findKind(std::string_view word) {
    for (const auto& k : kKinds)
        if (word == k.keyword) return &k;
    return nullptr;
}

// A style word: for the kinds it applies to, the bits it decides (mask) and
// their new value (set). Two words that decide the same bits conflict.
struct StyleWord {
    const char* word;
    unsigned kinds;
    DWORD mask;
    DWORD set;
    DWORD exSet = 0;
};

constexpr unsigned k(ControlKind kind) { return kindBit(kind); }

const StyleWord kControlWords[] = {
    {"hidden", kAllKinds, win::WS_VISIBLE, 0},
    {"disabled", kAllKinds, win::WS_DISABLED, win::WS_DISABLED},
    {"group", kAllKinds, win::WS_GROUP, win::WS_GROUP},
    {"no-group", kAllKinds, win::WS_GROUP, 0},
    {"tabstop", kAllKinds, win::WS_TABSTOP, win::WS_TABSTOP},
    {"no-tabstop", kAllKinds, win::WS_TABSTOP, 0},
    {"border", kAllKinds, win::WS_BORDER, win::WS_BORDER},
    {"no-border", kAllKinds, win::WS_BORDER, 0},
    {"vscroll", kAllKinds, win::WS_VSCROLL, win::WS_VSCROLL},
    {"hscroll", kAllKinds, win::WS_HSCROLL, win::WS_HSCROLL},
    {"client-edge", kAllKinds, 0, 0, win::WS_EX_CLIENTEDGE},
    {"static-edge", kAllKinds, 0, 0, win::WS_EX_STATICEDGE},
    // statics
    {"left", k(ControlKind::Text), win::SS_TYPEMASK, win::SS_LEFT},
    {"centre", k(ControlKind::Text), win::SS_TYPEMASK, win::SS_CENTER},
    {"center", k(ControlKind::Text), win::SS_TYPEMASK, win::SS_CENTER},
    {"right", k(ControlKind::Text), win::SS_TYPEMASK, win::SS_RIGHT},
    {"no-prefix", k(ControlKind::Text), win::SS_NOPREFIX, win::SS_NOPREFIX},
    {"notify", kTextKinds, win::SS_NOTIFY, win::SS_NOTIFY},
    {"sunken", kTextKinds, win::SS_SUNKEN, win::SS_SUNKEN},
    {"centre-image", k(ControlKind::Picture), win::SS_CENTERIMAGE, win::SS_CENTERIMAGE},
    {"center-image", k(ControlKind::Picture), win::SS_CENTERIMAGE, win::SS_CENTERIMAGE},
    // buttons
    {"notify", kPushKinds | kCheckKinds, win::BS_NOTIFY, win::BS_NOTIFY},
    {"multiline", kPushKinds | kCheckKinds, win::BS_MULTILINE, win::BS_MULTILINE},
    {"left-text", kCheckKinds, win::BS_LEFTTEXT, win::BS_LEFTTEXT},
    // edits
    {"left", k(ControlKind::Edit), win::ES_CENTER | win::ES_RIGHT, win::ES_LEFT},
    {"centre", k(ControlKind::Edit), win::ES_CENTER | win::ES_RIGHT, win::ES_CENTER},
    {"center", k(ControlKind::Edit), win::ES_CENTER | win::ES_RIGHT, win::ES_CENTER},
    {"right", k(ControlKind::Edit), win::ES_CENTER | win::ES_RIGHT, win::ES_RIGHT},
    {"password", k(ControlKind::Edit), win::ES_PASSWORD, win::ES_PASSWORD},
    {"multiline", k(ControlKind::Edit), win::ES_MULTILINE, win::ES_MULTILINE | win::ES_AUTOVSCROLL},
    {"read-only", k(ControlKind::Edit), win::ES_READONLY, win::ES_READONLY},
    {"number", k(ControlKind::Edit), win::ES_NUMBER, win::ES_NUMBER},
    {"upper-case", k(ControlKind::Edit), win::ES_UPPERCASE, win::ES_UPPERCASE},
    {"want-return", k(ControlKind::Edit), win::ES_WANTRETURN, win::ES_WANTRETURN},
    {"no-auto-scroll", k(ControlKind::Edit), win::ES_AUTOHSCROLL, 0},
    // combo and list boxes
    {"simple", k(ControlKind::ComboBox), 0x3, win::CBS_SIMPLE},
    {"drop-down", k(ControlKind::ComboBox), 0x3, win::CBS_DROPDOWN},
    {"drop-down-list", k(ControlKind::ComboBox), 0x3, win::CBS_DROPDOWNLIST},
    {"sort", k(ControlKind::ComboBox), win::CBS_SORT, win::CBS_SORT},
    {"auto-scroll", k(ControlKind::ComboBox), win::CBS_AUTOHSCROLL, win::CBS_AUTOHSCROLL},
    {"has-strings", k(ControlKind::ComboBox), win::CBS_HASSTRINGS, win::CBS_HASSTRINGS},
    {"sort", k(ControlKind::ListBox), win::LBS_SORT, win::LBS_SORT},
    {"multiple", k(ControlKind::ListBox), win::LBS_MULTIPLESEL | win::LBS_EXTENDEDSEL, win::LBS_MULTIPLESEL},
    {"extended", k(ControlKind::ListBox), win::LBS_MULTIPLESEL | win::LBS_EXTENDEDSEL, win::LBS_EXTENDEDSEL},
    {"no-select", k(ControlKind::ListBox), win::LBS_NOSEL, win::LBS_NOSEL},
    {"no-integral-height", k(ControlKind::ListBox), win::LBS_NOINTEGRALHEIGHT, win::LBS_NOINTEGRALHEIGHT},
    {"has-strings", k(ControlKind::ListBox), win::LBS_HASSTRINGS, win::LBS_HASSTRINGS},
    // progress and status bars
    {"smooth", k(ControlKind::ProgressBar), win::PBS_SMOOTH, win::PBS_SMOOTH},
    {"vertical", k(ControlKind::ProgressBar), win::PBS_VERTICAL, win::PBS_VERTICAL},
    {"size-grip", k(ControlKind::StatusBar), win::SBARS_SIZEGRIP, win::SBARS_SIZEGRIP},
    // list views
    {"icons", k(ControlKind::ListView), win::LVS_TYPEMASK, win::LVS_ICON},
    {"report", k(ControlKind::ListView), win::LVS_TYPEMASK, win::LVS_REPORT},
    {"small-icons", k(ControlKind::ListView), win::LVS_TYPEMASK, win::LVS_SMALLICON},
    {"list", k(ControlKind::ListView), win::LVS_TYPEMASK, win::LVS_LIST},
    {"single-select", k(ControlKind::ListView), win::LVS_SINGLESEL, win::LVS_SINGLESEL},
    {"show-selection-always", k(ControlKind::ListView), win::LVS_SHOWSELALWAYS, win::LVS_SHOWSELALWAYS},
    {"sort-ascending", k(ControlKind::ListView), win::LVS_SORTASCENDING, win::LVS_SORTASCENDING},
    {"share-image-lists", k(ControlKind::ListView), win::LVS_SHAREIMAGELISTS, win::LVS_SHAREIMAGELISTS},
    {"edit-labels", k(ControlKind::ListView), win::LVS_EDITLABELS, win::LVS_EDITLABELS},
    {"no-column-header", k(ControlKind::ListView), win::LVS_NOCOLUMNHEADER, win::LVS_NOCOLUMNHEADER},
    {"no-sort-header", k(ControlKind::ListView), win::LVS_NOSORTHEADER, win::LVS_NOSORTHEADER},
    // tree views and tabs
    {"has-buttons", k(ControlKind::TreeView), win::TVS_HASBUTTONS, win::TVS_HASBUTTONS},
    {"has-lines", k(ControlKind::TreeView), win::TVS_HASLINES, win::TVS_HASLINES},
    {"lines-at-root", k(ControlKind::TreeView), win::TVS_LINESATROOT, win::TVS_LINESATROOT},
    {"show-selection-always", k(ControlKind::TreeView), win::TVS_SHOWSELALWAYS, win::TVS_SHOWSELALWAYS},
    {"multiline", k(ControlKind::TabControl), win::TCS_MULTILINE, win::TCS_MULTILINE},
    {"buttons", k(ControlKind::TabControl), win::TCS_BUTTONS, win::TCS_BUTTONS},
};

const StyleWord kDialogWords[] = {
    {"popup", 0, win::WS_POPUP | win::WS_CHILD, win::WS_POPUP},
    {"child", 0, win::WS_POPUP | win::WS_CHILD, win::WS_CHILD},
    // A property page: a child with a caption (its tab's title), disabled
    // until the sheet shows it.
    {"page", 0, win::WS_POPUP | win::WS_CHILD, win::WS_CHILD | win::WS_CAPTION | win::WS_DISABLED},
    {"caption", 0, win::WS_CAPTION, win::WS_CAPTION},
    {"system-menu", 0, win::WS_SYSMENU, win::WS_SYSMENU},
    {"modal-frame", 0, win::DS_MODALFRAME, win::DS_MODALFRAME},
    {"thick-frame", 0, win::WS_THICKFRAME, win::WS_THICKFRAME},
    {"minimize-box", 0, win::WS_MINIMIZEBOX, win::WS_MINIMIZEBOX},
    {"maximize-box", 0, win::WS_MAXIMIZEBOX, win::WS_MAXIMIZEBOX},
    {"visible", 0, win::WS_VISIBLE, win::WS_VISIBLE},
    {"disabled", 0, win::WS_DISABLED, win::WS_DISABLED},
    {"clip-children", 0, win::WS_CLIPCHILDREN, win::WS_CLIPCHILDREN},
    {"clip-siblings", 0, win::WS_CLIPSIBLINGS, win::WS_CLIPSIBLINGS},
    {"centre", 0, win::DS_CENTER, win::DS_CENTER},
    {"center", 0, win::DS_CENTER, win::DS_CENTER},
    {"set-foreground", 0, win::DS_SETFOREGROUND, win::DS_SETFOREGROUND},
    {"system-modal", 0, win::DS_SYSMODAL, win::DS_SYSMODAL},
    {"control", 0, win::DS_CONTROL, win::DS_CONTROL},
    {"3d-look", 0, win::DS_3DLOOK, win::DS_3DLOOK},
    {"context-help", 0, win::DS_CONTEXTHELP, win::DS_CONTEXTHELP, win::WS_EX_CONTEXTHELP},
    {"topmost", 0, 0, 0, win::WS_EX_TOPMOST},
    {"tool-window", 0, 0, 0, win::WS_EX_TOOLWINDOW},
};

constexpr DWORD kDefaultDialogStyle = win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::DS_MODALFRAME;

std::string knownWords(const StyleWord* begin, const StyleWord* end, unsigned kinds) {
    std::string out;
    for (const StyleWord* w = begin; w != end; ++w) {
        if (!(w->kinds & kinds) && kinds != 0) continue;
        if (out.find(std::string(" ") + w->word + ",") != std::string::npos) continue;
        out += std::string(" ") + w->word + ",";
    }
    if (!out.empty()) out.pop_back();
    return out;
}

bool isTopLevelKeyword(std::string_view w) {
    return w == "strings" || w == "dialog" || w == "menu" || w == "icon" || w == "bitmap";
}

constexpr long kMaxId = 65535;
// Levels of a menu: its bar and the popups below it. Deeper than any menu a
// person finds their way through.
constexpr std::size_t kMaxMenuLevels = 16;

// "an edit", "a button".
std::string withArticle(const std::string& word) {
    bool vowel = !word.empty() && std::string_view("aeiou").find(word[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + word;
}

}  // namespace

// ---- The parser of one source -------------------------------------------------

class Parser {
public:
    Parser(Compiler& compiler, const std::string& file, std::filesystem::path folder, std::string_view text)
        : c_(compiler), file_(file), folder_(std::move(folder)) {
        std::istringstream in{std::string(text)};
        std::string raw;
        int number = 0;
        while (std::getline(in, raw)) {
            ++number;
            Line line{number, {}};
            if (std::string why = tokenize(raw, line.tokens); !why.empty()) {
                error(number, why);
                continue;
            }
            if (!line.tokens.empty()) lines_.push_back(std::move(line));
        }
    }

    void run() {
        while (pos_ < lines_.size()) {
            const Line& line = lines_[pos_++];
            const Token& first = line.tokens[0];
            if (first.quoted) {
                error(line, "expected a statement (strings, dialog, menu, icon or bitmap), found a text");
            } else if (first.value == "strings") {
                parseStrings(line);
            } else if (first.value == "dialog") {
                parseDialog(line);
            } else if (first.value == "menu") {
                parseMenu(line);
            } else if (first.value == "icon" || first.value == "bitmap") {
                parseImage(line);
            } else if (first.value == "end") {
                error(line, "'end' closes no block");
            } else {
                error(line, "unknown statement '" + first.value + "' (expected strings, dialog, menu, icon or bitmap)");
            }
        }
    }

private:
    enum class Next { Line, End, Stop };

    Location at(int line) const { return {file_, line}; }
    void error(int line, std::string message) { c_.error(at(line), std::move(message)); }
    void error(const Line& line, std::string message) { error(line.number, std::move(message)); }

    // The next line of the block that `opener` began: End after its `end`,
    // Stop (reported here) at the end of the file or at a statement that can
    // only stand outside a block, which is left for the caller's caller.
    Next next(const Line& opener, const Line*& out) {
        if (pos_ >= lines_.size()) {
            error(opener, "the " + opener.tokens[0].value + " begun here has no 'end'");
            return Next::Stop;
        }
        const Line& line = lines_[pos_];
        const Token& first = line.tokens[0];
        if (!first.quoted && isTopLevelKeyword(first.value)) {
            error(line, "'" + first.value + "' inside the " + opener.tokens[0].value + " begun at line " +
                            std::to_string(opener.number) + " (missing 'end'?)");
            return Next::Stop;
        }
        ++pos_;
        if (!first.quoted && first.value == "end") {
            if (line.tokens.size() > 1) error(line, "'end' takes nothing after it");
            return Next::End;
        }
        out = &line;
        return Next::Line;
    }

    // `<keyword> <id>` opening a block or naming a resource.
    std::optional<long> resourceId(const Line& line, long lowest) {
        const std::string& what = line.tokens[0].value;
        auto id = line.tokens.size() > 1 ? number(line.tokens[1]) : std::nullopt;
        if (!id) {
            error(line, what + " needs a numeric id");
            return std::nullopt;
        }
        if (*id < lowest || *id > kMaxId) {
            error(line, what + " id " + std::to_string(*id) + " is outside " + std::to_string(lowest) + ".." +
                            std::to_string(kMaxId));
            return std::nullopt;
        }
        return id;
    }

    // Quoted texts from `from` to the end of the line, joined.
    std::optional<std::string> texts(const Line& line, std::size_t from, const char* what) {
        if (from >= line.tokens.size()) {
            error(line, std::string(what) + " needs a quoted text");
            return std::nullopt;
        }
        std::string joined;
        for (std::size_t i = from; i < line.tokens.size(); ++i) {
            if (!line.tokens[i].quoted) {
                error(line, std::string("unexpected '") + line.tokens[i].value + "' after the text of " + what);
                return std::nullopt;
            }
            joined += line.tokens[i].value;
        }
        return joined;
    }

    // ---- strings

    void parseStrings(const Line& opener) {
        if (opener.tokens.size() > 1) error(opener, "'strings' takes nothing after it");
        const std::size_t firstOfBlock = c_.set_.strings.size();
        StringDef* last = nullptr;
        const Line* line = nullptr;
        Next n;
        while ((n = next(opener, line)) == Next::Line) {
            const Token& first = line->tokens[0];
            if (first.quoted) {
                // A continuation line adds to the string above.
                auto more = texts(*line, 0, "a continued string");
                if (!last) error(*line, "a text line continues no string");
                else if (more) last->text += *more;
                continue;
            }
            last = nullptr;
            auto id = number(first);
            if (!id) {
                error(*line, "expected a string id, found '" + first.value + "'");
                continue;
            }
            if (*id < 0 || *id > kMaxId) {
                error(*line, "string id " + first.value + " is outside 0.." + std::to_string(kMaxId));
                continue;
            }
            auto text = texts(*line, 1, ("string " + first.value).c_str());
            if (!text) continue;
            c_.set_.strings.push_back({at(line->number), unsigned(*id), *text});
            last = &c_.set_.strings.back();
        }
        // Empty texts read as missing through LoadString; refuse them here.
        for (std::size_t i = firstOfBlock; i < c_.set_.strings.size(); ++i) {
            const StringDef& s = c_.set_.strings[i];
            if (s.text.empty())
                c_.error(s.where, "string " + std::to_string(s.id) + " is empty (leave it out instead)");
        }
    }

    // ---- dialogs

    void parseDialog(const Line& opener) {
        auto id = resourceId(opener, 1);
        if (opener.tokens.size() > 2) error(opener, "'dialog <id>' takes nothing more on its line");
        DialogDef def;
        def.where = at(opener.number);
        def.dialog.id = int(id.value_or(0));
        bool haveSize = false, haveStyle = false, haveCaption = false, haveFont = false, havePosition = false;
        std::map<int, Location> ids;
        const Line* line = nullptr;
        Next n;
        while ((n = next(opener, line)) == Next::Line) {
            const Token& first = line->tokens[0];
            const std::string& w = first.value;
            if (first.quoted) {
                error(*line, "expected a dialog statement or a control, found a text");
            } else if (w == "caption") {
                once(*line, haveCaption);
                if (auto t = texts(*line, 1, "caption")) def.dialog.caption = *t;
            } else if (w == "size") {
                once(*line, haveSize);
                if (auto v = numbers(*line, 2, 1, 32767)) {
                    def.dialog.rect.cx = int((*v)[0]);
                    def.dialog.rect.cy = int((*v)[1]);
                }
            } else if (w == "position") {
                once(*line, havePosition);
                if (auto v = numbers(*line, 2, -32768, 32767)) {
                    def.dialog.rect.x = int((*v)[0]);
                    def.dialog.rect.y = int((*v)[1]);
                }
            } else if (w == "font") {
                once(*line, haveFont);
                parseFont(*line, def.dialog);
            } else if (w == "style") {
                once(*line, haveStyle);
                parseDialogStyle(*line, def.dialog);
            } else if (const KindInfo* kind = findKind(w)) {
                parseControl(*line, *kind, def, ids);
            } else {
                error(*line, "unknown dialog statement or control kind '" + w + "'");
            }
        }
        if (n == Next::Stop) return;
        if (!haveSize) error(opener, "dialog " + std::to_string(def.dialog.id) + " has no size");
        if (!haveStyle) def.dialog.style = kDefaultDialogStyle;
        def.dialog.style |= win::DS_SETFONT;
        if (id) c_.set_.dialogs.push_back(std::move(def));
    }

    void once(const Line& line, bool& seen) {
        if (seen) error(line, "'" + line.tokens[0].value + "' is given twice in this dialog");
        seen = true;
    }

    // Exactly `count` numbers after the keyword, each within lo..hi.
    std::optional<std::vector<long>> numbers(const Line& line, std::size_t count, long lo, long hi) {
        const std::string& w = line.tokens[0].value;
        if (line.tokens.size() != count + 1) {
            error(line, "'" + w + "' takes " + std::to_string(count) + " numbers");
            return std::nullopt;
        }
        std::vector<long> out;
        for (std::size_t i = 1; i <= count; ++i) {
            auto v = number(line.tokens[i]);
            if (!v || *v < lo || *v > hi) {
                error(line, "'" + w + "' takes numbers within " + std::to_string(lo) + ".." + std::to_string(hi) +
                                ", found '" + line.tokens[i].value + "'");
                return std::nullopt;
            }
            out.push_back(*v);
        }
        return out;
    }

    void parseFont(const Line& line, win::DialogTemplate& d) {
        auto points = line.tokens.size() == 3 ? number(line.tokens[1]) : std::nullopt;
        if (!points || !line.tokens[2].quoted || line.tokens[2].value.empty() || *points < 1 || *points > 72) {
            error(line, "'font' takes a size in points (1..72) and a quoted face name");
            return;
        }
        d.fontPoints = int(*points);
        d.fontFace = line.tokens[2].value;
    }

    void parseDialogStyle(const Line& line, win::DialogTemplate& d) {
        DWORD style = 0, exStyle = 0, decided = 0;
        for (std::size_t i = 1; i < line.tokens.size(); ++i) {
            const Token& t = line.tokens[i];
            auto w = std::find_if(std::begin(kDialogWords), std::end(kDialogWords),
                                  [&](const StyleWord& s) { return !t.quoted && t.value == s.word; });
            if (w == std::end(kDialogWords)) {
                error(line, "unknown dialog style '" + t.value +
                                "' (known:" + knownWords(std::begin(kDialogWords), std::end(kDialogWords), 0) + ")");
                continue;
            }
            if (w->mask & decided) error(line, "dialog style '" + t.value + "' conflicts with an earlier one");
            decided |= w->mask;
            style = (style & ~w->mask) | w->set;
            exStyle |= w->exSet;
        }
        if (!(style & (win::WS_POPUP | win::WS_CHILD))) error(line, "a dialog style says 'popup', 'child' or 'page'");
        d.style = style;
        d.exStyle = exStyle;
    }

    // <kind> <id> <x> <y> <cx> <cy> ["text"] [style words] [key=value]
    void parseControl(const Line& line, const KindInfo& kind, DialogDef& def, std::map<int, Location>& ids) {
        const std::string& kw = line.tokens[0].value;
        std::size_t i = 1;
        std::vector<long> head;
        while (i < line.tokens.size() && head.size() < 5) {
            auto v = idValue(line.tokens[i]);
            if (!v) break;
            head.push_back(*v);
            ++i;
        }
        if (head.size() == 4) {
            error(line, "the " + kw + " has no id: write its id before its position" +
                            (kind.kind == ControlKind::Text || kind.kind == ControlKind::Picture ||
                                     kind.kind == ControlKind::GroupBox
                                 ? " (-1 for one the program never addresses)"
                                 : ""));
            return;
        }
        if (head.size() != 5) {
            error(line, "the " + kw + " needs an id, x, y, width and height");
            return;
        }
        win::ControlTemplate c;
        c.kind = kind.kind;
        c.id = int(head[0]);
        c.rect = {int(head[1]), int(head[2]), int(head[3]), int(head[4])};
        bool staticKind =
            c.kind == ControlKind::Text || c.kind == ControlKind::Picture || c.kind == ControlKind::GroupBox;
        if (c.id == win::IDC_STATIC && !staticKind) {
            error(line, withArticle(kw) +
                            " needs an id of its own; -1 is only for texts, pictures and group boxes "
                            "the program never addresses");
            return;
        }
        if (c.id != win::IDC_STATIC && (c.id < 1 || c.id > kMaxId)) {
            error(line, "control id " + std::to_string(c.id) + " is outside 1.." + std::to_string(kMaxId));
            return;
        }
        auto inRange = [](long v, long lo, long hi) { return v >= lo && v <= hi; };
        if (!inRange(head[1], -32768, 32767) || !inRange(head[2], -32768, 32767) || !inRange(head[3], 0, 32767) ||
            !inRange(head[4], 0, 32767)) {
            error(line, "the " + kw + "'s position or size is out of range");
            return;
        }
        if (i < line.tokens.size() && line.tokens[i].quoted) {
            c.text = line.tokens[i].value;
            ++i;
            if (c.kind == ControlKind::Picture)
                error(line, "a picture has no text; name its image with bitmap= or icon=");
        }
        if (!applyControlWords(line, i, kw, c)) return;
        if (c.id != win::IDC_STATIC) {
            auto [it, fresh] = ids.emplace(c.id, at(line.number));
            if (!fresh) {
                error(line, "control id " + std::to_string(c.id) + " is used twice in dialog " +
                                std::to_string(def.dialog.id) + " (first at line " + std::to_string(it->second.line) +
                                ")");
                return;
            }
        }
        def.dialog.controls.push_back(std::move(c));
        def.controlLines.push_back(at(line.number));
    }

    bool applyControlWords(const Line& line, std::size_t from, const std::string& kw, win::ControlTemplate& c) {
        const KindInfo* kind = findKind(kw);
        DWORD style = win::WS_CHILD | win::WS_VISIBLE | kind->style, decided = 0;
        bool manual = false, threeState = false, ok = true;
        unsigned bit = kindBit(c.kind);
        for (std::size_t i = from; i < line.tokens.size(); ++i) {
            const Token& t = line.tokens[i];
            if (t.quoted) {
                error(line, "the " + kw + " has a second text");
                ok = false;
                continue;
            }
            if (auto eq = t.value.find('='); eq != std::string::npos) {
                ok = applyKeyValue(line, kw, t.value.substr(0, eq), t.value.substr(eq + 1), c, style) && ok;
                continue;
            }
            if (t.value == "manual" && (bit & kCheckKinds)) {
                manual = true;
                continue;
            }
            if (t.value == "three-state" && c.kind == ControlKind::CheckBox) {
                threeState = true;
                continue;
            }
            auto w = std::find_if(std::begin(kControlWords), std::end(kControlWords),
                                  [&](const StyleWord& s) { return t.value == s.word && (s.kinds & bit); });
            if (w == std::end(kControlWords)) {
                std::string extra = (bit & kCheckKinds) ? " manual," : "";
                if (c.kind == ControlKind::CheckBox) extra += " three-state,";
                error(line, "unknown style '" + t.value + "' for " + withArticle(kw) + " (known:" + extra +
                                knownWords(std::begin(kControlWords), std::end(kControlWords), bit) + ")");
                ok = false;
                continue;
            }
            if (w->mask & decided) {
                error(line, "style '" + t.value + "' conflicts with an earlier style of this " + kw);
                ok = false;
            }
            decided |= w->mask;
            style = (style & ~w->mask) | w->set;
            c.exStyle |= w->exSet;
        }
        if (c.kind == ControlKind::CheckBox)
            style = (style & ~win::BS_TYPEMASK) | (threeState ? (manual ? win::BS_3STATE : win::BS_AUTO3STATE)
                                                              : (manual ? win::BS_CHECKBOX : win::BS_AUTOCHECKBOX));
        if (c.kind == ControlKind::RadioButton)
            style = (style & ~win::BS_TYPEMASK) | (manual ? win::BS_RADIOBUTTON : win::BS_AUTORADIOBUTTON);
        if (c.kind == ControlKind::Picture && c.imageId == 0) {
            error(line, "a picture names its image with bitmap=<id> or icon=<id>");
            ok = false;
        }
        c.style = style;
        return ok;
    }

    bool applyKeyValue(const Line& line, const std::string& kw, const std::string& key, const std::string& value,
                       win::ControlTemplate& c, DWORD& style) {
        auto v = number(Token{false, value});
        if (key == "limit" && c.kind == ControlKind::Edit) {
            if (!v || *v < 1 || *v > 0x7FFFFFFE) {
                error(line, "limit= takes a number of characters from 1");
                return false;
            }
            c.textLimit = int(*v);
            return true;
        }
        if ((key == "bitmap" || key == "icon") && c.kind == ControlKind::Picture) {
            if (c.imageId != 0) {
                error(line, "a picture shows one image");
                return false;
            }
            if (!v || *v < 1 || *v > kMaxId) {
                error(line, key + "= takes an id within 1.." + std::to_string(kMaxId));
                return false;
            }
            c.imageId = int(*v);
            style = (style & ~win::SS_TYPEMASK) | (key == "bitmap" ? win::SS_BITMAP : win::SS_ICON);
            return true;
        }
        error(line, "unknown setting '" + key + "=' for " + withArticle(kw) +
                        " (edits take limit=, pictures take bitmap= or icon=)");
        return false;
    }

    // ---- menus

    void parseMenu(const Line& opener) {
        auto id = resourceId(opener, 1);
        if (opener.tokens.size() > 2) error(opener, "'menu <id>' takes nothing more on its line");
        MenuDef def;
        def.where = at(opener.number);
        def.menu.id = int(id.value_or(0));
        std::map<int, Location> commands;
        if (parseMenuItems(opener, def.menu.items, commands, 1) == Next::Stop) return;
        if (def.menu.items.empty()) error(opener, "menu " + std::to_string(def.menu.id) + " has no items");
        if (id) c_.set_.menus.push_back(std::move(def));
    }

    // The items of a menu (level 1) or of a popup one level deeper.
    Next parseMenuItems(const Line& opener, std::vector<win::MenuItemTemplate>& items,
                        std::map<int, Location>& commands, std::size_t level) {
        using Type = win::MenuItemTemplate::Type;
        const Line* line = nullptr;
        Next n;
        int defaultLine = 0;
        while ((n = next(opener, line)) == Next::Line) {
            const Token& first = line->tokens[0];
            win::MenuItemTemplate item;
            std::size_t i = 1;
            if (!first.quoted && first.value == "separator") {
                item.type = Type::Separator;
                if (line->tokens.size() > 1) error(*line, "'separator' takes nothing after it");
                items.push_back(std::move(item));
                continue;
            }
            if (!first.quoted && first.value == "item") {
                auto cmd = line->tokens.size() > 1 ? idValue(line->tokens[1]) : std::nullopt;
                if (!cmd || *cmd < 1 || *cmd > kMaxId) {
                    error(*line, "an item needs a command id within 1.." + std::to_string(kMaxId));
                    continue;
                }
                item.id = int(*cmd);
                i = 2;
            } else if (!first.quoted && first.value == "popup") {
                item.type = Type::Popup;
            } else {
                error(*line, "expected item, popup, separator or end in a menu, found '" + first.value + "'");
                continue;
            }
            if (i >= line->tokens.size() || !line->tokens[i].quoted || line->tokens[i].value.empty()) {
                error(*line, "the " + first.value + " needs a quoted, non-empty text");
                if (item.type == Type::Popup && popupItems(*line, item, commands, level) == Next::Stop)
                    return Next::Stop;
                continue;
            }
            item.text = line->tokens[i++].value;
            for (; i < line->tokens.size(); ++i) {
                const Token& t = line->tokens[i];
                bool forItem = item.type == Type::Command;
                if (!t.quoted && t.value == "grayed") item.grayed = true;
                else if (!t.quoted && t.value == "disabled") item.disabled = true;
                else if (!t.quoted && t.value == "checked" && forItem) item.checked = true;
                else if (!t.quoted && t.value == "default" && forItem) item.isDefault = true;
                else
                    error(*line, "unknown state '" + t.value + "' for " + withArticle(first.value) +
                                     (forItem ? " (known: checked, grayed, disabled, default)"
                                              : " (known: grayed, disabled)"));
            }
            if (item.isDefault) {
                if (defaultLine)
                    error(*line,
                          "a menu has one default item (the other is at line " + std::to_string(defaultLine) + ")");
                defaultLine = line->number;
            }
            if (item.type == Type::Command) {
                auto [it, fresh] = commands.emplace(item.id, at(line->number));
                if (!fresh)
                    error(*line, "command " + std::to_string(item.id) + " is used twice in this menu (first at line " +
                                     std::to_string(it->second.line) + ")");
            }
            if (item.type == Type::Popup && popupItems(*line, item, commands, level) == Next::Stop) return Next::Stop;
            items.push_back(std::move(item));
        }
        return n;
    }

    // A popup's items; beyond kMaxMenuLevels its block is passed over, so no
    // source nests the parser (or what reads the menu later) any deeper.
    Next popupItems(const Line& popup, win::MenuItemTemplate& item, std::map<int, Location>& commands,
                    std::size_t level) {
        if (level < kMaxMenuLevels) return parseMenuItems(popup, item.items, commands, level + 1);
        error(popup, "menus nest at most " + std::to_string(kMaxMenuLevels) + " levels deep");
        std::size_t open = 1;
        const Line* line = nullptr;
        while (open > 0) {
            const Next n = next(popup, line);
            if (n == Next::Stop) return n;
            if (n == Next::End) --open;
            else if (!line->tokens[0].quoted && line->tokens[0].value == "popup") ++open;
        }
        return Next::End;
    }

    // ---- icons and bitmaps

    void parseImage(const Line& line) {
        const std::string& kw = line.tokens[0].value;
        auto id = resourceId(line, 1);
        if (!id) return;
        if (line.tokens.size() != 3 || !line.tokens[2].quoted || line.tokens[2].value.empty()) {
            error(line, "'" + kw + " <id> \"<file>\"' names one image file");
            return;
        }
        std::filesystem::path path = folder_ / line.tokens[2].value;
        ImageDef def{at(line.number), int(*id), path.lexically_normal().string(), {}, {}};
        c_.inputs_.push_back(def.path);
        std::string bytes;
        if (const int e = win::readRegularFile(path, bytes)) {
            error(line, kw + " " + std::to_string(*id) + ": cannot read '" + def.path + "': " + win::hostFileError(e));
            return;
        }
        def.bytes.assign(bytes.begin(), bytes.end());
        std::string why;
        auto info = win::inspectImage(def.bytes, &why);
        if (!info) {
            error(line, kw + " " + std::to_string(*id) + ": '" + def.path + "': " + why);
            return;
        }
        bool isBitmap = kw == "bitmap";
        if (isBitmap != (info->format == win::ImageFormat::Bmp)) {
            error(line, kw + " " + std::to_string(*id) + ": '" + def.path + "' is not " +
                            (isBitmap ? "a BMP file" : "an ICO or PNG file"));
            return;
        }
        def.info = std::move(*info);
        (isBitmap ? c_.set_.bitmaps : c_.set_.icons).push_back(std::move(def));
    }

    Compiler& c_;
    std::string file_;
    std::filesystem::path folder_;
    std::vector<Line> lines_;
    std::size_t pos_ = 0;
};

// ---- Compiler -------------------------------------------------------------------

std::string Diagnostic::text() const { return where.file + ":" + std::to_string(where.line) + ": error: " + message; }

void Compiler::error(const Location& where, std::string message) {
    if (errors_.size() < kMaxErrors) errors_.push_back({where, std::move(message)});
}

void Compiler::addFile(const std::string& path) {
    inputs_.push_back(path);
    std::string text;
    if (const int e = win::readRegularFile(path, text)) {
        error({path, 0}, "cannot read the source file: " + win::hostFileError(e));
        return;
    }
    Parser(*this, path, std::filesystem::path(path).parent_path(), text).run();
}

void Compiler::addSource(const std::string& fileName, std::string_view text) {
    Parser(*this, fileName, std::filesystem::path(fileName).parent_path(), text).run();
}

void Compiler::finish() {
    // Sorted stably, so that of two equal ids the first defined is reported as the first.
    auto sortAndCheck = [this](auto& defs, auto idOf, const char* kind) {
        std::stable_sort(defs.begin(), defs.end(), [&](const auto& a, const auto& b) { return idOf(a) < idOf(b); });
        for (std::size_t i = 1; i < defs.size(); ++i) {
            if (idOf(defs[i]) != idOf(defs[i - 1])) continue;
            const Location& first = defs[i - 1].where;
            error(defs[i].where, std::string(kind) + " " + std::to_string(idOf(defs[i])) +
                                     " is defined twice (first at " + first.file + ":" + std::to_string(first.line) +
                                     ")");
        }
    };
    sortAndCheck(
        set_.strings, [](const StringDef& d) { return long(d.id); }, "string");
    sortAndCheck(
        set_.dialogs, [](const DialogDef& d) { return long(d.dialog.id); }, "dialog");
    sortAndCheck(
        set_.menus, [](const MenuDef& d) { return long(d.menu.id); }, "menu");
    sortAndCheck(
        set_.icons, [](const ImageDef& d) { return long(d.id); }, "icon");
    sortAndCheck(
        set_.bitmaps, [](const ImageDef& d) { return long(d.id); }, "bitmap");

    auto has = [](const std::vector<ImageDef>& list, int id) {
        return std::any_of(list.begin(), list.end(), [&](const ImageDef& d) { return d.id == id; });
    };
    for (const auto& def : set_.dialogs) {
        for (std::size_t i = 0; i < def.dialog.controls.size(); ++i) {
            const auto& c = def.dialog.controls[i];
            if (c.kind != ControlKind::Picture) continue;
            bool bitmap = (c.style & win::SS_TYPEMASK) == win::SS_BITMAP;
            if (!has(bitmap ? set_.bitmaps : set_.icons, c.imageId))
                error(def.controlLines[i], std::string("the picture shows ") + (bitmap ? "bitmap " : "icon ") +
                                               std::to_string(c.imageId) + ", which is not defined");
        }
    }
}

}  // namespace rc
