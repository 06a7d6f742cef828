#pragma once
// Dialogs from templates, modal and modeless, and message boxes (the class
// library's CDialog, DialogBox, CreateDialog and MessageBox).
//
// A dialog object is plain C++ until its window is made, so one can be
// built and used without ever being shown. doModal() makes the window from
// the template (by id from the current resource handle, win/res/resource_handle.h),
// creates its controls as child windows with their ids, calls
// onInitDialog(), shows it and runs a MessageLoop stacked on the thread
// until endDialog(); the result is any integer. endDialog() may be called
// from any handler, also inside onInitDialog(): the dialog then ends without
// ever being shown, and later calls win (the last result is returned).
// Modal dialogs and message boxes nest from any handler; the owner is
// disabled while a modal dialog runs. Enter presses the default button (when
// it is enabled), Escape and the close box give IDCANCEL (when a Cancel
// button is not disabled), F1 sends WM_HELP.
//
//   class CCountdownDlg : public win::Dialog {
//   public:
//       CCountdownDlg() : Dialog(1505) {}
//       bool onInitDialog() override { setTimer(12345, 1000); return true; }
//       void onTimer(win::UINT_PTR) override { endDialog(win::IDOK); }
//   };
//   int result = CCountdownDlg().doModal();            // -1 when the template is missing
//
// Dialog units become pixels with fixed base units (6 by 13 for an 8-point
// font, scaled with the font's size): nothing is measured.

#include <optional>
#include <string>
#include <string_view>

#include "win/base/error.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/res/resources.h"
#include "win/ui/control_messages.h"
#include "win/ui/graphics.h"

namespace win {

class Dialog {
public:
    // A template of the current resource handle, loaded when the window is made.
    explicit Dialog(int templateId, HWND parent = {});
    // A template built in memory.
    explicit Dialog(DialogTemplate dialogTemplate, HWND parent = {});
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally and returns endDialog's result; -1 (with the
    // last error set) when the template or the window cannot be made.
    int doModal();
    // Makes the window as a modeless dialog; shown when the template says
    // WS_VISIBLE, else by show().
    Status create();
    // Ends a modal dialog with this result (hidden at once, destroyed when
    // its loop ends); hides a modeless one.
    void endDialog(int result);
    Status destroyWindow();

    HWND hwnd() const { return hwnd_; }
    HWND parent() const { return parent_; }
    void setParent(HWND parent) { parent_ = parent; }
    int templateId() const { return templateId_; }
    bool isModal() const { return modal_; }
    // The result given to endDialog, if any yet.
    std::optional<int> result() const { return result_; }
    // The stacked loop of a modal dialog while it runs.
    MessageLoop* loop() const { return loop_; }
    // Pixels of a rectangle in this dialog's units.
    RECT mapDialogRect(RECT dialogUnits) const;

    // The controls, by id (GetDlgItem and the data exchange helpers).
    HWND item(int id) const;
    template <typename C>
    C control(int id) const {
        return C(item(id));
    }
    std::string itemText(int id) const;
    // GetDlgItemText: at most size - 1 bytes and a zero; the length copied.
    int itemText(int id, char* buffer, int size) const;
    bool setItemText(int id, std::string_view text) const;
    // GetDlgItemInt: the number of the control's text, or nullopt.
    std::optional<int> itemInt(int id) const;
    bool setItemInt(int id, int value) const;
    UINT isChecked(int id) const;
    bool check(int id, UINT state) const;
    // Checks id and clears the others of first..last (CheckRadioButton).
    bool checkRadio(int first, int last, int id) const;
    bool enableItem(int id, bool enable) const;
    bool showItem(int id, bool show) const;
    bool itemEnabled(int id) const;
    bool itemVisible(int id) const;
    // Focus on a control (WM_NEXTDLGCTL: an edit's text is selected).
    void gotoItem(int id) const;
    LRESULT sendItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // DM_GETDEFID and DM_SETDEFID; 0 when there is no default button.
    int defaultId() const;
    void setDefaultId(int id) const;

    std::string text() const;
    bool setText(std::string_view caption) const;
    bool show(bool visible = true) const;
    void setIcon(HICON icon, bool big) const;
    HICON icon(bool big) const;
    Result<UINT_PTR> setTimer(UINT_PTR id, UINT elapseMs) const;
    Status killTimer(UINT_PTR id) const;
    // A message box owned by this dialog.
    int messageBox(std::string_view text, std::string_view caption, UINT type) const;

