// The entry, the window procedure, the tray icon and menu, the commands, closing.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/backup_sets.h"
#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "devices/load_device_options.h"
#include "devices/unitor.h"
#include "launcher/launcher.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/module/module.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"
#include "win/ui/dialog.h"
#include "win/ui/tray.h"
#include "win/ui/window_ex.h"

namespace {

constexpr char kInstanceSemaphoreName[] = "LAUNCHER99";
constexpr char kWindowNameSuffix[] = " Launcher";

// Commands, ticks and timer procedures at work, and whether a WM_CLOSE
// waits for them to return before it releases what they use.
int gBusy = 0;
// Set only by onClose when gBusy is nonzero, and cleared by releaseLauncher. The last LauncherBusy
// to go reads it, so the release runs exactly once, either from onClose itself or from that
// destructor.
bool gReleasePending = false;

CYRTOptions* options() { return GetOptions(); }

// A nonzero IDE_Enabled counts as locked here. With no drive selected the answer is false, so the
// callers fall back to the normal icon.
bool selectedDriveLocked() {
    const DeviceRecord* selected = options()->SelectedDeviceRecord;
    return selected && selected->IDE_Enabled;
}

// The drive's button is armed only on a selected drive: the I/O half takes
// that record without asking.
void armOneButton() {
    if (options()->OneButton) SendOneButtonToSelectedDrive(0);
}

// Changes the id together with the text, so one menu position serves as both pause and resume. The
// caller must pass the id the item has at that moment, since the item is looked up by it. The
// result is ignored.
void setMenuItem(win::UINT oldId, win::UINT newId, unsigned textId) {
    if (!TrayPopup) return;
    (void)win::modifyMenu(TrayPopup, oldId, win::MF_BYCOMMAND | win::MF_STRING, newId, LauncherString(textId, 64));
}

void removeSettingsItem() {
    if (TrayPopup) (void)win::removeMenu(TrayPopup, ID_TRAY_SETTINGS, win::MF_BYCOMMAND);
}

// An empty path, from a missing folder or file name, ends in the same error box as a failed start.
// The box pumps messages while it is open, so the caller has to hold a LauncherBusy.
void menuStart(unsigned nameId, unsigned errorTextId) {
    const std::string path = LauncherProgramPath(nameId);
    // Not waited for: the handles close with the result.
    if (!path.empty() && win::createProcess(path.c_str(), nullptr, win::HIGH_PRIORITY_CLASS)) return;
    (void)win::messageBox({}, LauncherString(errorTextId, 260), LauncherString(IDS_PRODUCT_NAME, 32),
                          win::MB_OK | win::MB_ICONERROR);
}

// Accepts 2 to 7 seconds. Anything else, or a missing value, becomes 4 and is written back: a
// stored 9 gives 4 and a PollInterval of 4000 ms. Without a registry root 4 is used and nothing is
// written.
void readPollInterval(const std::string& root) {
    win::DWORD seconds = 0;
    const std::string mendwise = root.empty() ? std::string() : RegistryTreePath(root, kMendwiseKey);
    const bool read =
        !root.empty() && ReadRegistryValue(win::HKEY_CURRENT_USER, mendwise.c_str(), kPollingValue, &seconds, 4);
    if (!read || seconds < 2 || seconds > 7) {
        seconds = 4;
        if (!root.empty())
            (void)WriteRegistryValue(win::HKEY_CURRENT_USER, mendwise.c_str(), kPollingValue, win::REG_DWORD, &seconds,
                                     4);
    }
    PollInterval = seconds * 1000;
    // No timer procedure is given, so the tick arrives as WM_TIMER in LauncherWndProc and runs
    // PollTick. PollInterval is kept because resuming and the pause watch use it again.
    PollTimerId = win::setTimer(LauncherWindow, TIMER_POLL, PollInterval).valueOr(0);
}

// Needs the menu to be built already, because it takes an item out of it. The flag it sets lets
// ID_TRAY_RELOAD_MENU take the item out again after a rebuild.
void readSettingsAccess(const std::string& root) {
    if (root.empty()) return;
    char value[32] = {};
    const std::string setup = RegistryTreePath(root, kSettingsSetupKey);
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, setup.c_str(), kNoSettingsAccessValue, value, sizeof value)) return;
    // Four bytes include the terminating zero, so only exactly "YES" matches: "YESNO" and "yes"
    // leave the item in place.
    if (std::memcmp(value, "YES", 4) != 0) return;
    removeSettingsItem();
    SettingsItemRemoved = 1;
}

