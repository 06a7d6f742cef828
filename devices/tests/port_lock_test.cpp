// The port path's machine-wide lock, between two programs of one machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/options.h"
#include "devices/ata_engine.h"
#include "devices/unitor.h"
#include "testbed/testing/temp_machine.h"

namespace {

using machine::testing::TempMachine;

struct PortLock : ::testing::Test {
    PortLock() {
        options = std::make_unique<CYRTOptions>();
        record.DeviceNumber = 0x10B000;
        record.PortAddress = 0x180;
        record.PortAddressAlt = 0x200;
        options->SelectedDeviceRecord = &record;
    }
    ~PortLock() override { options->SelectedDeviceRecord = nullptr; }

    std::unique_ptr<CPortPath> open() { return OpenPortAccess(options.get(), false, -1); }

    // Another program of the machine holding a port path: it says 'L' once it
    // holds it, and on any byte from the test marks its release in a file,
    // then lets the path go and ends.
    pid_t startHolder() {
        if (::pipe(toHolder) != 0 || ::pipe(fromHolder) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        auto path = open();
        char c = path ? 'L' : 'X';
        (void)!::write(fromHolder[1], &c, 1);
        if (::read(toHolder[0], &c, 1) == 1) std::ofstream(released) << "released";
        path.reset();
        ::_exit(0);
    }
    char holderSays() {
        char c = 0;
        return ::read(fromHolder[0], &c, 1) == 1 ? c : 0;
    }

    TempMachine pc{"m3"};
    std::unique_ptr<CYRTOptions> options;
    DeviceRecord record{};
    std::filesystem::path released = pc.folder() / "released";
    int toHolder[2] = {-1, -1}, fromHolder[2] = {-1, -1};
};

TEST_F(PortLock, AnotherProgramWaitsUntilThePathIsGone) {
    const pid_t holder = startHolder();
    ASSERT_GT(holder, 0);
    ASSERT_EQ(holderSays(), 'L');

    std::atomic<bool> acquired{false};
    bool sawRelease = false;
    std::thread waiter([&] {
        auto path = open();
        sawRelease = std::filesystem::exists(released);
        acquired = path != nullptr;
    });
    // Real time for the waiter to get in, were the lock not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(acquired);
    ASSERT_EQ(::write(toHolder[1], "g", 1), 1);
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(sawRelease) << "the path was granted while the other program held it";
    int status = 0;
    ::waitpid(holder, &status, 0);
}

TEST_F(PortLock, AProgramThatDiesHoldingAPathFreesIt) {
    const pid_t holder = startHolder();
    ASSERT_GT(holder, 0);
    ASSERT_EQ(holderSays(), 'L');
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    auto path = open();
    ASSERT_TRUE(path);
    EXPECT_FALSE(std::filesystem::exists(released));
    _IDENTIFY id{};
    EXPECT_EQ(path->Identify(&id), 1);
}

TEST_F(PortLock, PathsNestWithinOneThread) {
    auto outer = open();
    ASSERT_TRUE(outer);
    auto inner = open();
    ASSERT_TRUE(inner);
    inner.reset();
    _IDENTIFY id{};
    EXPECT_EQ(outer->Identify(&id), 1);
}

}  // namespace
