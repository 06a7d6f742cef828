/*
 * Runs a modal dialog that polls by timer until a drive is found or, in removal mode, until one
 * has gone. The two CDeviceLibLink methods make sure a detection has run, show the dialog and hand
 * back its result. Each tick either detects again or, once a drive is found, counts down to the
 * dialog's own end. Two process-wide states outlive a dialog: FoundFlag, which lets a later wait
 * skip detection, and the launcher's pause, which only the caller that obtained it may release.
 * Settle gives back the volume lock and the pause on every way out.
 */
#include "backup/device_wait.h"

#include <cstring>
#include <optional>
#include <string>

#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "disktools/disk_util.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/sync/sync.h"
#include "win/ui/window_ex.h"

std::uint8_t FoundFlag = 0;

namespace {

constexpr win::UINT kFirstTickMs = 1500;
constexpr win::UINT kFoundTickMs = 1500;
constexpr win::UINT kPollMs = 2000;
constexpr win::DWORD kSettleAfterLockMs = 2000;
// The tick that finds the drive already takes the count from 7 to 6, so the dialog ends six ticks
// later, 6 x 1500 = 9000 ms after the find if nothing holds the countdown.
constexpr int kFoundTicks = 7;
constexpr win::DWORD kStatusWidth = 32;

bool gLauncherPauseHeld = false;
// Held with the pause: the launcher ends a pause whose holder is gone.
std::optional<win::Semaphore> gPauseHolder;

bool isFirstRunSetup(CYRTOptions* options) {
    char root[win::MAX_PATH] = {};
    if (!GetRegistryRoot(options->ResourceHandle, root, sizeof root)) return false;
    char status[kStatusWidth] = {};
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, root, kStatusValue, status, sizeof status)) return false;
    // Compared with its terminating zero: "Install" and nothing after it.
    return std::string_view(status, strnlen(status, sizeof status)) == kStatusInstall;
}

// A title whose string is missing would match every untitled window.
void postToTitled(const std::string& title, win::UINT message, win::WPARAM wParam) {
    if (title.empty()) return;
    if (win::HWND window = win::findWindow(std::nullopt, title)) (void)win::postMessage(window, message, wParam, 0);
}

}  // namespace

// ---- the launcher's pause ----

bool LauncherPauseHeld() { return gLauncherPauseHeld; }

int HoldLauncherPause(CYRTOptions* options) {
    if (gLauncherPauseHeld) return 0;
    // Before the pause, so the launcher sees whose it is.
    if (auto holder = win::createSemaphore(kLauncherPauseHolder, 0, 1)) gPauseHolder = std::move(*holder);
    NotifyLauncher(options, LAUNCHER_PAUSE_POLLING);
    gLauncherPauseHeld = true;
    return 1;
}

void ReleaseLauncherPause(CYRTOptions* options) {
    if (!gLauncherPauseHeld) return;
    gLauncherPauseHeld = false;
    NotifyLauncher(options, LAUNCHER_RESUME_POLLING);
    // Let go only after the resume has been sent, the reverse of the order in HoldLauncherPause,
    // so the launcher does not meet a pause that has lost its holder.
    gPauseHolder.reset();
}

// ---- texts ----

std::string DeviceWaitText(CYRTOptions* options, unsigned id) {
    if (!id) return {};
    char text[1024] = {};
    LoadResourceString(options ? options->ResourceHandle : win::HMODULE{}, id, text, sizeof text);
    return text;
}

// Reasons 0 to 4 are consecutive, so 4 gives 7024 + 4 = 7028, while 5 has an id of its own outside
// that run. Any other reason gives 0, which DeviceWaitText turns into an empty text.
unsigned ReasonTextId(int reason) {
    if (reason >= 0 && reason <= 4) return IDS_WAIT_REASON_0 + unsigned(reason);
    return reason == 5 ? unsigned(IDS_WAIT_REASON_ATTACH_AGAIN) : 0u;
}

// Compares whole values, not single bits: two of these combined, such as 0x300000, get the general
// text.
unsigned FoundTextId(std::uint32_t foundInterface) {
    switch (foundInterface) {
        case 0x100000: return IDS_FOUND_PCMCIA;
        case 0x200000: return IDS_FOUND_USB;
        case 0x400000: return IDS_FOUND_INTERNAL;
        case 0x800000: return IDS_FOUND_1394;
        default: return IDS_DRIVE_FOUND;
    }
}

// ---- the binder's waits ----

