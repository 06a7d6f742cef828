#include "win/process/shutdown.h"

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/token/token.h"

namespace win {
namespace {

TEST(Shutdown, TheNtFamilyRefusesWithoutThePrivilegeAndRecordsWithIt) {
    machine::testing::TempMachine pc("xp");
    disableAllPrivileges();
    EXPECT_EQ(exitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF).error(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_TRUE(shutdownRequests().empty());

    ASSERT_TRUE(enablePrivilege(Privilege::Shutdown));
    pc.clock().advance(90'000);
    ASSERT_TRUE(exitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF));
    ASSERT_TRUE(exitWindowsEx(EWX_REBOOT, 7));
    disableAllPrivileges();

    const auto requests = shutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].flags, DWORD(EWX_SHUTDOWN | EWX_POWEROFF));
    EXPECT_EQ(requests[0].time, pc.clock().systemTime());
    EXPECT_EQ(requests[0].processId, ::getpid());
    EXPECT_FALSE(requests[0].program.empty());
    EXPECT_EQ(requests[1].flags, DWORD(EWX_REBOOT));
    EXPECT_EQ(requests[1].reason, 7u);

    clearShutdownRequests();
    EXPECT_TRUE(shutdownRequests().empty());
}

TEST(Shutdown, Windows9xAsksForNoPrivilege) {
    machine::testing::TempMachine pc("98se");
    ASSERT_TRUE(exitWindowsEx(EWX_SHUTDOWN));
    ASSERT_EQ(shutdownRequests().size(), 1u);
    EXPECT_EQ(shutdownRequests()[0].flags, DWORD(EWX_SHUTDOWN));
}

}  // namespace
}  // namespace win
