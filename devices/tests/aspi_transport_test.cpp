// The ASPI transport on M5 through the machine's WNASPI32.DLL: which target
// discovery takes, what the results become, where writes may go.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "core/options.h"
#include "devices/src/scsi_transport.h"
#include "devices/unitor.h"
#include "machine/faults.h"
#include "testbed/testing/temp_machine.h"
#include "win/process/process.h"

namespace {

// Drives CAspiTransport on an emulated machine and checks each outcome by return value, by the
// disk sectors themselves and by the text log of what the ASPI manager was asked. The fixture
// selects a record with the backup disk's capacity, because capacity is what discovery matches.
// The three capacities differ, so a test steers discovery to another disk by changing
// DeviceCapacity alone. newLog hands out only what was added since its last call, so where a test
// calls it decides which commands a later check covers.
constexpr std::uint32_t kBackupSectors = 390721968;
constexpr std::uint32_t kDataSectors = 35843670;
constexpr std::uint32_t kSystemSectors = 156301488;

class AspiTransport : public ::testing::Test {
protected:
    // With false the machine has no WNASPI32.DLL; everything else is set up alike. The checks in
    // here are EXPECT or a throw because a fatal ASSERT cannot be used in a constructor.
    explicit AspiTransport(bool withAspi = true) : pc("m5") {
        if (withAspi) {
            const machine::Profile& p = pc.machine().profile();
            EXPECT_TRUE(win::writeProgramPointer(p.windowsFolder + "\\" + p.systemFolder() + "\\WNASPI32.DLL",
                                                 QUILLET_WNASPI32));
        }
        options.OSType = 1;
        record = NewDeviceRecord("USB#QLT");
        record->DeviceNumber = 0x201000;
        record->DeviceCapacity = kBackupSectors;
        if (!AppendDeviceRecord(&options, record)) throw std::bad_alloc();
        // The options and the fixture hold the same record, so a test's later write to
        // record->DeviceCapacity is what the next discovery compares against.
        options.SelectedDeviceRecord = record;
    }

    // What the ASPI manager was asked since the last call.
    std::string newLog() {
        // Before the first ASPI call there may be no log file; the stream then yields nothing and
        // the result is an empty string.
        std::ifstream in(pc.machine().stateDir() / "aspi.log");
        std::stringstream s;
        s << in.rdbuf();
        const std::string all = s.str();
        // substr throws when its start lies past the end, so the start is held to the text's
        // length.
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }
    std::array<std::uint8_t, 512> sector(const char* disk, std::uint32_t lba) {
        std::array<std::uint8_t, 512> data{};
        // READ(10) built by hand: the sector address goes big-endian into bytes 2 to 5 and the
        // count of 1 into byte 8, so sector 100 gives 0, 0, 0, 100. The command goes straight to
        // the emulated hardware, which keeps the comparison independent of the transport and adds
        // nothing to the ASPI log.
        const std::uint8_t cdb[10] = {
            0x28, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0, 0,
            1,    0};
        EXPECT_EQ(pc.machine().hardware().scsi(disk, cdb, true, data).status, 0);
        return data;
    }
    void setAdapters(std::vector<machine::AspiAdapter> adapters) {
        machine::Profile p = pc.machine().profile();
        p.aspi = std::move(adapters);
        std::string error;
        // A failed ASSERT leaves only this helper; the calling test goes on with the old adapters.
        ASSERT_TRUE(pc.machine().saveProfile(p, &error)) << error;
    }

    machine::testing::TempMachine pc;
    CYRTOptions options;
    DeviceRecord* record = nullptr;
    std::size_t seen = 0;
};

bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST_F(AspiTransport, DiscoveryTakesTheLastAdapterFirstAndPassesOverOtherDeviceTypes) {
    _INQUIRYDATA inquiry{};
    EXPECT_EQ(CAspiTransport(&options).Inquiry(&inquiry, record->DeviceNumber), 1);
    // Bytes 8 to 15 of standard inquiry data are the vendor field, so these eight characters tell
    // which disk answered.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.Bytes + 8), 8), "ST320082") << "the USB drive";
    std::string log = newLog();
    // With three adapters the search starts at adapter 2. Its target 0 reports type 0 (direct
    // access), 25 asks its capacity, and since that matches, 12 (INQUIRY, 0x60 = 96 bytes) follows
    // at once with no other target asked.
    EXPECT_TRUE(has(log,
                    "adapters 3\ntype 2:0 0\nexecute 2:0 25 00 00 00 00 00 00 00 00 00: status 0x00 "
                    "sense 00/00\nexecute 2:0 12 00 00 00 60 00"))
        << log;

    // A CD-ROM before a disk on the only other adapter.
    setAdapters({{{{0, 0, "system"}}}, {{{0, 5, ""}, {1, 0, "data"}}}});
    // The record must now match the data disk, or discovery would pass over it as well.
    record->DeviceCapacity = kDataSectors;
    EXPECT_EQ(CAspiTransport(&options).Inquiry(&inquiry, record->DeviceNumber), 1);
    log = newLog();
    // Target 0 answers type 5 and gets no capacity command; the search just moves on to target 1.
    EXPECT_TRUE(has(log, "type 1:0 5\ntype 1:1 0\nexecute 1:1 25")) << log;
    EXPECT_TRUE(has(log, "execute 1:1 12")) << log;
}

TEST_F(AspiTransport, ACheckConditionGivesItsSenseAndTheExportsZero) {
    pc.addFault(machine::FaultKind::MediumError, "backup", 100);
    CAspiTransport t(&options);
    std::uint8_t data[512];
    EXPECT_EQ(t.ReadSectors(100, 1, data, record->DeviceNumber, false), 0);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0};
    // Execute gives the raw result that ReadSectors turns into 0. A sense comes back as -(key x
    // 256 + ASC): key 3 with an ASC of 0x11, for example, is -785, and 785 >> 8 is 3 again.
    const int result = t.Execute({2, 0}, cdb, data, sizeof data, true);
    EXPECT_LT(result, 0);
    EXPECT_EQ(-result >> 8, machine::kSenseMediumError);
    EXPECT_EQ(t.ReadSectors(99, 1, data, record->DeviceNumber, false), 1) << "the sector before reads";
    const std::uint8_t unknown[6] = {0xC7};
    // ASC 0x20 is the standard code for an invalid operation code.
    EXPECT_EQ(t.Execute({2, 0}, unknown, nullptr, 0, true), -(machine::kSenseIllegalRequest * 256 + 0x20));
    EXPECT_EQ(t.Execute({1, 5}, unknown, nullptr, 0, true), 5) << "no device there";
}

