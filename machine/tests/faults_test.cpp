#include "machine/faults.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

TEST(FaultPlan, TransientFaultsFireTheirCountThenStop) {
    testing::TempMachine pc;
    FaultPlan& plan = pc.machine().faults();
    EXPECT_FALSE(plan.any(FaultKind::MkdirFails));

    Fault f;
    f.kind = FaultKind::MkdirFails;
    f.path = "E:\\Backup";
    f.remaining = 2;
    const std::uint32_t id = plan.add(f);
    ASSERT_TRUE(plan.any(FaultKind::MkdirFails));
    EXPECT_FALSE(plan.any(FaultKind::ReadError));
    EXPECT_TRUE(plan.fire(id));
    EXPECT_TRUE(plan.fire(id));
    EXPECT_FALSE(plan.fire(id));
    EXPECT_TRUE(plan.of(FaultKind::MkdirFails).empty());  // spent
    EXPECT_EQ(plan.list().at(0).fired, 2u);

    f.remaining = -1;
    const std::uint32_t always = plan.add(f);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(plan.fire(always));
    EXPECT_TRUE(plan.remove(always));
    EXPECT_FALSE(plan.fire(always));
    plan.clear();
    EXPECT_TRUE(plan.list().empty());
}

TEST(FaultPlan, DiskFullGrantsItsAllowanceThenNothing) {
    testing::TempMachine pc;
    Fault f;
    f.kind = FaultKind::DiskFull;
    f.path = "E:\\";
    f.offset = 1000;
    const std::uint32_t id = pc.machine().faults().add(f);
    EXPECT_EQ(pc.machine().faults().take(id, 600), 600u);
    EXPECT_EQ(pc.machine().faults().take(id, 600), 400u);
    EXPECT_EQ(pc.machine().faults().take(id, 1), 0u);
    EXPECT_EQ(pc.machine().faults().list().at(0).fired, 2u);
}

TEST(FaultPlan, EveryProcessOfTheMachineSeesTheSamePlan) {
    testing::TempMachine pc;
    FaultPlan& plan = pc.machine().faults();
    EXPECT_FALSE(plan.any(FaultKind::HeldOpen));  // cached as empty

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultPlan other(pc.machine().stateDir());
        Fault f;
        f.kind = FaultKind::HeldOpen;
        f.path = "C:\\WINDOWS\\system32\\config\\SYSTEM";
        f.shareMode = 0;
        const std::uint32_t id = other.add(f);
        ::_exit(other.fire(id) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(plan.any(FaultKind::HeldOpen));
    EXPECT_EQ(plan.of(FaultKind::HeldOpen).at(0).fired, 1u);
}

TEST(FaultPlan, JsonFormRoundTripsAndRejectsBadInput) {
    Fault f;
    f.kind = FaultKind::ReadError;
    f.path = "C:\\a.txt";
    f.offset = 65536;
    f.remaining = 1;
    f.error = 23;
    auto back = faultFromJson(toJson(f));
    ASSERT_TRUE(back);
    EXPECT_EQ(toJson(*back), toJson(f));

    std::string why;
    EXPECT_FALSE(faultFromJson({{"kind", "meteor"}, {"path", "C:\\"}}, &why));
    EXPECT_NE(why.find("meteor"), std::string::npos);
    EXPECT_FALSE(faultFromJson({{"kind", "read-error"}}, &why));
    EXPECT_EQ(why, "path: missing");
}

}  // namespace
}  // namespace machine
