// The poll tick and every trigger it starts.
#include "launcher/launcher.h"

// Placeholders until the triggers land.
void PollTick() {}
void PollOneButton() {}
int SelectedDeviceAutoLaunches() { return 0; }
void OnButtonHoldOffTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}
void OnScheduleMinuteTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}
void OnBackgroundTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}
void OnDayChangeTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}
void StartScheduleMinuteTimer() {}
void StartBackgroundTimer() {}
int AnyBackgroundSetEnabled() { return 0; }
int EvaluateSchedules(int, int, int) { return 0; }
int CheckSetsOnArrival() { return 0; }
int PromptMissedSets(const std::vector<int>&) { return 0; }
void StartBackupProgram(int) {}
void RunLauncherCheck() {}
