// New FAT16 and FAT32 file systems on a used drive (sectors read 0xE5 until
// written), checked byte by byte and with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "disktools/disk_util_9x.h"
#include "disktools/fat_builder.h"
#include "disktools/src/bytes.h"
#include "disktools/tests/disk_fixture.h"
#include "disktools/tests/image_tools.h"
#include "win/base/strings.h"
#include "win/ui/testing/driver.h"

using disktools::get16;
using disktools::get32;
using disktools::put32;

namespace {

// A table entry of a partition starting `relative` sectors after its table.
std::array<std::uint8_t, 16> entryOf(std::uint32_t relative, std::uint32_t sectors, std::uint8_t heads) {
    // Bytes 8-11 hold the start and 12-15 the size, low byte first. Byte 5 is the last head and
    // byte 6 the last sector, 63, with the cylinder bits left at zero. The type stays 0x0C for
    // FAT16 partitions too.
    std::array<std::uint8_t, 16> e{};
    e[4] = 0x0C;
    e[5] = std::uint8_t(heads - 1);
    e[6] = 0x3F;
    put32(&e[8], relative);
    put32(&e[12], sectors);
    return e;
}

PARTITION_ITEM itemOf(std::uint8_t number, std::uint8_t formatKind) {
    PARTITION_ITEM item{};
    item.Number = number;
    item.FormatKind = formatKind;
    win::copyField(item.FileSystem, formatKind == 2 ? "FAT32" : "FAT16");
    return item;
}

// Reads the whole template file from the machine's program folder. A missing file would give an
// empty vector, so callers that index the result need the file in place.
std::vector<std::uint8_t> formatBin(DiskFixture& f) {
    std::ifstream in(f.pc.pc().host(f.pc.programFolder() + "format.bin"), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// fatStart and rootStart are sector numbers on the disk, not within the partition; sectorsPerFat
// is a count.
struct Layout {
    std::uint32_t fatStart, sectorsPerFat, rootStart;
};

Layout layoutOf(const FakeDisk& disk, std::uint32_t start) {
    const auto boot = disk.read(start);
    const std::uint32_t reserved = get16(&boot[14]);
    // FAT16 keeps its FAT size in the 16-bit field at 22. FAT32 leaves that field zero and uses
    // the 32-bit one at 36.
    const std::uint32_t fat = get16(&boot[22]) ? get16(&boot[22]) : get32(&boot[36]);
    // Two FAT copies follow the reserved sectors. What comes after them is the root directory on
    // FAT16 and the first data cluster on FAT32.
    return {start + reserved, fat, start + reserved + 2 * fat};
}

class FatBuilderTest : public ::testing::Test {
protected:
    FatBuilderTest() { f.disks.backup.geometry(64, 400); }  // 787 MB
    DiskFixture f;
    win::testing::UiDriver ui;
};

TEST_F(FatBuilderTest, ClusterSizesFollowThePartitionSize) {
    struct Case {
        std::uint32_t sectors;
        int fat32;
        int wantClusterSectors;
    };
    // Pairs sit on both sides of a limit: 0x40000 sectors under FAT16 take 4 per cluster, and one
    // sector more takes 8.
    const Case cases[] = {
        {0x40000, 0, 4}, {0x40001, 0, 8}, {0x80000, 0, 8},  {0x80001, 0, 16},
        {0x82000, 1, 1}, {0x82001, 1, 8}, {0x3FFFFF, 1, 8}, {0x1000000, 1, 32},
    };
    // The fake disk refuses writes at or past this count. The largest case, 0x1000000 sectors from
    // sector 63, needs a bigger disk than the fixture's 1612800 sectors.
    f.disks.backup.sectors = 0x1100000;
    for (const Case& c : cases) {
        CDiskUtil9x disk(f.options);
        CFatBuilder builder(disk);
        std::uint8_t buffer[1536];
        // The builders work on a buffer that already holds the three template sectors, so reading
        // the template has to come first.
        ASSERT_TRUE(builder.ReadFormatTemplate(buffer, c.fat32, 1));
        const auto entry = entryOf(63, c.sectors, 255);
        const int built = c.fat32 ? builder.BuildFat32BootRecord(buffer, entry.data(), 63)
                                  : builder.BuildFat16BootSector(buffer, entry.data(), 63);
        ASSERT_EQ(built, 1) << c.sectors;
        // Byte 13 of a boot sector is the number of sectors per cluster.
        EXPECT_EQ(f.disks.backup.read(63)[13], c.wantClusterSectors) << c.sectors;
    }
    // 0x3FFFFF sectors would take 64 per cluster under FAT16, which is more
    // clusters than FAT16 counts: refused, nothing written.
    EXPECT_EQ(Fat16SectorsPerCluster(0x3FFFFF), 64);
    CDiskUtil9x disk(f.options);
    std::uint8_t buffer[1536];
    ASSERT_TRUE(CFatBuilder(disk).ReadFormatTemplate(buffer, 0, 1));
    // The cases above have already written to this drive, so the count is compared with its value
    // here and not with zero.
    const std::uint32_t writes = f.disks.backup.writes;
    EXPECT_EQ(CFatBuilder(disk).BuildFat16BootSector(buffer, entryOf(63, 0x3FFFFF, 255).data(), 63), 0);
    EXPECT_EQ(f.disks.backup.writes, writes);
}

TEST_F(FatBuilderTest, SectorsPerFatIsTheSmallestThatHoldsEveryCluster) {
    for (std::uint32_t s : {70000u, 262144u, 262145u, 532480u, 1000003u, 4000000u, 16777216u}) {
        const int spc16 = Fat16SectorsPerCluster(s), spc32 = Fat32SectorsPerCluster(s);
        // A FAT sector holds 256 entries of FAT16 or 128 of FAT32. For FAT16, one more sector in
        // both copies therefore serves 256 clusters and takes up 2 sectors itself, and 2 * spc16
        // allows for the two leading entries that map no cluster.
        const std::uint64_t need16 = s - 32 + 2ull * spc16, need32 = s - 32 + 128ull * spc32;
        const std::uint64_t f16 = Fat16SectorsPerFat(s, spc16), f32 = Fat32SectorsPerFat(s, spc32);
        // The two checks bracket the result: it suffices, and one less would not. With 262144
        // sectors and 4 per cluster the need is 262120 at 1026 per FAT sector; 256 gives 262656,
        // while 255 gives just 261630, so 256 is the answer.
        EXPECT_GE(f16 * (256 * spc16 + 2), need16) << s;
        EXPECT_LT((f16 - 1) * (256 * spc16 + 2), need16) << s;
        EXPECT_GE(f32 * (128 * spc32 + 1), need32) << s;
        EXPECT_LT((f32 - 1) * (128 * spc32 + 1), need32) << s;
    }
}

// Both kinds from the template file, on a drive full of old data.
TEST_F(FatBuilderTest, TheTemplateFileGivesFileSystemsThatFsckAndMtoolsAccept) {
    ImageTools tools(f.pc.pc().folder());
    if (!tools.available()) GTEST_SKIP() << tools.missing();
    struct Case {
        std::uint8_t formatKind;
        std::uint32_t start, sectors;
    };
    // The FAT32 partition ends where the FAT16 one starts, at sector 806400, so both can stand on
    // the drive together.
    const Case cases[] = {{2, 63, 64 * 63 * 200 - 63}, {1, 64 * 63 * 200, 0x40000}};
    for (const Case& c : cases) {
        CDiskUtil9x disk(f.options);
        PARTITION_ITEM item = itemOf(1, c.formatKind);
        const auto entry = entryOf(c.start, c.sectors, 64);
        ASSERT_EQ(CFatBuilder(disk).WriteFileSystem(nullptr, &item, entry.data(), c.start), 1);
        const Layout l = layoutOf(f.disks.backup, c.start);
        const auto image = f.pc.pc().folder() / "disk.img";
        // The export runs from the boot sector to 64 sectors past the start of the root, with
        // unwritten sectors as 0xE5. Old data that the builder failed to clear there is thus seen
        // by fsck.fat instead of being hidden by a gap of zeros.
        f.disks.backup.exportImage(image, {{c.start, l.rootStart - c.start + 64}});
        EXPECT_EQ(tools.fsckProblems(image, c.start, c.sectors), "") << int(c.formatKind);
        // The temporary stream is closed at the end of the statement, so mcopy finds the complete
        // file.
        std::ofstream(f.pc.pc().folder() / "note.txt") << "kept on the new drive\n";
        const ToolRun copy =
            tools.mtools("mcopy", image, c.start, "'" + (f.pc.pc().folder() / "note.txt").string() + "' ::NOTE.TXT");
        EXPECT_EQ(copy.exitCode, 0) << copy.output;
        // Reading the file back goes through the directory entry and the FAT chain that mcopy has
        // just made. Both tools work on the image; the disk in memory stays as it was.
        const ToolRun type = tools.mtools("mtype", image, c.start, "::NOTE.TXT");
        EXPECT_EQ(type.output, "kept on the new drive\n");
    }
}

TEST_F(FatBuilderTest, Fat32ReservedAreaHasTheBackupCopyAndTheFreeCount) {
    CDiskUtil9x disk(f.options);
    PARTITION_ITEM item = itemOf(1, 2);
    const std::uint32_t sectors = 64 * 63 * 300 - 63;
    const auto entry = entryOf(63, sectors, 64);
    ASSERT_EQ(CFatBuilder(disk).WriteFileSystem(nullptr, &item, entry.data(), 63), 1);
    const FakeDisk& d = f.disks.backup;
    // The boot record takes three sectors, and its copy starts 6 sectors into the partition: 63 to
    // 65 against 69 to 71.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(d.read(63 + i), d.read(69 + i)) << i;
    const auto boot = d.read(63);
    const std::vector<std::uint8_t> bin = formatBin(f);
    // 420 bytes from offset 90 end at 509, just before the signature.
    EXPECT_EQ(std::memcmp(&boot[90], &bin[90], 420), 0);  // the template's code
    // The length is given so that the zero after "TMP" is compared too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[71]), 4), std::string("TMP\0", 4));
    // Offset 28 holds the number of sectors before the partition, and offset 26 the number of
    // heads.
    EXPECT_EQ(get32(&boot[28]), 63u);
    EXPECT_EQ(get16(&boot[26]), 64);
    const std::uint32_t fat = get32(&boot[36]), spc = boot[13];
    // The partition's second sector holds the free cluster count at offset 488. It is the number
    // of whole clusters after 32 reserved sectors and two FATs, less one for the root directory.
    // With a FAT of 1182 sectors and 8 sectors per cluster, 1207141 / 8 gives 150892, so 150891
    // are free.
    EXPECT_EQ(get32(&d.read(64)[488]), (sectors - 32 - 2 * fat) / spc - 1);
    // The sectors between the boot record and its copy must have been written as zeros; left alone
    // they would read 0xE5.
    for (std::uint32_t s = 66; s < 69; ++s) EXPECT_EQ(d.read(s), FakeDisk::Sector{}) << s;
}

// Old data in any FAT sector would show as allocated clusters.
TEST_F(FatBuilderTest, ClearFatTablesZeroesEverySectorOfBothFats) {
    for (std::uint8_t formatKind : {std::uint8_t(2), std::uint8_t(1)}) {
        CDiskUtil9x disk(f.options);
        PARTITION_ITEM item = itemOf(1, formatKind);
        const std::uint32_t sectors = formatKind == 2 ? 64 * 63 * 300 - 63 : 0x60000;
        const auto entry = entryOf(63, sectors, 64);
        ASSERT_EQ(CFatBuilder(disk).WriteFileSystem(nullptr, &item, entry.data(), 63), 1);
        const Layout l = layoutOf(f.disks.backup, 63);
        // With a single sector per FAT the loop below would check nothing.
        ASSERT_GT(l.sectorsPerFat, 1u);
        for (std::uint32_t copy = 0; copy < 2; ++copy) {
            const std::uint32_t first = l.fatStart + copy * l.sectorsPerFat;
            // The first sector of each copy starts with the media byte and the reserved entries,
            // so the comparison with zeros begins at the second sector.
            EXPECT_EQ(f.disks.backup.read(first)[0], 0xF8);
            for (std::uint32_t s = 1; s < l.sectorsPerFat; ++s)
                ASSERT_EQ(f.disks.backup.read(first + s), FakeDisk::Sector{})
                    << "FAT " << copy + 1 << " sector " << s << " kind " << int(formatKind);
        }
        // The area after the FATs must be zero as well, or old bytes would appear as directory
        // entries.
        for (std::uint32_t s = l.rootStart; s < l.rootStart + 32; ++s)
            ASSERT_EQ(f.disks.backup.read(s), FakeDisk::Sector{}) << s;
    }
}

TEST(FatBuilder, FailuresAreShownWithTheirFixedTexts) {
    struct Case {
        const char* what;
        std::uint8_t number, formatKind;
        std::uint32_t failWrite;  // 0: format.bin is gone instead
        const char* caption;
    };
    const Case cases[] = {
        {"no template", 1, 2, 0, "Partition 1 - Error Reading File System"},
        {"boot sector", 3, 2, 63, "Partition 3 - Error Writing FAT32 BPB"},
        {"boot sector", 2, 1, 63, "Partition 2 - Error Writing FAT16 BPB"},
        {"first FAT", 1, 2, 63 + 32 + 1, "Error Clearing FAT Tables"},
    };
    for (const Case& c : cases) {
        // A machine per case, since one case deletes format.bin and the others plant a write
        // failure.
        DiskFixture g;
        g.disks.backup.geometry(64, 400);
        win::testing::UiDriver driver;
        // The answer is queued before the call, which shows its message box while it runs.
        driver.answerMessageBoxes({win::IDOK});
        if (c.failWrite) g.disks.backup.failWrites.insert(c.failWrite);
        else std::filesystem::remove(g.pc.pc().host(g.pc.programFolder() + "format.bin"));
        CDiskUtil9x disk(g.options);
        PARTITION_ITEM item = itemOf(c.number, c.formatKind);
        const auto entry = entryOf(63, 0x60000, 64);
        EXPECT_EQ(CFatBuilder(disk).WriteFileSystem(nullptr, &item, entry.data(), 63), 0) << c.what;
        ASSERT_EQ(driver.messageBoxes().size(), 1u) << c.what;
        EXPECT_EQ(driver.messageBoxes()[0].text, "Unable to Write Partition Boot Record");
        EXPECT_EQ(driver.messageBoxes()[0].caption, c.caption);
        if (!c.failWrite) {
            // Without a template the work ends before the first write, and the drive keeps its old
            // contents.
            EXPECT_EQ(g.disks.backup.writes, 0u);
        }
    }
}

// The system disk's partition of the same number and file system gives the
// boot code; when it cannot be read the template file does.
TEST_F(FatBuilderTest, TheSystemPartitionIsTheTemplateWhenItReads) {
    f.disks.system.geometry(64, 400);
    std::array<std::uint8_t, 1536> model{};
    const std::vector<std::uint8_t> bin = formatBin(f);
    std::memcpy(model.data(), bin.data(), 1536);
    // Marks the code area alone. The fields before offset 90 and the signature stay those of the
    // template file, so the sectors still pass as a boot record.
    std::memset(&model[90], 0xAB, 420);
    for (int i = 0; i < 3; ++i) f.disks.system.write(1000 + i, &model[512 * i]);
    PARTITION_LIST systemList{};
    // Both items have number 1, and the one of the wrong file system comes first in the list. A
    // search by number alone would stop at it.
    PARTITION_ITEM other = itemOf(1, 1), same = itemOf(1, 2);
    same.StartSector = 1000;
    other.Next = &same;
    systemList.FirstItem = &other;
    const auto entry = entryOf(63, 64 * 63 * 300 - 63, 64);
    for (bool readable : {true, false}) {
        // The middle one of the three sectors fails, so a template that reads only in part has to
        // be given up for the file.
        if (!readable) f.disks.system.failReads.insert(1001);
        CDiskUtil9x disk(f.options);
        PARTITION_ITEM item = itemOf(1, 2);
        ASSERT_EQ(CFatBuilder(disk).WriteFileSystem(&systemList, &item, entry.data(), 63), 1);
        const auto boot = f.disks.backup.read(63);
        // The byte at 90 tells the source of the code: 0xAB from the system disk, otherwise the
        // template file's own byte.
        EXPECT_EQ(boot[90], readable ? 0xAB : bin[90]) << readable;
        EXPECT_EQ(boot[510], 0x55);
    }
}

}  // namespace
