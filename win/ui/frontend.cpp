/*
 * Turns dialogs, popup menus, tray requests and help topics into transcript lines, and answers
 * modal dialogs when nobody is there to do so. frontEnd() hands out the installed front end or,
 * failing that, one chosen once from the environment. In the headless one dialogShown() describes
 * the dialog, then answers a message box on the spot or sets timers on a modal dialog; a matching
 * rule goes first, the unattended policy second. Who answers is noted before the answer is given,
 * since giving it may end the dialog, and dialogEnded() takes that note for its closing line.
 */
#include "win/ui/frontend.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "win/ui/answers.h"
#include "win/ui/controls.h"
#include "win/ui/dialog.h"
#include "win/ui/menu.h"
#include "win/ui/model.h"
#include "win/ui/tray.h"
#include "win/ui/window_ex.h"

namespace win {

namespace {

// Both ids must differ from each other and from those a dialog sets itself: setTimer with an id
// already in use on a window replaces that timer.
constexpr UINT_PTR kAnswerTimer = 0x7FFF0001;  // beside the dialogs' own timer ids
constexpr UINT_PTR kRuleTimer = 0x7FFF0003;

// Guards the pointer behind installed() and the first choice in frontEnd(). A function-local
// static is built on first use, so static constructors elsewhere can already call in.
std::mutex& frontEndLock() {
    static std::mutex mu;
    return mu;
}
FrontEnd*& installed() {
    static FrontEnd* f = nullptr;
    return f;
}

// Index 0 only pads the table so that a result is its own index: 6 gives "IDYES". Results outside
// 1 to 9, such as a dialog's own codes, come out as digits.
std::string resultName(int result) {
    static const char* names[] = {"",         "IDOK",  "IDCANCEL", "IDABORT", "IDRETRY",
                                  "IDIGNORE", "IDYES", "IDNO",     "IDCLOSE", "IDHELP"};
    if (result >= 1 && result <= 9) return names[result];
    return std::to_string(result);
}

// Keeps a text on one transcript line: a line feed becomes the two characters \n and a carriage
// return is dropped, so CR LF shows as a single \n. Backslashes are doubled so that a real one
// cannot be mistaken for an escape.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') continue;
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

// The mask is needed because type also carries the button set: MB_YESNO | MB_ICONQUESTION is
// reduced to its icon bits and gives "question".
std::string iconName(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return "stop";
        case MB_ICONQUESTION: return "question";
        case MB_ICONEXCLAMATION: return "exclamation";
        case MB_ICONASTERISK: return "information";
        default: return "no icon";
    }
}

std::string titleOf(Dialog& d) {
    if (const MessageBoxInfo* box = messageBoxInfo(d)) return "message box " + quoted(box->caption);
    return "dialog " + std::to_string(d.templateId()) + " " + quoted(d.text());
}

// What the control shows a person, or nothing for what shows no text.
std::string controlLine(HWND c) {
    const std::string cls = getClassName(c).valueOr("");
    const int id = int(getDlgCtrlID(c));
    // 0xFFFF is the 16-bit form of -1, the usual id of a control nobody addresses, so it is left
    // off the line.
    const std::string label = id == 0xFFFF ? std::string() : std::to_string(id) + " ";
    const DWORD style = getWindowStyle(c);
    const std::string text = getWindowText(c).valueOr("");
    if (cls == "Static") {
        // The type is a number within the style bits, not a flag of its own, so it is masked out
        // and compared whole.
        if ((style & SS_TYPEMASK) == SS_ICON || (style & SS_TYPEMASK) == SS_BITMAP || text.empty()) return {};
        return label + quoted(text);
    }
    if (cls == "Edit") {
        // The password character decides, not the text: an edit holding "abc" is written as "***",
        // so the transcript gives away the length in bytes but not the content.
        const bool secret = Control(c).send(EM_GETPASSWORDCHAR) != 0;
        return label + "edit: " + quoted(secret ? std::string(text.size(), '*') : text);
    }
    if (cls == "Button") {
        const DWORD type = style & BS_TYPEMASK;
        const UINT check = Button(c).checked();
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE)
            return label +
                   (check == BST_CHECKED         ? "[x] "
                    : check == BST_INDETERMINATE ? "[-] "
                                                 : "[ ] ") +
                   quoted(text);
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            return label + (check ? "(o) " : "( ) ") + quoted(text);
        if (type == BS_GROUPBOX) return text.empty() ? std::string() : label + "group " + quoted(text);
        return {};  // push buttons go on the buttons line
    }
    if (cls == "ComboBox") return label + "combo: " + quoted(text);
    if (cls == "ListBox") {
        const ListBox box(c);
        return label + "list: " + std::to_string(box.count()) + " items, selected " + std::to_string(box.curSel());
    }
    if (cls == "SysListView32") {
        const ListView list(c);
        // Searching from -1 starts before the first row, so with several rows selected the first
        // of them is reported.
        return label + "list view: " + std::to_string(list.itemCount()) + " rows, selected " +
               std::to_string(list.nextItem(-1, LVNI_SELECTED));
    }
    if (cls == "msctls_progress32") {
        const ProgressBar bar(c);
        return label + "progress: " + std::to_string(bar.pos()) + " of " + std::to_string(bar.range().second);
    }
    if (cls == "msctls_statusbar32") {
        const StatusBar bar(c);
        std::string line = label + "status:";
        for (std::size_t i = 0; i < bar.parts().size(); ++i) line += " " + quoted(bar.text(int(i)));
        return line;
    }
    return {};
}