namespace {

// The binder's own record, or the process's as its detection uses.
CYRTOptions* optionsOf(const CDeviceLibLink& link) { return link.Options ? link.Options : GetOptions(); }

// Starts from an empty device list so that old records do not mix with the new detection. A record
// already selected is kept, and nothing is detected then.
void detectAllWhenNoneSelected(CDeviceLibLink& link) {
    CYRTOptions* options = optionsOf(link);
    if (options->SelectedDeviceRecord) return;
    options->ClearDevices();
    if (link.IsYrtPresent) (void)link.IsYrtPresent(options, 1);
}

}  // namespace

int CDeviceLibLink::WaitForDevice(int reason, int showButtons) {
    detectAllWhenNoneSelected(*this);
    CYRTOptions* options = optionsOf(*this);
    const int result = CDeviceWaitDlg(options, reason, 0, showButtons, 0, {}).doModal();
    // Only the dialog's own ends count as found: one that could not be shown
    // (-1) found nothing.
    if (result != win::IDOK && result != 4) return 2;
    // Read only after the dialog, because nothing may have been selected when the wait began.
    if (DeviceRecord* selected = options->SelectedDeviceRecord) selected->SelectedDevice = 1;
    return 1;
}

int CDeviceLibLink::WaitForDeviceRemoval(int reason, int showButtons) {
    detectAllWhenNoneSelected(*this);
    return CDeviceWaitDlg(optionsOf(*this), reason, 1, showButtons, 0, {}).doModal();
}

// ---- the dialog ----

CDeviceWaitDlg::CDeviceWaitDlg(CYRTOptions* options, int reason, std::uint8_t removalMode, int showButtons,
                               std::uint8_t okCancel, win::HWND parent)
    : Dialog(IDD_DEVICE_WAIT, parent),
      Options(options),
      DiskUtil(removalMode ? new CDiskUtil(options) : nullptr),
      DeviceLink(new CDeviceLibLink(options)),
      Reason(reason),
      RemovalMode(removalMode),
      ShowButtons(showButtons),
      OkCancel(okCancel),
      Countdown(kFoundTicks),
      Interval(int(kPollMs)),
      FoundShown(0),
      Notified(0),
      BaselineCount(-1) {}

// Settle comes first because it unlocks the volume through DiskUtil.
CDeviceWaitDlg::~CDeviceWaitDlg() {
    Settle();
    delete DiskUtil;
    delete DeviceLink;
}

bool CDeviceWaitDlg::onInitDialog() {
    Button4 = win::Button(item(IDC_DEVICE_WAIT_BUTTON4));
    OkButton = win::Button(item(win::IDOK));
    CancelButton = win::Button(item(win::IDCANCEL));

    Notified = 0;
    // Notified records that this dialog obtained the pause. When the run already holds it the call
    // returns 0, and Settle then leaves the pause alone.
    if (!RemovalMode && HoldLauncherPause(Options)) Notified = 1;
    // The count the drive's going is measured against, before the prompt
    // could make anyone pull it.
    if (RemovalMode) BaselineCount = Options->DeviceCount;

    bool focusSet = false;
    if (ShowButtons) {
        if (OkCancel) {
            OkButton.show();
            CancelButton.show();
        } else {
            if (isFirstRunSetup(Options)) Button4.setText(DeviceWaitText(Options, IDS_FIRST_RUN_BUTTON));
            Button4.show();
            gotoItem(IDC_DEVICE_WAIT_BUTTON4);
            focusSet = true;
        }
    }
    if (RemovalMode) {
        if (DiskUtil) (void)DiskUtil->LockVolume();
        // Set whatever LockVolume returned, so Settle asks for the unlock after a failed lock too.
        volumeLocked_ = true;
        (void)win::msgWaitForInput(kSettleAfterLockMs);
    }
    FoundShown = 0;
    Countdown = kFoundTicks;
    Interval = int(kPollMs);
    (void)setItemText(IDC_DEVICE_WAIT_TEXT, DeviceWaitText(Options, ReasonTextId(Reason)));
    (void)win::setForegroundWindow(hwnd());
    (void)setTimer(kDeviceWaitTimer, kFirstTickMs);
    // False tells the dialog manager that the focus has been placed here; true lets it choose the
    // control itself.
    return !focusSet;
}