    // What the dialog's window receives, after its own handling; derived
    // classes override and call Dialog::windowProc for everything else.
    virtual LRESULT windowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // True: the framework focuses the first control with a tab stop.
    virtual bool onInitDialog() { return true; }
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    // WM_COMMAND; true when handled. The default sends IDOK to onOK and
    // IDCANCEL to onCancel.
    virtual bool onCommand(int id, int code, HWND control);
    // WM_NOTIFY; the answer (LVN_ITEMCHANGING: nonzero refuses).
    virtual LRESULT onNotify(int id, NMHDR& header) { return (void)id, (void)header, 0; }
    virtual void onTimer(UINT_PTR id) { (void)id; }
    // WM_HELP (F1); false passes it on to the parent window.
    virtual bool onHelp(const HELPINFO& info) { return (void)info, false; }
    virtual void onPaint(Canvas& canvas) { (void)canvas; }
    // WM_DRAWITEM of an owner-drawn control; true when drawn.
    virtual bool onDrawItem(int id, DRAWITEMSTRUCT& item) { return (void)id, (void)item, false; }
    virtual void onDestroy() {}

    // Runs before onInitDialog (a property sheet lays out its pages here).
    virtual void prepareDialog() {}
    // The template's rectangle and controls as the window is made; a property
    // sheet computes its own.
    virtual void adjustTemplate(DialogTemplate& dialogTemplate) { (void)dialogTemplate; }
    // Makes the window (as a child of parent for a property page).
    Status makeWindow(bool modal);

private:
    friend LRESULT dialogDispatch(Dialog& dialog, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void createControls(const DialogTemplate& t);
    void windowGone();

    int templateId_ = 0;
    std::optional<DialogTemplate> template_;
    HWND parent_{};
    HWND hwnd_{};
    bool modal_ = false;
    bool shown_ = false;
    bool initialising_ = false;
    std::optional<int> result_;
    MessageLoop* loop_ = nullptr;
    SIZE baseUnits_{6, 13};
    int defId_ = 0;
};

// MessageBox flags and results.
enum : UINT {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_ABORTRETRYIGNORE = 0x0002,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_RETRYCANCEL = 0x0005,
    MB_ICONHAND = 0x0010,
    MB_ICONERROR = MB_ICONHAND,
    MB_ICONSTOP = MB_ICONHAND,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONASTERISK = 0x0040,
    MB_ICONINFORMATION = MB_ICONASTERISK,
    MB_DEFBUTTON1 = 0x0000,
    MB_DEFBUTTON2 = 0x0100,
    MB_DEFBUTTON3 = 0x0200,
    MB_APPLMODAL = 0x0000,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_SETFOREGROUND = 0x00010000,
    MB_TOPMOST = 0x00040000,
    MB_TYPEMASK = 0x000F,
    MB_ICONMASK = 0x00F0,
    MB_DEFMASK = 0x0F00,
    MB_MODEMASK = 0x3000,
};

// A modal message box: the buttons of type's MB_ bits, its icon and default
// button; returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO, IDABORT,
// IDRETRY, IDIGNORE), 0 when it cannot be shown. An empty caption reads
// "Error", as on Windows. Escape and the close box answer IDCANCEL when there
// is a Cancel button, IDOK for a box with OK alone, nothing otherwise.
int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

// What a message box asked, for front ends and tests; null for other dialogs.
struct MessageBoxInfo {
    HWND owner{};
    std::string text;
    std::string caption;
    UINT type = 0;
};
const MessageBoxInfo* messageBoxInfo(const Dialog& dialog);

// IsDialogMessage: the keyboard of a dialog (Enter, Escape, Tab, F1, Space
// on buttons); true when the message was taken.
bool isDialogMessage(HWND dialog, MSG& msg);
// The application's pre-translation: isDialogMessage for the dialog that
// the message's window belongs to. For loops that pump by hand.
bool preTranslateMessage(MSG& msg);

// The dialog object of a dialog window (itself or its nearest dialog
// ancestor), or null.
Dialog* dialogFromWindow(HWND window);
// The dialogs of the calling thread that have windows, oldest first.
std::vector<Dialog*> openDialogs();

}  // namespace win
