// The 2000/XP implementation on the machine's own disks: drive layouts,
// MountedDevices letters, volume locks kept across calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disktools/disk_util_nt.h"
#include "disktools/src/bytes.h"
#include "disktools/tests/disk_fixture.h"
#include "disktools/tests/image_tools.h"
#include "win/base/clock.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/registry/registry.h"

using disktools::get32;
using disktools::get64;

namespace {

constexpr std::uint32_t kBackupSectors = 390721968;
// 255 heads by 63 sectors make 16065 sectors, the step between partition starts in these tests.
constexpr std::uint32_t kCylinder = 255 * 63;

// Ties the two disk records to device paths: the first interface path has to be the system disk,
// the second the backup disk, and at() throws when there are fewer than two. Letters are looked up
// by signature, and 0x5C2E9A41 appears in MountedDevices little-endian, as 41 9A 2E 5C.
struct NtFixture : DiskFixture {
    NtFixture(std::string_view name = "xp") : DiskFixture(name) {
        options->OSType = 3;
        const std::vector<std::string> paths = win::diskInterfacePaths();
        SetDeviceString(system, paths.at(0).c_str());
        SetDeviceString(backup, paths.at(1).c_str());
        system->Signiture = 0x4F3A2B1C;
        backup->Signiture = 0x5C2E9A41;
        disks.system.ataGeometry(16383, 16, 156301488);
        disks.backup.ataGeometry(16383, 16, kBackupSectors);
    }
};

// The caller owns the item until a list takes it; FreePartitionList on that list then releases it.
// A primary item is also marked bootable, a logical one is not.
PARTITION_ITEM* item(std::uint32_t start, std::uint32_t sectors, std::uint8_t type, bool primary) {
    PARTITION_ITEM* p = NewPartitionItem();
    p->StartSector = start;
    p->Sectors = sectors;
    p->Type = type;
    p->Primary = primary;
    p->BootIndicator = primary;
    p->Listed = 1;
    return p;
}

PARTITION_LIST listOf(std::vector<PARTITION_ITEM*> items) {
    PARTITION_LIST list{};
    // Walks backwards because each item is pushed at the head, so the list keeps the vector's
    // order. Testing i before the decrement lets an empty vector end the loop at once.
    for (std::size_t i = items.size(); i-- > 0;) {
        items[i]->Next = list.FirstItem;
        list.FirstItem = items[i];
        ++list.EntryCount;
    }
    return list;
}

struct Entry {
    std::uint64_t start, length;
    std::uint8_t type;
};

// Decodes the flat layout buffer: a 32-bit entry count, then entries of 32 bytes from byte 8 on.
// Offsets and lengths are stored in bytes and come back as sectors, so 32256 becomes 63.
std::vector<Entry> entriesOf(const std::vector<std::uint8_t>& layout) {
    std::vector<Entry> out;
    for (std::uint32_t i = 0; i < get32(&layout[0]); ++i) {
        const std::uint8_t* e = &layout[8 + 32 * i];
        out.push_back({get64(e) / 512, get64(e + 8) / 512, e[24]});
        EXPECT_EQ(e[27], 1) << "entry " << i << " marked rewrite";
    }
    return out;
}

TEST(NtLayout, TheTwoEdgeCasesGiveFourAndTwelveEntries) {
    std::vector<std::uint8_t> layout(8 + 80 * 32);
    PARTITION_LIST one = listOf({item(63, 100 * kCylinder - 63, 0x0C, true)});
    ASSERT_EQ(CDiskUtilNT::BuildLayout(&one, kBackupSectors, layout.data()), 1);
    const auto four = entriesOf(layout);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].start, 63u);
    EXPECT_EQ(four[0].type, 0x0C);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(four[i].type, 0) << i;
    CDiskUtil::FreePartitionList(&one);

    // Each logical partition adds a table of four, so the count is 4 + 4 + 4: entries 0 to 3 are
    // the master table, 4 to 7 the first logical partition's and 8 to 11 the second's.
    PARTITION_LIST three = listOf({item(63, 100 * kCylinder - 63, 0x0C, true),
                                   item(100 * kCylinder + 63, 100 * kCylinder - 63, 0x0B, false),
                                   item(200 * kCylinder + 63, 50 * kCylinder - 63, 0x0B, false)});
    ASSERT_EQ(CDiskUtilNT::BuildLayout(&three, kBackupSectors, layout.data()), 1);
    const auto twelve = entriesOf(layout);
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve[1].type, 0x0F);
    // The extended entry starts on the cylinder boundary, sector 1606500, 63 sectors before the
    // logical partition inside it, and runs to the end of the disk: 390721968 - 1606500 =
    // 389115468 sectors.
    EXPECT_EQ(twelve[1].start, 100u * kCylinder);
    EXPECT_EQ(twelve[1].length, kBackupSectors - 100u * kCylinder);
    EXPECT_EQ(twelve[4].type, 0x0B);
    EXPECT_EQ(twelve[5].type, 0x05);
    // The link gives the sector of the next table, 200 * 16065 = 3213000; the volume that table
    // describes begins 63 sectors later.
    EXPECT_EQ(twelve[5].start, 200u * kCylinder);
    EXPECT_EQ(twelve[8].type, 0x0B);
    EXPECT_EQ(twelve[8].start, 200u * kCylinder + 63);
    for (int i : {2, 3, 6, 7, 9, 10, 11}) EXPECT_EQ(twelve[i].type, 0) << i;
    CDiskUtil::FreePartitionList(&three);
}

