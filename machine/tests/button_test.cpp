// The push button: press, INQUIRY bytes 40 and 41, 0x81 takes a press,
// 0x82 re-arms; shared by every process of the machine.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "machine/machine.h"
#include "machine/tests/hardware_helpers.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

using testing::TempMachine;
using Bytes = std::vector<std::uint8_t>;

// Drives a button whose state has two parts: a latch that INQUIRY reports and an armed flag that
// decides whether a press counts. The tests alternate Hardware::press with commands sent through
// Hardware::scsi; buttonBytes reads the latch and send issues the six-byte commands, while the
// disk's ButtonView gives the counters and the armed flag behind them. The working order is press,
// take, re-arm: a press between a take and the next re-arm is only counted as ignored. Each test
// has its own TempMachine, and the last one opens its folder from a second process.
const std::array<std::uint8_t, 6> kTakeNt{0x81, 0x00, 0x00, 0xFF, 0x00, 0x00};
// Differs from the NT form below only in where 0xFF sits, byte 5 here and byte 3 there.
const std::array<std::uint8_t, 6> kRearmAspi{0x82, 0x00, 0x00, 0x00, 0x00, 0xFF};
const std::array<std::uint8_t, 6> kRearmNt{0x82, 0x00, 0x00, 0xFF, 0x00, 0x00};

// The buffer starts zeroed, and the EXPECT lets a failed command still return a pair, so one
// failure here may show up again as a mismatch in the caller.
std::pair<int, int> buttonBytes(Hardware& hw, const char* disk = "backup") {
    Bytes q(96);
    EXPECT_EQ(hw.scsi(disk, testing::inquiryCdb(), true, q).status, kScsiGood);
    return {q[40], q[41]};
}

// The commands carry no data, hence the empty buffer. A refusal comes back as false, which lets
// tests expect it.
bool send(Hardware& hw, const std::array<std::uint8_t, 6>& cdb, const char* disk = "backup") {
    Bytes none;
    return hw.scsi(disk, cdb, true, none).status == kScsiGood;
}

TEST(PushButton, APressWaitsInTheLatchUntilTakenAndIsIgnoredUntilReArmed) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    using P = std::pair<int, int>;
    EXPECT_EQ(buttonBytes(hw), P(0, 0));
    EXPECT_EQ(hw.press("backup"), EventResult::Done);
    EXPECT_EQ(buttonBytes(hw), P(1, 1));
    EXPECT_EQ(buttonBytes(hw), P(1, 1));  // reading does not take it
    EXPECT_TRUE(send(hw, kTakeNt));
    EXPECT_EQ(buttonBytes(hw), P(0, 0));
    EXPECT_EQ(hw.press("backup"), EventResult::PressIgnored);
    EXPECT_EQ(buttonBytes(hw), P(0, 0));
    EXPECT_TRUE(send(hw, kRearmAspi));  // both forms of the CDB
    EXPECT_EQ(hw.press("backup"), EventResult::Done);
    EXPECT_EQ(buttonBytes(hw), P(1, 1));
    EXPECT_TRUE(send(hw, kRearmNt));  // re-arming also clears the latch
    EXPECT_EQ(buttonBytes(hw), P(0, 0));

    // Three calls to press give two counted and one ignored. The second press was cleared by a
    // re-arm, not by 0x81, so taken stays at 1.
    const ButtonView b = hw.disk("backup")->button;
    EXPECT_EQ(b.presses, 2u);
    EXPECT_EQ(b.ignoredPresses, 1u);
    EXPECT_EQ(b.taken, 1u);
    EXPECT_EQ(b.rearmed, 2u);
    EXPECT_TRUE(b.armed);
}

TEST(PushButton, DrivesWithoutAButtonOrWithoutItsLogic) {
    TempMachine pc;
    Profile p = pc.machine().profile();
    p.disks[1].button = ButtonKind::NoLogic;
    ASSERT_TRUE(pc.machine().saveProfile(p));
    // Opening the folder again makes the button kind come from the saved profile.
    auto again = Machine::open(pc.folder());
    Hardware& hw = again.machine->hardware();
    // INQUIRY tells the two cases apart, 255 for missing logic and 0 for no button, although press
    // answers NoButton for both.
    EXPECT_EQ(buttonBytes(hw), std::make_pair(255, 255));
    EXPECT_EQ(buttonBytes(hw, "system"), std::make_pair(0, 0));
    EXPECT_EQ(hw.press("backup"), EventResult::NoButton);
    EXPECT_EQ(hw.press("system"), EventResult::NoButton);
    EXPECT_FALSE(send(hw, kTakeNt));
    EXPECT_FALSE(send(hw, kRearmNt, "system"));
}

TEST(PushButton, InquiryTakesTheLatchWhenTheKnobSaysSo) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    DiskKnobs knobs;
    knobs.inquiryClearsLatch = true;
    hw.setKnobs("backup", knobs);
    hw.press("backup");
    EXPECT_EQ(buttonBytes(hw), std::make_pair(1, 1));
    EXPECT_EQ(buttonBytes(hw), std::make_pair(0, 0));
    EXPECT_TRUE(hw.disk("backup")->button.armed);  // only 0x81 disarms
}

TEST(PushButton, APollerInOneProcessSeesEveryPressOfAnother) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    constexpr std::uint32_t kPresses = 40;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never runs the rest of the test program. Its exit code
    // tells a failed open (3) from a press that was not accepted (2).
    if (child == 0) {
        auto own = Machine::open(pc.folder());  // its own view of the machine
        if (!own.machine) ::_exit(3);
        Hardware& h = own.machine->hardware();
        // Press i waits for exactly i re-arms, so the first goes at once and none can meet a
        // disarmed button.
        for (std::uint32_t i = 0; i < kPresses; ++i) {
            while (h.disk("backup")->button.rearmed != i) ::sched_yield();  // the poller re-arms after each
            if (h.press("backup") != EventResult::Done) ::_exit(2);
        }
        ::_exit(0);
    }
    std::uint32_t seen = 0;
    bool torn = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen < kPresses && std::chrono::steady_clock::now() < giveUp) {
        const auto [b40, b41] = buttonBytes(hw);
        torn |= b40 != b41;
        if (b40 != 1) continue;
        ++seen;
        EXPECT_TRUE(send(hw, kTakeNt));
        // Re-arming comes last because it releases the child's next press. Were the take sent
        // after it, that take could swallow the new press before the poller had seen it.
        EXPECT_TRUE(send(hw, kRearmNt));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, kPresses);
    EXPECT_FALSE(torn);
    const ButtonView b = hw.disk("backup")->button;
    EXPECT_EQ(b.presses, kPresses);
    EXPECT_EQ(b.taken, kPresses);
    EXPECT_EQ(b.ignoredPresses, 0u);
}

}  // namespace
}  // namespace machine