int onCreate(win::HWND window) {
    // A WM_CLOSE during set-up only marks the release as pending, and it happens when this holder
    // goes on return. The window still counts as created, so LauncherStart returns 1 and the loop
    // ends on the quit message already posted.
    LauncherBusy busy;
    LauncherWindow = window;
    NormalIcon = win::loadIcon(IDI_TRAY_NORMAL);
    LockedIcon = win::loadIcon(IDI_TRAY_LOCKED);
    BusyIcon = win::loadIcon(IDI_TRAY_BUSY);
    BuildTrayMenu(1);
    (void)DeviceLink->Detect(1);
    armOneButton();
    const std::string root = LauncherRegistryRoot();
    readPollInterval(root);
    if (options()->YRTAlwaysAvail) {
        (void)EvaluateSchedules(1, 0, 0);
        // Its missed-set prompt lets other programs' messages in, a WM_CLOSE too.
        if (LauncherClosing) return 0;
        StartScheduleMinuteTimer();
    }
    LastDayTime = TimeNow();
    if (!MissedPromptShown) RunLauncherCheck();
    (void)win::setTimer(window, TIMER_DAY_CHANGE, 60000, OnDayChangeTimer);
    BackgroundTimerOn = AnyBackgroundSetEnabled();
    if (BackgroundTimerOn) StartBackgroundTimer();
    // The add uses the normal icon. The 250 ms timer set next runs OnTrayRetryTimer once to switch
    // to the locked icon where needed. It has the same id as the 2000 ms retry of a refused add,
    // so it also replaces that one and the first retry comes sooner.
    SetTrayIconState(window, TRAY_ICON_ADD);
    (void)win::setTimer(window, TIMER_TRAY_RETRY, 250, OnTrayRetryTimer);
    readSettingsAccess(root);
    return 0;
}

// The close steps after the loop was told to end: once, and never under a
// command or trigger that still uses what they free.
void releaseLauncher() {
    gReleasePending = false;
    delete DeviceLink;
    DeviceLink = nullptr;
    if (InstanceSemaphore) {
        (void)InstanceSemaphore->release(1);
        InstanceSemaphore.reset();
    }
    // Destroying the menu destroys its popup.
    if (TrayMenu) (void)win::destroyMenu(TrayMenu);
    TrayMenu = TrayPopup = nullptr;
    // The drives' options are the other programs' (a run locks the drive and
    // stores its password meanwhile): a record found before its drive was
    // stored would be saved whole over theirs.
    (void)ReloadDeviceOptions();
    // Comes last because ReloadDeviceOptions walks the drive records through this object. Messages
    // that arrive later must not reach the options, which is why LauncherWndProc tests
    // LauncherClosing first.
    delete GetOptions();
}

// Shared by the menu command and the pause watch. The watch is stopped even when polling is not
// paused, and the test after it keeps a second resume from touching the timer or the menu.
void resumePolling(win::HWND window) {
    (void)win::killTimer(window, TIMER_PAUSE_WATCH);
    if (!PollingPaused) return;
    PollTimerId = win::setTimer(window, TIMER_POLL, PollInterval).valueOr(0);
    setMenuItem(ID_TRAY_RESUME_POLLING, ID_TRAY_PAUSE_POLLING, IDS_PAUSE_POLLING);
    PollingPaused = 0;
}

// The named semaphore exists only while some process has it open, so a killed holder counts as
// gone without any message from it. The handle opened here is a temporary and does not keep the
// name alive.
bool pauseHolderRuns() { return bool(win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, kLauncherPauseHolder)); }

void OnPauseWatchTimer(win::HWND window, win::UINT, win::UINT_PTR, win::DWORD) {
    LauncherBusy busy;
    if (!pauseHolderRuns()) resumePolling(window);
}