TEST(NtCreatePartitions, ALayoutWrittenShowsInSfdiskAndTheNewVolumeGetsItsLetter) {
    NtFixture f;
    PARTITION_LIST list = listOf({item(63, 1000 * kCylinder - 63, 0x0C, true)});
    CDiskUtil disk(f.options);
    ASSERT_EQ(disk.CreatePartitions(&list), 1);
    EXPECT_EQ(list.FirstItem->Text[0], 'E');  // the letter found before the wait ran out
    CDiskUtil::FreePartitionList(&list);
    ImageTools tools(f.pc.pc().folder());
    if (!tools.available()) GTEST_SKIP() << tools.missing();
    const auto image = f.pc.pc().folder() / "disks" / "backup.img";
    ToolRun json = tools.sfdisk(image, "--json");
    // Dropping blanks and line breaks keeps the search below independent of sfdisk's formatting.
    // The size it looks for is 1000 * 16065 - 63 = 16064937.
    std::erase_if(json.output, [](char c) { return c == ' ' || c == '\n'; });
    EXPECT_NE(json.output.find("\"start\":63,\"size\":16064937,\"type\":\"c\",\"bootable\":true"), std::string::npos)
        << json.output;
    EXPECT_EQ(tools.sfdisk(image, "--verify").exitCode, 0);
}

// Nothing is written for a list the layout cannot hold, and a layout the
// disk refuses is a failure, not a success after the letter wait.
TEST(NtCreatePartitions, AListThatDoesNotFitOrALayoutRefusedGivesZero) {
    NtFixture f;
    std::uint8_t before[512], after[512];
    CDiskUtilNT nt(f.options);
    ASSERT_EQ(nt.ReadSectors(0, 1, before, 0), 1);
    std::vector<PARTITION_ITEM*> many{item(63, kCylinder - 63, 0x0C, true)};
    // At one table of four entries per logical partition, these 20 and the master table would need
    // 84 entries.
    for (std::uint32_t i = 1; i <= 20; ++i) many.push_back(item(i * kCylinder + 63, kCylinder - 63, 0x0B, false));
    PARTITION_LIST tooMany = listOf(many);
    EXPECT_EQ(CDiskUtil(f.options).CreatePartitions(&tooMany), 0);
    CDiskUtil::FreePartitionList(&tooMany);
    PARTITION_LIST five = listOf({item(63, 10, 0x0C, true), item(100, 10, 0x0C, true), item(200, 10, 0x0C, true),
                                  item(300, 10, 0x0C, true), item(400, 10, 0x0C, true)});
    EXPECT_EQ(CDiskUtil(f.options).CreatePartitions(&five), 0);
    CDiskUtil::FreePartitionList(&five);
    ASSERT_EQ(nt.ReadSectors(0, 1, after, 0), 1);
    EXPECT_EQ(std::memcmp(before, after, 512), 0);

    // The drive claims more sectors than it has: the extended entry runs past its end.
    f.disks.backup.ataGeometry(16383, 16, kBackupSectors + 100000);
    PARTITION_LIST past =
        listOf({item(63, kCylinder - 63, 0x0C, true), item(kCylinder + 63, kCylinder - 63, 0x0B, false)});
    const std::uint64_t start = win::clock().tickCount64();
    EXPECT_EQ(CDiskUtil(f.options).CreatePartitions(&past), 0);
    EXPECT_LT(win::clock().tickCount64() - start, 3000u);  // no letter wait after a failed write
    CDiskUtil::FreePartitionList(&past);
}

TEST(NtCreatePartitions, OnlyLettersOfThisDiskLeaveMountedDevices) {
    NtFixture f;
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
    ASSERT_TRUE(key);
    // H: now names a partition of another disk.
    const std::uint8_t other[12] = {0x11, 0x22, 0x33, 0x44, 0, 0x7E, 0, 0, 0, 0, 0, 0};
    // The first four bytes are the signature 0x44332211, not this disk's 0x5C2E9A41, while the
    // offset 0x7E00 is 63 * 512, exactly where the new partition starts. Only the signature tells
    // the two apart.
    ASSERT_TRUE(key->setValue("\\DosDevices\\H:", win::REG_BINARY, std::as_bytes(std::span(other))));
    // Listing H among the backup disk's letters makes its value a candidate for removal; the third
    // byte copied is the terminator.
    std::memcpy(f.backup->DriveLetters, "EH", 3);
    f.backup->DeviceNumber = 0x200000;  // on USB
    PARTITION_LIST list = listOf({item(63, 1000 * kCylinder - 63, 0x0C, true)});
    ASSERT_EQ(CDiskUtil(f.options).CreatePartitions(&list), 1);
    CDiskUtil::FreePartitionList(&list);
    std::uint8_t data[12];
    EXPECT_TRUE(key->queryValue("\\DosDevices\\H:", std::as_writable_bytes(std::span(data))));
}

