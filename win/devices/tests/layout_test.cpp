// Drive layouts on MBR disks (checked against sfdisk), raw sector I/O,
// mounting after a new layout, and volume locks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

namespace {

using namespace win;
using Bytes = std::vector<std::uint8_t>;

// Raw reads, writes and layout changes need both access rights. The raw transfer test opens with
// GENERIC_READ alone to show that a write is then refused.
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Several tests hold two handles to the same device or volume at once, so each open has to share
// both reading and writing.
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Start and length are in 512-byte sectors, as sfdisk reports them. layoutOf turns them into the
// byte offsets that the control code takes.
struct Part {
    std::uint64_t start, sectors;
    std::uint8_t type;
    bool boot = false;
};

// A layout of whole groups of four; a type of 0 is an empty entry.
Bytes layoutOf(std::uint32_t signature, const std::vector<Part>& parts) {
    // The buffer is an 8-byte header (count, then signature) and 32 bytes for each entry, so
    // twelve entries take 8 + 12 * 32 = 392 bytes. The zero fill matters: bytes 16 to 23 of an
    // entry, which include the partition number, are never set here.
    Bytes b(8 + 32 * parts.size(), 0);
    const std::uint32_t count = std::uint32_t(parts.size());
    std::memcpy(&b[0], &count, 4);
    std::memcpy(&b[4], &signature, 4);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::uint8_t* e = &b[8 + 32 * i];
        // The multiplication is done in 64 bits. A partition of 200 * kCylinder = 3213000 sectors
        // is 1645056000 bytes, and one three times as long would no longer fit in 32.
        const std::uint64_t offset = parts[i].start * 512, length = parts[i].sectors * 512;
        std::memcpy(e, &offset, 8);
        std::memcpy(e + 8, &length, 8);
        e[24] = parts[i].type;
        e[25] = parts[i].boot;
        // Bytes 26 and 27 are the recognized and rewrite flags of PARTITION_INFORMATION. They are
        // set on empty entries too, so every slot of each group is marked for writing.
        e[26] = 1;
        e[27] = 1;
    }
    return b;
}