// Builds a line such as "[Yes]* [No] [Cancel](disabled)" from the visible push buttons in sibling
// order. The star follows the dialog's default id rather than BS_DEFPUSHBUTTON, because an
// owner-drawn button has no room for that type in its style. A button without text shows its id.
std::string buttonsLine(Dialog& d) {
    std::string line;
    const int def = d.defaultId();
    for (HWND c = getWindow(d.hwnd(), GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) {
        if (!isWindowVisible(c) || getClassName(c).valueOr("") != "Button") continue;
        const DWORD type = getWindowStyle(c) & BS_TYPEMASK;
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW) continue;
        std::string text = getWindowText(c).valueOr("");
        std::erase(text, '&');
        if (!line.empty()) line += " ";
        line += "[" + (text.empty() ? std::to_string(getDlgCtrlID(c)) : text) + "]";
        if (int(getDlgCtrlID(c)) == def) line += "*";
        if (!isWindowEnabled(c)) line += "(disabled)";
    }
    return line;
}

// The lock keeps lines from different threads whole. The HeadlessFrontEnd constructor compares a
// transcript's target with this function's address to learn whether it already goes to standard
// error, so pass the function itself, not a lambda around it.
void writeStderr(std::string_view line) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace

// Ownership does not move in either direction. A null pointer makes frontEnd() fall back to the
// environment's choice, which is made then if it has not been made before.
FrontEnd* setFrontEnd(FrontEnd* frontEnd) {
    std::lock_guard lock(frontEndLock());
    return std::exchange(installed(), frontEnd);
}

