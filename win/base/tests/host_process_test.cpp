#include "win/base/host_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace win {
namespace {

// A child that does nothing until it is killed.
pid_t idleChild() {
    const pid_t child = ::fork();
    if (child == 0)
        for (;;) ::pause();
    return child;
}

TEST(HostProcess, AProcessReapedBetweenTheOpenAndTheReadIsGoneAndNothingThrows) {
    const pid_t child = idleChild();
    ASSERT_GT(child, 0);
    const std::string file = "/proc/" + std::to_string(child) + "/stat";
    std::optional<HostProcess> seen;
    EXPECT_NO_THROW(seen = detail::readHostProcessStat(file, [&] {
                        ::kill(child, SIGKILL);
                        int status = 0;
                        (void)::waitpid(child, &status, 0);
                    }));
    EXPECT_FALSE(seen);
    EXPECT_FALSE(hostProcess(std::uint32_t(child)));
    EXPECT_FALSE(hostProcessAlive(std::uint32_t(child)));
}

TEST(HostProcess, AProcessIsKnownByItsIdAndStartTimeAndAZombieIsNoLongerAlive) {
    const auto self = std::uint32_t(::getpid());
    const auto me = hostProcess(self);
    ASSERT_TRUE(me);
    EXPECT_FALSE(me->ended());
    EXPECT_GT(me->startTime, 0u);
    EXPECT_TRUE(hostProcessAlive(self, me->startTime));
    EXPECT_TRUE(hostProcessAlive(self, 0, self)) << "the main thread is a task of its own id";
    EXPECT_FALSE(hostProcessAlive(self, me->startTime + 1)) << "another process with the same id";
    EXPECT_FALSE(hostProcessAlive(self, 0, 0x7FFFFFF0)) << "no such thread";

    const pid_t child = idleChild();
    ASSERT_GT(child, 0);
    const auto started = hostProcess(std::uint32_t(child));
    ASSERT_TRUE(started);
    EXPECT_GE(started->startTime, me->startTime);
    ::kill(child, SIGKILL);
    siginfo_t info{};
    // Ended, not yet reaped: a zombie.
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    const auto zombie = hostProcess(std::uint32_t(child));
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->ended());
    EXPECT_FALSE(hostProcessAlive(std::uint32_t(child)));
    (void)::waitpid(child, nullptr, 0);
    EXPECT_FALSE(hostProcess(std::uint32_t(child)));
}

}  // namespace
}  // namespace win