// Does not destroy the window: LauncherFinish does that after the loop. Under a menu command or a
// dispatched message gBusy is nonzero, so the release waits. A repeated WM_CLOSE returns 1 without
// doing anything.
win::LRESULT onClose(win::HWND window) {
    if (LauncherClosing) return 1;
    LauncherClosing = 1;
    (void)win::killTimer(window, TIMER_POLL);
    // Must come before the loop that kills the timers: a refused delete starts TIMER_TRAY_RETRY,
    // and that loop then stops it. The loop runs from id 2 to id 8, so a new timer id has to lie
    // within that range or extend its end.
    SetTrayIconState(window, TRAY_ICON_DELETE);
    // No timer procedure may run on what is released below.
    for (win::UINT_PTR id = TIMER_TRAY_RETRY; id <= TIMER_PAUSE_WATCH; ++id) (void)win::killTimer(window, id);
    win::postQuitMessage(0);
    if (gBusy) gReleasePending = true;
    else releaseLauncher();
    return 1;
}

void onCommand(win::HWND window, win::UINT id, win::LPARAM lParam) {
    CYRTOptions* o = options();
    switch (id) {
        // Sent rather than posted, so onClose runs inside this command. The LauncherBusy held by
        // LauncherWndProc keeps the options alive until the command has returned.
        case ID_TRAY_EXIT: (void)win::sendMessage(window, win::WM_CLOSE, 0, 0); break;
        case ID_TRAY_COMPARE_BACKUP: {
            // The status is written before the start, so it is in place by the time the program
            // runs.
            const std::string root = LauncherRegistryRoot();
            if (!root.empty())
                (void)WriteRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kStatusValue, win::REG_SZ,
                                         kStatusCompare, win::DWORD(std::strlen(kStatusCompare)));
            menuStart(IDS_BACKUP_PROGRAM_FILE, IDS_BACKUP_START_FAILED);
            break;
        }
        case ID_TRAY_ALWAYS_AVAILABLE:
            // lParam carries the new setting: nonzero starts the schedule timer with a 5-second
            // interval, 0 stops it.
            if (lParam) {
                o->YRTAlwaysAvail = 1;
                (void)win::setTimer(window, TIMER_SCHEDULE_MINUTE, 5000, OnScheduleMinuteTimer);
            } else {
                o->YRTAlwaysAvail = 0;
                (void)win::killTimer(window, TIMER_SCHEDULE_MINUTE);
            }
            break;
        case ID_TRAY_BACKUP_NOW: menuStart(IDS_BACKUP_PROGRAM_FILE, IDS_BACKUP_START_FAILED); break;
        case ID_TRAY_SETTINGS: menuStart(IDS_SETTINGS_PROGRAM_FILE, IDS_SETTINGS_START_FAILED); break;
        case ID_TRAY_RESUME_POLLING: resumePolling(window); break;
        case ID_TRAY_PAUSE_POLLING:
            if (PollingPaused) break;
            (void)win::killTimer(window, TIMER_POLL);
            setMenuItem(ID_TRAY_PAUSE_POLLING, ID_TRAY_RESUME_POLLING, IDS_RESUME_POLLING);
            PollingPaused = 1;
            // A program's pause (not the menu's) ends with the program, also
            // with one that was killed before it could resume.
            if (pauseHolderRuns()) (void)win::setTimer(window, TIMER_PAUSE_WATCH, PollInterval, OnPauseWatchTimer);
            break;
        case ID_TRAY_RELOAD_DEVICES: (void)ReloadDeviceOptions(); break;
        case ID_TRAY_SET_ICON_STATE: SetTrayIconState(window, int(lParam)); break;
        case ID_TRAY_RELOAD_BACKGROUND: {
            // The settings are read again before the sets are tested. The timer is started even if
            // it was already on, so that a changed interval takes effect.
            o->LoadSettings(0);
            const int background = AnyBackgroundSetEnabled();
            if (background) StartBackgroundTimer();
            else if (BackgroundTimerOn) (void)win::killTimer(window, TIMER_BACKGROUND);
            BackgroundTimerOn = background;
            break;
        }
        case ID_TRAY_RUN_TOOL1: menuStart(IDS_TRAY_TOOL_1_FILE, IDS_TOOL1_START_FAILED); break;
        case ID_TRAY_RUN_TOOL2: menuStart(IDS_TRAY_TOOL_2_FILE, IDS_TOOL2_START_FAILED); break;
        case ID_TRAY_RELOAD_MENU:
            o->LoadSettings(0);
            BuildTrayMenu(0);
            // A rebuilt menu comes from the resource with its settings item back in place. If
            // BuildTrayMenu kept the old menu, the item is already gone and the removal simply
            // fails.
            if (SettingsItemRemoved) removeSettingsItem();
            break;
        case ID_TRAY_BUTTON_REARMED:
            (void)win::killTimer(window, TIMER_BUTTON_HOLD_OFF);
            ButtonLatched = 0;
            break;
        case ID_TRAY_RESET_ONE_BUTTON:
            o->LoadSettings(0);
            armOneButton();
            break;
        default: break;
    }
}

}  // namespace