std::string run(const std::string& command, int* exitCode) {
    std::string out;
    // Standard error joins the output, so a shell message such as "not found" reaches the caller
    // in the same string as the JSON.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char chunk[4096];
    std::size_t n;
    while (pipe && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    // A pipe that never opened gives status -1. Otherwise pclose waits for the command and returns
    // a wait status, from which the exit code still has to be extracted.
    const int status = pipe ? pclose(pipe) : -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The second interface path is taken as the backup disk; at(1) throws if the machine lists fewer
// than two disks. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value, so on failure the caller gets an empty Device and its own first ASSERT stops the test.
Device openBackup() {
    const std::vector<std::string> paths = diskInterfacePaths();
    auto d = openDevice(paths.at(1), kRW, kShareRW, OPEN_EXISTING);
    EXPECT_TRUE(d) << d.error();
    return d ? std::move(*d) : Device{};
}

// One cylinder is 16065 sectors, in the classic geometry of 255 heads and 63 sectors a track.
// Partitions in kThreeGroups begin one track (63 sectors) after a cylinder boundary and end on
// one: the first covers sectors 63 up to 1606500, where the extended partition begins.
constexpr std::uint64_t kCylinder = 255 * 63;

// Primary, then two logical partitions: the edge case of three groups.
const std::vector<Part> kThreeGroups = {
    {63, 100 * kCylinder - 63, 0x0C, true}, {100 * kCylinder, 300 * kCylinder, 0x0F}, {}, {},
    {100 * kCylinder + 63, 100 * kCylinder - 63, 0x0B}, {200 * kCylinder, 200 * kCylinder, 0x05}, {}, {},
    {200 * kCylinder + 63, 50 * kCylinder - 63, 0x06}, {}, {}, {},
};

TEST(DriveLayout, SetThenGetGivesTheGroupsBackAndSfdiskReadsTheSameTable) {
    machine::testing::TempMachine pc;
    Device disk = openBackup();
    // Boot code the layout must keep.
    Bytes mbr(512);
    ASSERT_TRUE(disk.read(mbr.data(), 512));
    // The pattern wraps at 256 (i = 37 gives 259, stored as 3). It stops at byte 440 because the
    // disk signature and the partition table follow the boot code in the sector, and those belong
    // to the layout.
    for (int i = 0; i < 440; ++i) mbr[i] = std::uint8_t(i * 7);
    // The read moved the position to byte 512, so without this seek the pattern would land in the
    // second sector.
    ASSERT_TRUE(disk.seek(0));
    ASSERT_TRUE(disk.write(mbr.data(), 512));

    Bytes set = layoutOf(0x12345678, kThreeGroups);
    ASSERT_TRUE(disk.ioControl(IOCTL_DISK_SET_DRIVE_LAYOUT, set.data(), DWORD(set.size()), nullptr, 0));
    // There is room for 80 entries, far more than the twelve expected, so the returned byte count
    // shows what the device really filled in.
    Bytes got(8 + 80 * 32);
    auto bytes = disk.ioControl(IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, got.data(), DWORD(got.size()));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, 8u + 12 * 32);
    std::uint32_t count, signature;
    std::memcpy(&count, &got[0], 4);
    std::memcpy(&signature, &got[4], 4);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(signature, 0x12345678u);
    std::uint32_t numbers[12];
    for (int i = 0; i < 12; ++i) {
        const std::uint8_t* e = &got[8 + 32 * i];
        std::uint64_t start, length;
        std::memcpy(&start, e, 8);
        std::memcpy(&length, e + 8, 8);
        // layoutOf left the partition number at zero, so any other value read here was assigned by
        // the device.
        std::memcpy(&numbers[i], e + 20, 4);
        EXPECT_EQ(start, kThreeGroups[i].start * 512) << i;
        EXPECT_EQ(length, kThreeGroups[i].sectors * 512) << i;
        EXPECT_EQ(e[24], kThreeGroups[i].type) << i;
        EXPECT_EQ(e[25], kThreeGroups[i].boot ? 1 : 0) << i;
    }
    // Numbers run over the partitions that hold data, not over table slots: entries 0, 4 and 8
    // become 1, 2 and 3, and the link entry at index 5 is not counted.
    EXPECT_EQ(numbers[0], 1u);
    EXPECT_EQ(numbers[4], 2u);
    EXPECT_EQ(numbers[8], 3u);
    EXPECT_EQ(numbers[1], 0u);  // the extended entry has none

    ASSERT_TRUE(disk.seek(0));
    Bytes after(512);
    ASSERT_TRUE(disk.read(after.data(), 512));
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.begin() + 440, after.begin()));
    ASSERT_TRUE(disk.close());

    int exitCode = 0;
    const std::string image = (pc.folder() / "disks" / "backup.img").string();
    std::string json = run("sfdisk --json '" + image + "'", &exitCode);
    // A shell exits with 127 when it cannot find a command. The layout checks above have already
    // run by then, so only the comparison with sfdisk is skipped.
    if (exitCode == 127 || json.find("not found") != std::string::npos) GTEST_SKIP() << "sfdisk missing";
    ASSERT_EQ(exitCode, 0) << json;
    // Removing blanks and newlines makes the search below independent of how sfdisk indents its
    // JSON.
    std::erase_if(json, [](char c) { return c == ' ' || c == '\n'; });
    for (const Part& p : kThreeGroups) {
        // The 0x05 entry only links one logical partition's table to the next, so it is not looked
        // for as a partition. The outer extended entry, type 0x0F, is still checked.
        if (!p.type || p.type == 0x05) continue;
        char want[96];
        // For the first entry this gives "start":63,"size":1606437,"type":"c". The type is
        // lower-case hex without a leading zero.
        std::snprintf(want, sizeof want, "\"start\":%llu,\"size\":%llu,\"type\":\"%x\"", (unsigned long long)p.start,
                      (unsigned long long)p.sectors, p.type);
        EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
    }
    EXPECT_NE(json.find("\"id\":\"0x12345678\""), std::string::npos) << json;
    const std::string verify = run("sfdisk --verify '" + image + "'", &exitCode);
    EXPECT_EQ(exitCode, 0) << verify;
}

