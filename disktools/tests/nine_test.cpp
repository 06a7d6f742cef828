// The Windows 9x implementation on disks in memory: cylinder-aligned
// partitions checked with sfdisk, fsck.fat and mtools, the table walk, the
// boot-code copy and the BIOS table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "disktools/disk_util_9x.h"
#include "disktools/fat_builder.h"
#include "disktools/src/bytes.h"
#include "disktools/tests/disk_fixture.h"
#include "disktools/tests/image_tools.h"
#include "win/base/strings.h"
#include "win/registry/registry.h"

using disktools::get16;
using disktools::get32;
using disktools::put32;

namespace {

// A Windows 98 machine whose system disk can serve as the model for boot code. The backup drive is
// left without a geometry, so a test that writes to it sets one first.
struct NineFixture : DiskFixture {
    NineFixture() : DiskFixture("98se") {
        options->OSType = 1;
        setUnattended(1);
        // The system disk: boot code, one active FAT32 partition with its boot record.
        disks.system.geometry(255, 200);
        std::uint8_t mbr[512] = {};
        // The bytes run from 0x30 to 0x3A and repeat. None is zero, so code copied from here can
        // be told from cleared bytes.
        for (int i = 0; i < 440; ++i) mbr[i] = std::uint8_t(0x30 + i % 11);
        // The four bytes at 440 are the disk signature; the partition table starts at 446 with
        // entries of 16 bytes.
        put32(mbr + 440, 0x4F3A2B5C);
        mbr[446] = 0x80;
        mbr[446 + 4] = 0x0C;
        put32(mbr + 446 + 8, 63);
        // The partition runs from sector 63 to the end of the disk.
        put32(mbr + 446 + 12, 255 * 200 * 63 - 63);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        disks.system.write(0, mbr);
        // These are sectors 0, 1, 2 and 12 of the partition. Their fills differ, 0xCF, 0xC0, 0xC1
        // and 0xCB, so a copy taken from the wrong one shows.
        for (std::uint32_t s : {63u, 64u, 65u, 75u}) {
            std::uint8_t sector[512] = {};
            std::memset(sector, 0xC0 + s % 16, 510);
            sector[510] = 0x55;
            sector[511] = 0xAA;
            // A FAT32 boot sector has its file system name at offset 82.
            if (s == 63) std::memcpy(sector + 82, "FAT32   ", 8);
            disks.system.write(s, sector);
        }
    }
    FakeDisk::Sector backupSector(std::uint32_t s) const { return disks.backup.read(s); }
};

// Makes a heap item as a user's choice would describe it: a size and a kind, but no start sector,
// since placing the partition is the work of CreatePartitions. The item belongs to the list it is
// put in and goes with FreePartitionList.
PARTITION_ITEM* newItem(std::uint32_t megabytes, bool primary, std::uint8_t formatKind, std::uint8_t number) {
    PARTITION_ITEM* p = NewPartitionItem();
    // 2048 sectors of 512 bytes make a megabyte.
    p->Sectors = megabytes * 2048;
    p->Type = formatKind == 2 ? 0x0C : 0x06;
    p->Primary = primary;
    // The first primary alone is marked active; a primary numbered 2 is not.
    p->BootIndicator = primary && number == 1;
    p->FormatKind = formatKind;
    p->Number = number;
    p->Listed = 1;
    win::copyField(p->FileSystem, formatKind == 2 ? "FAT32" : "FAT16");
    return p;
}

PARTITION_LIST listOf(std::vector<PARTITION_ITEM*> items) {
    PARTITION_LIST list{};
    // Runs backwards and puts each item in front, which leaves the list in the order of the
    // vector. The list then owns the items, so each list is freed once, even though the struct
    // itself is returned by value.
    for (std::size_t i = items.size(); i-- > 0;) {
        items[i]->Next = list.FirstItem;
        list.FirstItem = items[i];
        ++list.EntryCount;
    }
    return list;
}

struct Span {
    std::uint32_t start, sectors;
};

TEST(NineEndCylinder, EveryFat16PartitionStaysWithinWhatFat16Holds) {
    NineFixture f;
    // Set directly in the record, as this test reads no geometry from the disk.
    f.backup->TranslatedHeads = 255;
    CDiskUtil9x nine(f.options);
    struct Case {
        std::uint32_t megabytes;
        int tableStart, limited;
        std::uint32_t wantEnd;
    };
    // A cylinder has 255 * 63 = 16065 sectors. 3000 MB are 6144000 sectors, or 382 whole
    // cylinders, and 1000 MB give 127. For FAT16 the cap is 2048 MB, or 4194304 sectors: 261
    // cylinders are 4192965 and fit, while 262 are 4209030 and do not. 5000 MB would need 637
    // cylinders, and the disk has 500.
    const Case cases[] = {
        {3000, 1, 0, 261},                     // FAT16: the cap, and step 4 does not grow past it
        {3000, 0, 0, 261}, {3000, 1, 1, 382},  // FAT32: whole cylinders of at most 3000 MB
        {1000, 1, 1, 127}, {5000, 1, 1, 500},  // the disk ends first
    };
    for (const Case& c : cases) {
        std::uint32_t end = 0;
        ASSERT_EQ(nine.ComputeEndCylinder(c.megabytes, 500, 255, 0, &end, c.tableStart, c.limited), 1);
        EXPECT_EQ(end, c.wantEnd) << c.megabytes << " MB, tableStart " << c.tableStart << ", limited " << c.limited;
        if (!c.limited) {
            // A partition on the first track's cylinder loses the 63 sectors of that track, so its
            // size is checked without them.
            const std::uint32_t sectors = 255 * 63 * end - (c.tableStart ? 63 : 0);
            EXPECT_TRUE(IsValidFat16Size(sectors)) << sectors;
        }
    }
}

TEST(NineSetChs, SmallCylindersAreWrittenAndLargeOnesMarked) {
    NineFixture f;
    f.backup->TranslatedHeads = 255;
    f.backup->Cylinders = 16383;
    CDiskUtil9x nine(f.options);
    std::uint8_t entry[16] = {};
    // Cylinders 0 to 300, with the last argument asking for a start behind the boot track: head 1,
    // sector 1, instead of head 0.
    ASSERT_EQ(nine.SetChs(entry, 0, 300, 1), 1);
    EXPECT_EQ(entry[1], 1);
    EXPECT_EQ(entry[2], 1);
    EXPECT_EQ(entry[3], 0);
    EXPECT_EQ(entry[5], 254);
    // Cylinder 300 is 0x12C. Its upper bits, 1, go into bits 6 and 7 beside sector 63 and give
    // 0x7F; the low byte 0x2C goes into the next field.
    EXPECT_EQ(entry[6], 0x3F | (300 >> 8) << 6);
    EXPECT_EQ(entry[7], 300 & 0xFF);
    // 0x3FFF0 / 255 is 1027, and both cylinders lie beyond it. The fields then hold the largest
    // cylinder of 10 bits, 1023, as a mark: 0xC1 is its two upper bits with sector 1, and 0xFF its
    // low byte.
    ASSERT_EQ(nine.SetChs(entry, 1100, 1200, 0), 1);  // past 0x3FFF0 / heads
    EXPECT_EQ(entry[2], 0xC1);
    EXPECT_EQ(entry[3], 0xFF);
    EXPECT_EQ(entry[6], 0xFF);
    EXPECT_EQ(entry[7], 0xFF);
    // The mode is changed after the object was made, and the next call must already follow it: the
    // low cylinder byte becomes 0xFD instead of 0xFF.
    f.setTranslation("ECHS");
    ASSERT_EQ(nine.SetChs(entry, 1100, 1200, 0), 1);
    EXPECT_EQ(entry[3], 0xFD);
    EXPECT_EQ(entry[7], 0xFD);
}

// The layouts of the images a person checks: partitions, boot records, FATs.
TEST(NineCreatePartitions, ImagesPassSfdiskFsckAndMtools) {
    struct Layout {
        const char* name;
        std::vector<std::tuple<std::uint32_t, bool, std::uint8_t>> items;  // MB, primary, FormatKind
        int partitions;
    };
    const Layout layouts[] = {
        {"one FAT32 primary", {{3000, true, 2}}, 1},
        {"two primaries", {{500, true, 2}, {300, true, 1}}, 2},
        {"a primary and two logicals", {{300, true, 2}, {400, false, 2}, {200, false, 1}}, 3},
        {"FAT16 of 3000 MB", {{3000, true, 1}}, 1},
    };
    for (const Layout& layout : layouts) {
        NineFixture f;
        // 400 cylinders are 6426000 sectors, about 3137 MB, which leaves room for the 3000 MB
        // layouts.
        f.disks.backup.geometry(255, 400);
        std::vector<PARTITION_ITEM*> items;
        std::uint8_t number = 1;
        // Numbers count up from 1 in list order, over primaries and logicals alike.
        for (const auto& [mb, primary, kind] : layout.items) items.push_back(newItem(mb, primary, kind, number++));
        PARTITION_LIST list = listOf(items);
        ASSERT_EQ(CDiskUtil(f.options).CreatePartitions(&list), 1) << layout.name;
        CDiskUtil::FreePartitionList(&list);

        const auto mbr = f.backupSector(0);
        // The first 220 bytes of code come from the system disk. The four bytes after them are
        // zero here, although the system's own bytes there are not, so the copy did not simply run
        // on.
        EXPECT_TRUE(std::equal(mbr.begin(), mbr.begin() + 220, f.disks.system.read(0).begin())) << layout.name;
        EXPECT_EQ(get32(&mbr[220]), 0u);
        // Every partition from the tables, as the walk reads them.
        PARTITION_LIST read{};
        ASSERT_EQ(CDiskUtil(f.options).GetPartitionList(0, &read), 1);
        std::vector<Span> spans;
        for (PARTITION_ITEM* p = read.FirstItem; p; p = p->Next)
            if (p->Number) spans.push_back({p->StartSector, p->Sectors});
        CDiskUtil::FreePartitionList(&read);
        ASSERT_EQ(int(spans.size()), layout.partitions) << layout.name;
        if (std::string(layout.name) == "FAT16 of 3000 MB") {
            // 2048 MB of 2048 sectors each; the 3000 MB asked for are cut down to what FAT16 can
            // hold.
            EXPECT_LE(spans[0].sectors, 2048u * 2048) << "capped at 2048 MB";
            EXPECT_TRUE(IsValidFat16Size(spans[0].sectors));
        }

        ImageTools tools(f.pc.pc().folder());
        // Skipping returns from the whole test, so without the tools the remaining layouts are not
        // tried. The checks above have run for the first layout by then.
        if (!tools.available()) GTEST_SKIP() << tools.missing();
        const auto image = f.pc.pc().folder() / "disk.img";
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        for (const Span& s : spans) {
            const auto boot = f.backupSector(s.start);
            const std::uint32_t fat = get16(&boot[22]) ? get16(&boot[22]) : get32(&boot[36]);
            // Covers the reserved sectors, both FATs and 64 sectors of the root area, so leftovers
            // there reach the image as 0xE5.
            ranges.push_back({s.start, get16(&boot[14]) + 2 * fat + 64});
        }
        f.disks.backup.exportImage(image, ranges);
        const ToolRun verify = tools.sfdisk(image, "--verify");
        EXPECT_EQ(verify.exitCode, 0) << layout.name << "\n" << verify.output;
        ToolRun json = tools.sfdisk(image, "--json");
        // Blanks and line ends are removed so that the search for start and size does not depend
        // on how sfdisk lays out its output.
        std::erase_if(json.output, [](char c) { return c == ' ' || c == '\n'; });
        for (const Span& s : spans) {
            const std::string want = "\"start\":" + std::to_string(s.start) + ",\"size\":" + std::to_string(s.sectors);
            EXPECT_NE(json.output.find(want), std::string::npos) << layout.name << " " << want << "\n" << json.output;
            EXPECT_EQ(tools.fsckProblems(image, s.start, s.sectors), "") << layout.name << " at " << s.start;
            // The text names the partition's start sector, so a file read back from the wrong
            // partition would not match.
            std::ofstream(f.pc.pc().folder() / "a.txt") << "partition " << s.start << "\n";
            EXPECT_EQ(tools.mtools("mcopy", image, s.start, "'" + (f.pc.pc().folder() / "a.txt").string() + "' ::A.TXT")
                          .exitCode,
                      0);
            EXPECT_EQ(tools.mtools("mtype", image, s.start, "::A.TXT").output,
                      "partition " + std::to_string(s.start) + "\n");
        }
    }
}

TEST(NineCreatePartitions, TheFirstPartitionLeavesTheBootTrackWhateverItsNumber) {
    NineFixture f;
    f.disks.backup.geometry(255, 400);
    PARTITION_LIST list = listOf({newItem(500, true, 2, 2)});
    ASSERT_EQ(CDiskUtil(f.options).CreatePartitions(&list), 1);
    CDiskUtil::FreePartitionList(&list);
    const auto mbr = f.backupSector(0);
    // The first table slot starts at sector 63, behind the boot track, although the item has
    // number 2.
    EXPECT_EQ(get32(&mbr[446 + 8]), 63u);
    EXPECT_EQ(mbr[510], 0x55);
}

TEST(NineCreatePartitions, AListOfMoreThanFourTableEntriesWritesNothing) {
    NineFixture f;
    f.disks.backup.geometry(255, 400);
    // Four primaries take the four table slots, and the logical partition would need an extended
    // entry as a fifth.
    PARTITION_LIST list = listOf({newItem(100, true, 2, 1), newItem(100, true, 2, 2), newItem(100, true, 2, 3),
                                  newItem(100, true, 2, 4), newItem(100, false, 2, 5)});
    EXPECT_EQ(CDiskUtil(f.options).CreatePartitions(&list), 0);
    // The list stays with the caller after a failure too, and must be freed.
    CDiskUtil::FreePartitionList(&list);
    // The entries have to be counted before the first sector is written, or a list like this one
    // would leave a half-made table behind.
    EXPECT_EQ(f.disks.backup.writes, 0u);
}

// The system list leaves the system disk's geometry in the record: the
// backup drive is measured again, and the extended partition ends with it.
TEST(NineCreatePartitions, PartitionsFitTheBackupDriveNotTheSystemDisk) {
    NineFixture f;
    const std::uint32_t capacity = 16383u * 16 * 63;  // 8.4 GB, translated to 255 heads
    // A drive's own identify, with word 1 not 9, so the geometry has to be translated. Its
    // 16514064 sectors are far more than the 3213000 of the system disk, and the two partitions of
    // 4096000 sectors would not fit on the latter.
    f.disks.backup.ataGeometry(16383, 16, capacity);
    PARTITION_LIST list = listOf({newItem(2000, true, 2, 1), newItem(2000, false, 2, 2)});
    ASSERT_EQ(CDiskUtil(f.options).CreatePartitions(&list), 1);
    CDiskUtil::FreePartitionList(&list);
    const auto mbr = f.backupSector(0);
    // The logical partition lies in an extended one, which takes the second slot. Its type is 0x05
    // or 0x0F.
    ASSERT_EQ(mbr[446 + 16 + 4] == 0x05 || mbr[446 + 16 + 4] == 0x0F, true);
    // Added in 64 bits, so that an oversized entry cannot wrap around and pass the check.
    const std::uint64_t end = std::uint64_t(get32(&mbr[446 + 16 + 8])) + get32(&mbr[446 + 16 + 12]);
    EXPECT_LE(end, capacity);
    EXPECT_EQ(int(f.backup->TranslatedHeads), 255);
}

TEST(NineReadPartitionTables, ChainsFollowTheirLinksAndLoopsEnd) {
    NineFixture f;
    f.disks.backup.geometry(255, 400);
    // The extended partition starts at cylinder 100; 16065 is one cylinder of 255 * 63 sectors.
    const std::uint32_t ext = 100 * 16065;
    // Writes a partition table with the given entries, as type, start and size, in slots from the
    // first on. The other bytes stay zero apart from the signature.
    const auto table = [&](std::uint32_t at, std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> es) {
        std::uint8_t s[512] = {};
        for (std::size_t i = 0; i < es.size(); ++i) {
            s[446 + 16 * i + 4] = std::get<0>(es[i]);
            put32(s + 446 + 16 * i + 8, std::get<1>(es[i]));
            put32(s + 446 + 16 * i + 12, std::get<2>(es[i]));
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        f.disks.backup.write(at, s);
    };
    // Two logicals with a gap between them: the second record is found by
    // its link from the extended start, not at the first one's end.
    table(0, {{0x0C, 63, ext - 63}, {0x0F, ext, 200 * 16065}});
    // A partition's start counts from its own table, but a link counts from the start of the
    // extended partition. With that at 1606500, the link of 803250 leads to the table at 2409750,
    // whose partition starts at 2409813.
    table(ext, {{0x0B, 63, 16065 - 63}, {0x05, 50 * 16065, 16065}});
    // An empty entry stands between the partition and the link, so the walk has to look beyond the
    // second slot. The link leads back to this same table, and the walk must end there without
    // listing its partition again.
    table(ext + 50 * 16065, {{0x0B, 63, 16065 - 63}, {0x83, 0, 0}, {0x05, 50 * 16065, 16065}});  // links to itself
    PARTITION_LIST list{};
    ASSERT_EQ(CDiskUtil(f.options).GetPartitionList(0, &list), 1);
    std::vector<std::uint32_t> starts;
    for (PARTITION_ITEM* p = list.FirstItem; p; p = p->Next)
        if (p->Number) starts.push_back(p->StartSector);
    CDiskUtil::FreePartitionList(&list);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{63, ext + 63, ext + 50 * 16065 + 63}));

