// The poll tick and every trigger it starts. A run is handed to the backup
// program through the registry only: Scheduled "YES" on each set to run,
// BackupLaunch "Launcher", then the program is started.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/backup_set_schedule.h"
#include "core/backup_sets.h"
#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "devices/unitor.h"
#include "launcher/launcher.h"
#include "win/msg/loop.h"
#include "win/ui/dialog.h"

namespace {

constexpr win::HKEY kCU = win::HKEY_CURRENT_USER;
constexpr char kBackupSemaphore[] = "BAKOVA99";
constexpr win::UINT kBlinkMs = 500;
constexpr win::UINT kHoldOffMs = 15000;
constexpr std::uint64_t kMinuteMs = 60000;

constexpr unsigned IDS_TRIGGER_ERROR_CAPTION = 2003;
constexpr unsigned IDS_BACKUP_START_ERROR = 6000;

int triggerDepth = 0;

// Marks the launcher busy in a trigger for as long as it runs.
// A close that arrives while a trigger runs (a sent WM_CLOSE delivered by a
// wait inside it) releases the launcher only once the trigger is done, also
// where no message loop of ours dispatched it.
struct TriggerScope {
    TriggerScope() { ++triggerDepth; }
    ~TriggerScope() { --triggerDepth; }
    TriggerScope(const TriggerScope&) = delete;
    TriggerScope& operator=(const TriggerScope&) = delete;
    LauncherBusy busy;
};

void markScheduled(const std::string& root, int set, bool yes) {
    (void)WriteYesNo(kCU, SetKeyPath(root, set).c_str(), kScheduledValue, yes);
}

void redetect() {
    if (DeviceLink) (void)DeviceLink->Detect(0);
}

// Set n's BackgroundBackup and Enable both begin with "YES".
bool runsInBackground(const std::string& root, int set) {
    const std::string key = SetKeyPath(root, set);
    return ReadYesNo(kCU, key.c_str(), kBackgroundBackupValue, kLauncherScanYesNo) &&
           ReadYesNo(kCU, key.c_str(), kEnableValue, kLauncherScanYesNo);
}

// The end of a trigger scan: the missed sets offered (and marked when the
// user takes them), then the backup program started when a set was marked or
// the caller always starts it. Whether a set was marked.
int finishScan(const std::string& root, const std::vector<int>& missed, int marked, int startAlways) {
    if (!missed.empty() && PromptMissedSets(missed) == 1) {
        for (int set : missed) markScheduled(root, set, true);
        StartBackupProgram(0);
        return 1;
    }
    if (marked || startAlways) StartBackupProgram(0);
    return marked;
}

// A set whose time is now runs once per occurrence: not when this launcher
// marked that occurrence already, nor when a run since took the set.
bool firstMarkOfOccurrence(int set, const CBackupSetSchedule& schedule) {
    std::int64_t occurrence = 0;
    if (!schedule.TodayOccurrence(&occurrence) || schedule.LastBackup >= occurrence) return false;
    const auto [entry, added] = MarkedOccurrences.try_emplace(set, occurrence);
    if (!added && entry->second == occurrence) return false;
    entry->second = occurrence;
    return true;
}

// Set n's BackgroundBackup is "NO": a set an arrival may start.
bool runsInForeground(const std::string& root, int set) {
    return ReadYesNo(kCU, SetKeyPath(root, set).c_str(), kBackgroundBackupValue, kLauncherArrivalNo);
}

// EvaluateSchedules; `foregroundOnly` leaves the sets that run in the
// background (or lack the value) alone, as an arrival does.
int evaluate(int collectMissed, int typeZeroDue, int startAlways, bool foregroundOnly) {
    TriggerScope scope;
    const std::string root = LauncherRegistryRoot();
    if (root.empty() || !SetPresent(root, 1, kLauncherTriggerSets)) {
        if (startAlways) StartBackupProgram(0);
        return 0;
    }
    int result = 0;
    std::vector<int> missed;
    for (int n = 1; SetPresent(root, n, kLauncherTriggerSets); ++n) {
        if (foregroundOnly && !runsInForeground(root, n)) continue;
        CBackupSetSchedule schedule;
        (void)schedule.Load(root, n);
        if (!schedule.IsEnabled()) continue;
        if (typeZeroDue && schedule.GetScheduleType() == SCHEDULE_NONE) {
            markScheduled(root, n, true);
            result = 1;
        } else if (schedule.IsScheduledNow()) {
            if (!firstMarkOfOccurrence(n, schedule)) continue;
            markScheduled(root, n, true);
            result = 1;
        } else if (collectMissed && schedule.IsMissed()) {
            missed.push_back(n);
        }
    }
    return finishScan(root, missed, result, startAlways);
}

// Waits for a started program to end; messages other programs send are
// delivered meanwhile, while posted messages and timers wait, so no trigger
// runs inside this one.
void waitDeliveringSentMessages(const win::Process& process) {
    while (win::msgWaitForMultipleObjects({&process}, win::INFINITE, win::QS_SENDMESSAGE) == win::WAIT_OBJECT_0 + 1) {
        win::MSG msg;
        (void)win::peekMessage(msg, {}, 0, 0, win::PM_NOREMOVE);  // delivers what was sent; takes nothing
    }
}

}  // namespace

