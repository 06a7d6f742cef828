// NotifyLauncher against a launcher window of this thread: which commands, in
// which order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/launcher_commands.h"
#include "testbed/testing/temp_machine.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"

namespace {

using Sent = std::vector<std::pair<win::UINT, win::LPARAM>>;

// Found by its class alone: a window that only looks like the launcher gets nothing.
TEST(NotifyLauncher, WithoutALauncherItSendsNothing) {
    machine::testing::TempMachine pc;
    // The window procedure writes to this list by reference, so it must outlive the window.
    Sent sent;
    (void)win::registerClass({"LauncherLookalike", {}});
    auto lookalike =
        win::createWindow({.className = "LauncherLookalike",
                           .title = "Quillet Launcher",
                           .proc = [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
                               // No filter on the high word here: any command at all that reaches
                               // this window would fail the test.
                               if (m == win::WM_COMMAND) sent.emplace_back(win::LOWORD(w), l);
                               return win::defWindowProc(h, m, w, l);
                           }});
    ASSERT_TRUE(lookalike);
    // All flags are set, so every command would be due, yet a missing launcher still counts as
    // success and returns 1.
    EXPECT_EQ(NotifyLauncher(nullptr, 0xFFFF), 1);
    // Nothing posted either.
    for (win::MSG msg; win::peekMessage(msg, {}, 0, 0, win::PM_REMOVE);) (void)win::dispatchMessage(msg);
    EXPECT_TRUE(sent.empty());
    (void)win::destroyWindow(*lookalike);
}

TEST(NotifyLauncher, SendsTheFlagsCommandsInTheirFixedOrder) {
    machine::testing::TempMachine pc;
    Sent sent;
    (void)win::registerClass({kLauncherClass, {}});
    auto launcher =
        win::createWindow({.className = kLauncherClass,
                           .title = "Quillet Launcher",
                           .proc = [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
                               // Only commands with a zero high word are recorded. One sent with a
                               // notification code would be missing from the list and fail the
                               // comparison.
                               if (m == win::WM_COMMAND && win::HIWORD(w) == 0) sent.emplace_back(win::LOWORD(w), l);
                               return win::defWindowProc(h, m, w, l);
                           }});
    ASSERT_TRUE(launcher);

    struct Case {
        unsigned flags;
        Sent expected;
    };
    // Each pair is the command number and its LPARAM. With pause and resume both set, only resume
    // (40604) is sent, which is why 40605 is absent from the 0xFFFF row as well. That row also
    // fixes the full order, with 40601 sent twice, first with 1 and then with 0.
    const Case cases[] = {
        {0, {}},
        {LAUNCHER_PAUSE_POLLING, {{40605, 0}}},
        {LAUNCHER_RESUME_POLLING | LAUNCHER_PAUSE_POLLING, {{40604, 0}}},
        {LAUNCHER_RELOAD_DEVICES, {{40606, 1}}},
        {LAUNCHER_BUTTON_REARMED, {{40614, 0}}},
        {LAUNCHER_RELOAD_MENU | LAUNCHER_RELOAD_BACKGROUND, {{40613, 1}, {40610, 1}}},
        {0xFFFF, {{40604, 0}, {40606, 1}, {40614, 0}, {40601, 1}, {40601, 0}, {40615, 0}, {40613, 1}, {40610, 1}}},
    };
    for (const Case& c : cases) {
        // One window serves all cases, so the record is emptied before each call.
        sent.clear();
        EXPECT_EQ(NotifyLauncher(nullptr, c.flags), 1);
        // The queue is not pumped before this check, so commands that were merely posted would not
        // be in the list.
        EXPECT_EQ(sent, c.expected) << std::hex << c.flags;
    }
    (void)win::destroyWindow(*launcher);
}

}  // namespace
