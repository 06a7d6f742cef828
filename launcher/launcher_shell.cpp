// The entry, the window procedure, the tray icon and menu, the commands, closing.
#include "launcher/launcher.h"

// Placeholders until the shell lands.
int LauncherMain() { return 0; }
win::LRESULT LauncherWndProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 0; }
void SetTrayIconState(win::HWND, int) {}
void BuildTrayMenu(int) {}
int AnySetKeepsVersions() { return 0; }
void ShowTrayMenu(win::UINT) {}
void OnTrayRetryTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}
void OnBusyBlinkTimer(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}
int ReloadDeviceOptions() { return 0; }
