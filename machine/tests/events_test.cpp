// Hardware events (attach, detach, reboot), the state they leave for every
// process, the access log, and the state kept across a changed profile.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "machine/machine.h"
#include "machine/tests/hardware_helpers.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

using testing::TempMachine;
using Bytes = std::vector<std::uint8_t>;

// Power cycles traced through the test: both disks start at 1. Attaching takes "backup" to 2 and
// the first reboot to 3, while "system" only sees that reboot and reaches 2. The last reboot finds
// "backup" detached and leaves it at 3.
TEST(HardwareEvents, DetachAttachAndRebootPowerCycleTheDisks) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    EXPECT_EQ(hw.boots(), 1u);
    Bytes block = testing::securityBlock(0, "pw");
    // 0xF1 is ATA SECURITY SET PASSWORD. It enables security but does not lock the drive at once,
    // so the lock seen after the attach comes from the power cycle.
    ASSERT_EQ(hw.scsi("backup", testing::usbAtaCdb(0xF1), false, block).status, kScsiGood);
    hw.press("backup");
    // Taken after the password and the press, so that the next difference can only come from the
    // detach.
    std::uint64_t seen = hw.generation();

    ASSERT_EQ(hw.detach("backup"), EventResult::Done);
    EXPECT_NE(hw.generation(), seen);
    seen = hw.generation();
    EXPECT_FALSE(hw.disk("backup")->attached);
    Bytes q(96);
    // A detached disk gives no SCSI status at all: the outcome is "not reached", which callers
    // must test before they look at the status.
    EXPECT_FALSE(hw.scsi("backup", testing::inquiryCdb(), true, q).reached);
    EXPECT_EQ(hw.detach("backup"), EventResult::NotAttached);
    EXPECT_EQ(hw.press("backup"), EventResult::NotAttached);
    EXPECT_EQ(hw.generation(), seen);  // nothing changed

    ASSERT_EQ(hw.attach("backup"), EventResult::Done);
    DiskState d = *hw.disk("backup");
    EXPECT_TRUE(d.attached);
    EXPECT_TRUE(d.security.locked);  // power-on locks an enabled drive
    EXPECT_EQ(d.button.latch, 0);
    EXPECT_EQ(d.powerCycles, 2u);
    EXPECT_EQ(hw.attach("backup"), EventResult::AlreadyAttached);
    EXPECT_EQ(hw.attach("nosuch"), EventResult::NoSuchDisk);

    Bytes unlock = testing::securityBlock(0, "pw");
    // 0xF2 is SECURITY UNLOCK. Without it the drive would still be locked from the attach, and the
    // check after the reboot would prove nothing about the reboot.
    ASSERT_EQ(hw.scsi("backup", testing::usbAtaCdb(0xF2), false, unlock).status, kScsiGood);
    hw.reboot();
    EXPECT_EQ(hw.boots(), 2u);
    EXPECT_TRUE(hw.disk("backup")->security.locked);
    EXPECT_EQ(hw.disk("backup")->powerCycles, 3u);
    EXPECT_EQ(hw.disk("system")->powerCycles, 2u);
    hw.detach("backup");
    hw.reboot();
    EXPECT_EQ(hw.disk("backup")->powerCycles, 3u);  // a detached disk stays off
}