namespace {

// The on-screen front end's library lies beside this one (its own folder in
// the build); it exports one factory, which fails without a display.
using ScreenFactory = FrontEnd* (*)(std::string* why);
constexpr const char* kScreenFactory = "QuilletScreenFrontEnd";

FrontEnd* loadScreen(std::string* why) {
    Dl_info self{};
    // The address of this very function tells which loaded file holds this code, so the search
    // does not depend on the working directory or the program's own path.
    if (!::dladdr(reinterpret_cast<void*>(&loadScreen), &self) || !self.dli_fname) {
        *why = "cannot tell where the dialog framework was loaded from";
        return nullptr;
    }
    const std::string self_path = self.dli_fname;
    // Keeps the trailing slash: "/opt/app/lib/a.so" gives "/opt/app/lib/". Without a slash rfind()
    // returns npos, adding 1 wraps to 0, and here is empty.
    const std::string here = self_path.substr(0, self_path.rfind('/') + 1);
    std::string errors;
    for (const std::string& candidate : {here + "screen/libwin_ui_screen.so", here + "libwin_ui_screen.so"}) {
        // RTLD_NOW resolves the functions at load time, so a missing symbol fails here, where the
        // next candidate can still be tried, and not in the middle of a later call.
        void* lib = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            // dlerror() clears its message when read, so it is called once and kept in e.
            if (const char* e = ::dlerror()) errors += std::string(errors.empty() ? "" : "; ") + e;
            continue;
        }
        const auto make = reinterpret_cast<ScreenFactory>(::dlsym(lib, kScreenFactory));
        if (!make) {
            *why = candidate + " has no " + kScreenFactory;
            // A library that loads but lacks the factory ends the search; the second candidate is
            // tried only when the first cannot be loaded.
            return nullptr;
        }
        return make(why);  // the library stays loaded with the front end it made
    }
    *why = "the on-screen library is missing (" + errors + ")";
    return nullptr;
}

// Runs once, from frontEnd(). "screen" and "auto" take the same path and differ in failure:
// "screen" gives its reason on standard error, "auto" falls back without a word. An unknown value
// is reported and counts as headless.
FrontEnd* chooseFrontEnd() {
    // Never deleted, so it outlives static destructors that may still show or end a dialog. It is
    // built before QUILLET_UI is looked at, because every fallback below returns it.
    static HeadlessFrontEnd* headless = new HeadlessFrontEnd();
    const char* env = std::getenv("QUILLET_UI");
    const std::string choice = env ? env : "";
    if (choice.empty() || choice == "headless") return headless;
    const auto stayHeadless = [&](const std::string& why) {
        std::fprintf(stderr, "[ui] QUILLET_UI=%s: %s; the dialogs stay headless\n", choice.c_str(), why.c_str());
        return headless;
    };
    if (choice != "screen" && choice != "auto") return stayHeadless("not headless, screen or auto");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return choice == "screen" ? stayHeadless("no display (DISPLAY is not set)") : headless;
    std::string why;
    if (FrontEnd* screen = loadScreen(&why)) return screen;
    return choice == "screen" ? stayHeadless(why) : headless;
}

}  // namespace

// The environment is consulted only when nothing is installed, so a program that calls
// setFrontEnd() first puts the choice off. The lock is held during that choice and is not
// recursive: nothing reached from chooseFrontEnd(), the screen factory included, may call
// frontEnd() or setFrontEnd().
FrontEnd& frontEnd() {
    std::lock_guard lock(frontEndLock());
    if (installed()) return *installed();
    static FrontEnd* chosen = chooseFrontEnd();
    return *chosen;
}

std::vector<std::string> describeDialog(Dialog& d) {
    std::vector<std::string> lines;
    if (const MessageBoxInfo* box = messageBoxInfo(d)) {
        lines.push_back(titleOf(d) + " (" + iconName(box->type) + ")");
        std::string_view text = box->text;
        // The test is <= so that an empty text still gives one blank line and a final line feed a
        // last empty one. For "a\nb" start goes 0, 2, 4 and the loop ends after two lines.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back("  " + std::string(text.substr(start, end - start)));
            start = end + 1;
        }
    } else {
        lines.push_back(titleOf(d) + (d.isModal() ? " (modal)" : " (modeless)"));
        for (HWND c = getWindow(d.hwnd(), GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) {
            if (!isWindowVisible(c)) continue;
            if (std::string line = controlLine(c); !line.empty()) lines.push_back("  " + line);
        }
    }
    if (std::string buttons = buttonsLine(d); !buttons.empty()) lines.push_back("  " + buttons);
    return lines;
}

