// The exports against the machine's drives where the drive is strict or the
// record hostile: what each answers, and what reached the disks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "devices/src/scsi_transport.h"
#include "devices/unitor.h"
#include "machine/faults.h"
#include "machine/hardware.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/process/process.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

// Returns the first interface path containing kind, whatever the letter case, or an empty string
// when there is none.
std::string pathOf(std::string_view kind) {
    for (const std::string& p : win::diskInterfacePaths())
        if (win::findNoCase(p, kind) != std::string::npos) return p;
    return {};
}

struct StrictDrive : ::testing::Test {
    explicit StrictDrive(const char* templateName = "m1") : pc(templateName) {}
    ~StrictDrive() override {
        // The options object outlives this destructor body, so its pointers are cleared before the
        // records they may point at are freed.
        options.SelectedDeviceRecord = options.SourceDeviceRecord = nullptr;
        for (DeviceRecord* r : records) FreeDeviceRecord(r);
    }
    // The fixture owns the record until teardown. Selecting again only moves the pointer, so an
    // earlier record stays valid and can still serve as the source record.
    DeviceRecord* select(const std::string& path, std::uint32_t bits) {
        DeviceRecord* r = NewDeviceRecord(path.c_str());
        r->DeviceNumber = bits;
        records.push_back(r);
        options.SelectedDeviceRecord = r;
        return r;
    }
    machine::Hardware& hw() { return pc.machine().hardware(); }
    // Reads the disk's image file directly, past the exports under test, so it shows what really
    // reached the disk. Bytes that cannot be read stay zero.
    Sector sector(const char* disk, std::uint32_t lba) {
        Sector s{};
        std::ifstream in(hw().imageFile(disk), std::ios::binary);
        in.seekg(std::streamoff(lba) * 512);
        in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size()));
        return s;
    }
    // The hardware's access log from now on.
    void startLog() {
        hw().setAccessLog(true);
        std::error_code ec;
        // Remembering the present size lets log() return only what is written afterwards. If the
        // size cannot be read, for instance because there is no log file yet, the whole file
        // counts.
        logStart = std::filesystem::file_size(hw().accessLogFile(), ec);
        if (ec) logStart = 0;
    }
    std::string log() {
        std::ifstream in(hw().accessLogFile(), std::ios::binary);
        in.seekg(std::streamoff(logStart));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    machine::testing::TempMachine pc;
    CYRTOptions options;
    std::vector<DeviceRecord*> records;
    std::uintmax_t logStart = 0;
};

TEST_F(StrictDrive, TheSystemDiskIsNeverReachedThroughABackupDrivesRecord) {
    const std::string system = pathOf("?\\ide#");
    ASSERT_EQ(win::systemDiskInterfacePath(), system);
    const Sector before = sector("system", 2);
    struct Case {
        const char* what;
        std::uint32_t bits;
        int looks;  // identify and read through it: only an internal disk's record, as detection probes it
    };
    // The third value, 0x1F03000, contains DEVICE_INTERNAL (0x400000) as well, yet no look is
    // expected: the internal bit must not open the system disk when other bus bits stand beside
    // it.
    const Case cases[] = {
        {"a USB drive's record", 0x201000 | 0x2000, 0},
        {"an IEEE 1394 drive's record", 0x801000, 0},
        {"a record with every bus bit", 0x1F03000, 0},
        {"an internal disk's record", 0x401000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(system, c.bits);
        startLog();
        _IDENTIFY id{};
        _INQUIRYDATA inquiry{};
        Sector data{};
        data.fill(0xE5);
        char password[] = "Sesame";
        EXPECT_EQ(ISSUE_INQUIRY(&options, &id, false, -1), c.looks);
        EXPECT_EQ(ISSUE_SCSI_INQUIRY(&options, &inquiry), c.looks);
        EXPECT_EQ(READ_SECTOR(&options, 0, 1, data.data(), false), c.looks);
        // The internal disk's read has just put sector 0 into the buffer. Refilling it means a
        // write that got through would leave 0xE5 bytes in sector 2.
        data.fill(0xE5);
        EXPECT_EQ(WRITE_SECTOR(&options, 2, 1, data.data()), WRITE_FAILED);
        EXPECT_EQ(SET_PASSWORD(&options, password, 0), SECURITY_FAILED);
        EXPECT_EQ(REMOVE_PASSWORD(&options, password, 0), SECURITY_FAILED);
        EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 1), 0);
        EXPECT_EQ(sector("system", 2), before);
        EXPECT_FALSE(hw().disk("system")->security.enabled);
        // The internal record may send identify and read commands, so what is ruled out for every
        // case is only the commands that change something. The check after it is stricter and bans
        // any command to the system disk when no look is expected.
        for (const char* change : {" 2A ", " 24 24 ", " 81 "})
            EXPECT_EQ(log().find(std::string("cdb system") + change), std::string::npos) << change;
        if (!c.looks) {
            EXPECT_EQ(log().find("cdb system"), std::string::npos) << log();
        }
    }
    // The system disk's own requests are the sourceDisk ones.
    options.SourceDeviceRecord = select(system, 0x401000);
    // The USB drive becomes the selected record while the source pointer stays on the system
    // disk's, so the read with sourceDisk true has to reach the system disk in spite of the
    // selection.
    select(pathOf("usbstor#"), 0x201000);
    Sector mbr{};
    EXPECT_EQ(READ_SECTOR(&options, 0, 1, mbr.data(), true), 1);
    EXPECT_EQ(mbr, sector("system", 0));
}

