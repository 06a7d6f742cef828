#pragma once
// The three small dialogs several programs share: a message with a seconds
// countdown, the drive password prompt and a one-line please-wait window.
//
// Dialogs of the framework (win/ui) with their templates in the resource
// library (1505, 1506, 1508); their timers use the id 12345. A modal one runs
// a message loop, so while a countdown or a wait is up the program still
// takes what other programs send it.
//
//   CCountdownDlg restart("The computer shuts down in ^1 seconds.", 1, 60, {});
//   if (restart.doModal() == win::IDOK) ShutdownWindows(...);
//   char password[32];
//   if (CDrivePasswordDlg(options, password, 0, {}).doModal() == win::IDOK) ...;
//   CPleaseWaitDlg wait("Searching for the backup drive...", 0, 0, {});  // shown at once
//   ...
//   wait.Close();

#include <optional>
#include <string>
#include <string_view>

#include "win/ui/dialog.h"
#include "win/ui/window_ex.h"

class CYRTOptions;

inline constexpr win::UINT_PTR kSharedDialogTimer = 12345;

// A message with "^1" standing for the seconds left. Modes: 0 waits (at
// least 3 s) until a window titled resource string 1024 or 1025 is open;
// 1 and 2 count the seconds down with OK and Cancel shown (2: OK reads
// string 2053) and end with IDOK at the last; 3 waits the seconds under the
// wait cursor.
class CCountdownDlg : public win::Dialog {
public:
    CCountdownDlg(std::string_view text, int mode, int seconds, win::HWND parent);

    char Text[260];  // the text shown, "^1" replaced; at most 259 characters
    int Mode;
    int Seconds;  // counts down

protected:
    bool onInitDialog() override;
    void onTimer(win::UINT_PTR id) override;
    void onDestroy() override;

private:
    void ShowText();
    std::string template_;  // the caller's text, "^1" still in it
    std::optional<win::WaitCursor> waitCursor_;
};

// The drive password, typed twice. On IDOK the caller's 32-byte buffer holds
// it (at most 31 characters, no blank); otherwise the buffer is as it was.
// With checkStored the entry must also be the drive's stored second password.
class CDrivePasswordDlg : public win::Dialog {
public:
    CDrivePasswordDlg(CYRTOptions* options, char* password, int checkStored, win::HWND parent);

    CYRTOptions* Options;
    char* Password;
    int CheckStored;

protected:
    bool onInitDialog() override;
    void onOK() override;
};

// "Please wait" with the caller's text. Modeless (modal 0): the window is
// made and shown by the constructor and stays until Close. A timeout (ms,
// 0: none) ends it with IDOK by itself.
class CPleaseWaitDlg : public win::Dialog {
public:
    CPleaseWaitDlg(std::string text, int modal, unsigned timeoutMs, win::HWND parent);

    void Close();

    std::string Text;
    unsigned TimeoutMs;
    int Modal;

protected:
    bool onInitDialog() override;
    void onTimer(win::UINT_PTR id) override;
};