TEST(DriveLayout, ALayoutPastTheDiskIsRefusedWithNothingWritten) {
    machine::testing::TempMachine pc;
    Device disk = openBackup();
    Bytes before(512), after(512);
    ASSERT_TRUE(disk.read(before.data(), 512));
    const std::uint64_t sectors = 390721968;
    // The first layout would end at sector 63 + 390721968 = 390722031, 63 beyond that sector
    // count. The second lies well within the disk, but its first group has no extended entry, so
    // nothing leads to the second group.
    for (const auto& parts : {std::vector<Part>{{63, sectors, 0x0C}, {}, {}, {}},
                              std::vector<Part>{{63, 1000, 0x0C}, {}, {}, {}, {2000, 1000, 0x0B}, {}, {}, {}}}) {
        Bytes set = layoutOf(1, parts);
        auto r = disk.ioControl(IOCTL_DISK_SET_DRIVE_LAYOUT, set.data(), DWORD(set.size()), nullptr, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ERROR_INVALID_PARAMETER);
        // Sector 0 is read again after each refusal, since it holds the signature and the primary
        // table that a partly applied layout would have changed.
        ASSERT_TRUE(disk.seek(0));
        ASSERT_TRUE(disk.read(after.data(), 512));
        EXPECT_EQ(before, after);
        ASSERT_TRUE(disk.seek(0));
    }
}

TEST(DriveLayout, RawTransfersAreWholeSectors) {
    machine::testing::TempMachine pc;
    Device disk = openBackup();
    Bytes data(1024, 0xAB);
    ASSERT_TRUE(disk.seek(512 * 1000));
    ASSERT_TRUE(disk.write(data.data(), 1024));
    Bytes back(1024);
    ASSERT_TRUE(disk.seek(512 * 1000));
    ASSERT_TRUE(disk.read(back.data(), 1024));
    EXPECT_EQ(back, data);
    // Seeking to an unaligned offset is accepted; it is the transfer from there that fails, even
    // though its length is one whole sector.
    ASSERT_TRUE(disk.seek(100));
    auto odd = disk.read(back.data(), 512);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), ERROR_INVALID_PARAMETER);
    auto readOnly = openDevice(diskInterfacePaths().at(1), GENERIC_READ, kShareRW, OPEN_EXISTING);
    ASSERT_TRUE(readOnly);
    auto denied = readOnly->write(data.data(), 512);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), ERROR_ACCESS_DENIED);
}