TEST_F(StrictDrive, AnAddressTheTransportCannotCarryIsRefusedNeverCut) {
    select(pathOf("usbstor#"), 0x201000);
    // These two sectors are where cut addresses would land: 0x100000000 cut to 32 bits is 0 and
    // 0x100000007 is 7. The cases need an unsigned long of 64 bits to hold such values.
    const Sector zero = sector("backup", 0), seven = sector("backup", 7);
    struct Case {
        unsigned long lba;
        unsigned char count;
    };
    const Case cases[] = {
        {0x100000000UL, 1},          // would read or write sector 0
        {0x100000007UL, 1},          // sector 7
        {0xFFFFFFFFUL, 2},           // its second sector is past 32 bits
        {0x1FFFFFFFFUL, 1}, {7, 0},  // no sector at all
    };
    startLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.lba << " x" << int(c.count));
        // Two sectors long because one case asks for a count of 2.
        std::array<std::uint8_t, 2 * 512> data{};
        data.fill(0x5A);
        EXPECT_EQ(READ_SECTOR(&options, c.lba, c.count, data.data(), false), 0);
        EXPECT_EQ(WRITE_SECTOR(&options, c.lba, c.count, data.data()), WRITE_FAILED);
    }
    EXPECT_EQ(sector("backup", 0), zero);
    EXPECT_EQ(sector("backup", 7), seven);
    // The search text ends after the opcode's first digit, so it matches 28, 2A and any other 2x
    // command.
    EXPECT_EQ(log().find("cdb backup 2"), std::string::npos) << "no READ(10) or WRITE(10) sent: " << log();

    Sector data{};
    data.fill(0x5A);
    // 4294967295 - 400000000 = 3894967295 still fits in 32 bits, so width is no reason to refuse
    // it and the refusal has to come from the drive.
    EXPECT_EQ(WRITE_SECTOR(&options, 0xFFFFFFFFUL - 400000000UL, 1, data.data()), WRITE_FAILED)
        << "past the drive's end, the drive refuses it";
    EXPECT_EQ(READ_SECTOR(&options, 7, 1, data.data(), false), 1) << "an address within reach still reads";
}

TEST_F(StrictDrive, AButtonCommandTheDriveRefusesIsAFailure) {
    select(pathOf("usbstor#"), 0x201000);
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 1), 1);
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 0), 1);
    pc.addFault(machine::FaultKind::SleepingDrive, "backup");
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 0), 0) << "NOT READY";
    const auto button = hw().disk("backup")->button;
    // The two accepted calls leave one rearm between them; the third, refused as NOT READY, must
    // not add another.
    EXPECT_EQ(button.rearmed, 1u);
}

struct StrictDriveOnM2 : StrictDrive {
    StrictDriveOnM2() : StrictDrive("m2") {}
};

TEST_F(StrictDriveOnM2, AnIeee1394DriveWithoutTheButtonAnswersTheButtonCommandWithZero) {
    select(pathOf("sbp2#"), 0x801000);
    startLog();
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 1), 0);
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 0), 0);
    // Status 0x02 is CHECK CONDITION and sense 05/20/00 is ILLEGAL REQUEST, invalid command
    // operation code. Finding this line shows that the command was sent and the drive turned it
    // down, so the zeros are not a refusal made before sending.
    EXPECT_NE(log().find(" 81 00 00 FF 00 00 in 0: status 0x02 sense 05/20/00"), std::string::npos) << log();
}

TEST_F(StrictDrive, AnInquiryEndingInCheckConditionIsAFailure) {
    select(pathOf("usbstor#"), 0x201000);
    _INQUIRYDATA inquiry{};
    ASSERT_EQ(ISSUE_SCSI_INQUIRY(&options, &inquiry), 1);
    // The inquiry that just succeeded shows that the path works, so the 0 expected next is down to
    // the sleeping drive.
    pc.addFault(machine::FaultKind::SleepingDrive, "backup");
    std::memset(&inquiry, 0, sizeof inquiry);
    EXPECT_EQ(ISSUE_SCSI_INQUIRY(&options, &inquiry), 0) << "NOT READY, the request itself succeeded";
}

