#pragma once
// Who shows the dialog framework's model, and who answers for a person.
//
// The model (windows, controls, menus, the tray icon, what was drawn) is the
// truth; a front end shows it. Two kinds exist: the headless one, which is
// the default, and the on-screen one (win/ui/screen, a wxWidgets renderer in
// a library of its own, loaded only when QUILLET_UI chooses it). A front
// end hears when a dialog or message box is shown and ended, chooses the
// item of a tracked popup menu, accepts or refuses tray requests, and shows
// help topics (win/help); a model listener hears every change of a window,
// so a renderer can mirror it.
//
// The headless front end answers for nobody present: a message box takes its
// default button at once, a modal dialog that has not ended itself takes
// its default button after answerDelayMs (120 s; its own timers, such as a
// countdown, run first), a tracked popup menu is dismissed. Every dialog and
// message box (caption, texts, buttons, the answer and who gave it) is written
// to a transcript, so a run in CI or over SSH shows what a person would have
// seen. The environment sets it up: QUILLET_UI_ANSWER_MS (the delay),
// QUILLET_UI_TRANSCRIPT (a file to append to; "off" for none; standard error
// when unset), QUILLET_UI_ANSWERS (an answer file, win/ui/answers.h: what a
// person would answer to given dialogs, boxes and popups, each rule used
// once, in turn; the unattended policy answers the rest). Password edits
// show as asterisks, in what was typed as well.
//
// A malformed answer file is refused whole, with its line named on standard
// error and in the transcript: the program still runs, every question taking
// the unattended policy. A program is often started by another (the launcher
// starts the backup program), so one that refused to start would change the
// very flow under test; the refusal at the top of the transcript shows why
// the answers went otherwise.
//
// QUILLET_UI chooses the process's front end once, when it is first needed:
// "headless" (or unset), "screen" (real windows; without a display or the
// library it says so once on standard error and stays headless) or "auto"
// (the screen when a display answers, silently headless otherwise).
//
//   win::HeadlessFrontEnd quiet({.answerDelayMs = 0, .transcript = nullptr});
//   win::FrontEnd* previous = win::setFrontEnd(&quiet);
//   ...
//   win::setFrontEnd(previous);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/msg/messages.h"

namespace win {

class Dialog;
struct AnswerRule;
struct MenuObject;
using HMENU = MenuObject*;
struct TrayIcon;

enum class Change : std::uint8_t {
    Created,
    Destroyed,
    Text,      // window text, a caption, a status bar part
    State,     // shown, enabled, checked, pushed, selection, position of a bar
    Items,     // rows, columns, strings of lists and combo boxes, tabs
    Geometry,  // rectangle, order, style
    Menu,      // the window's menu bar; a change of a menu's items comes with no window
    Drawing,   // what the window shows (a paint or drawing through getDC)
    Focus,
    Tray,  // the notification area (the window is the icon's owner)
};

class ModelListener {
public:
    virtual ~ModelListener() = default;
    virtual void changed(HWND window, Change what) = 0;
};
void addModelListener(ModelListener* listener);
void removeModelListener(ModelListener* listener);

// A help topic opened in a help window (HtmlHelp's display, win/help).
struct HelpTopic {
    HWND window{};         // the help window (class "HH Parent")
    std::string helpFile;  // the help file's full path
    std::string title;     // the help file's title
    std::string page;      // as the help file spells it
    std::string anchor;    // empty: the top of the page
    std::string html;      // the page
    // Another page of the same help file (to follow links), or nullopt.
    std::function<std::optional<std::string>(std::string_view page)> readPage;
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // A dialog or message box became visible; a modal one runs its loop next.
    virtual void dialogShown(Dialog& dialog) { (void)dialog; }
    // A modal dialog's run ended (shown false: it ended inside its
    // initialisation), or a modeless one was destroyed.
    virtual void dialogEnded(Dialog& dialog, int result, bool shown) { (void)dialog, (void)result, (void)shown; }
    // TrackPopupMenu: the command chosen, or 0 for none.
    virtual UINT choosePopupItem(HMENU menu, HWND owner) { return (void)menu, (void)owner, 0u; }
    // Shell_NotifyIcon: whether the notification area takes the request.
    virtual bool trayRequest(DWORD message, const TrayIcon& icon) { return (void)message, (void)icon, true; }
    // A help window shows a topic (a new window, or one that showed another).
    virtual void helpShown(const HelpTopic& topic) { (void)topic; }
};

// Installs a front end for the process (null: the one QUILLET_UI chose) and
// returns the previous one. The caller keeps it alive while installed.
FrontEnd* setFrontEnd(FrontEnd* frontEnd);
FrontEnd& frontEnd();

class HeadlessFrontEnd final : public FrontEnd {
public:
    struct Options {
        std::uint32_t answerDelayMs = 120'000;
        // Receives each transcript line (without its line end); empty: none.
        std::function<void(std::string_view)> transcript;
        // False: only the transcript; a person answers (an on-screen front end).
        bool answers = true;
        // An answer file to take answers from; empty: none.
        std::string answersFile{};
    };
    // From QUILLET_UI_ANSWER_MS, QUILLET_UI_TRANSCRIPT and QUILLET_UI_ANSWERS.
    static Options fromEnvironment();
    // An answer file is a regular file of at most this many bytes; anything
    // else is refused as a malformed one is.
    static constexpr std::size_t kMaxAnswersBytes = 1 << 20;

    HeadlessFrontEnd();  // fromEnvironment()
    explicit HeadlessFrontEnd(Options options);

    void dialogShown(Dialog& dialog) override;
    void dialogEnded(Dialog& dialog, int result, bool shown) override;
    UINT choosePopupItem(HMENU menu, HWND owner) override;
    bool trayRequest(DWORD message, const TrayIcon& icon) override;
    void helpShown(const HelpTopic& topic) override;

private:
    void write(const std::string& line);
    // Who answered the dialog ("unattended", "answers, line 3"): set once per
    // answer, taken when the dialog ends.
    void answeredBy(const Dialog& dialog, std::string who);
    std::string takeAnsweredBy(const Dialog& dialog);
    // The first unused rule of the kind that matches, used up; null for none.
    const AnswerRule* takeRule(int kind, const std::function<bool(const AnswerRule&)>& matches);
    void answerFromRule(Dialog& dialog, const AnswerRule& rule);
    Options options_;
    std::mutex mu_;
    std::map<const Dialog*, std::string> answered_;   // by this front end
    std::shared_ptr<std::vector<AnswerRule>> rules_;  // from the answer file
};

// The lines a transcript shows for a dialog as it is now: its caption and
// kind, then its visible texts and buttons (the default one marked "*").
std::vector<std::string> describeDialog(Dialog& dialog);

// Presses a dialog's default button as Enter would (a disabled default
// does nothing); a dialog without one is closed as by its close box. Returns
// whether something was pressed.
bool pressDefaultButton(Dialog& dialog);

}  // namespace win