// Sends the dialog the WM_COMMAND that a click on the button would cause. Without a default id, or
// when that button is missing, disabled or hidden, WM_CLOSE is sent instead. The send returns
// after the dialog has handled it and may have ended it, so d is not touched afterwards. False
// means there was no window.
bool pressDefaultButton(Dialog& d) {
    const HWND h = d.hwnd();
    if (!h) return false;
    if (const int id = d.defaultId()) {
        const HWND b = d.item(id);
        if (b && isWindowEnabled(b) && isWindowVisible(b)) {
            (void)sendMessage(h, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), LPARAM(b.value));
            return true;
        }
    }
    (void)sendMessage(h, WM_CLOSE, 0, 0);
    return true;
}

// ---- the headless front end ----

HeadlessFrontEnd::Options HeadlessFrontEnd::fromEnvironment() {
    Options o;
    if (const char* delay = std::getenv("QUILLET_UI_ANSWER_MS"); delay && *delay) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(delay, &end, 10);
        // The whole string must be a number: "500" is taken, while "5s" stops at the s and leaves
        // the default. "-1" wraps to the largest unsigned long and fails the upper bound.
        if (*end == '\0' && v <= 0x7FFFFFFFul) o.answerDelayMs = std::uint32_t(v);
    }
    if (const char* answers = std::getenv("QUILLET_UI_ANSWERS")) o.answersFile = answers;
    const char* where = std::getenv("QUILLET_UI_TRANSCRIPT");
    if (!where || !*where) {
        o.transcript = writeStderr;
    } else if (std::string_view(where) != "off") {
        // std::function needs a target that can be copied, which neither a stream nor a mutex can
        // be. Shared pointers solve that, and copies of the Options then write to the same stream
        // under the same lock.
        auto file = std::make_shared<std::ofstream>(where, std::ios::app);
        auto mu = std::make_shared<std::mutex>();
        o.transcript = [file, mu](std::string_view line) {
            std::lock_guard lock(*mu);
            *file << line << '\n' << std::flush;
        };
    }
    return o;
}

