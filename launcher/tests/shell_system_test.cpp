// The real launcher program on a machine with the suite installed, commanded
// from this process as the other programs command it. Real time: the
// launcher runs its own clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher_commands.h"
#include "core/registry_tree.h"
#include "machine/clock.h"
#include "testbed/suite_install.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/base/time.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"

extern char** environ;

namespace {

class LauncherSystemTest : public ::testing::Test {
protected:
    LauncherSystemTest() : useReal(real) {
        launchers.reserve(4);  // references to them stay valid
        suite = machine::installSuite({});
        EXPECT_EQ(suite.error, "");
        EXPECT_TRUE(win::writeProgramPointer(suite.programFolder + "Bakova.exe", QUILLET_SHELL_STANDIN));
    }
    ~LauncherSystemTest() override {
        for (win::Process& p : launchers)
            if (p.exitCode().valueOr(0) == win::STILL_ACTIVE) (void)p.terminate(1);
    }

    win::Process& startLauncher() {
        auto p = win::createProcess((suite.programFolder + "launcher.exe").c_str(), nullptr);
        EXPECT_TRUE(p);
        launchers.push_back(p ? std::move(*p) : win::Process{});
        return launchers.back();
    }
    win::HWND waitForWindow() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        win::HWND w{};
        while (!(w = win::findWindow(kLauncherClass, {})) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return w;
    }
    std::string startedLog() {
        std::ifstream in(pc.folder() / "started.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    machine::testing::TempMachine pc;
    win::RealClock real;
    win::ScopedClock useReal;
    machine::SuiteInstallResult suite;
    std::vector<win::Process> launchers;
};

TEST_F(LauncherSystemTest, ASecondInstanceEndsAtOnceAndCommandsFromAnotherProcessAreHandled) {
    win::Process& first = startLauncher();
    const win::HWND window = waitForWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(win::windowProcessId(window), first.id());

    win::Process& second = startLauncher();
    ASSERT_EQ(win::waitForSingleObject(second, 60000), win::WAIT_OBJECT_0);
    EXPECT_EQ(second.exitCode().valueOr(99), 0u);
    EXPECT_EQ(win::findWindow(kLauncherClass, {}), window);

    EXPECT_EQ(NotifyLauncher(nullptr, LAUNCHER_PAUSE_POLLING | LAUNCHER_RELOAD_DEVICES | LAUNCHER_BUTTON_REARMED |
                                          LAUNCHER_RELOAD_MENU | LAUNCHER_RELOAD_BACKGROUND),
              1);
    // A command's answer comes once it has been handled.
    EXPECT_EQ(win::sendMessageTimeout(window, win::WM_COMMAND, ID_TRAY_COMPARE_BACKUP, 0, 60000).valueOr(-1), 0);
    auto status = win::openKey(win::HKEY_CURRENT_USER, suite.productKey)->readValue(kStatusValue);
    ASSERT_TRUE(status);
    EXPECT_EQ(std::string(win::textOf(status->data)), "Compare");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (startedLog().find("Bakova.exe") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(startedLog().find("Bakova.exe|"), std::string::npos);
    EXPECT_EQ(first.exitCode().valueOr(0), win::STILL_ACTIVE);
}

TEST_F(LauncherSystemTest, EightClosesAtOnceThenACommandEndTheLauncherCleanly) {
    win::Process& launcher = startLauncher();
    const win::HWND window = waitForWindow();
    ASSERT_TRUE(window);
    // As the uninstaller sends them, from several threads so that they queue
    // up before the launcher's loop sees its quit message.
    std::vector<std::thread> senders;
    std::vector<win::Result<win::LRESULT>> answers(9, win::Result<win::LRESULT>(win::LRESULT(0)));
    for (int i = 0; i < 8; ++i)
        senders.emplace_back(
            [&, i] { answers[std::size_t(i)] = win::sendMessageTimeout(window, win::WM_CLOSE, 0, 0, 60000); });
    for (std::thread& t : senders) t.join();
    answers[8] = win::sendMessageTimeout(window, win::WM_COMMAND, ID_TRAY_RELOAD_MENU, 1, 60000);
    ASSERT_EQ(win::waitForSingleObject(launcher, 60000), win::WAIT_OBJECT_0);
    EXPECT_EQ(launcher.exitCode().valueOr(99), 0u);  // no crash, no sanitizer report
    int closes = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (answers[i]) {
            EXPECT_EQ(*answers[i], i < 8 ? 1 : 0);
            closes += i < 8;
        } else {
            // Sent after the launcher had ended.
            EXPECT_EQ(answers[i].error(), win::ERROR_INVALID_WINDOW_HANDLE);
        }
    }
    EXPECT_GE(closes, 1);
    EXPECT_FALSE(win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "LAUNCHER99"));
    EXPECT_FALSE(win::findWindow(kLauncherClass, {}));
}

// The machine's clock made virtual (this process keeps its own): an hour in
// seconds. The launcher's minute timers change nothing a test can see
// except at midnight, where its day-change timer (timer 6, every minute)
// starts the check program once; the exact count of minute ticks comes from
// quillet-msg-peer, a window with a 60-second timer on the same machine.
TEST_F(LauncherSystemTest, AnHourOnTheMachinesVirtualClockRunsEveryMinuteTickInSeconds) {
    EXPECT_TRUE(win::writeProgramPointer(suite.programFolder + "Remindo.exe", QUILLET_SHELL_STANDIN));
    machine::MachineClock& mc = pc.machine().clock();
    win::SYSTEMTIME local{2026, 3, 0, 2, 23, 30, 0, 0}, utc;
    win::FILETIME start;
    ASSERT_TRUE(win::localToUtc(*win::findTimeZone(pc.machine().profile().timeZoneName), local, utc));
    ASSERT_TRUE(win::systemTimeToFileTime(utc, start));
    mc.setVirtual(start);
    const std::uint64_t startTick = mc.tickCount64();
    const auto checks = [&] {
        const std::string log = startedLog();
        std::size_t n = 0;
        for (auto at = log.find("\" /Launcher|"); at != std::string::npos; at = log.find("\" /Launcher|", at + 1)) ++n;
        return n;
    };
    // The check program is a process of its own, which an advance does not wait for.
    const auto waitForChecks = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (checks() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return checks();
    };

    const std::string minutes = (pc.folder() / "minutes.log").string();
    std::vector<std::string> args{QUILLET_MSG_PEER, "--class", "MinuteTicks", "--timer", "60000", "--log", minutes};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t peer = -1;
    ASSERT_EQ(::posix_spawn(&peer, QUILLET_MSG_PEER, nullptr, nullptr, argv.data(), environ), 0);
    startLauncher();
    ASSERT_TRUE(waitForWindow());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!win::findWindow("MinuteTicks", {}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waitForChecks(1), 1u);  // at the launcher's start

    mc.advance(3'600'000);
    std::vector<std::uint64_t> ticks;
    std::ifstream in(minutes);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("timer MinuteTicks ")) ticks.push_back(std::stoull(line.substr(18)) - startTick);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t t = 60'000; t <= 3'600'000; t += 60'000) expected.push_back(t);
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(waitForChecks(2), 2u);  // and at midnight, once
    EXPECT_EQ(mc.tickCount64() - startTick, 3'600'000u);
    mc.setReal();
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
}

}  // namespace
