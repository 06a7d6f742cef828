/*
 * Keeps one record of commands and timers in the order they reach the window procedure. Sent
 * messages get there directly, while posted ones wait in the thread's queue until lines()
 * dispatches them, so lines() must be called on the thread that built the recorder.
 */
#include "core/tests/launcher_recorder.h"

#include "core/launcher_commands.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"

LauncherRecorder::LauncherRecorder() {
    (void)win::registerClass({kLauncherClass, {}});
    auto window =
        win::createWindow({.className = kLauncherClass,
                           .title = "",
                           .proc = [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
                               // Both parameters are written whole, so a nonzero high word in w
                               // changes the recorded number.
                               if (m == win::WM_COMMAND || m == win::WM_TIMER)
                                   lines_.push_back(std::string(m == win::WM_COMMAND ? "WM_COMMAND " : "WM_TIMER ") +
                                                    std::to_string(w) + " " + std::to_string(l));
                               return win::defWindowProc(h, m, w, l);
                           }});
    // If creation fails, the handle stays null and the destructor has nothing to destroy.
    if (window) window_ = *window;
}

LauncherRecorder::~LauncherRecorder() {
    if (window_) (void)win::destroyWindow(window_);
}

const Lines& LauncherRecorder::lines() {
    win::MSG msg;
    while (win::peekMessage(msg, window_, 0, 0, win::PM_REMOVE)) win::dispatchMessage(msg);
    return lines_;
}
