// The real launcher program on a machine with the suite installed, commanded
// from this process as the other programs command it. Real time: the
// launcher runs its own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher_commands.h"
#include "core/registry_tree.h"
#include "testbed/suite_install.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"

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

}  // namespace