// The window titles depend on the system: type 3 and type 1 with version 6 share two loaded
// titles, other versions of type 1 use two fixed ones, and type 3 has one more. The messages are
// posted, so a window that does not respond cannot stall the timer.
void CDeviceWaitDlg::CloseNewHardwareWindows() {
    const int osType = Options->OSType;
    const int osVersion = Options->OSVersion;
    if (osType == 3 || (osType == 1 && osVersion == 6)) {
        postToTitled(DeviceWaitText(Options, IDS_NEW_HARDWARE_WIZARD), win::WM_COMMAND, win::IDOK);
        postToTitled(DeviceWaitText(Options, IDS_NEW_HARDWARE_FOUND), win::WM_QUIT, 1);
    }
    if (osType == 1 && osVersion != 6) {
        postToTitled(kPcmciaAdapterTitle, win::WM_QUIT, 1);
        postToTitled(kIdeControllerTitle, win::WM_QUIT, 1);
    }
    if (osType == 3) postToTitled(DeviceWaitText(Options, IDS_NEW_HARDWARE_DRIVER), win::WM_QUIT, 1);
}

void CDeviceWaitDlg::onTimer(win::UINT_PTR id) {
    // A WM_TIMER already queued survives killTimer, so a tick can still arrive after Finish.
    if (id != kDeviceWaitTimer || finished_) return;
    bool found = false;
    // A find by an earlier dialog says the drive is there, never that it went.
    if (FoundFlag && !RemovalMode) {
        found = true;
    } else {
        CloseNewHardwareWindows();
        (void)DeviceLink->Detect(0);
        found = Options->FoundInterface != 0;
        // Here only the count matters: with a baseline of 2, a tick that detects 1 ends the dialog
        // and one that detects 2 waits on. The timer is not set again, so it keeps repeating at
        // the first interval of 1500 ms.
        if (RemovalMode) {
            if (Options->DeviceCount < BaselineCount) {
                (void)killTimer(kDeviceWaitTimer);
                Finish(win::IDOK);
            }
            return;
        }
    }
    if (!found) {
        (void)setTimer(kDeviceWaitTimer, win::UINT(Interval));
        return;
    }
    if (!FoundShown) {
        Button4.show(false);
        OkButton.show(false);
        CancelButton.show(false);
        FoundFlag = 1;
        const std::string holdTitle = DeviceWaitText(Options, IDS_DRIVE_FOUND);
        // Adding one here cancels the decrement below, so the count stands still while that window
        // is open. FoundShown stays 0, which repeats the check at the next tick.
        if (!holdTitle.empty() && win::findWindow(std::nullopt, holdTitle)) {
            ++Countdown;
        } else {
            (void)setItemText(IDC_DEVICE_WAIT_TEXT, DeviceWaitText(Options, FoundTextId(Options->FoundInterface)));
            FoundShown = 1;
        }
    }
    if (Options->OSType == 1) (void)CloseExplorerWindows();
    if (--Countdown == 0) {
        (void)killTimer(kDeviceWaitTimer);
        Finish(win::IDOK);
        FoundFlag = 0;
        return;
    }
    (void)setTimer(kDeviceWaitTimer, kFoundTickMs);
}

// Reached from Finish, onDestroy and the destructor, so each flag is changed before its call and a
// repeat does nothing.
void CDeviceWaitDlg::Settle() {
    if (volumeLocked_) {
        volumeLocked_ = false;
        if (DiskUtil) (void)DiskUtil->UnlockVolume();
    }
    if (Notified && !resumed_) {
        resumed_ = true;
        ReleaseLauncherPause(Options);
    }
}

void CDeviceWaitDlg::Finish(int result) {
    if (finished_) return;
    finished_ = true;
    (void)killTimer(kDeviceWaitTimer);
    Settle();
    endDialog(result);
}

void CDeviceWaitDlg::OnCancel() { Finish(win::IDCANCEL); }

void CDeviceWaitDlg::OnButton4() {
    // Enter reaches the hidden OK button too; only a shown one is the user's OK.
    if (!OkButton.visible()) return;
    Finish(4);
}

// The number 4 has two meanings: as a control id it is this button, which cancels, while as a
// dialog result it comes from OK and counts as found.
bool CDeviceWaitDlg::onCommand(int id, int code, win::HWND control) {
    if (id == IDC_DEVICE_WAIT_BUTTON4) {
        Finish(win::IDCANCEL);
        return true;
    }
    return Dialog::onCommand(id, code, control);
}

void CDeviceWaitDlg::onDestroy() { Settle(); }