    // A record that links past the disk, and one of an unknown type linking on.
    table(ext, {{0x83, 63, 100}, {0x05, 400 * 16065, 16065}});
    ASSERT_EQ(CDiskUtil(f.options).GetPartitionList(0, &list), 1);
    // What remains is the primary partition; type 0x83 is not counted.
    EXPECT_EQ(list.PartitionCount, 1u);
    CDiskUtil::FreePartitionList(&list);
}

struct BootCopyCase {
    const char* system;
    const char* backup;
    int want;
};

TEST(NineCopyBootRecords, CodeMovesOnlyBetweenBootSectorsOfOneFatKind) {
    const BootCopyCase cases[] = {
        {"FAT32", "FAT32", 1}, {"FAT16", "FAT16", 1}, {"FAT32", "FAT16", 0}, {"FAT16", "FAT32", 0}};
    for (const BootCopyCase& c : cases) {
        // A new machine for each pair, so nothing copied in one case is still there in the next.
        NineFixture f;
        f.disks.backup.geometry(255, 400);
        const bool systemFat32 = std::string(c.system) == "FAT32", backupFat32 = std::string(c.backup) == "FAT32";
        // The system's active boot sector: code bytes of its own.
        std::uint8_t sys[512];
        std::memset(sys, 0xAB, 510);
        sys[510] = 0x55;
        sys[511] = 0xAA;
        // Both places for a file system name are blanked, at 54 for FAT16 and at 82 for FAT32, and
        // one of them is then filled in. The five letters leave three blanks of padding.
        std::memset(sys + 54, ' ', 8);
        std::memset(sys + 82, ' ', 8);
        std::memcpy(systemFat32 ? sys + 82 : sys + 54, c.system, 5);
        // Replaces the fixture's boot sector; sectors 65 and 75 keep the fixture's bytes.
        f.disks.system.write(63, sys);
        // The backup: an active partition with a boot sector of its kind.
        std::uint8_t mbr[512] = {};
        mbr[446] = 0x80;
        // The type is 0x0C in all four cases, on both disks, so the different results must come
        // from the names in the boot sectors.
        mbr[446 + 4] = 0x0C;
        put32(mbr + 446 + 8, 63);
        put32(mbr + 446 + 12, 1000000);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        f.disks.backup.write(0, mbr);
        std::uint8_t boot[512];
        // 0x11 marks the backup's own bytes against the 0xAB of the system's.
        std::memset(boot, 0x11, 510);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        std::memset(boot + 54, ' ', 8);
        std::memset(boot + 82, ' ', 8);
        std::memcpy(backupFat32 ? boot + 82 : boot + 54, c.backup, 5);
        f.disks.backup.write(63, boot);
        // Taken before the call. These sectors were never written on the backup drive, so they
        // hold 0xE5 bytes.
        const auto before2 = f.backupSector(65), before12 = f.backupSector(75);

        EXPECT_EQ(CDiskUtil(f.options).CopyBootRecords(), c.want) << c.system << " to " << c.backup;
        const auto mbrAfter = f.backupSector(0);
        // The code in the first sector of the disk is copied even when the boot sectors do not
        // match and the answer is 0.
        EXPECT_TRUE(std::equal(mbrAfter.begin(), mbrAfter.begin() + 400, f.disks.system.read(0).begin()));
        const auto after = f.backupSector(63);
        if (!c.want) {
            EXPECT_EQ(std::memcmp(after.data(), boot, 512), 0) << "boot sector untouched";
            EXPECT_EQ(f.backupSector(65), before2);
            EXPECT_EQ(f.backupSector(75), before12);
            continue;
        }
        // Code starts at 90 in a FAT32 boot sector and at 62 in a FAT16 one, behind the fields
        // that describe the file system. Ten bytes earlier, at 80 or 52, lies the volume label,
        // which has to survive.
        const std::size_t code = backupFat32 ? 90 : 62;
        EXPECT_EQ(after[0], 0xAB);                      // jump and OEM name
        EXPECT_EQ(after[code - 10], 0x11) << c.system;  // the BPB kept, its label too
        EXPECT_EQ(after[code], 0xAB);
        // The last byte before the signature, so the code area is copied to its end.
        EXPECT_EQ(after[509], 0xAB);
        if (backupFat32) {
            // FAT32 boot code goes on in sectors 2 and 12 of the partition, which are 65 and 75 on
            // the disk. FAT16 has its code in the one boot sector, so there sector 65 must stay as
            // it was.
            EXPECT_EQ(f.backupSector(65), f.disks.system.read(65));
            EXPECT_EQ(f.backupSector(75), f.disks.system.read(75));
        } else {
            EXPECT_EQ(f.backupSector(65), before2);
        }
    }
}