TEST_F(AspiTransport, TheSystemDisksSectorsAreReadAtAdapterZeroTargetZeroWithoutDiscovery) {
    std::array<std::uint8_t, 512> mbr{};
    EXPECT_EQ(CAspiTransport(&options).ReadSectors(0, 1, mbr.data(), record->DeviceNumber, true), 1);
    EXPECT_EQ(mbr, sector("system", 0));
    const std::string log = newLog();
    // The whole log is compared, not searched: an adapter count, a type or a capacity line would
    // show that discovery had run. The record still names the backup disk's capacity, which this
    // read must ignore.
    EXPECT_EQ(log, "execute 0:0 28 00 00 00 00 00 00 00 01 00: status 0x00 sense 00/00\n");
}

TEST_F(AspiTransport, ACommandThatNeverCompletesIsAbortedAfter120Seconds) {
    machine::Hardware& hw = pc.machine().hardware();
    machine::DiskKnobs knobs = hw.disk("backup")->knobs;
    // One hour in milliseconds, far beyond the 120-second limit, so only the abort can end the
    // command.
    knobs.aspiDelay = 3'600'000;
    ASSERT_TRUE(hw.setKnobs("backup", knobs));
    std::uint8_t data[512];
    const std::uint64_t start = pc.clock().tickCount64();
    EXPECT_EQ(CAspiTransport(&options).ReadSectors(0, 1, data, record->DeviceNumber, false), 0);
    // Time is the machine's virtual clock; the bound sits one second under the limit.
    EXPECT_GE(pc.clock().tickCount64() - start, 119'000u);
    EXPECT_TRUE(has(newLog(), "abort 2\n"));
    // Advancing by the full delay gives a command still pending its chance to run. The log was
    // read just above, so only lines written from here on count.
    pc.clock().advance(3'600'000);
    EXPECT_FALSE(has(newLog(), "execute")) << "the aborted command never ran";
}

TEST_F(AspiTransport, AWriteGoesOnlyToTheDiskOfTheSelectedDrivesCapacityNeverTheSystemDisk) {
    std::array<std::uint8_t, 512> data{};
    data.fill(0xA5);
    CAspiTransport t(&options);
    EXPECT_EQ(t.WriteSectors(7, 1, data.data(), record->DeviceNumber), 1);
    EXPECT_EQ(sector("backup", 7), data);
    // 2A is WRITE(10). Reading the log here also uses up this write's line, which the check for no
    // further write below depends on.
    EXPECT_TRUE(has(newLog(), "execute 2:0 2A"));

    const auto dataBefore = sector("data", 7);
    const auto systemBefore = sector("system", 7);
    // From here no disk has the capacity the record asks for.
    ASSERT_EQ(pc.machine().hardware().detach("backup"), machine::EventResult::Done);
    EXPECT_EQ(CAspiTransport(&options).WriteSectors(7, 1, data.data(), record->DeviceNumber), 0)
        << "the data disk is no drive of that capacity";
    // Now the capacity does match a disk, but that one sits at adapter 0, target 0, which
    // discovery leaves out.
    record->DeviceCapacity = kSystemSectors;
    EXPECT_EQ(CAspiTransport(&options).WriteSectors(7, 1, data.data(), record->DeviceNumber), 0)
        << "never the system disk";
    EXPECT_FALSE(has(newLog(), " 2A ")) << "nothing written";
    EXPECT_EQ(sector("data", 7), dataBefore);
    EXPECT_EQ(sector("system", 7), systemBefore);

    record->DeviceCapacity = kDataSectors;  // a record of the data disk may write to it
    EXPECT_EQ(CAspiTransport(&options).WriteSectors(7, 1, data.data(), record->DeviceNumber), 1);
    EXPECT_EQ(sector("data", 7), data);
}

// TEST_F default-constructs its fixture, so the variant without the library needs a class of its
// own.
class AspiMissing : public AspiTransport {
protected:
    AspiMissing() : AspiTransport(false) {}
};

TEST_F(AspiMissing, TheButtonStillAnswersOneAndEveryOtherOperationZero) {
    CAspiTransport t(&options);
    _INQUIRYDATA inquiry{};
    std::uint8_t data[512];
    EXPECT_EQ(t.OneButton(1, record->DeviceNumber), 1);
    EXPECT_EQ(t.Inquiry(&inquiry, record->DeviceNumber), 0);
    // The system disk's read needs no discovery, yet it fails too, since it still needs the
    // library.
    EXPECT_EQ(t.ReadSectors(0, 1, data, record->DeviceNumber, true), 0);
    EXPECT_EQ(t.WriteSectors(0, 1, data, record->DeviceNumber), 0);
    EXPECT_EQ(newLog(), "");
}

}  // namespace