int TriggerRunning() { return triggerDepth; }

void PollTick() {
    TriggerScope scope;
    if (PollingPaused) return;
    CYRTOptions* options = GetOptions();
    if (options->OneButton && !ButtonUnsupported) {
        PollOneButton();
        return;
    }
    redetect();
    if (!options->FoundInterface || !SelectedDeviceAutoLaunches()) return;
    // An arrival leaves the sets that run in the background alone, whether
    // the launcher is always available or not.
    if (options->YRTAlwaysAvail) (void)evaluate(1, 1, 0, true);
    // The arrival scan has prompted and started the run already: the
    // follow-up only adds the sets whose time is this minute.
    else if (CheckSetsOnArrival() == 1) (void)evaluate(0, 0, 0, true);
}

void PollOneButton() {
    CYRTOptions* options = GetOptions();
    _INQUIRYDATA inquiry{};
    if (!options->OneButton || !options->SelectedDeviceRecord || !ISSUE_SCSI_INQUIRY(options, &inquiry)) {
        redetect();
        return;
    }
    const std::uint8_t b40 = inquiry.Bytes[40], b41 = inquiry.Bytes[41];
    if (ButtonLatched || (b40 != 1 && b41 != 1)) {
        if (b40 == 255 || b41 == 255) ButtonUnsupported = 1;
        return;
    }
    if (EvaluateSchedules(1, 1, 1) == 1) {
        ButtonLatched = 1;
        SendOneButtonToSelectedDrive(1);
        (void)win::setTimer(LauncherWindow, TIMER_BUTTON_HOLD_OFF, kHoldOffMs, OnButtonHoldOffTimer);
    } else {
        // No run holds this press off, and a run with nothing due ends before
        // it re-arms the button: the press is taken and the button re-armed
        // here, else the latch reads as a new press at every tick.
        SendOneButtonToSelectedDrive(1);
        SendOneButtonToSelectedDrive(0);
        RunLauncherCheck();
    }
}

int SelectedDeviceAutoLaunches() {
    const DeviceRecord* selected = GetOptions()->SelectedDeviceRecord;
    return selected && selected->PresenceState == 2 && selected->OptAutoLaunch != 0 ? 1 : 0;
}

void OnButtonHoldOffTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
    TriggerScope scope;
    if (win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, kBackupSemaphore)) return;  // the run goes on
    SendOneButtonToSelectedDrive(0);
    (void)win::killTimer(LauncherWindow, TIMER_BUTTON_HOLD_OFF);
    ButtonLatched = 0;
}

void OnScheduleMinuteTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
    TriggerScope scope;
    (void)EvaluateSchedules(0, 0, 0);
    StartScheduleMinuteTimer();
}

void StartScheduleMinuteTimer() {
    win::SYSTEMTIME now;
    const win::UINT ms = LocalTimeNow(now) ? 61000 - now.wSecond * 1000u : 62000;
    (void)win::setTimer(LauncherWindow, TIMER_SCHEDULE_MINUTE, ms, OnScheduleMinuteTimer);
}

void OnBackgroundTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
    TriggerScope scope;
    const std::string root = LauncherRegistryRoot();
    bool found = false;
    for (int n = 1; !root.empty() && SetPresent(root, n, kLauncherBackgroundSets); ++n) {
        const bool yes = runsInBackground(root, n);
        markScheduled(root, n, yes);
        found = found || yes;
    }
    if (found) {
        StartBackupProgram(1);
        StartBackgroundTimer();
    } else {
        (void)win::killTimer(LauncherWindow, TIMER_BACKGROUND);
    }
}

void StartBackgroundTimer() {
    // Minutes of 0 would start the backup program without pause; a product
    // past the longest timer is held at it.
    const std::uint64_t ms = GetOptions()->BackgroundMinutes * kMinuteMs;
    if (ms == 0) {
        (void)win::killTimer(LauncherWindow, TIMER_BACKGROUND);
        return;
    }
    const auto elapse = win::UINT(std::min<std::uint64_t>(ms, win::USER_TIMER_MAXIMUM));
    (void)win::setTimer(LauncherWindow, TIMER_BACKGROUND, elapse, OnBackgroundTimer);
}