// The buffer is cut to the length the loader reports. A negative result is taken as 0, which keeps
// it from turning into a huge size.
std::string LauncherString(unsigned id, int size) {
    std::string text(std::size_t(size), '\0');
    text.resize(std::size_t(std::max(0, LoadResourceString(GetOptions()->ResourceHandle, id, text.data(), size))));
    return text;
}

std::string LauncherRegistryRoot() {
    char root[win::MAX_PATH] = {};
    return GetRegistryRoot(GetOptions()->ResourceHandle, root, sizeof root) ? std::string(root) : std::string();
}

// Folder and name are joined without adding a separator, so the folder has to end with one.
std::string LauncherProgramPath(unsigned fileNameId) {
    char folder[win::MAX_PATH] = {};
    if (!GetProgramFolder(GetOptions()->ResourceHandle, folder, sizeof folder)) return {};
    const std::string name = LauncherString(fileNameId, win::MAX_PATH);
    return name.empty() ? std::string() : std::string(folder) + name;
}

void SendOneButtonToSelectedDrive(int on) {
    CYRTOptions* o = GetOptions();
    if (o->SelectedDeviceRecord) (void)ISSUE_SCSI_ONE_BUTTON(o, on);
}

LauncherBusy::LauncherBusy() { ++gBusy; }

// The release runs inside this destructor, so code that follows the end of the last holder's scope
// must not use the options, the device link or the menus.
LauncherBusy::~LauncherBusy() {
    if (--gBusy == 0 && gReleasePending) releaseLauncher();
}

// Clears only the two counters of this file. A further start in the same process also needs
// ResetLauncherState, or LauncherClosing would still be 1 and the new window would ignore its
// commands.
int LauncherStart() {
    gBusy = 0;
    gReleasePending = false;
    // Its existence marks the running instance; the count is not waited on. If it cannot be
    // created at all, the start goes on without the check.
    auto semaphore = win::createSemaphore(kInstanceSemaphoreName, 0, 1);
    if (semaphore && semaphore->alreadyExisted()) return 0;
    if (semaphore) InstanceSemaphore = std::move(*semaphore);
    CYRTOptions* o = GetOptions();
    o->ModuleHandle = win::getModuleHandle();
    DeviceLink = new CDeviceLibLink(o);
    // The class would take the icon "OmvaneIcon" of our own module, which has none.
    if (!win::registerClass({kLauncherClass, LauncherWndProc})) {
        releaseLauncher();
        return 0;
    }
    const std::string title = LauncherString(IDS_PRODUCT_NAME, 64) + kWindowNameSuffix;
    // WM_CREATE is handled inside this call, so onCreate has run before the window is returned.
    // That is why onCreate sets LauncherWindow itself.
    auto window = win::createWindow({.className = kLauncherClass, .title = title});
    if (!window) {
        (void)win::unregisterClass(kLauncherClass);
        releaseLauncher();
        return 0;
    }
    LauncherWindow = *window;
    return 1;
}

void LauncherFinish() {
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    if (LauncherWindow && win::isWindow(LauncherWindow)) (void)win::destroyWindow(LauncherWindow);
    (void)win::unregisterClass(kLauncherClass);
}

