/*
 * Exercises the plan of injected faults: adding, firing, spending and removing them, and their
 * JSON form. A fault is added to get an id, and that id is what later calls fire, take from or
 * remove. The plan lives in the machine's state directory, so several tests reach it through a
 * second Machine or FaultPlan to check that processes agree on it. One test also drives the SCSI
 * path, where a sleeping drive's state is tied to the fault that caused it.
 */
#include "machine/faults.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "machine/hardware.h"
#include "machine/machine.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

// With a count of 2 the third fire is refused and is not counted. The spent fault leaves of() but
// stays in list() with its total, so a test can still ask how often it struck. A count of -1 does
// not run out; such a fault stops when it is removed.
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

TEST(FaultPlan, AnIdIsNeverGivenTwiceAlsoAfterAClear) {
    testing::TempMachine pc;
    FaultPlan& plan = pc.machine().faults();
    Fault f;
    f.kind = FaultKind::SleepingDrive;
    f.path = "backup";
    std::vector<std::uint32_t> ids{plan.add(f), plan.add(f)};
    // Removing the newest fault is the telling case: an id derived from the highest one left in
    // the plan would be handed out again here.
    plan.remove(ids.back());
    ids.push_back(plan.add(f));
    plan.clear();
    ids.push_back(plan.add(f));
    // Another process of the machine goes on from there.
    auto again = Machine::open(pc.folder());
    ASSERT_TRUE(again.machine) << again.error;
    again.machine->faults().clear();
    ids.push_back(again.machine->faults().add(f));
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]) << i;
}

// A drive woken from one sleep stays awake for it; a new sleep after a clear
// is a new fault and sends it to sleep again.
TEST(FaultPlan, ASleepAddedAfterAClearIsNotTakenForTheOldOne) {
    testing::TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Fault f;
    f.kind = FaultKind::SleepingDrive;
    f.path = "backup";
    // The root's time is moved into the past so that the file created below makes a clear change
    // to it; the wake depends on that.
    std::filesystem::last_write_time(pc.host("E:\\"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    std::vector<std::uint8_t> q(96);
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x60, 0};
    pc.machine().faults().add(f);
    EXPECT_EQ(hw.scsi("backup", inquiry, true, q).senseKey(), kSenseNotReady);
    std::ofstream(pc.host("E:\\QLTEST")) << "x";
    EXPECT_EQ(hw.scsi("backup", inquiry, true, q).status, kScsiGood);
    pc.machine().faults().clear();
    // Same fields as before, but a new id. QLTEST still lies on the volume, and that earlier write
    // must not wake the drive from this sleep.
    pc.machine().faults().add(f);
    EXPECT_EQ(hw.scsi("backup", inquiry, true, q).senseKey(), kSenseNotReady);
}

// For this kind `offset` holds the bytes still to be granted. Of 1000, the first request gets its
// 600, the second only the remaining 400, and the third 0. The refused request does not count as
// fired, hence 2.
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
    // Asked before the fork so that this plan has already looked and found nothing; the later
    // check then fails if it keeps serving that old answer.
    EXPECT_FALSE(plan.any(FaultKind::HeldOpen));  // cached as empty

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own plan on the state directory, as an unrelated process would, so
        // the fault can reach the parent only through what is stored there. It leaves by _exit,
        // which skips the destructors and so leaves the parent's temporary machine alone.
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
    // Comparing the JSON text of both covers each field that is written, without listing them
    // here.
    EXPECT_EQ(toJson(*back), toJson(f));

    std::string why;
    EXPECT_FALSE(faultFromJson({{"kind", "meteor"}, {"path", "C:\\"}}, &why));
    EXPECT_NE(why.find("meteor"), std::string::npos);
    EXPECT_FALSE(faultFromJson({{"kind", "read-error"}}, &why));
    // An exact match also shows that the message of the earlier failure was replaced, not added
    // to.
    EXPECT_EQ(why, "path: missing");
}

}  // namespace
}  // namespace machine