// The parent reads one sector in a loop while a child runs the machine tool to detach and then
// attach the disk. A pipe holds the attach back until the parent has seen the disk gone, so the
// gap cannot be missed however the processes are scheduled.
TEST(HardwareEvents, TheToolAttachesAndDetachesWhileAnotherProcessReads) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Bytes sector(512);
    // The pattern starts 1, 4, 7 and so differs from the zeroed read buffer; a read that reports
    // success without filling the buffer is counted as wrong.
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = std::uint8_t(i * 3 + 1);
    ASSERT_EQ(hw.scsi("backup", testing::rw10(0x2A, 77, 1), false, sector).status, kScsiGood);

    int failed[2];
    ASSERT_EQ(::pipe(failed), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(failed[1]);
        // Runs the tool in a process of its own and waits for it. A failed exec ends with 127, so
        // it counts as a failed command just like a nonzero exit of the tool.
        auto run = [](const char* command) {
            const pid_t p = ::fork();
            if (p == 0) {
                ::execl(QUILLET_MACHINE_TOOL, QUILLET_MACHINE_TOOL, command, "backup", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(p, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        // The exit code tells the parent which step failed: 1 the detach, 2 the wait for the
        // parent's byte, 3 the attach.
        if (!run("detach")) ::_exit(1);
        char c;
        if (::read(failed[0], &c, 1) != 1) ::_exit(2);  // the reader has met the gone disk
        ::_exit(run("attach") ? 0 : 3);
    }
    ::close(failed[0]);
    int good = 0, gone = 0, wrong = 0;
    bool back = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (!back && !ended && std::chrono::steady_clock::now() < giveUp) {
        // Before the parent has written its byte the child can only end by failing, so polling is
        // limited to that time. Once the child is reaped here, the later waitpid must be skipped,
        // which is what `ended` is for.
        ended = gone == 0 && ::waitpid(child, &status, WNOHANG) == child;  // the tool failed
        Bytes in(512);
        const ScsiOutcome r = hw.scsi("backup", testing::rw10(0x28, 77, 1), true, in);
        if (!r.reached) {
            // One byte is enough to release the child, so only the first miss writes. The odd cast
            // silences the warning about an unused result.
            if (gone++ == 0) (void)!::write(failed[1], "x", 1);
        } else if (r.status == kScsiGood && in == sector) {
            ++good;
            // Good reads before the detach do not end the loop; only one that follows a miss does.
            back = gone > 0;
        } else {
            ++wrong;
        }
    }
    ::close(failed[1]);
    // The write end is closed first: if the loop timed out before any miss, the child is still
    // blocked in read, gets end of file and exits with 2 instead of hanging this wait.
    if (!ended) ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(back);
    EXPECT_GT(gone, 0);
    EXPECT_EQ(wrong, 0);  // every read either whole or cleanly gone
    // The attach was made by another process, yet its power cycle shows in this one's Hardware.
    EXPECT_EQ(hw.disk("backup")->powerCycles, 2u);
}

TEST(HardwareEvents, TheAccessLogRecordsPortsCdbsAndEvents) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    hw.inByte(0x1F7);  // before the log is on
    hw.setAccessLog(true);
    hw.outByte(0x1F6, 0xA0);
    hw.inByte(0x1F7);
    hw.inWord(0x170);
    Bytes q(96);
    hw.scsi("backup", testing::inquiryCdb(), true, q);
    hw.detach("backup");
    // A command to a detached disk still gets its line in the log, with the reason in place of a
    // status.
    hw.scsi("backup", testing::inquiryCdb(), true, q);
    hw.attach("backup");
    hw.press("backup");
    hw.setAccessLog(false);
    hw.inByte(0x1F7);

    std::ifstream in(hw.accessLogFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "out8 0x1F6 <- 0xA0",
                         "in8 0x1F7 -> 0x50",
                         "in16 0x170 -> 0xFFFF",
                         "cdb backup 12 00 00 00 60 00 in 96: status 0x00 sense 00/00/00, 96 bytes",
                         "event detach backup",
                         "cdb backup 12 00 00 00 60 00 in 96: not reached (not attached)",
                         "event attach backup",
                         "event press backup: done",
                     }));
}

TEST(HardwareEvents, AChangedProfileKeepsEachDisksStateByName) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Bytes block = testing::securityBlock(0, "pw");
    ASSERT_EQ(hw.scsi("backup", testing::usbAtaCdb(0xF1), false, block).status, kScsiGood);
    hw.press("backup");
    const std::uint64_t before = hw.generation();

    Profile p = pc.machine().profile();
    // A copy of the second disk under a new name gives a valid third disk without spelling out
    // each field.
    Disk extra = p.disks[1];
    extra.name = "extra";
    extra.partitions.clear();
    extra.attached = false;
    // Inserting in front shifts both old disks by one index. State matched by position would now
    // hand "backup" what belonged to another disk.
    p.disks.insert(p.disks.begin(), extra);  // the slots move
    ASSERT_TRUE(pc.machine().saveProfile(p));
    auto again = Machine::open(pc.folder());
    Hardware& now = again.machine->hardware();
    // The generation must go on rising across the reopen, or a holder of the old number could take
    // the changed hardware for the one it knows.
    EXPECT_GT(now.generation(), before);
    const DiskState backup = *now.disk("backup");
    EXPECT_TRUE(backup.security.enabled);
    EXPECT_EQ(backup.button.latch, 1);
    EXPECT_FALSE(now.disk("extra")->attached);
    EXPECT_EQ(now.disks().size(), 3u);
    // The new disk gets its image file although it is not attached.
    EXPECT_TRUE(std::filesystem::exists(now.imageFile("extra")));
}

}  // namespace
}  // namespace machine
