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

// ---- the shell -------------------------------------------------------------
int LauncherMain();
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
