#pragma once
// The tray launcher: one hidden "LauncherClass" window on one thread, its
// tray icon and menu, and the timers that decide when the backup program
// runs. Everything but main() lives in the library, so tests run the
// launcher in process on a machine of their own.
//
// launcher_shell.cpp: the entry, the window procedure, the tray icon and
// menu, the commands, closing. triggers.cpp: the poll tick, the button,
// arrival, schedules, the background interval, the day change, the missed
// prompt and the start of the backup program. schedule_timing.cpp: the
// timing methods of CBackupSetSchedule that only the launcher uses.
//
//   int code = LauncherMain();   // WinMain: returns when the loop quits

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/msg/messages.h"
#include "win/process/process.h"
#include "win/sync/sync.h"
#include "win/ui/graphics.h"
#include "win/ui/menu.h"

class CDeviceLibLink;

// SetTrayIconState's states.
enum : int {
    TRAY_ICON_DELETE = -1,
    TRAY_ICON_ADD = 0,
    TRAY_ICON_LOCKED = 1,
    TRAY_ICON_BUSY = 2,
    TRAY_ICON_NORMAL = 3,
};

// Timer ids of the launcher window.
enum : win::UINT_PTR {
    TIMER_POLL = 1,
    TIMER_TRAY_RETRY = 2,
    TIMER_SCHEDULE_MINUTE = 3,
    TIMER_BACKGROUND = 4,
    TIMER_BUSY_BLINK = 5,
    TIMER_DAY_CHANGE = 6,
    TIMER_BUTTON_HOLD_OFF = 7,
    // While a program holds polling paused: whether it still runs.
    TIMER_PAUSE_WATCH = 8,
};

// ---- process-wide launcher state (one window, one thread) ----------------
extern std::optional<win::Semaphore> InstanceSemaphore;
extern win::HWND LauncherWindow;
extern CDeviceLibLink* DeviceLink;
extern win::HICON NormalIcon, LockedIcon, BusyIcon;
extern win::HMENU TrayMenu;
extern win::HMENU TrayPopup;
extern int VersionsMenuShown;
extern std::uint8_t SettingsItemRemoved;
extern win::UINT_PTR PollTimerId;
extern std::uint32_t PollInterval;
extern std::uint8_t PollingPaused;
extern int BackgroundTimerOn;
extern std::optional<win::Process> StartedBackup;
extern std::uint8_t BlinkPhase;
extern std::uint8_t MissedPromptShown;
extern std::uint8_t ButtonLatched, ButtonUnsupported;
extern std::int64_t LastDayTime;

// Puts every field above back to its value at program start (tests run
// several launchers in one process).
void ResetLauncherState();

// ---- what the shell and the triggers both use --------------------------------
// A resource string read into a buffer of `size` characters; "" when missing.
std::string LauncherString(unsigned id, int size);
// The product registry root; "" when it cannot be found, and then nothing is
// read or written (never under the bare current-user key).
std::string LauncherRegistryRoot();
// Program folder + the file name of a resource string; "" when either is missing.
std::string LauncherProgramPath(unsigned fileNameId);
// The button command goes only to a selected drive: the I/O half takes that
// record without testing for one.
void SendOneButtonToSelectedDrive(int on);

// ---- the shell -------------------------------------------------------------
// Resource ids of the tray (resources/launcher.qrc).
enum : int {
    IDI_TRAY_NORMAL = 6604,
    IDI_TRAY_LOCKED = 6606,
    IDI_TRAY_BUSY = 6607,
    IDR_TRAY_MENU = 6603,
    IDR_TRAY_MENU_VERSIONS = 6609,
    IDR_TRAY_MENU_NO_TOOL1 = 6605,
};
enum : unsigned {
    IDS_TRIGGER_START_FAILED_CAPTION = 2003,
    IDS_BACKUP_START_FAILED = 6000,
    IDS_SETTINGS_START_FAILED = 6001,
    IDS_TOOL2_START_FAILED = 6002,
    IDS_RESUME_POLLING = 6004,
    IDS_PAUSE_POLLING = 6005,
    IDS_TRAY_TIP = 6006,
    IDS_TRAY_TIP_LOCKED = 6008,
    IDS_TOOL1_START_FAILED = 8000,
};

// Closing: WM_CLOSE has come. From then on the window answers commands,
// ticks and further WM_CLOSEs with nothing.
extern std::uint8_t LauncherClosing;
// Whether the notification area holds the icon (a refused NIM_ADD is
// retried by timer 2 until it does).
extern std::uint8_t TrayIconAdded;

// Held while a command, tick or timer procedure runs: a WM_CLOSE that
// arrives meanwhile (a sent message delivered by a wait inside it) stops the
// timers and the loop at once, and releases the device link, the semaphore,
// the menus and the options record when the last holder returns.
class LauncherBusy {
public:
    LauncherBusy();
    ~LauncherBusy();
    LauncherBusy(const LauncherBusy&) = delete;
    LauncherBusy& operator=(const LauncherBusy&) = delete;
};

// WinMain: 0 at once for a second instance or when the window cannot be
// made; else the exit code of the loop.
int LauncherMain();
// LauncherMain in parts, for tests that pump themselves: LauncherStart is
// WinMain up to the loop (1 when the window runs); LauncherFinish takes the
// window and its class away after the loop, as the process's end would.
int LauncherStart();
void LauncherFinish();
win::LRESULT LauncherWndProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
void SetTrayIconState(win::HWND window, int state);
void BuildTrayMenu(int force);
int AnySetKeepsVersions();
void ShowTrayMenu(win::UINT mouseMessage);
void OnTrayRetryTimer(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);
void OnBusyBlinkTimer(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);
int ReloadDeviceOptions();

// ---- the triggers ----------------------------------------------------------
// The poll tick: what any WM_TIMER reaching LauncherWndProc runs.
void PollTick();
void PollOneButton();
int SelectedDeviceAutoLaunches();
void OnButtonHoldOffTimer(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);
void OnScheduleMinuteTimer(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);
void OnBackgroundTimer(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);
void OnDayChangeTimer(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);
// Timer 3 with the interval the minute boundary asks for.
void StartScheduleMinuteTimer();
// Timer 4 with BackgroundMinutes (0: none).
void StartBackgroundTimer();
int AnyBackgroundSetEnabled();
int EvaluateSchedules(int collectMissed, int typeZeroDue, int startAlways);
int CheckSetsOnArrival();
int PromptMissedSets(const std::vector<int>& sets);
void StartBackupProgram(int blink);
void RunLauncherCheck();
// Nonzero while a trigger runs (the poll tick, a timer procedure, an
// evaluation). Messages other programs send can arrive meanwhile (in the
// missed-set prompt's wait, under an error box): whatever they would free,
// the triggers still use until this is 0.
int TriggerRunning();
