#pragma once
// The commands the other programs give the tray launcher, and the helper
// that sends them.
//
// The launcher owns a hidden top-level window of the class "LauncherClass",
// found from any process by its class name. Commands are WM_COMMAND messages
// with the command id in wParam (high word 0) and a parameter in lParam.
// NotifyLauncher sends them with SendMessage, so each one has been handled
// when the next is sent; when no launcher runs it sends nothing. A sent
// message waits at most the message layer's send bound (30 s) for a launcher
// that does not pump.
//
//   NotifyLauncher(options, LAUNCHER_PAUSE_POLLING);        // the run begins
//   ...
//   NotifyLauncher(options, LAUNCHER_RESUME_POLLING);
//   win::postMessage(win::findWindow(kLauncherClass, {}), win::WM_TIMER, 0, 0);  // poll now

#include "win/msg/messages.h"

class CYRTOptions;

inline constexpr char kLauncherClass[] = "LauncherClass";
// A program that pauses the launcher's polling holds a semaphore of this
// name for as long as the pause is its own, from before it sends the pause
// until after it sent the resume. The launcher ends a program's pause when
// no process holds the name any more: a program killed in the middle does
// not leave polling paused.
inline constexpr char kLauncherPauseHolder[] = "LAUNCHERPAUSE99";
// The tray icon's callback message, from the shell.
inline constexpr win::UINT kTrayCallbackMessage = 1124;

// Command ids (wParam of WM_COMMAND).
enum : win::UINT {
    ID_TRAY_EXIT = 6602,
    ID_TRAY_COMPARE_BACKUP = 40600,
    ID_TRAY_ALWAYS_AVAILABLE = 40601,  // lParam 1 on, 0 off
    ID_TRAY_BACKUP_NOW = 40602,
    ID_TRAY_SETTINGS = 40603,
    ID_TRAY_RESUME_POLLING = 40604,
    ID_TRAY_PAUSE_POLLING = 40605,
    ID_TRAY_RELOAD_DEVICES = 40606,     // lParam 1
    ID_TRAY_SET_ICON_STATE = 40609,     // lParam the icon state; posted
    ID_TRAY_RELOAD_BACKGROUND = 40610,  // lParam 1
    ID_TRAY_RUN_TOOL1 = 40611,
    ID_TRAY_RUN_TOOL2 = 40612,
    ID_TRAY_RELOAD_MENU = 40613,  // lParam 1
    ID_TRAY_BUTTON_REARMED = 40614,
    ID_TRAY_RESET_ONE_BUTTON = 40615,
};

// NotifyLauncher's flags, sent in this order (resume wins over pause).
enum : unsigned {
    LAUNCHER_RESUME_POLLING = 0x0001,
    LAUNCHER_PAUSE_POLLING = 0x0002,
    LAUNCHER_RELOAD_DEVICES = 0x0004,
    LAUNCHER_BUTTON_REARMED = 0x0040,
    LAUNCHER_ALWAYS_AVAIL_ON = 0x0100,
    LAUNCHER_ALWAYS_AVAIL_OFF = 0x0200,
    LAUNCHER_RESET_ONE_BUTTON = 0x0400,
    LAUNCHER_RELOAD_MENU = 0x4000,
    LAUNCHER_RELOAD_BACKGROUND = 0x8000,
};

// Sends the launcher the commands of the flags; 1 in every case.
int NotifyLauncher(CYRTOptions* options, unsigned flags);
