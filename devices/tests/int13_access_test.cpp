// INT 13h sector access on M5 through the installed YRT16.DLL and the flat
// thunk: BIOS drives 0x80 (the system disk) and 0x81 (the data disk).
#include <gtest/gtest.h>

#include <vector>

#include "core/helpers.h"
#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "devices/unitor.h"
#include "machine/tests/hardware_helpers.h"
#include "win/files/files.h"
#include "win/process/process.h"
#include "win/thunk16/thunk16.h"

namespace {

// Sets up an installed machine with one selected record. The template name is a parameter so that
// a derived fixture can run the same calls on another system.
class Int13 : public ::testing::Test {
protected:
    explicit Int13(const char* templateName = "m5") : pc(templateName) {
        options.OSType = 1;
        record = NewDeviceRecord("USB#QLT");
        if (!record || !AppendDeviceRecord(&options, record)) throw std::bad_alloc();
        options.SelectedDeviceRecord = record;
    }
    // Reads the disk with a SCSI command straight at the hardware, past the 16-bit path, so that
    // what the INT 13h calls did is checked by independent means.
    std::vector<std::uint8_t> sectors(const char* disk, std::uint32_t lba, std::uint16_t count) {
        std::vector<std::uint8_t> data(count * 512u);
        const auto cdb = machine::testing::rw10(0x28, lba, count);
        EXPECT_EQ(pc.pc().machine().hardware().scsi(disk, cdb, true, data).status, 0);
        return data;
    }
    InstalledMachine pc;
    CYRTOptions options;
    DeviceRecord* record = nullptr;
};

TEST_F(Int13, SectorsOfTheBiosDrivesAreReadAndWrittenInChunksLoadingTheLibraryPerCall) {
    // Loads and frees are compared as differences from here, while the count of blocks is taken as
    // it stands and must be back at 0.
    const win::Thunk16Counts before = win::thunk16Counts();
    std::vector<std::uint8_t> mbr(512);
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, mbr.data(), 0x80), 1);
    EXPECT_EQ(mbr, sectors("system", 0, 1));
    EXPECT_EQ(mbr[510], 0x55);
    const win::Thunk16Counts after = win::thunk16Counts();
    EXPECT_EQ(after.loads - before.loads, 1u);
    EXPECT_EQ(after.frees - before.frees, 1u);
    EXPECT_EQ(after.blocks, 0u) << "the block is freed";

    // 255 sectors: more than one 16-bit block holds.
    std::vector<std::uint8_t> data(255 * 512);
    // i * 7 alone would repeat in every sector, since 512 x 7 is a multiple of 256. Adding the
    // sector number makes them differ: sector 0 starts with 0, sector 1 with 1. A chunk put in the
    // wrong place therefore shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + i / 512);
    EXPECT_EQ(I13_WRITE_SECTOR(&options, 1000, 255, data.data(), 0x81), 1);
    // The disk is compared directly before it is read back, since a write and a read that were
    // wrong in the same way would still agree.
    EXPECT_EQ(sectors("data", 1000, 255), data);
    std::vector<std::uint8_t> back(255 * 512);
    EXPECT_EQ(I13_READ_SECTOR(&options, 1000, 255, back.data(), 0x81), 1);
    EXPECT_EQ(back, data);

    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, back.data(), 0x82), 0) << "no third BIOS drive";
    // The read starts at the last sector, so its first half exists and only the second lies
    // outside.
    EXPECT_EQ(I13_READ_SECTOR(&options, 35843670 - 1, 2, back.data(), 0x81), 0) << "past the end";
    EXPECT_EQ(win::thunk16Counts().blocks, 0u);
}

TEST_F(Int13, AnAddressTheEntriesCannotCarryIsRefusedBeforeAnythingIsLoaded) {
    // Cut to 32 bits, 0x100000007 would be 7, so this sector is kept to show that the refused
    // write did not land there.
    const std::vector<std::uint8_t> seven = sectors("data", 7, 1);
    std::vector<std::uint8_t> data(512, 0x6B);
    const win::Thunk16Counts before = win::thunk16Counts();
    EXPECT_EQ(I13_READ_SECTOR(&options, 0x100000000UL, 1, data.data(), 0x80), 0) << "not sector 0";
    EXPECT_EQ(I13_WRITE_SECTOR(&options, 0x100000007UL, 1, data.data(), 0x81), 0) << "not sector 7";
    // The start still fits in 32 bits, but the second sector would be 0x100000000.
    EXPECT_EQ(I13_READ_SECTOR(&options, 0xFFFFFFFFUL, 2, data.data(), 0x81), 0);
    EXPECT_EQ(win::thunk16Counts().loads, before.loads);
    EXPECT_EQ(sectors("data", 7, 1), seven);
}

TEST_F(Int13, ALockedDiskFails) {
    machine::Hardware& hw = pc.pc().machine().hardware();
    machine::testing::Ata ata{hw};
    ata.security(0xF1, 0, "secret");
    // Setting the password does not lock the disk at once; it comes up locked at the next start,
    // which the ASSERT confirms before the read is tried.
    hw.reboot();
    ASSERT_TRUE(hw.disk("system")->security.locked);
    std::vector<std::uint8_t> mbr(512);
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, mbr.data(), 0x80), 0);
}

TEST_F(Int13, WithoutTheLibraryNothing16BitIsLoaded) {
    char folder[260] = {};
    ASSERT_TRUE(GetProgramFolder(options.ResourceHandle, folder, sizeof folder));
    // The name is joined on directly, so the folder has to come with its trailing separator.
    ASSERT_TRUE(win::deleteFile(std::string(folder) + "YRT16.DLL"));
    const win::Thunk16Counts before = win::thunk16Counts();
    std::vector<std::uint8_t> mbr(512);
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, mbr.data(), 0x80), 0);
    EXPECT_EQ(win::thunk16Counts().loads, before.loads);
}

class Int13OnXp : public Int13 {
protected:
    // The base constructor has already set the system type to 1; this body runs after it and has
    // the last word.
    Int13OnXp() : Int13("xp") { options.OSType = 3; }
};

TEST_F(Int13OnXp, GivesZeroLoadingNothing) {
    const win::Thunk16Counts before = win::thunk16Counts();
    std::vector<std::uint8_t> mbr(512);
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, mbr.data(), 0x80), 0);
    char folder[260] = {};
    ASSERT_TRUE(GetProgramFolder(options.ResourceHandle, folder, sizeof folder));
    // With the library in place and the type set to 1, neither a missing file nor the option can
    // explain the 0 that follows.
    ASSERT_TRUE(win::writeProgramPointer(std::string(folder) + "YRT16.DLL", QUILLET_YRT16));
    options.OSType = 1;  // even told it is Windows 9x, with the file there: no 16-bit side
    EXPECT_EQ(I13_READ_SECTOR(&options, 0, 1, mbr.data(), 0x80), 0);
    EXPECT_EQ(win::thunk16Counts().loads, before.loads);
}

}  // namespace