int AnyBackgroundSetEnabled() {
    const std::string root = LauncherRegistryRoot();
    int any = 0;
    for (int n = 1; !root.empty() && SetPresent(root, n, kLauncherBackgroundSets); ++n) {
        if (runsInBackground(root, n)) {
            any = 1;
            break;
        }
    }
    std::uint32_t minutes = 0;
    if (!root.empty() && ReadRegistryValue(kCU, RegistryTreePath(root, kSettingsKey).c_str(), kBackgroundMinutesValue,
                                           &minutes, sizeof minutes))
        GetOptions()->BackgroundMinutes = minutes;
    return any;
}

void OnDayChangeTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
    TriggerScope scope;
    win::SYSTEMTIME now, last;
    if (!LocalTimeNow(now)) return;
    if (LocalTimeOf(LastDayTime, last) && SameLocalDate(now, last)) return;
    LastDayTime = TimeNow();
    if (!GetOptions()->YRTAlwaysAvail || EvaluateSchedules(1, 0, 0) == 0) RunLauncherCheck();
}

int EvaluateSchedules(int collectMissed, int typeZeroDue, int startAlways) {
    return evaluate(collectMissed, typeZeroDue, startAlways, false);
}

int CheckSetsOnArrival() {
    TriggerScope scope;
    const std::string root = LauncherRegistryRoot();
    if (root.empty() || !SetPresent(root, 1, kLauncherTriggerSets)) return 0;
    int marked = 0;
    std::vector<int> missed;
    for (int n = 1; SetPresent(root, n, kLauncherTriggerSets); ++n) {
        if (!runsInForeground(root, n)) continue;
        CBackupSetSchedule schedule;
        (void)schedule.Load(root, n);
        if (!schedule.IsEnabled()) continue;
        if (schedule.GetScheduleType() == SCHEDULE_NONE ||
            (schedule.IsDueToday() && !schedule.IsToday(schedule.LastBackup))) {
            markScheduled(root, n, true);
            marked = 1;
        } else if (schedule.IsMissed()) {
            missed.push_back(n);
        }
    }
    return finishScan(root, missed, marked, 0);
}

int PromptMissedSets(const std::vector<int>& sets) {
    MissedPromptShown = 1;
    // As long as the sets need: every listed set is passed.
    std::string commandLine = "\"" + LauncherProgramPath(IDS_REMINDER_PROGRAM_FILE) + "\" /Set";
    for (int set : sets) commandLine += " " + std::to_string(set);
    auto prompt = win::createProcess(nullptr, commandLine.c_str(), win::HIGH_PRIORITY_CLASS);
    if (!prompt) return 0;
    waitDeliveringSentMessages(*prompt);
    return prompt->exitCode().valueOr(0) == 1 ? 1 : 0;
}

void StartBackupProgram(int blink) {
    if (blink) {
        BlinkPhase = 1;
        SetTrayIconState(LauncherWindow, TRAY_ICON_BUSY);
        (void)win::setTimer(LauncherWindow, TIMER_BUSY_BLINK, kBlinkMs, OnBusyBlinkTimer);
    }
    const std::string root = LauncherRegistryRoot();
    if (!root.empty())
        (void)WriteRegistryValue(kCU, root.c_str(), kBackupLaunchValue, win::REG_SZ, kBackupLaunchLauncher,
                                 sizeof kBackupLaunchLauncher - 1);
    const std::string program = LauncherProgramPath(IDS_BACKUP_PROGRAM_FILE);
    auto started = win::createProcess(program.c_str(), nullptr, win::HIGH_PRIORITY_CLASS);
    if (!started) {
        (void)win::messageBox(LauncherWindow, LauncherString(IDS_BACKUP_START_ERROR, 128),
                              LauncherString(IDS_TRIGGER_ERROR_CAPTION, win::MAX_PATH), win::MB_ICONERROR);
        if (blink) {
            (void)win::killTimer(LauncherWindow, TIMER_BUSY_BLINK);
            SetTrayIconState(LauncherWindow, TRAY_ICON_NORMAL);
        }
        return;
    }
    // Only the watched background run is kept; any other start's handle
    // closes here, so the blink never waits on a handle closed under it.
    if (blink) StartedBackup = std::move(*started);
}

void RunLauncherCheck() {
    const std::string commandLine = "\"" + LauncherProgramPath(IDS_REMINDER_PROGRAM_FILE) + "\" /Launcher";
    (void)win::createProcess(nullptr, commandLine.c_str(), win::HIGH_PRIORITY_CLASS);
}
