#pragma once
// The test driver of the dialog framework: it stands where a person sits.
//
// A UiDriver is the process's front end (win/ui/frontend.h) and the idle
// hook of the calling thread while it lives. Scripts are registered by
// template id; when a dialog of that id is shown and its modal loop (or, for
// a modeless dialog, any pump of the thread) has nothing to do, the driver
// runs the script on a DialogView of it: read and set controls, click, type,
// select rows and items, press keys, choose menu items. Nested dialogs are
// scripted the same way, synchronously, without threads. Message boxes take
// their answers from a queue or a callback; tracked popup menus take their
// items from a queue. Everything runs on the process clock, so with a
// TempMachine's virtual clock a 60-second countdown takes no real time.
//
// A modal dialog that is still open unscriptedDelay (10 virtual minutes)
// after it was shown, and a message box without an answer, take their default
// button and are listed in unanswered(); the driver fails the test for them
// when it is destroyed, unless allowUnanswered() was called.
//
//   win::testing::UiDriver ui;
//   ui.on(1506, [](win::testing::DialogView& d) {
//       d.type(1629, "secret");
//       d.type(1631, "secret");
//       d.click(win::IDOK);
//   });
//   ui.answerMessageBoxes({win::IDYES});
//   EXPECT_EQ(CDrivePasswordDlg(&options, buffer, 0, {}).doModal(), win::IDOK);
//   EXPECT_EQ(ui.messageBoxes().at(0).caption, "Drive Password");

#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "win/msg/loop.h"
#include "win/ui/controls.h"
#include "win/ui/dialog.h"
#include "win/ui/dialog_view.h"
#include "win/ui/frontend.h"
#include "win/ui/menu.h"
#include "win/ui/tray.h"

namespace win::testing {

// A dialog as a person sees it (win/ui/dialog_view.h); a refused action
// fails the test.
class DialogView : public win::DialogView {
public:
    using win::DialogView::DialogView;

protected:
    void refused(const std::string& why) const override;
};

struct MessageBoxRecord {
    HWND owner{};
    std::string text;
    std::string caption;
    UINT type = 0;
    int result = 0;
};

struct DialogRecord {
    int templateId = 0;
    std::string caption;
    bool modal = false;
    bool shown = false;
    int result = 0;
};

struct PopupRecord {
    std::vector<MenuItem> items;
    UINT chosen = 0;
};

class UiDriver final : public FrontEnd {
public:
    using Script = std::function<void(DialogView&)>;

    UiDriver();
    ~UiDriver() override;
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    // Runs for every dialog of this template id, once it waits for input.
    void on(int templateId, Script script);
    void answerMessageBoxes(std::initializer_list<int> answers);
    // Asked when the queue of answers is empty. It may answer by acting on
    // the box itself (ui.top()); its return value is then not used.
    void onMessageBox(std::function<int(const MessageBoxRecord&)> answer);
    // The commands tracked popup menus take, in order; 0 dismisses.
    void choosePopupItems(std::initializer_list<UINT> commands);
    // The next count requests to the notification area are refused.
    void refuseTrayRequests(int count) { trayRefusals_ = count; }
    void allowUnanswered(bool allow = true) { allowUnanswered_ = allow; }
    void setUnscriptedDelay(DWORD milliseconds) { unscriptedDelay_ = milliseconds; }

    // Pumps the thread's messages for this long on the process clock.
    void pump(DWORD milliseconds);
    // Pumps until a shown dialog of the template id is open; fails the test
    // after the timeout.
    DialogView waitForDialog(int templateId, DWORD timeoutMs = 600'000);
    // The innermost running modal dialog, else the newest open dialog.
    DialogView top() const;

    const std::vector<MessageBoxRecord>& messageBoxes() const { return messageBoxes_; }
    const std::vector<DialogRecord>& dialogs() const { return dialogs_; }
    const std::vector<PopupRecord>& popups() const { return popups_; }
    const std::vector<std::string>& unanswered() const { return unanswered_; }
    // A person's click on a tray icon: its callback message to its owner.
    bool clickTrayIcon(HWND owner, UINT id, UINT mouseMessage = WM_RBUTTONDOWN);

    void dialogShown(Dialog& dialog) override;
    void dialogEnded(Dialog& dialog, int result, bool shown) override;
    UINT choosePopupItem(HMENU menu, HWND owner) override;
    bool trayRequest(DWORD message, const TrayIcon& icon) override;

private:
    struct Pending {
        Dialog* dialog;
        HWND hwnd;
    };
    bool onIdle();
    bool act(Dialog& dialog);
    void answer(Dialog& dialog);

    FrontEnd* previousFrontEnd_ = nullptr;
    IdleHook previousHook_;
    std::vector<std::pair<int, Script>> scripts_;
    std::deque<int> answers_;
    std::function<int(const MessageBoxRecord&)> answerCallback_;
    std::deque<UINT> popupChoices_;
    int trayRefusals_ = 0;
    bool allowUnanswered_ = false;
    DWORD unscriptedDelay_ = 600'000;
    std::vector<Pending> pending_;
    std::vector<std::pair<Dialog*, std::size_t>> openBoxes_;
    std::vector<MessageBoxRecord> messageBoxes_;
    std::vector<DialogRecord> dialogs_;
    std::vector<PopupRecord> popups_;
    std::vector<std::string> unanswered_;
};

}  // namespace win::testing
