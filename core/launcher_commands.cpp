#include "core/launcher_commands.h"

#include "win/msg/window.h"

namespace {

constexpr int kFindTries = 9;

struct Command {
    unsigned flag;
    win::UINT id;
    win::LPARAM lParam;
};

// After the polling command, in the order the launcher must see them.
constexpr Command kCommands[] = {
    {LAUNCHER_RELOAD_DEVICES, ID_TRAY_RELOAD_DEVICES, 1},
    {LAUNCHER_BUTTON_REARMED, ID_TRAY_BUTTON_REARMED, 0},
    {LAUNCHER_ALWAYS_AVAIL_ON, ID_TRAY_ALWAYS_AVAILABLE, 1},
    {LAUNCHER_ALWAYS_AVAIL_OFF, ID_TRAY_ALWAYS_AVAILABLE, 0},
    {LAUNCHER_RESET_ONE_BUTTON, ID_TRAY_RESET_ONE_BUTTON, 0},
    {LAUNCHER_RELOAD_MENU, ID_TRAY_RELOAD_MENU, 1},
    {LAUNCHER_RELOAD_BACKGROUND, ID_TRAY_RELOAD_BACKGROUND, 1},
};

void send(win::HWND launcher, win::UINT id, win::LPARAM lParam) {
    (void)win::sendMessage(launcher, win::WM_COMMAND, win::MAKEWPARAM(win::WORD(id), 0), lParam);
}

}  // namespace

int NotifyLauncher(CYRTOptions* /*options*/, unsigned flags) {
    win::HWND launcher{};
    for (int i = 0; i < kFindTries && !launcher; ++i) launcher = win::findWindow(kLauncherClass, {});
    if (!launcher) return 1;
    if (flags & LAUNCHER_RESUME_POLLING) send(launcher, ID_TRAY_RESUME_POLLING, 0);
    else if (flags & LAUNCHER_PAUSE_POLLING) send(launcher, ID_TRAY_PAUSE_POLLING, 0);
    for (const Command& c : kCommands)
        if (flags & c.flag) send(launcher, c.id, c.lParam);
    return 1;
}