TEST(DriveLayout, ANewPartitionIsMountedAtOnceAsAnEmptyVolume) {
    machine::testing::TempMachine pc;
    ASSERT_TRUE(createFile("E:\\old.txt", GENERIC_WRITE, 0, CREATE_NEW));
    Device disk = openBackup();
    // Starting at sector 63 and keeping the signature 0x5C2E9A41 gives the same identity under
    // MountedDevices, which is what ties the new partition to E:.
    Bytes set = layoutOf(0x5C2E9A41, {{63, 2000 * kCylinder - 63, 0x0C, true}, {}, {}, {}});
    ASSERT_TRUE(disk.ioControl(IOCTL_DISK_SET_DRIVE_LAYOUT, set.data(), DWORD(set.size()), nullptr, 0));
    // The new partition starts where E: did: it takes the letter MountedDevices
    // remembers for that place, as a volume with no file system yet.
    auto raw = getVolumeInformation("E:\\");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), ERROR_UNRECOGNIZED_VOLUME);
    auto key = openKey(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
    ASSERT_TRUE(key);
    std::uint8_t data[12] = {};
    ASSERT_TRUE(key->queryValue("\\DosDevices\\E:", std::as_writable_bytes(std::span(data))));
    // The value is the disk signature, little-endian, followed by the partition's byte offset in
    // eight bytes: 63 * 512 = 32256 = 0x7E00, stored as 00 7E and six zeros.
    const std::uint8_t want[12] = {0x41, 0x9A, 0x2E, 0x5C, 0x00, 0x7E, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(data, want, 12), 0);

    // A FAT32 boot sector written, the volume dismounted and unlocked: it mounts as FAT32, empty.
    Bytes boot(512, 0);
    // Byte 82 holds the FAT32 type text and byte 67 the low byte of the serial number, so the
    // volume should report serial 0x44. The bytes 0x55 and 0xAA end a valid boot sector.
    std::memcpy(&boot[82], "FAT32   ", 8);
    boot[67] = 0x44;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    // This handle is to the whole disk, so the partition's first sector has to be addressed by its
    // offset on the disk.
    ASSERT_TRUE(disk.seek(63 * 512));
    ASSERT_TRUE(disk.write(boot.data(), 512));
    {
        auto volume = openDevice("\\\\.\\E:", kRW, kShareRW, OPEN_EXISTING);
        ASSERT_TRUE(volume);
        // The lock comes first so that no other handle is in use during the dismount. The dismount
        // drops the earlier finding of an unrecognized volume, and the next access looks at the
        // new boot sector.
        ASSERT_TRUE(volume->ioControl(FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0));
        ASSERT_TRUE(volume->ioControl(FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0));
        ASSERT_TRUE(volume->ioControl(FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0));
    }
    auto info = getVolumeInformation("E:\\");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->fileSystemName, "FAT32");
    EXPECT_EQ(info->serial, 0x44u);
    // An empty root lists nothing: the old file went with the old partition.
    auto find = findFirst("E:\\*");
    // A root directory has no "." or ".." entries, so an empty one gives the search no match at
    // all.
    ASSERT_FALSE(find);
    EXPECT_EQ(find.error(), ERROR_FILE_NOT_FOUND);
}

TEST(VolumeLock, RefusedWhileAnotherHandleIsOpenAndEndsWithItsHandle) {
    machine::testing::TempMachine pc;
    auto first = openDevice("\\\\.\\E:", kRW, kShareRW, OPEN_EXISTING);
    auto second = openDevice("\\\\.\\E:", kRW, kShareRW, OPEN_EXISTING);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    auto refused = first->ioControl(FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ERROR_ACCESS_DENIED);
    // The second handle was the only obstacle: once it closes, the same request on the first
    // handle succeeds.
    ASSERT_TRUE(second->close());
    ASSERT_TRUE(first->ioControl(FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0));
    // While locked no other handle opens.
    auto kept = openDevice("\\\\.\\E:", kRW, kShareRW, OPEN_EXISTING);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), ERROR_ACCESS_DENIED);
    // The handle is closed without an unlock, to show that the lock does not outlive it.
    ASSERT_TRUE(first->close());
    auto after = openDevice("\\\\.\\E:", kRW, kShareRW, OPEN_EXISTING);
    ASSERT_TRUE(after);
    // A new open alone proves that others are let in again; ERROR_NOT_LOCKED also proves that no
    // lock remains on the volume.
    auto notLocked = after->ioControl(FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
    ASSERT_FALSE(notLocked);
    EXPECT_EQ(notLocked.error(), ERROR_NOT_LOCKED);
    EXPECT_FALSE(openDevice("\\\\.\\Q:", kRW, kShareRW, OPEN_EXISTING));
}

}  // namespace
