#include "core/shared_dialogs.h"

#include <algorithm>
#include <cstring>

#include "core/options.h"
#include "core/password_store.h"
#include "win/base/strings.h"
#include "win/res/resource_handle.h"

namespace {

enum : int {
    IDD_COUNTDOWN = 1505,
    IDD_DRIVE_PASSWORD = 1506,
    IDD_PLEASE_WAIT = 1508,
    IDC_COUNTDOWN_TEXT = 1624,
    IDC_PASSWORD = 1629,
    IDC_CONFIRM_PASSWORD = 1631,
    IDC_PASSWORD_PROMPT = 1632,
    IDC_WAIT_TEXT = 1640,
};

enum : unsigned {
    IDS_COUNTDOWN_TITLE = 1023,
    IDS_SETUP_WINDOW_TITLE = 1024,
    IDS_SETUP_COMPLETE_WINDOW_TITLE = 1025,
    IDS_PASSWORD_STORED = 1055,
    IDS_PASSWORD_NEW = 1056,
    IDS_PASSWORD_REFUSED = 1057,
    IDS_PASSWORD_REFUSED_CAPTION = 1058,
    IDS_PASSWORDS_DIFFER = 1059,
    IDS_PASSWORDS_DIFFER_CAPTION = 1060,
    IDS_SHUT_DOWN_NOW = 2053,
    IDS_PASSWORD_CAPTION = 3005,
    IDS_NOT_STORED_PASSWORD = 3017,
    IDS_OK = 7040,
};

constexpr win::UINT kSecond = 1000;
constexpr win::UINT kWaitForSetupFirst = 3000;
constexpr win::UINT kWaitForSetupAgain = 250;
constexpr int kPasswordSize = 32;  // 31 characters and a zero

bool topLevelWindowTitled(unsigned titleId) {
    const std::string title = win::loadString(titleId);
    return !title.empty() && win::findWindow(std::nullopt, title);
}

// A password held only as long as it is needed.
struct Secret {
    char text[kPasswordSize] = {};
    ~Secret() { WipePassword(text, sizeof text); }
};

}  // namespace

CCountdownDlg::CCountdownDlg(std::string_view text, int mode, int seconds, win::HWND parent)
    : Dialog(IDD_COUNTDOWN, parent), Text{}, Mode(mode), Seconds(seconds), template_(text) {
    win::copyBounded(Text, sizeof Text, template_);
}

void CCountdownDlg::ShowText() {
    std::string text = template_;
    const std::string seconds = std::to_string(Seconds);
    for (std::size_t at = text.find("^1"); at != std::string::npos; at = text.find("^1", at + seconds.size()))
        text.replace(at, 2, seconds);
    win::copyBounded(Text, sizeof Text, text);  // cut to 259 characters
}

bool CCountdownDlg::onInitDialog() {
    setText(win::loadString(IDS_COUNTDOWN_TITLE));
    setItemText(win::IDOK, win::loadString(Mode == 2 ? IDS_SHUT_DOWN_NOW : IDS_OK));
    if (Seconds != 0) {
        ShowText();
        (void)setTimer(kSharedDialogTimer, kSecond);
    }
    setItemText(IDC_COUNTDOWN_TEXT, Text);
    const bool buttons = Mode == 1 || Mode == 2;
    showItem(win::IDOK, buttons);
    showItem(win::IDCANCEL, buttons);
    if (Mode == 0) {
        (void)setTimer(kSharedDialogTimer, kWaitForSetupFirst);
    } else if (Mode == 3) {
        waitCursor_.emplace();
        const long long ms = std::clamp<long long>(Seconds, 0, 0x7FFFFFFF / kSecond) * kSecond;
        (void)setTimer(kSharedDialogTimer, win::UINT(ms));
    }
    return true;
}

