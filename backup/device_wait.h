#pragma once
// Waiting for the backup drive: the device-wait dialog, the binder's two
// wait methods around it, and the launcher's polling pause this process
// holds.
//
// While the drive is needed but not attached (or must be pulled and plugged
// in again after its password was removed) the program shows a small dialog
// that re-detects every 2 s, closes the system's new-hardware windows that
// would stop an unattended run, and keeps the launcher from polling the same
// drive. Once the drive is found it shows the bus's message and ends by
// itself after seven 1.5-second ticks (held while a window titled string
// 2014 is open); in removal mode it locks the volume, and ends at the first
// tick whose device count is below the count the dialog opened with. The
// settings program links the same library.
//
//   CDeviceLibLink link(GetOptions());
//   if (link.WaitForDevice(1, 1) == 2) return stop();          // cancelled
//   if (link.WaitForDeviceRemoval(4, 1) != win::IDOK) ...;      // IDCANCEL, or 4 from OK
//
// The launcher's pause is held once per process: the run holds it for its
// whole length and a wait dialog inside the run leaves it alone.
//
//   const int paused = HoldLauncherPause(options);    // 1: this call sent the pause
//   ...
//   if (paused) ReleaseLauncherPause(options);        // sends the resume
//
// Where ours differs: the dialog pauses (and later resumes) the launcher only
// when this process does not hold the pause already; the removal wait takes
// its device count when it opens, not at its first tick, so a drive pulled
// at once is seen to go; FoundFlag (a find by an earlier dialog) never
// stands for a removal; the hidden OK button's command (Enter) counts only
// while OK is shown; the dialog's end is done once, and a dialog that goes
// without Finish still unlocks the volume and releases its pause; a
// new-hardware title whose string is missing closes nothing.

#include <cstdint>
#include <string>

#include "win/ui/controls.h"
#include "win/ui/dialog.h"

class CYRTOptions;
class CDiskUtil;
class CDeviceLibLink;

inline constexpr int IDD_DEVICE_WAIT = 1505;
inline constexpr int IDC_DEVICE_WAIT_TEXT = 1624;
inline constexpr int IDC_DEVICE_WAIT_BUTTON4 = 4;
inline constexpr win::UINT_PTR kDeviceWaitTimer = 12345;

// Strings of the device wait.
enum : unsigned {
    IDS_NEW_HARDWARE_WIZARD = 1049,  // title: confirmed with IDOK
    IDS_NEW_HARDWARE_FOUND = 1076,   // title: ended with WM_QUIT
    IDS_FIRST_RUN_BUTTON = 2010,     // button 4 during the first-run setup
    IDS_DRIVE_FOUND = 2014,          // found text of an unknown bus; a title that holds the countdown
    IDS_NEW_HARDWARE_DRIVER = 2028,  // title on 2000/XP: ended with WM_QUIT
    IDS_WAIT_REASON_0 = 7024,        // 7024 to 7028: reasons 0 to 4
    IDS_WAIT_REASON_ATTACH_AGAIN = 7030,
    IDS_FOUND_PCMCIA = 20000,
    IDS_FOUND_USB = 20003,
    IDS_FOUND_INTERNAL = 20006,
    IDS_FOUND_1394 = 20008,
};

// Titles of the Windows 9x new-hardware windows, fixed by that system.
inline constexpr char kPcmciaAdapterTitle[] = "Varnlee PCMCIA IDE Host Adapter";
inline constexpr char kIdeControllerTitle[] = "Standard IDE/ESDI Hard Disk Controller";

// Process-wide: a wait dialog found the drive. Cleared when the dialog that
// found it ends by its countdown, so after a user's early end the next wait
// dialog of the process takes the drive as found at once.
extern std::uint8_t FoundFlag;

// Whether this process holds the launcher's polling paused.
bool LauncherPauseHeld();
// Sends LAUNCHER_PAUSE_POLLING and holds the pause: 1. When the pause is held
// already nothing is sent: 0.
int HoldLauncherPause(CYRTOptions* options);
// Sends LAUNCHER_RESUME_POLLING and lets the pause go; nothing when none is held.
void ReleaseLauncherPause(CYRTOptions* options);

// The text of string id from the resource library ("" when missing).
std::string DeviceWaitText(CYRTOptions* options, unsigned id);
// The reason's string id (0 for none), and the found text's by FoundInterface.
unsigned ReasonTextId(int reason);
unsigned FoundTextId(std::uint32_t foundInterface);

class CDeviceWaitDlg : public win::Dialog {
public:
    // Removal mode makes the disk utility dispatcher; every dialog makes its
    // own binder. Both are deleted with the dialog.
    CDeviceWaitDlg(CYRTOptions* options, int reason, std::uint8_t removalMode, int showButtons, std::uint8_t okCancel,
                   win::HWND parent);
    ~CDeviceWaitDlg() override;

    // Unlocks the volume (removal mode), resumes the launcher when this
    // dialog paused it, and ends with result; once.
    void Finish(int result);
    void OnCancel();
    // The IDOK command: Finish(4).
    void OnButton4();

    win::Button Button4;
    win::Button OkButton;
    win::Button CancelButton;
    CYRTOptions* Options;
    CDiskUtil* DiskUtil;  // removal mode only
    CDeviceLibLink* DeviceLink;
    int Reason;
    std::uint8_t RemovalMode;
    int ShowButtons;
    std::uint8_t OkCancel;
    int Countdown;
    int Interval;
    std::uint8_t FoundShown;
    std::uint8_t Notified;
    int BaselineCount;

protected:
    bool onInitDialog() override;
    void onTimer(win::UINT_PTR id) override;
    void onOK() override { OnButton4(); }
    void onCancel() override { OnCancel(); }
    bool onCommand(int id, int code, win::HWND control) override;
    void onDestroy() override;

private:
    void CloseNewHardwareWindows();
    void Settle();
    bool volumeLocked_ = false;
    bool finished_ = false;
    bool resumed_ = false;
};