TEST(NtLetters, OnlyTwelveBytesOfThisDiskAndOffsetNameALetter) {
    NtFixture f;
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
    ASSERT_TRUE(key);
    const std::uint8_t shortData[8] = {0x41, 0x9A, 0x2E, 0x5C, 0, 0x10, 0, 0};
    // J: and K: both carry this disk's signature, with offsets 0x1000 (sector 8) and 0x2000
    // (sector 16). The first 12 bytes of K: would be a full match, so the length alone has to rule
    // it out.
    std::uint8_t longData[24] = {0x41, 0x9A, 0x2E, 0x5C, 0, 0x20, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(key->setValue("\\DosDevices\\J:", win::REG_BINARY, std::as_bytes(std::span(shortData))));
    ASSERT_TRUE(key->setValue("\\DosDevices\\K:", win::REG_BINARY, std::as_bytes(std::span(longData))));
    CDiskUtil disk(f.options);
    char letter = 0;
    EXPECT_EQ(disk.GetPartitionLetter(0, &letter, StartSector{63}), 1);
    EXPECT_EQ(letter, 'E');
    EXPECT_EQ(disk.GetPartitionLetter(0, &letter, StartSector{8}), 0);   // short data never matches
    EXPECT_EQ(disk.GetPartitionLetter(0, &letter, StartSector{16}), 0);  // nor longer data
    // A zero signature identifies no disk, so even sector 63, which gave E above, finds nothing.
    f.backup->Signiture = 0;
    EXPECT_EQ(disk.GetPartitionLetter(0, &letter, StartSector{63}), 0);
    f.options->SourceDeviceRecord = nullptr;
    EXPECT_EQ(disk.GetPartitionLetter(1, &letter, StartSector{63}), 0);
    PARTITION_LIST list{};
    EXPECT_EQ(disk.GetPartitionList(1, &list), 0);
    f.options->SourceDeviceRecord = f.system;
}

TEST(NtLock, LocksOutliveTheCallUntilUnlockAndUnlockWithoutOneAnswersAtOnce) {
    NtFixture f;
    CDiskUtil disk(f.options);
    ASSERT_EQ(disk.LockVolume(), 1);
    // The dispatcher's object is gone; the lock is not.
    auto other = win::openDevice("\\\\.\\E:", win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                 win::OPEN_EXISTING);
    EXPECT_FALSE(other);
    EXPECT_EQ(disk.UnlockVolume(), 1);
    // This handle stays open to the end of the test, which is what makes the last LockVolume fail.
    auto again = win::openDevice("\\\\.\\E:", win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                 win::OPEN_EXISTING);
    ASSERT_TRUE(again);
    // Used twice: an unlock with nothing locked must not advance the clock, so the same value
    // still marks the start of the lock retries below.
    const std::uint64_t start = win::clock().tickCount64();
    EXPECT_EQ(disk.UnlockVolume(), 0);
    EXPECT_EQ(win::clock().tickCount64(), start);
    // Held open elsewhere: 40 refusals, then 0.
    EXPECT_EQ(disk.LockVolume(), 0);
    // 4000 ms over 40 refusals is 100 ms for each.
    EXPECT_EQ(win::clock().tickCount64() - start, 4000u);
}

TEST(NtPartitionList, TheRecoveryVolumeBeforeTheSystemIsSkipped) {
    NtFixture f("m1");
    PARTITION_LIST list{};
    CDiskUtil disk(f.options);
    // m1's system disk: HP_RECOVERY (D:) before C:.
    f.system->Signiture = 0;
    // The fixture sets one fixed signature whatever the machine, so m1's own is taken from its
    // profile. Starting from 0 means that a missing system disk would match no letter.
    for (const auto& d : f.pc.pc().machine().profile().disks)
        if (d.name == "system") f.system->Signiture = d.signature;
    ASSERT_EQ(disk.GetPartitionList(1, &list), 1);
    EXPECT_EQ(list.IrregularLayout, 1);
    // The unary plus yields a copy of the pointer, so gtest binds its reference to that and not to
    // the member itself.
    ASSERT_NE(+list.FirstItem, nullptr);
    EXPECT_EQ(std::string(list.FirstItem->Text, 2), "C:");
    CDiskUtil::FreePartitionList(&list);
}

}  // namespace