int LauncherMain() {
    if (!LauncherStart()) return 0;
    win::MSG msg{};
    while (win::getMessage(msg)) {
        (void)win::translateMessage(msg);
        // Timer procedures run from here, so they count as busy too.
        LauncherBusy busy;
        (void)win::dispatchMessage(msg);
    }
    LauncherFinish();
    // The message that ended the loop is WM_QUIT, and its wParam is the code given to
    // postQuitMessage, which is 0 in onClose.
    return int(msg.wParam);
}

// WM_CREATE and WM_CLOSE manage the busy count themselves. The other handled messages test
// LauncherClosing before anything else, since the options and menus may already be freed. Timers
// with a procedure of their own do not come through here.
win::LRESULT LauncherWndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
        case win::WM_CREATE: return onCreate(window);
        case win::WM_CLOSE: return onClose(window);
        case win::WM_COMMAND: {
            if (LauncherClosing) return 0;
            LauncherBusy busy;
            onCommand(window, win::LOWORD(wParam), lParam);
            return 0;
        }
        case win::WM_TIMER: {
            if (LauncherClosing) return 0;
            LauncherBusy busy;
            PollTick();
            return 0;
        }
        case kTrayCallbackMessage: {
            if (LauncherClosing) return 0;
            LauncherBusy busy;
            ShowTrayMenu(win::UINT(lParam));
            return 0;
        }
        default: return win::defWindowProc(window, message, wParam, lParam);
    }
}

// The window and id 0 identify the icon, and uFlags says which fields count. The busy state
// therefore changes the picture and leaves the tip alone.
void SetTrayIconState(win::HWND window, int state) {
    win::NOTIFYICONDATA nid;
    nid.hWnd = window;
    nid.uID = 0;
    win::DWORD request = win::NIM_MODIFY;
    switch (state) {
        case TRAY_ICON_ADD:
            request = win::NIM_ADD;
            nid.uFlags = win::NIF_MESSAGE | win::NIF_ICON | win::NIF_TIP;
            nid.uCallbackMessage = kTrayCallbackMessage;
            nid.hIcon = NormalIcon;
            win::copyField(nid.szTip, LauncherString(IDS_TRAY_TIP, 64));
            break;
        case TRAY_ICON_LOCKED:
            nid.uFlags = win::NIF_ICON | win::NIF_TIP;
            nid.hIcon = LockedIcon;
            win::copyField(nid.szTip, LauncherString(IDS_TRAY_TIP_LOCKED, 128));
            break;
        case TRAY_ICON_BUSY:
            nid.uFlags = win::NIF_ICON;
            nid.hIcon = BusyIcon;
            break;
        case TRAY_ICON_NORMAL:
            nid.uFlags = win::NIF_ICON;
            nid.hIcon = NormalIcon;
            break;
        case TRAY_ICON_DELETE: request = win::NIM_DELETE; break;
        default: return;
    }
    // The retry does not repeat the refused request. OnTrayRetryTimer works out the state afresh
    // from TrayIconAdded and the drive's lock.
    if (!win::shellNotifyIcon(request, &nid)) {
        (void)win::setTimer(window, TIMER_TRAY_RETRY, 2000, OnTrayRetryTimer);
        return;
    }
    if (request == win::NIM_ADD) TrayIconAdded = 1;
    if (request == win::NIM_DELETE) TrayIconAdded = 0;
}

int AnySetKeepsVersions() {
    const std::string root = LauncherRegistryRoot();
    if (root.empty()) return 0;
    // Set numbers start at 1, and the walk ends at the first number that is not present or at the
    // first set that keeps versions.
    for (int n = 1; SetPresent(root, n, kLauncherVersionsSets); ++n)
        if (ReadYesNo(win::HKEY_CURRENT_USER, SetKeyPath(root, n).c_str(), kVersionsValue, kLauncherScanYesNo))
            return 1;
    return 0;
}