HeadlessFrontEnd::HeadlessFrontEnd() : HeadlessFrontEnd(fromEnvironment()) {}
// The rule list is filled here and must not grow or shrink later: takeRule() hands out pointers
// into it, and a timer set in dialogShown() holds one until it fires.
HeadlessFrontEnd::HeadlessFrontEnd(Options options)
    : options_(std::move(options)), rules_(std::make_shared<std::vector<AnswerRule>>()) {
    if (options_.answersFile.empty() || !options_.answers) return;
    std::ifstream in(options_.answersFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // istreambuf_iterator reads past the stream object and leaves its state alone, so in still
    // tells here whether the file could be opened.
    ParsedAnswers parsed = in ? parseAnswers(text) : ParsedAnswers{{}, "cannot be read"};
    if (parsed.error.empty()) {
        *rules_ = std::move(parsed.rules);
        write("answers from " + options_.answersFile + ": " + std::to_string(rules_->size()) + " rule" +
              (rules_->size() == 1 ? "" : "s"));
        return;
    }
    const std::string refusal = "answers " + options_.answersFile + ": " + parsed.error +
                                "; refused, no answer is taken from it: the unattended policy answers";
    write(refusal);
    // target() gives null for a lambda or an empty function. The refusal therefore reaches
    // standard error also when the transcript is a file or off, but is not printed twice when the
    // transcript is standard error itself.
    const auto* toStderr = options_.transcript.target<void (*)(std::string_view)>();
    if (!toStderr || *toStderr != &writeStderr) writeStderr("[ui] " + refusal);
}

void HeadlessFrontEnd::write(const std::string& line) {
    if (options_.transcript) options_.transcript("[ui] " + line);
}

// Call this before acting on the dialog: the action may end it, and dialogEnded() then reads the
// note at once. A later call replaces the earlier name.
void HeadlessFrontEnd::answeredBy(const Dialog& d, std::string who) {
    std::lock_guard lock(mu_);
    answered_[&d] = std::move(who);
}

// The entry is removed as it is read. The key is a mere address, which a later dialog may get
// again, and a note left behind would be credited to that one.
std::string HeadlessFrontEnd::takeAnsweredBy(const Dialog& d) {
    std::lock_guard lock(mu_);
    const auto it = answered_.find(&d);
    if (it == answered_.end()) return {};
    std::string who = std::move(it->second);
    answered_.erase(it);
    return who;
}

// A used rule is skipped from then on, so two rules for the same caption answer its first and
// second showing. matches runs under mu_ and must not call back into this object. The lock is
// released before the answer is given, since an answer may open another dialog and come back here.
const AnswerRule* HeadlessFrontEnd::takeRule(int kind, const std::function<bool(const AnswerRule&)>& matches) {
    std::lock_guard lock(mu_);
    for (AnswerRule& rule : *rules_) {
        if (rule.used || rule.kind != kind || !matches(rule)) continue;
        rule.used = true;
        return &rule;
    }
    return nullptr;
}

// A box rule is a single click, and if that is refused the default button is pressed at once. A
// dialog rule is a list of actions run in order.
void HeadlessFrontEnd::answerFromRule(Dialog& d, const AnswerRule& rule) {
    const std::string who = "answers, line " + std::to_string(rule.line);
    DialogView view(&d);
    if (rule.kind == AnswerRule::BoxRule) {
        answeredBy(d, who);
        if (view.click(rule.result)) return;
        write(titleOf(d) + ": " + resultName(rule.result) + " (" + who + ") refused: " + view.refusal() +
              "; the unattended policy presses the default button");
        answeredBy(d, "unattended");
        (void)pressDefaultButton(d);
        return;
    }
    for (const AnswerAction& action : rule.actions) {
        if (!view.alive() || view.ended()) return;  // an earlier action ended it
        answeredBy(d, who);
        std::string shown;
        const bool done = runAnswerAction(view, action, &shown);
        if (done) {
            write(titleOf(d) + ": " + shown + " (" + who + ")");
            continue;
        }
        write(titleOf(d) + ": " + shown + " (" + who + ") refused: " + view.refusal() +
              "; the unattended policy answers it");
        // The remaining actions are dropped, as they may rely on the refused one. Nothing is
        // pressed here: the answer timer set in dialogShown() is still running and takes over.
        return;
    }
}

void HeadlessFrontEnd::dialogShown(Dialog& d) {
    for (const std::string& line : describeDialog(d)) write(line);
    if (!d.isModal() || !options_.answers) return;
    if (const MessageBoxInfo* box = messageBoxInfo(d)) {
        if (const AnswerRule* rule =
                takeRule(AnswerRule::BoxRule, [&](const AnswerRule& r) { return r.caption == box->caption; })) {
            answerFromRule(d, *rule);
            return;
        }
        answeredBy(d, "unattended");
        (void)pressDefaultButton(d);
        return;
    }
    // A rule acts once the dialog waits for input, before anything else runs.
    if (const AnswerRule* rule =
            takeRule(AnswerRule::DialogRule, [&](const AnswerRule& r) { return r.templateId == d.templateId(); })) {
        // The timer keeps the window handle and looks the dialog up again when it fires, because
        // the dialog may be gone by then. It is killed before the rule acts: timers repeat, and an
        // action that runs a message loop could otherwise start the same rule again.
        const HWND h = d.hwnd();
        (void)setTimer(h, kRuleTimer, 0, [this, h, rule](HWND, UINT, UINT_PTR, DWORD) {
            (void)killTimer(h, kRuleTimer);
            Dialog* dialog = dialogFromWindow(h);
            if (dialog && dialog->hwnd() == h && !dialog->result()) answerFromRule(*dialog, *rule);
        });
    }
    // Nobody answers: the default button once the dialog had its time, then
    // the close box, then Cancel outright, so an unattended run never hangs.
    auto attempts = std::make_shared<int>(0);
    // This timer is set even when a rule was found, as a rule need not end the dialog. It repeats
    // while the window lives, and the shared counter carries the step from one firing to the next:
    // with a delay of 120000 ms the default button comes after 120 s, WM_CLOSE after 240 s and
    // Cancel after 360 s.
    const HWND h = d.hwnd();
    (void)setTimer(h, kAnswerTimer, options_.answerDelayMs, [this, h, attempts](HWND, UINT, UINT_PTR, DWORD) {
        Dialog* dialog = dialogFromWindow(h);
        if (!dialog || dialog->hwnd() != h) return;
        answeredBy(*dialog, "unattended");
        const int attempt = (*attempts)++;
        if (attempt == 0) {
            write(titleOf(*dialog) + ": no answer after " + std::to_string(options_.answerDelayMs) +
                  " ms, the unattended policy presses the default button");
            (void)pressDefaultButton(*dialog);
        } else if (attempt == 1) {
            write(titleOf(*dialog) + ": still open, the unattended policy closes it");
            (void)sendMessage(h, WM_CLOSE, 0, 0);
        } else {
            write(titleOf(*dialog) + ": still open, the unattended policy cancels it");
            dialog->endDialog(IDCANCEL);
        }
    });
}

void HeadlessFrontEnd::dialogEnded(Dialog& d, int result, bool shown) {
    // Taken before the modeless case returns, so that the note is removed for those dialogs too.
    const std::string who = takeAnsweredBy(d);
    if (!d.isModal()) {
        write(titleOf(d) + " closed");
        return;
    }
    std::string line = titleOf(d) + " -> " + resultName(result);
    if (!who.empty()) line += " (" + who + ")";
    if (!shown) line += " (ended in its initialisation, never shown)";
    write(line);
}

UINT HeadlessFrontEnd::choosePopupItem(HMENU menu, HWND) {
    std::string line = "popup menu:";
    for (const MenuItem& i : menuItems(menu)) {
        if (i.flags & MF_SEPARATOR) continue;
        std::string text = i.text;
        std::erase(text, '&');
        line += " [" + text + "]";
        if (i.flags & MF_DEFAULT) line += "*";
        if (!i.enabled() && !(i.flags & MF_POPUP)) line += "(disabled)";
    }
    if (options_.answers)
        if (const AnswerRule* rule = takeRule(AnswerRule::PopupRule, [](const AnswerRule&) { return true; })) {
            const std::string who = "answers, line " + std::to_string(rule->line);
            MenuItem found;
            if (findMenuCommand(menu, rule->command, found) && found.enabled()) {
                write(line + " -> " + std::to_string(rule->command) + " (" + who + ")");
                return rule->command;
            }
            write(line + " -> " + std::to_string(rule->command) + " (" + who +
                  ") refused: no such item, or it cannot be chosen; dismissed (unattended)");
            return 0;
        }
    write(line + " -> dismissed (unattended)");
    return 0;
}

bool HeadlessFrontEnd::trayRequest(DWORD message, const TrayIcon& icon) {
    static const char* names[] = {"added", "changed", "removed"};
    // message is unsigned, so the upper bound is enough to guard the table; NIM_ADD, NIM_MODIFY
    // and NIM_DELETE are 0, 1 and 2.
    std::string line = "tray icon " + std::to_string(icon.id) + " " + (message <= 2 ? names[message] : "?");
    if (message != NIM_DELETE) line += ": tip " + quoted(icon.tip);
    write(line);
    return true;
}

void HeadlessFrontEnd::helpShown(const HelpTopic& topic) {
    write("help " + quoted(topic.helpFile) + ": " + topic.page + (topic.anchor.empty() ? "" : "#" + topic.anchor));
}

}  // namespace win
