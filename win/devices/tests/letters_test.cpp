// Live drive letters: disks arriving and leaving, locked disks, letters moved
// by another process, as every process sees them at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "testbed/setup.h"
#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

namespace {

using namespace win;

// Any failure counts as not reachable, whether the letter is missing or its root is not ready yet.
// Tests that care which one it is compare the error code instead.
bool reachable(std::string_view root) { return bool(getFileAttributes(root)); }

// Takes the first character of each root, so "C:\\", "D:\\" and "E:\\" become "CDE". The order is
// kept as returned, which lets one comparison catch missing, extra and misplaced letters.
std::string drives() {
    std::string letters;
    for (const std::string& root : logicalDriveRoots()) letters += root[0];
    return letters;
}

TEST(DriveLetters, ADisksLettersComeAndGoWithIt) {
    machine::testing::TempMachine pc("m1");
    machine::Hardware& hw = pc.machine().hardware();
    // The tests call this after a hardware event, before they look at letters or the registry, so
    // that the Windows side has taken in the change.
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CDE");
    ASSERT_TRUE(reachable("E:\\"));

    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CD");
    EXPECT_FALSE(reachable("E:\\"));
    EXPECT_EQ(getDriveType("E:\\"), UINT(DRIVE_NO_ROOT_DIR));
    EXPECT_FALSE(getVolumeInformation("E:\\"));
    // CREATE_ALWAYS could create a missing file, so the error has to be about the path: without
    // the drive there is no directory to create it in.
    EXPECT_EQ(createFile("E:\\QLTEST", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS).error(),
              DWORD(ERROR_PATH_NOT_FOUND));

    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CDE");
    auto info = getVolumeInformation("E:\\");
    ASSERT_TRUE(info);
    // The label shows that the same volume came back at E:, not merely that some volume took the
    // letter.
    EXPECT_EQ(info->label, "QUILLET");
    EXPECT_EQ(getDriveType("E:\\"), UINT(DRIVE_FIXED));
}

TEST(DriveLetters, AFileOpenOnADepartedDiskFailsEvenOnceTheDiskIsBack) {
    machine::testing::TempMachine pc("m1");
    machine::Hardware& hw = pc.machine().hardware();
    ASSERT_TRUE(catchUpHardware());
    auto kept = createFile("E:\\kept.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_TRUE(kept);
    // A failed write becomes 0 through valueOr, so one comparison covers both an error and a short
    // count.
    ASSERT_EQ(kept->write("abc", 3).valueOr(0), 3u);
    auto onC = createFile("C:\\other.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_TRUE(onC);
    // Other hardware changes leave the file alone.
    ASSERT_TRUE(moveDriveLetter('D', 'H'));
    ASSERT_EQ(hw.press("backup"), machine::EventResult::Done);
    ASSERT_TRUE(kept->seek(0, FILE_BEGIN));
    char got[3] = {};
    ASSERT_EQ(kept->read(got, 3).valueOr(0), 3u);

    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    // Moving the file position still succeeds with the disk gone; only the calls that need the
    // disk's contents fail. There is no catchUpHardware() before them, so the handle notices the
    // departure by itself.
    ASSERT_TRUE(kept->seek(0, FILE_BEGIN));
    EXPECT_EQ(kept->read(got, 3).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(kept->write("x", 1).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(kept->setEnd().error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // The copy fails because its source is gone. The write to C: below shows that the destination
    // handle was not harmed.
    EXPECT_EQ(onC->copyFrom(*kept, 3).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(onC->write("abc", 3));

    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    // The handle belongs to the earlier attachment of the disk. Its return does not revive the
    // handle, although the file itself is intact, as the reopening below shows.
    EXPECT_EQ(kept->read(got, 3).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(kept->write("x", 1).error(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // Closing a dead handle still succeeds. It comes before the reopening because that asks for no
    // sharing, which a handle still open on the same file would prevent.
    ASSERT_TRUE(kept->close());
    auto again = createFile("E:\\kept.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->read(got, 3).valueOr(0), 3u);
    EXPECT_EQ(std::string(got, 3), "abc");
    // The read left the position at 3, so this appends after "abc" and shows that the new handle
    // can write as well.
    EXPECT_EQ(again->write("d", 1).valueOr(0), 1u);
}

// Every way in to a root that mounts only after the disk arrived.
void expectRootNotReady() {
    // The caller counts volume information calls, and this function makes exactly one of them.
    // Adding another here would use up one more of the failures set in the knobs and shift the
    // caller's expected results.
    EXPECT_EQ(getFileAttributes("E:\\").error(), DWORD(ERROR_NOT_READY));
    EXPECT_EQ(createFile("E:\\QLTEST", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS).error(), DWORD(ERROR_NOT_READY));
    EXPECT_EQ(findFirst("E:\\*.*").error(), DWORD(ERROR_NOT_READY));
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\").error(), DWORD(ERROR_NOT_READY));
    EXPECT_EQ(getDiskFreeSpace("E:\\").error(), DWORD(ERROR_NOT_READY));
    EXPECT_EQ(getVolumeInformation("E:\\").error(), DWORD(ERROR_NOT_READY));
    // The letter itself is there, and the other disk's volumes answer.
    EXPECT_EQ(drives(), "CDE");
    EXPECT_EQ(getDriveType("E:\\"), UINT(DRIVE_FIXED));
    EXPECT_TRUE(reachable("C:\\"));
}

TEST(DriveLetters, AnArrivedDisksRootWaitsForItsDelayAndVolumeInformationFailsItsFirstCalls) {
    machine::testing::TempMachine pc("m1");
    machine::Hardware& hw = pc.machine().hardware();
    ASSERT_TRUE(catchUpHardware());
    machine::DiskKnobs knobs;
    // The delay is measured on the machine's own clock, which the test advances by hand, so no
    // real time passes. The failure count is separate and goes down by calls, not by time.
    knobs.rootDelay = 2000;
    knobs.volumeInfoFailures = 3;
    ASSERT_TRUE(hw.setKnobs("backup", knobs));
    // There since the machine started: nothing to wait for.
    EXPECT_TRUE(reachable("E:\\"));
    EXPECT_TRUE(getVolumeInformation("E:\\"));

    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one braced list. An ASSERT that fails inside a
    // lambda leaves only that lambda, not the test.
    const auto arrivals = {+[](machine::Hardware& h) {
                               ASSERT_EQ(h.detach("backup"), machine::EventResult::Done);
                               ASSERT_TRUE(catchUpHardware());
                               ASSERT_EQ(h.attach("backup"), machine::EventResult::Done);
                           },
                           +[](machine::Hardware& h) { h.reboot(); }};
    // Both ways of arriving are tried twice, to show that each arrival starts the delay and the
    // failure count afresh.
    for (int round = 0; round < 2; ++round)
        for (auto arrive : arrivals) {
            SCOPED_TRACE(round);
            arrive(hw);
            ASSERT_TRUE(catchUpHardware());
            expectRootNotReady();  // one GetVolumeInformation call
            // Together with the single step below this makes 2000: at 1999 the root is still not
            // ready, and at 2000 it is.
            pc.clock().advance(1999);
            EXPECT_EQ(getFileAttributes("E:\\").error(), DWORD(ERROR_NOT_READY));
            EXPECT_EQ(getVolumeInformation("E:\\").error(), DWORD(ERROR_NOT_READY));  // two
            pc.clock().advance(1);
            EXPECT_TRUE(reachable("E:\\"));
            EXPECT_TRUE(getDiskFreeSpaceEx("E:\\"));
            EXPECT_TRUE(createFile("E:\\QLTEST", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
            // The root is already open to other calls here, yet volume information fails once more
            // because only two of its three failures were used. The fourth call succeeds.
            EXPECT_EQ(getVolumeInformation("E:\\").error(), DWORD(ERROR_NOT_READY));  // three
            auto info = getVolumeInformation("E:\\");
            ASSERT_TRUE(info);
            EXPECT_EQ(info->label, "QUILLET");
            // Once the failures are used up they do not start again until the next arrival.
            EXPECT_TRUE(getVolumeInformation("E:\\"));
        }
}

TEST(DriveLetters, AnArrivalTakesItsRememberedLetterWhenFreeElseTheFirstFreeFromC) {
    machine::testing::TempMachine pc("m4");
    machine::Hardware& hw = pc.machine().hardware();
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CEF");

    // Remembered and free: back at E:.
    ASSERT_EQ(hw.detach("second"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CF");
    ASSERT_EQ(hw.attach("second"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CEF");

    // Its letter taken meanwhile: the first free one, which it then keeps.
    ASSERT_EQ(hw.detach("second"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    // With the second disk away, E: is free and the DATA volume can take it, which leaves F:
    // unused.
    ASSERT_TRUE(moveDriveLetter('F', 'E'));
    ASSERT_EQ(hw.attach("second"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    // C and E are taken, so the search from C gives the returning disk D:, although F: is free as
    // well.
    EXPECT_EQ(drives(), "CDE");
    EXPECT_EQ(getVolumeInformation("D:\\")->label, "QUILLET");
    EXPECT_EQ(getVolumeInformation("E:\\")->label, "DATA");
    auto mounted = openKey(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
    ASSERT_TRUE(mounted);
    // Twelve bytes are a four-byte disk signature and an eight-byte partition offset, so the new
    // letter has been recorded for the next arrival.
    EXPECT_EQ(mounted->readValue("\\DosDevices\\D:")->data.size(), 12u);
}

TEST(DriveLetters, MovesAndRemovalsNeedALetterThatShowsAVolumeAndAFreeTarget) {
    machine::testing::TempMachine pc("m4");
    // The order of the checks shows in the results: an occupied target gives ERROR_ALREADY_EXISTS,
    // but a move from E to E is an invalid parameter even though E is occupied.
    EXPECT_EQ(moveDriveLetter('E', 'F').error(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(moveDriveLetter('G', 'H').error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(moveDriveLetter('E', 'E').error(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(moveDriveLetter('E', '1').error(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(removeDriveLetter('G').error(), DWORD(ERROR_FILE_NOT_FOUND));
    // None of the refused calls may have changed a letter.
    EXPECT_EQ(drives(), "CEF");
    // Lower-case letters are accepted and appear in upper case: E becomes G, then F is removed,
    // which leaves C and G.
    ASSERT_TRUE(moveDriveLetter('e', 'g'));
    ASSERT_TRUE(removeDriveLetter('F'));
    EXPECT_EQ(drives(), "CG");
    ASSERT_TRUE(reachable("G:\\"));
}

TEST(DriveLetters, AVolumeOfNoDiskKeepsItsProfileLetter) {
    machine::testing::TempMachine pc("m1");
    ASSERT_TRUE(catchUpHardware());
    // The folder sits beside the machine's own folder, under a name derived from it, so it is not
    // part of the machine's files and is removed separately at the end.
    const auto folder = pc.folder().parent_path() / (pc.folder().filename().string() + "-mapped");
    std::filesystem::create_directories(folder);
    std::string error;
    ASSERT_TRUE(machine::mapVolume(pc.machine(), 'M', folder, &error)) << error;
    EXPECT_EQ(drives(), "CDEM");
    EXPECT_TRUE(reachable("M:\\"));
    // Arrivals do not take it.
    ASSERT_TRUE(moveDriveLetter('E', 'G'));
    EXPECT_EQ(drives(), "CDGM");
    std::filesystem::remove_all(folder);
}

// USB bridge security commands: 0xF1 set, 0xF2 unlock, 0xF6 disable.
bool security(Device& d, std::uint8_t command, const char* password) {
    // One buffer carries the whole request: the 44-byte header, sense data at 48 to 65, and 512
    // data bytes from 66 to 577. The total of 580 leaves two bytes to spare.
    std::vector<std::uint8_t> block(68 + 512, 0);
    SCSI_PASS_THROUGH h{};
    h.Length = 44;
    h.CdbLength = 16;
    h.SenseInfoLength = 18;
    h.DataIn = SCSI_IOCTL_DATA_OUT;
    h.DataTransferLength = 512;
    h.DataBufferOffset = 66;
    h.SenseInfoOffset = 48;
    // The command code passed in goes into byte 12 of the command block; the other bytes are the
    // same for all three commands.
    const std::uint8_t cdb[16] = {0x24, 0x24, 0x00, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, command, 0, 0, 0};
    std::memcpy(h.Cdb, cdb, 16);
    std::memcpy(block.data(), &h, sizeof h);
    // The password starts two bytes into the data block and is copied without its terminator; the
    // zero fill pads the rest. It must fit in the 510 bytes that remain.
    std::memcpy(block.data() + 66 + 2, password, std::strlen(password));
    auto n = d.ioControl(IOCTL_SCSI_PASS_THROUGH, block.data(), DWORD(block.size()), block.data(), DWORD(block.size()));
    // The same buffer receives the reply, and byte 2 is the ScsiStatus field of the header. The
    // control call can succeed while the drive rejects the command, so both are checked.
    return n && block[2] == 0;
}

TEST(DriveLetters, ALockedDiskMountsNothingAndUnlockingWaitsForItsNextArrival) {
    machine::testing::TempMachine pc("m1");
    machine::Hardware& hw = pc.machine().hardware();
    // The path is read once and used again after the reboot, so the test also relies on the disk
    // keeping its interface path while it is locked.
    const std::string usb = diskInterfacePaths().at(1);
    {
        auto d = openDevice(usb, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        ASSERT_TRUE(d);
        ASSERT_TRUE(security(*d, 0xF1, "secret"));
    }
    hw.reboot();  // the password locks the drive at power-on
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CD");
    EXPECT_EQ(diskInterfacePaths().size(), 2u);  // enumerated all the same

    auto d = openDevice(usb, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(d);
    // Unlocking comes before disabling the password, both with the password set earlier.
    ASSERT_TRUE(security(*d, 0xF2, "secret"));
    ASSERT_TRUE(security(*d, 0xF6, "secret"));
    ASSERT_FALSE(hw.disk("backup")->security.locked);
    // The disk is open again, but no arrival has taken place, so catching up finds no reason to
    // mount its volume.
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CD");

    // The two events follow each other with no catch-up between them, and the pair still counts as
    // a new arrival.
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(drives(), "CDE");
}

// A second process that polls a root until it shows what it waits for.
class Poller {
public:
    // The child is forked at once and works through the waits in order. It sends one byte for
    // each, '1' when the root reached the wanted state, and stops after the first that did not.
    Poller(std::vector<std::pair<std::string, bool>> waits) {
        int up[2];
        if (::pipe(up) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            for (const auto& [root, present] : waits) {
                bool seen = false;
                // With a sleep of one millisecond between tries, a wait lasts at least 20 seconds
                // before it is given up.
                for (int i = 0; i < 20'000 && !seen; ++i) {
                    seen = reachable(root) == present;
                    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const char c = seen ? '1' : '0';
                (void)!::write(up[1], &c, 1);
                // _exit skips destructors and exit handlers. The child has copies of the parent's
                // objects, among them the TempMachine, and must not run their cleanup.
                if (!seen) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(up[1]);
        // The parent's copy of the write end has to be closed first. Otherwise a child that ended
        // early would leave saw() blocked, since end of file comes only when no write end is open.
        fromChild_ = up[0];
    }
    ~Poller() {
        ::close(fromChild_);
        // This reaps the child, so none is left behind as a zombie. The test on pid_ matters after
        // a failed fork, because waitpid(-1) would wait for any child of the process.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // The next wait's outcome: true once the child saw it.
    bool saw() {
        char c = 0;
        // The read blocks until the child reports. End of file counts as false, so after one
        // missed wait all later calls fail quickly instead of hanging.
        return ::read(fromChild_, &c, 1) == 1 && c == '1';
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
};

TEST(DriveLetters, ARunningProgramSeesTheDriveArriveLeaveAndChangeLetter) {
    machine::testing::TempMachine pc("m1");
    machine::Hardware& hw = pc.machine().hardware();
    // The disk is removed before the fork so that the child's first wait, for an absent E:, is met
    // as soon as it runs.
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());

    // Each change below is followed by saw() before the next is made. Without that pause the drive
    // could leave and return between two polls, and the child would miss the state it waits for.
    Poller child({{"E:\\", false}, {"E:\\", true}, {"E:\\", false}, {"E:\\", true}, {"G:\\", true}, {"E:\\", false}});
    EXPECT_TRUE(child.saw());
    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_TRUE(child.saw());
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_TRUE(child.saw());
    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_TRUE(child.saw());
    // A single move satisfies the last two waits, G: present and E: absent, so saw() is called
    // twice after it.
    ASSERT_TRUE(moveDriveLetter('E', 'G'));
    EXPECT_TRUE(child.saw());
    EXPECT_TRUE(child.saw());
}

}  // namespace