// Chooses among three menus: one for a missing tool file (a folder of that name counts as missing)
// and two that depend on whether a set keeps versions. The first build needs force, because
// VersionsMenuShown starts at 0 and a result of 0 would otherwise load nothing.
void BuildTrayMenu(int force) {
    const auto load = [](int id) {
        if (TrayMenu) (void)win::destroyMenu(TrayMenu);
        TrayMenu = win::loadMenu(id);
        TrayPopup = TrayMenu ? win::getSubMenu(TrayMenu, 0) : nullptr;
    };
    const std::string tool = LauncherProgramPath(IDS_TRAY_TOOL_1_FILE);
    const win::DWORD attributes = tool.empty() ? win::INVALID_FILE_ATTRIBUTES
                                               : win::getFileAttributes(tool).valueOr(win::INVALID_FILE_ATTRIBUTES);
    bool loaded = false;
    if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
        load(IDR_TRAY_MENU_NO_TOOL1);
        loaded = true;
    } else {
        const int versions = AnySetKeepsVersions();
        if (versions != VersionsMenuShown || force) {
            load(versions ? IDR_TRAY_MENU_VERSIONS : IDR_TRAY_MENU);
            loaded = true;
        }
        VersionsMenuShown = versions;
    }
    // A freshly loaded menu offers pause, so a pause in force has to be put back into it.
    if (loaded && PollingPaused) setMenuItem(ID_TRAY_PAUSE_POLLING, ID_TRAY_RESUME_POLLING, IDS_RESUME_POLLING);
    if (TrayPopup) (void)win::setMenuDefaultItem(TrayPopup, 0, true);
}

// The window is brought to the foreground first, otherwise the menu would stay open when the user
// clicks elsewhere. The choice comes back as WM_COMMAND. Messages are handled while the menu is
// open, and the caller's LauncherBusy keeps a WM_CLOSE from destroying it.
void ShowTrayMenu(win::UINT mouseMessage) {
    if (mouseMessage != win::WM_LBUTTONDOWN && mouseMessage != win::WM_RBUTTONDOWN) return;
    if (!TrayPopup) return;
    const win::POINT at = win::getCursorPos();
    (void)win::setForegroundWindow(LauncherWindow);
    (void)win::trackPopupMenu(TrayPopup, win::TPM_RIGHTBUTTON, at.x, at.y, LauncherWindow);
}

// Works as a one-shot: the timer is killed first because SetTrayIconState may start it again, and
// a later kill would cancel that retry.
void OnTrayRetryTimer(win::HWND window, win::UINT, win::UINT_PTR, win::DWORD) {
    LauncherBusy busy;
    (void)win::killTimer(window, TIMER_TRAY_RETRY);
    if (TrayPopup) (void)win::setMenuDefaultItem(TrayPopup, 0, true);
    // An icon the area refused at the start is added, not changed.
    SetTrayIconState(window, TrayIconAdded ? TRAY_ICON_NORMAL : TRAY_ICON_ADD);
    if (selectedDriveLocked()) SetTrayIconState(window, TRAY_ICON_LOCKED);
}

// Each tick looks for at most 10 ms whether the backup still runs. From BlinkPhase 0 the busy icon
// is shown and the phase becomes 1; the next tick shows the normal icon and returns to 0. With no
// process, or any wait result but a timeout, the blinking ends.
void OnBusyBlinkTimer(win::HWND window, win::UINT, win::UINT_PTR, win::DWORD) {
    LauncherBusy busy;
    if (StartedBackup && win::waitForSingleObject(*StartedBackup, 10) == win::WAIT_TIMEOUT) {
        SetTrayIconState(window, BlinkPhase == 1 ? TRAY_ICON_NORMAL : TRAY_ICON_BUSY);
        BlinkPhase = BlinkPhase == 1 ? 0 : 1;
        return;
    }
    StartedBackup.reset();
    (void)win::killTimer(window, TIMER_BUSY_BLINK);
    // A run that locked the drive again ends on the locked icon.
    SetTrayIconState(window, selectedDriveLocked() ? TRAY_ICON_LOCKED : TRAY_ICON_NORMAL);
}

int ReloadDeviceOptions() {
    CYRTOptions* o = options();
    for (int i = 0; i < DeviceRecordCount(o); ++i) (void)LoadDeviceOptions(o, DeviceRecordAt(o, i));
    return 0;
}
