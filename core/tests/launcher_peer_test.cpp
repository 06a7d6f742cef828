// NotifyLauncher across processes: quillet-msg-peer owns the "LauncherClass"
// window and records what it is sent. Real time: the peer cannot follow a
// virtual clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher_commands.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/msg/window.h"

// POSIX leaves it to the program to declare this; the peer inherits the test's environment through
// it.
extern char** environ;

namespace {

// A file that cannot be opened gives no lines, so a missing log shows up as a failed comparison.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(NotifyLauncher, EachCommandIsHandledBeforeItReturns) {
    machine::testing::TempMachine pc;
    win::RealClock real;
    // The real clock is in force for this scope only.
    win::ScopedClock useReal(real);
    const std::string log = (pc.folder() / "launcher.log").string();
    std::vector<std::string> args{QUILLET_MSG_PEER, "--class", kLauncherClass, "--log", log};
    // posix_spawn takes pointers to writable characters, ended by a null. They point into args,
    // which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t peer = -1;
    ASSERT_EQ(::posix_spawn(&peer, QUILLET_MSG_PEER, nullptr, nullptr, argv.data(), environ), 0);

    // The peer needs time to make its window, so it is polled for every 10 ms, for up to 20
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!win::findWindow(kLauncherClass, {}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT instead of ASSERT, so that the peer is still killed and reaped below when its window
    // never appeared.
    EXPECT_TRUE(win::findWindow(kLauncherClass, {}));

    EXPECT_EQ(NotifyLauncher(nullptr, LAUNCHER_PAUSE_POLLING | LAUNCHER_RELOAD_BACKGROUND | LAUNCHER_RELOAD_MENU), 1);
    // Sent, not posted: every command is in the record when the call returns.
    std::vector<std::string> sent;
    for (const std::string& line : linesOf(log))
        if (line.starts_with("sent ")) sent.push_back(line);
    // The menu command (40613) comes before the background one (40610), although the call names
    // the flags the other way round.
    EXPECT_EQ(sent, (std::vector<std::string>{"sent 0x0111 40605 0", "sent 0x0111 40613 1", "sent 0x0111 40610 1"}));
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
}

}  // namespace
