// The base helpers: geometry, its translation, boot-sector reads, the list's
// items.
#include <gtest/gtest.h>

#include <cstring>

#include "disktools/disk_util.h"
#include "disktools/disk_util_9x.h"
#include "disktools/tests/disk_fixture.h"

namespace {

struct Translation {
    std::uint16_t cylinders, heads;
    std::uint32_t total;
    bool echs;
    std::uint16_t wantCylinders, wantHeads;
};

TEST(TranslateGeometry, FollowsTheBiosRulesOfBothModes) {
    // The first row divides the total by 255 * 63: 156301488 / 16065 gives 9729. The second
    // divides by 240 * 63 = 15120 and gives 10337. Where heads are doubled, the cylinders shrink
    // to match and one is taken off: 4000 * 16 / 64 - 1 is 999. In the row with 15 heads, 16000 *
    // 15 = 240000 leaves 43392 in 16 bits, and 43392 / 60 - 1 gives 722.
    const Translation cases[] = {
        {16383, 16, 156301488, false, 9729, 255},  // large drive: from the total
        {16383, 16, 156301488, true, 10337, 240},
        {4000, 16, 0, false, 999, 64},
        {4000, 16, 0, true, 999, 64},
        {1000, 16, 0, false, 1001, 17},  // small drive: both counted up
        {2048, 16, 0, false, 1023, 32},  // Q = 1024
        {2050, 16, 0, false, 511, 64},   // Q = 1025
        {4096, 16, 0, false, 1023, 64},  // Q = 2048
        {4100, 16, 0, false, 511, 128},  // Q = 2050
        {8200, 16, 0, false, 513, 255},  // Q / 4 = 1025: by 16065
        {1000, 16, 0, true, 1001, 17},
        {16000, 15, 0, true, 722, 60},  // above 15000 with H not 16: the 16-bit product
        {15500, 16, 0, true, 1031, 240},
    };
    for (const Translation& t : cases) {
        // The call overwrites both values through its pointers, so it gets copies and the case
        // stays intact for the messages.
        std::uint16_t c = t.cylinders, h = t.heads;
        CDiskUtil::TranslateGeometry(&c, &h, t.total, t.echs);
        EXPECT_EQ(c, t.wantCylinders) << t.cylinders << "/" << t.heads << (t.echs ? " ECHS" : " LBA");
        EXPECT_EQ(h, t.wantHeads) << t.cylinders << "/" << t.heads << (t.echs ? " ECHS" : " LBA");
    }
}

TEST(GetDiskGeometry, MadeUpIdentifyGivesTheTranslatedGeometryAsItIs) {
    DiskFixture f;
    f.disks.backup.geometry(255, 130);
    CDiskUtil9x disk(f.options);
    std::uint32_t total = 0;
    // The first argument chooses the disk: 0 the backup drive, 1 the system disk.
    ASSERT_EQ(disk.GetDiskGeometry(0, &total), 1);
    EXPECT_EQ(total, 255u * 130 * 63);
    // 16383 and 16 are not in the made-up identify, whose word 1 holds 9. The geometry it does
    // carry, in words 54 and 55, goes to the translated fields.
    EXPECT_EQ(int(f.backup->Cylinders), 16383);
    EXPECT_EQ(int(f.backup->Heads), 16);
    EXPECT_EQ(int(f.backup->TranslatedCylinders), 130);
    EXPECT_EQ(int(f.backup->TranslatedHeads), 255);
}

TEST(GetDiskGeometry, EchsTakes240HeadsForTheBackupDriveAlone) {
    DiskFixture f;
    f.setTranslation("ECHS");
    f.disks.backup.geometry(255, 130);
    f.disks.system.geometry(255, 200);
    CDiskUtil9x disk(f.options);
    std::uint32_t total = 0;
    ASSERT_EQ(disk.GetDiskGeometry(0, &total), 1);
    EXPECT_EQ(int(f.backup->TranslatedHeads), 240);
    // The total follows the new head count: 240 * 130 * 63 is 1965600 sectors, fewer than the
    // 2088450 of the identify. The cylinders are not raised to make up for it.
    EXPECT_EQ(total, 240u * 130 * 63);
    // The system disk's geometry lands in the selected record too, untouched.
    ASSERT_EQ(disk.GetDiskGeometry(1, &total), 1);
    EXPECT_EQ(int(f.backup->TranslatedHeads), 255);
    EXPECT_EQ(int(f.backup->TranslatedCylinders), 200);
}

TEST(GetDiskGeometry, FailedIdentifyLeavesTheRecordAsItWas) {
    DiskFixture f;
    f.disks.backup.answersIdentify = false;
    // 77 here and 5 below are marks: a failed call must leave both the record and the caller's
    // total alone.
    f.backup->TranslatedHeads = 77;
    CDiskUtil9x disk(f.options);
    std::uint32_t total = 5;
    EXPECT_EQ(disk.GetDiskGeometry(0, &total), 0);
    EXPECT_EQ(int(f.backup->TranslatedHeads), 77);
    EXPECT_EQ(total, 5u);
}

TEST(ReadBootSector, NeedsTheSignatureAndRetriesOnlyFailedReads) {
    DiskFixture f;
    f.disks.backup.geometry(16, 100);
    CDiskUtil9x disk(f.options);
    std::uint8_t sector[512];
    // A sector that reads but has no 0x55 0xAA: one read, 0.
    EXPECT_EQ(disk.ReadBootSector(5, 1, sector, 0), 0);
    EXPECT_EQ(f.disks.backup.reads, 1u);
    std::uint8_t boot[512] = {};
    boot[510] = 0x55;
    boot[511] = 0xAA;
    f.disks.backup.write(6, boot);
    EXPECT_EQ(disk.ReadBootSector(6, 1, sector, 0), 1);
    // A sector that never reads: nine tries.
    f.disks.backup.reads = 0;
    f.disks.backup.failReads.insert(7);
    EXPECT_EQ(disk.ReadBootSector(7, 1, sector, 0), 0);
    EXPECT_EQ(f.disks.backup.reads, 9u);
}

TEST(PartitionList, FreeSpaceItemsChainAndFreeingClearsTheList) {
    DiskFixture f;
    CDiskUtil9x disk(f.options);
    PARTITION_LIST list{};
    list.SystemPartitionIndex = 2;
    // The caller keeps the tail pointer. It starts as null for an empty list, and each call moves
    // it to the item just added.
    PARTITION_ITEM* last = nullptr;
    disk.AddFreeSpaceItem(&list, &last, 63, 2048);
    disk.AddFreeSpaceItem(&list, &last, 5000, 4096);
    ASSERT_EQ(+list.EntryCount, 2u);
    ASSERT_NE(+list.FirstItem, nullptr);
    EXPECT_EQ(+list.FirstItem->Next, last);
    EXPECT_EQ(+last->StartSector, 5000u);
    EXPECT_EQ(+last->Sectors, 4096u);
    EXPECT_EQ(+last->Listed, 1);
    // Number 0 marks free space; partitions count from 1.
    EXPECT_EQ(+last->Number, 0);
    EXPECT_STRNE(last->Text, "");  // string 7006
    // 4096 sectors of 512 bytes are 2 MB.
    EXPECT_STREQ(last->SizeText, "2.0 MB");
    CDiskUtil::FreePartitionList(&list);
    EXPECT_EQ(+list.EntryCount, 0u);
    EXPECT_EQ(+list.FirstItem, nullptr);
    // Freeing resets the count and the first item but leaves this index as the caller set it.
    EXPECT_EQ(+list.SystemPartitionIndex, 2);
}

TEST(PartitionList, ALongLabelIsCutToFitTheText) {
    PARTITION_ITEM item;
    // The fill leaves no zero byte in the item, so the length below comes out right only if the
    // call ends the text itself.
    std::memset(&item, 0x5A, sizeof item);
    const std::string label(64, 'L');
    CDiskUtil::SetLetterText(&item, 'E', label.c_str());
    // The 64-letter label fills the field to its last byte, which holds the terminating zero.
    EXPECT_EQ(std::strlen(item.Text), sizeof item.Text - 1);
    EXPECT_EQ(std::string(item.Text, 5), "E: <L");
    EXPECT_EQ(item.FileSystem[0], 0x5A);  // the next field untouched
    CDiskUtil::SetFileSystemText(&item, "FAT");
    // The plain name "FAT" is stored as "FAT16"; the listing has no shorter form.
    EXPECT_STREQ(item.FileSystem, "FAT16");
}

}  // namespace
