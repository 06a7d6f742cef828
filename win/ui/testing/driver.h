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
#include "win/ui/frontend.h"
#include "win/ui/menu.h"
#include "win/ui/tray.h"

namespace win::testing {

// A dialog as a person sees it. Actions fail the test (and return false)
// when a person could not do them: the control is missing, hidden or
// disabled, or its dialog is disabled by a dialog above it.
class DialogView {
public:
    DialogView() = default;
    explicit DialogView(Dialog* dialog);

    explicit operator bool() const { return alive(); }
    bool alive() const;
    // Ended (endDialog was called) but not yet gone.
    bool ended() const { return alive() && dialog_->result().has_value(); }
    Dialog* dialog() const { return alive() ? dialog_ : nullptr; }
    // The dialog as the program's own class.
    template <typename T>
    T* as() const {
        return dynamic_cast<T*>(dialog());
    }
    HWND hwnd() const { return hwnd_; }
    int templateId() const;
    std::string caption() const;
    bool isMessageBox() const;
    HWND item(int id) const;

    // Reading.
    std::string text(int id) const;
    bool enabled(int id) const;
    bool visible(int id) const;
    UINT checked(int id) const;
    int focusedId() const;  // the control with the focus, 0 when none of this dialog
    int defaultId() const;
    int comboSelection(int id) const;
    std::vector<std::string> comboItems(int id) const;
    int listBoxSelection(int id) const;
    std::vector<std::string> listBoxItems(int id) const;
    int rowCount(int id) const;
    // A cell's shown text (callback texts are asked of the dialog, as painting does).
    std::string cell(int id, int row, int column) const;
    std::vector<std::string> row(int id, int row) const;
    std::vector<std::string> columnHeadings(int id) const;
    std::vector<int> columnWidths(int id) const;
    std::vector<int> selectedRows(int id) const;
    int focusedRow(int id) const;
    LPARAM rowData(int id, int row) const;
    int rowImage(int id, int row) const;
    int progress(int id) const;
    std::string statusText(int id, int part) const;
    // What was drawn on a control (0: the dialog itself).
    std::vector<DrawOp> drawn(int id = 0) const;
    // A menu bar item's MF_ state (kMenuError when there is none).
    UINT menuState(UINT command) const;
    std::string menuText(UINT command) const;
    // A property sheet's tabs and the active one.
    std::vector<std::string> tabs() const;
    int activeTab() const;

    // Whether a person could act on the control (0: the dialog) now.
    bool usable(int id) const;

    // Acting.
    bool click(int id);
    bool doubleClick(int id);
    // Focus on an edit (its text selected, as Tab does) and type characters.
    bool type(int id, std::string_view text);
    // A programmatic text (WM_SETTEXT), for controls a person cannot type into.
    bool setText(int id, std::string_view text);
    bool selectComboItem(int id, int index);
    bool selectListBoxItem(int id, int index, bool ctrl = false);
    bool doubleClickListBoxItem(int id, int index);
    bool clickRow(int id, int row, bool ctrl = false);
    bool doubleClickRow(int id, int row);
    bool rightClickRow(int id, int row);
    // A click in the list below the last row.
    bool clickListBackground(int id);
    bool clickColumn(int id, int column);
    // The arrow keys to a row: selection and focus move, no click is sent.
    bool keySelectRow(int id, int row);
    bool focus(int id);
    // A key to the control with the focus, through the dialog's keyboard.
    bool pressKey(UINT vk);
    bool pressEnter() { return pressKey(VK_RETURN); }
    bool pressEscape() { return pressKey(VK_ESCAPE); }
    bool pressF1() { return pressKey(VK_F1); }
    // The close box.
    bool close();
    bool chooseMenu(UINT command);
    bool selectTab(int index);
    // The mouse on a control (0: the dialog), in its client coordinates.
    bool mouseDown(int id, POINT at);
    bool mouseMove(int id, POINT at);
    bool mouseUp(int id, POINT at);

private:
    HWND actionable(int id) const;
    HWND reachable(int id, std::string* why) const;
    bool stillOpen() const;  // fails the test when not
    bool mouse(HWND target, UINT message, POINT at, WPARAM keys) const;
    Dialog* dialog_ = nullptr;
    HWND hwnd_{};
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