void CCountdownDlg::onTimer(win::UINT_PTR id) {
    if (id != kSharedDialogTimer) return;
    // One message waiting for the thread goes first, so a long countdown
    // leaves nothing of the program's waiting behind it.
    win::MSG pending;
    if (win::peekMessage(pending, {}, 0, 0, win::PM_REMOVE)) {
        if (pending.message == win::WM_QUIT) win::postQuitMessage(int(pending.wParam));  // for the loop to see
        else if (!win::preTranslateMessage(pending)) {
            win::translateMessage(pending);
            win::dispatchMessage(pending);
        }
    }
    if (result()) return;  // the message ended the dialog
    switch (Mode) {
        case 0:
            if (topLevelWindowTitled(IDS_SETUP_WINDOW_TITLE) || topLevelWindowTitled(IDS_SETUP_COMPLETE_WINDOW_TITLE))
                endDialog(win::IDOK);
            else (void)setTimer(kSharedDialogTimer, kWaitForSetupAgain);
            break;
        case 1:
        case 2:
            if (Seconds <= 1) {
                endDialog(win::IDOK);
                break;
            }
            --Seconds;
            ShowText();
            setItemText(IDC_COUNTDOWN_TEXT, Text);
            (void)setTimer(kSharedDialogTimer, kSecond);
            break;
        case 3: endDialog(win::IDOK); break;
        default: break;
    }
}

void CCountdownDlg::onDestroy() {
    (void)killTimer(kSharedDialogTimer);
    waitCursor_.reset();
}

CDrivePasswordDlg::CDrivePasswordDlg(CYRTOptions* options, char* password, int checkStored, win::HWND parent)
    : Dialog(IDD_DRIVE_PASSWORD, parent), Options(options), Password(password), CheckStored(checkStored) {}

bool CDrivePasswordDlg::onInitDialog() {
    Secret stored;
    const bool known = Options && LoadDrivePassword(Options, stored.text, 0) == 1;
    setItemText(IDC_PASSWORD_PROMPT, win::loadString(known ? IDS_PASSWORD_STORED : IDS_PASSWORD_NEW));
    return true;
}

void CDrivePasswordDlg::onOK() {
    Secret entry, confirmation;
    itemText(IDC_PASSWORD, entry.text, kPasswordSize);
    if (!entry.text[0] || std::strchr(entry.text, ' ')) {
        messageBox(win::loadString(IDS_PASSWORD_REFUSED), win::loadString(IDS_PASSWORD_REFUSED_CAPTION), win::MB_OK);
        gotoItem(IDC_PASSWORD);
        return;
    }
    itemText(IDC_CONFIRM_PASSWORD, confirmation.text, kPasswordSize);
    if (!confirmation.text[0]) {
        gotoItem(IDC_CONFIRM_PASSWORD);
        return;
    }
    if (std::strcmp(entry.text, confirmation.text) != 0) {
        messageBox(win::loadString(IDS_PASSWORDS_DIFFER), win::loadString(IDS_PASSWORDS_DIFFER_CAPTION), win::MB_OK);
        setItemText(IDC_CONFIRM_PASSWORD, "");
        gotoItem(IDC_PASSWORD);
        return;
    }
    if (CheckStored && Options) {
        Secret stored;
        if (LoadDrivePassword(Options, stored.text, 1) == 1 && std::strcmp(stored.text, entry.text) != 0) {
            messageBox(win::loadString(IDS_NOT_STORED_PASSWORD), win::loadString(IDS_PASSWORD_CAPTION),
                       win::MB_OK | win::MB_ICONERROR);
            setItemText(IDC_PASSWORD, "");
            setItemText(IDC_CONFIRM_PASSWORD, "");
            gotoItem(IDC_PASSWORD);
            return;
        }
    }
    if (Password) std::memcpy(Password, entry.text, kPasswordSize);
    endDialog(win::IDOK);
}

CPleaseWaitDlg::CPleaseWaitDlg(std::string text, int modal, unsigned timeoutMs, win::HWND parent)
    : Dialog(IDD_PLEASE_WAIT, parent), Text(std::move(text)), TimeoutMs(timeoutMs), Modal(modal) {
    if (Modal) return;
    win::WaitCursor wait;
    if (create()) show();
}

bool CPleaseWaitDlg::onInitDialog() {
    setItemText(IDC_WAIT_TEXT, Text);
    if (TimeoutMs) {
        win::WaitCursor wait;
        (void)setTimer(kSharedDialogTimer, TimeoutMs);
    }
    return true;
}

void CPleaseWaitDlg::Close() {
    endDialog(win::IDOK);
    if (!isModal() && hwnd()) (void)destroyWindow();
}

void CPleaseWaitDlg::onTimer(win::UINT_PTR id) {
    if (id != kSharedDialogTimer) return;
    (void)killTimer(kSharedDialogTimer);
    Close();
}
