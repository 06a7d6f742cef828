#include "machine/clock.h"

#include <gtest/gtest.h>

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

const win::FILETIME kMonday = win::fileTimeFromUnix(1'772'441'970);  // 2026-03-02 08:59:30 UTC

TEST(MachineClock, ANewMachineRunsOnTheRealClockAndTicksNeverGoBackAcrossModes) {
    testing::TempMachine pc;
    MachineClock& c = pc.machine().clock();
    EXPECT_FALSE(c.isVirtual());
    EXPECT_FALSE(c.isShared());
    const std::uint64_t before = c.tickCount64();

    c.setVirtual(kMonday);
    EXPECT_TRUE(c.isShared());
    EXPECT_EQ(c.systemTime(), kMonday);
    const std::uint64_t start = c.tickCount64();
    EXPECT_GE(start, before);
    // Nothing waits: an advance moves straight to its end.
    c.advance(3'600'000);
    EXPECT_EQ(c.tickCount64(), start + 3'600'000);
    EXPECT_EQ(win::toU64(c.systemTime()), win::toU64(kMonday) + 3'600'000ULL * win::kTicksPerMillisecond);
    // Another process's view of the same machine.
    MachineClock other(pc.machine().stateDir());
    EXPECT_EQ(other.tickCount64(), start + 3'600'000);
    EXPECT_EQ(other.systemTime(), c.systemTime());

    // A new time of day keeps tick counts going, as setting a PC's clock does.
    c.setVirtual(win::fileTimeFromUnix(0));
    EXPECT_EQ(win::unixSeconds(c.systemTime()), 0);
    EXPECT_EQ(c.tickCount64(), start + 3'600'000);

    c.setReal();
    EXPECT_FALSE(other.isVirtual());
    EXPECT_GE(other.tickCount64(), start + 3'600'000);
}

// Threads stand in for processes here: each waits on the machine's clock as
// a process does, with its own slot.
TEST(MachineClock, AnAdvanceWakesEveryWaiterAtItsTimeInOrderAndReturnsOnceAllWaitAgain) {
    testing::TempMachine pc;
    MachineClock& c = pc.machine().clock();
    c.setVirtual(kMonday);
    const std::uint64_t start = c.tickCount64();
    std::mutex mu;
    std::vector<std::string> log;
    std::vector<std::thread> sleepers;
    for (auto [name, period, times] : {std::tuple{"A", 7'000u, 5}, {"B", 5'000u, 7}}) {
        sleepers.emplace_back([&, name, period, times] {
            for (int i = 0; i < times; ++i) {
                c.sleep(period);
                std::lock_guard lock(mu);
                log.push_back(std::string(name) + " " + std::to_string(c.tickCount64() - start));
            }
        });
    }
    // Both have a slot (busy) before the advance looks.
    while (c.waiters().size() < 2) std::this_thread::yield();
    c.advance(35'000);
    {
        // Everything due by then was handled before the advance returned.
        std::lock_guard lock(mu);
        ASSERT_EQ(log.size(), 12u);
        EXPECT_EQ(std::vector(log.begin(), log.begin() + 10),
                  (std::vector<std::string>{"B 5000", "A 7000", "B 10000", "A 14000", "B 15000", "B 20000", "A 21000",
                                            "B 25000", "A 28000", "B 30000"}));
        std::sort(log.begin() + 10, log.end());
        EXPECT_EQ(log[10], "A 35000");
        EXPECT_EQ(log[11], "B 35000");
    }
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(c.tickCount64() - start, 35'000u);
    EXPECT_TRUE(c.waiters().empty());  // ended threads leave their slots
}

// A program starts a process: time waits for it to read the clock first
// (here this process stands for the child, and a new thread is its first).
TEST(MachineClock, AStartedProcessHoldsAdvancesUntilItsFirstThreadTakesPart) {
    testing::TempMachine pc;
    MachineClock& c = pc.machine().clock();
    c.setVirtual(kMonday);
    c.leave();
    const std::uint64_t start = c.tickCount64();
    c.processStarted(std::uint32_t(::getpid()));
    std::thread advancing([&] { c.advance(10'000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.tickCount64(), start) << "moved on before the started process took part";
    std::thread([&] { c.work(); }).join();
    advancing.join();
    EXPECT_EQ(c.tickCount64(), start + 10'000);
}

// A program's exit still works after its main thread left the clock
// (destructors, files flushed): time waits until it is gone. (A forked child
// stands for the program; its exit handler for the work.)
TEST(MachineClock, AnEndingProcessHoldsAdvancesUntilItIsGone) {
    testing::TempMachine pc;
    MachineClock& c = pc.machine().clock();
    c.setVirtual(kMonday);
    c.leave();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        c.waitUntil(win::Clock::kNoDeadline);  // takes part, nothing due
        char byte = 0;
        (void)!::read(go[0], &byte, 1);
        std::atexit([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::_exit(0);
        });
        std::exit(0);  // its thread's slot goes first, then the handler runs
    }
    const auto childSlot = [&] {
        const auto all = c.waiters();
        return std::any_of(all.begin(), all.end(),
                           [&](const MachineClock::Waiter& w) { return w.pid == std::uint32_t(child); });
    };
    while (!childSlot()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    while (childSlot()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c.advance(1'000);
    int status = 0;
    const pid_t gone = ::waitpid(child, &status, WNOHANG);
    EXPECT_EQ(gone, child) << "time moved on while the process was still ending";
    if (gone == 0) (void)::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(go[0]);
    ::close(go[1]);
}

// A new process with a given id (root's clone3 with set_tid), doing nothing
// until it is killed; 0 when the id is taken or the host refuses.
pid_t idleProcessWithId(pid_t id) {
    clone_args args;
    std::memset(&args, 0, sizeof args);
    args.exit_signal = SIGCHLD;
    args.set_tid = std::uint64_t(reinterpret_cast<std::uintptr_t>(&id));
    args.set_tid_size = 1;
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child == 0)
        for (;;) ::pause();
    return child > 0 ? pid_t(child) : 0;
}

// A killed program leaves its slot busy; a later process that gets its id
// (ids are reused once reaped) is another process, and holds no time up.
TEST(MachineClock, ASlotLeftByAKilledProgramIsNotTakenForTheNextProcessWithItsId) {
    testing::TempMachine pc;
    MachineClock& c = pc.machine().clock();
    c.setVirtual(kMonday);
    c.leave();
    const std::uint64_t start = c.tickCount64();
    int joined[2];
    ASSERT_EQ(::pipe(joined), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        c.work();  // takes part, busy
        (void)!::write(joined[1], "x", 1);
        for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(joined[0], &byte, 1), 1);
    ::close(joined[0]);
    ::close(joined[1]);
    ::kill(program, SIGKILL);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);

    const pid_t unrelated = idleProcessWithId(program);
    if (!unrelated) GTEST_SKIP() << "the host gives no process a chosen id: " << std::strerror(errno);
    auto advance = std::async(std::launch::async, [&] { c.advance(1'000); });
    const bool returned = advance.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::kill(unrelated, SIGKILL);
    (void)::waitpid(unrelated, nullptr, 0);
    advance.wait();
    EXPECT_TRUE(returned) << "time held still for the killed program's slot";
    EXPECT_EQ(c.tickCount64() - start, 1'000u);
    EXPECT_TRUE(c.waiters().empty());
}

// A process in a wait that takes no sent message (on an object, a sleep)
// takes a message sent meanwhile only after that wait; time moves on to the
// wait's end instead of holding still for the sender's whole bound.
TEST(MachineClock, AMessageToAProcessWaitingWithoutTakingMessagesHoldsNoTimeUp) {
    testing::TempMachine pc;
    MachineClock& c = pc.machine().clock();
    c.setVirtual(kMonday);
    const std::uint64_t start = c.tickCount64();
    const auto self = std::uint32_t(::getpid());
    std::atomic<std::uint64_t> tookAt{0};
    std::thread receiver([&] {
        c.sleep(10);
        tookAt = c.tickCount64() - start;
        c.messageTaken(self);  // as its message loop would, once back in it
        c.sleep(1'000);
    });
    while (c.waiters().empty()) std::this_thread::yield();
    c.messageSent(self);
    auto advance = std::async(std::launch::async, [&] { c.advance(2'000); });
    const bool returned = advance.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "time held still for a message nobody could take";
    if (!returned) c.messageTaken(self);
    advance.wait();
    receiver.join();
    EXPECT_EQ(tookAt.load(), 10u);
    EXPECT_EQ(c.tickCount64() - start, 2'000u);
}

}  // namespace
}  // namespace machine
