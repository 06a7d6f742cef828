/*
 * Defines the state that the window procedure, commands and timers share without locks, since they
 * all run on one thread. The start values here and those in ResetLauncherState have to agree, so a
 * new field needs an entry in both.
 */
#include "launcher/launcher.h"

std::optional<win::Semaphore> InstanceSemaphore;
win::HWND LauncherWindow;
CDeviceLibLink* DeviceLink = nullptr;
win::HICON NormalIcon = nullptr, LockedIcon = nullptr, BusyIcon = nullptr;
win::HMENU TrayMenu = nullptr;
win::HMENU TrayPopup = nullptr;
int VersionsMenuShown = 0;
std::uint8_t SettingsItemRemoved = 0;
win::UINT_PTR PollTimerId = 0;
std::uint32_t PollInterval = 0;
std::uint8_t PollingPaused = 0;
int BackgroundTimerOn = 0;
std::optional<win::Process> StartedBackup;
std::uint8_t BlinkPhase = 0;
std::uint8_t MissedPromptShown = 0;
std::uint8_t ButtonLatched = 0, ButtonUnsupported = 0;
std::int64_t LastDayTime = 0;
std::map<int, std::int64_t> MarkedOccurrences;
std::uint8_t LauncherClosing = 0;
std::uint8_t TrayIconAdded = 0;

// DeviceLink and the menus are only set to null, not freed, so call this after the launcher has
// released them. Resetting the semaphore and the process also gives up their handles.
void ResetLauncherState() {
    InstanceSemaphore.reset();
    LauncherWindow = {};
    DeviceLink = nullptr;
    NormalIcon = LockedIcon = BusyIcon = nullptr;
    TrayMenu = TrayPopup = nullptr;
    VersionsMenuShown = 0;
    SettingsItemRemoved = 0;
    PollTimerId = 0;
    PollInterval = 0;
    PollingPaused = 0;
    BackgroundTimerOn = 0;
    StartedBackup.reset();
    BlinkPhase = 0;
    MissedPromptShown = 0;
    ButtonLatched = ButtonUnsupported = 0;
    LastDayTime = 0;
    MarkedOccurrences.clear();
    LauncherClosing = 0;
    TrayIconAdded = 0;
}