TEST_F(StrictDrive, ThePasswordAnswerFollowsTheDriveWhenItsFirstIdentifyFails) {
    select(pathOf("usbstor#"), 0x201000 | 0x2000);
    char password[] = "Sesame";
    // The bridge's identify fails once right after the command took effect.
    pc.addFault(machine::FaultKind::IdentifyCheck, "backup", 0, 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SET_PASSWORD(&options, password, 0), SECURITY_ENABLED);
    // The fault lasts for one identify and the set has used it up, so it is armed again for the
    // remove.
    pc.addFault(machine::FaultKind::IdentifyCheck, "backup", 0, 1);
    EXPECT_EQ(REMOVE_PASSWORD(&options, password, 0), SECURITY_NONE);
    EXPECT_FALSE(hw().disk("backup")->security.enabled);

    // An identify that never answers: the state cannot be known, though the
    // password is set; the caller keeps it (the backup program's relock).
    pc.addFault(machine::FaultKind::IdentifyCheck, "backup");
    // Time is taken from the machine's clock, so the limit of 5000 ms bounds the waiting between
    // tries as the machine counts it.
    const std::uint64_t start = pc.clock().tickCount64();
    EXPECT_EQ(SET_PASSWORD(&options, password, 0), SECURITY_FAILED);
    (void)::testing::internal::GetCapturedStdout();
    // The drive did take the password although the answer was SECURITY_FAILED, so a caller must
    // not read that answer as "no password set".
    EXPECT_TRUE(hw().disk("backup")->security.enabled);
    EXPECT_LE(pc.clock().tickCount64() - start, 5000u) << "a bounded number of tries";
}

struct StrictDriveOnM5 : StrictDrive {
    // The library pointer and the selected record are in place before a test body starts. The
    // pointer is checked with EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    StrictDriveOnM5() : StrictDrive("m5") {
        const machine::Profile& p = pc.machine().profile();
        EXPECT_TRUE(
            win::writeProgramPointer(p.windowsFolder + "\\" + p.systemFolder() + "\\WNASPI32.DLL", QUILLET_WNASPI32));
        options.OSType = 1;
        select("USB#QLT", 0x201000)->DeviceCapacity = 390721968;
    }
    // Returns the whole log, or an empty string if there is none. Tests note its size first and
    // cut that much off, so that only their own calls are judged.
    std::string aspiLog() {
        std::ifstream in(pc.machine().stateDir() / "aspi.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(StrictDriveOnM5, WithTheDriveGoneNothingGoesToAnotherDisk) {
    ASSERT_EQ(hw().detach("backup"), machine::EventResult::Done);
    // Taken after the drive is detached, so nothing logged up to then is counted against the calls
    // below.
    const std::size_t before = aspiLog().size();
    _INQUIRYDATA inquiry{};
    Sector data{};
    EXPECT_EQ(ISSUE_SCSI_INQUIRY(&options, &inquiry), 0);
    EXPECT_EQ(READ_SECTOR(&options, 0, 1, data.data(), false), 0);
    EXPECT_EQ(WRITE_SECTOR(&options, 7, 1, data.data()), WRITE_FAILED);
    // The answer is 1 although the log must hold no 81 command, so this result alone does not tell
    // that a drive took the button command.
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 1), 1) << "no disk found: as without ASPI";
    const std::string log = aspiLog().substr(before);
    // INQUIRY, READ(10), WRITE(10) and the button command are searched for without an address, so
    // one sent to any disk fails the test.
    for (const char* command : {" 12 ", " 28 ", " 2A ", " 81 "})
        EXPECT_EQ(log.find(command), std::string::npos) << command << "\n" << log;
    // Opcode 25 is READ CAPACITY(10). The line has to be present: it shows that the data disk at
    // 1:0 was looked at and then passed over.
    EXPECT_NE(log.find("execute 1:0 25"), std::string::npos) << "the data disk is asked its capacity only";
}

TEST_F(StrictDriveOnM5, TheButtonGoesInItsOwnLayoutToTheDriveAndAddressesPast32BitsAreRefused) {
    std::size_t before = aspiLog().size();
    EXPECT_EQ(ISSUE_SCSI_ONE_BUTTON(&options, 1), 1);
    // FF is the sixth byte here, while the command found in the IEEE 1394 test has it as the
    // fourth. The two layouts must be kept apart.
    EXPECT_NE(aspiLog().substr(before).find("execute 2:0 81 00 00 00 00 FF: status 0x00"), std::string::npos)
        << aspiLog().substr(before);

    // Measured again so that the button command's lines drop out of the part checked below.
    before = aspiLog().size();
    Sector data{};
    data.fill(0x3C);
    EXPECT_EQ(READ_SECTOR(&options, 0x100000000UL, 1, data.data(), false), 0);
    EXPECT_EQ(WRITE_SECTOR(&options, 0x100000007UL, 1, data.data()), WRITE_FAILED);
    EXPECT_EQ(READ_SECTOR(&options, 7, 0, data.data(), false), 0);
    // Neither an address past 32 bits nor a count of 0 may get as far as a READ(10) or WRITE(10),
    // to whichever disk.
    const std::string log = aspiLog().substr(before);
    EXPECT_EQ(log.find(" 28 "), std::string::npos) << log;
    EXPECT_EQ(log.find(" 2A "), std::string::npos) << log;
}

}  // namespace