TEST(NineBios, ClassifiedByNameAndDate) {
    struct Case {
        const char* name;
        const char* date;
        int want;
    };
    // The three Award rows share a name and differ in date, month first, so the date decides among
    // them: May 1998 gives 1, February 1999 gives 2 and January 1998 gives 0. A name that is not
    // known gives 0 whatever its date.
    const Case cases[] = {
        {"Award EPP Revision 9.00", "05/29/98", 1},
        {"Award EPP Revision 9.00", "02/02/99", 2},
        {"Award EPP Revision 9.00", "01/08/98", 0},
        {"Toshiba", "", 1},
        {"Compaq", "", 2},
        {"PhoenixBIOS 4.0 Release 6.0", "05/22/99", 1},
        {"PhoenixBIOS 4.0 Release 6.0", "", 2},
        {"Generic BIOS", "01/01/99", 0},
    };
    for (const Case& c : cases) {
        NineFixture f;
        auto key = win::createKey(win::HKEY_LOCAL_MACHINE, "Enum\\Root\\*PNP0C01\\0000");
        ASSERT_TRUE(key);
        // The extra byte stores the terminating zero along with the text, as a REG_SZ value
        // expects.
        ASSERT_TRUE(key->setValue("BIOSName", win::REG_SZ, std::as_bytes(std::span(c.name, std::strlen(c.name) + 1))));
        ASSERT_TRUE(key->setValue("BIOSDate", win::REG_SZ, std::as_bytes(std::span(c.date, std::strlen(c.date) + 1))));
        EXPECT_EQ(CDiskUtil(f.options).ClassifyBios(), c.want) << c.name << " " << c.date;
    }
}

}  // namespace
