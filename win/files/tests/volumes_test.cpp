// Volumes, drives and the folders Windows names.
#include "win/files/volumes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;

TEST(Volumes, InformationComesFromTheProfile) {
    TempMachine pc;
    auto c = getVolumeInformation("C:\\");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->label, "SYSTEM");
    EXPECT_EQ(c->serial, 0x1A2B3C4Du);
    EXPECT_EQ(c->fileSystemName, "NTFS");
    EXPECT_TRUE(c->fileSystemFlags & FILE_PERSISTENT_ACLS);
    // Lower case and no trailing backslash: both are accepted for a volume root here, unlike a
    // folder below the root.
    auto e = getVolumeInformation("e:");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->fileSystemName, "FAT32");
    EXPECT_FALSE(e->fileSystemFlags & FILE_PERSISTENT_ACLS);
    EXPECT_EQ(getVolumeInformation("C:\\WINDOWS").error(), ERROR_INVALID_NAME);
    EXPECT_EQ(getVolumeInformation("Q:\\").error(), ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(queryDosDevice("E:").valueOr(""), "\\Device\\HarddiskVolume2");
    EXPECT_EQ(queryDosDevice("c:").valueOr(""), "\\Device\\HarddiskVolume1");
    // Device names take the bare drive, so the trailing backslash that other volume calls accept
    // makes the name unknown.
    EXPECT_EQ(queryDosDevice("E:\\").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getDriveType("C:\\"), UINT(DRIVE_FIXED));
    EXPECT_EQ(getDriveType("Q:\\"), UINT(DRIVE_NO_ROOT_DIR));
    // Bit 0 stands for A:, so C: is bit 2 and E: is bit 4.
    EXPECT_EQ(getLogicalDrives(), DWORD((1 << 2) | (1 << 4)));
    // The length is given because the string contains NULs: two roots of three characters, each
    // with its terminator, plus the final NUL make 9.
    EXPECT_EQ(getLogicalDriveStrings(), std::string("C:\\\0E:\\\0\0", 9));
}

TEST(Volumes, Windows9xListsDrivesInLowerCase) {
    TempMachine pc("98se");
    EXPECT_EQ(getLogicalDriveStrings(), std::string("c:\\\0e:\\\0\0", 9));
    EXPECT_EQ(logicalDriveRoots(), (std::vector<std::string>{"c:\\", "e:\\"}));
}

TEST(Volumes, ACappedVolumeCountsWhatItsFilesTake) {
    TempMachine pc;  // E: holds 80 GiB
    constexpr std::uint64_t kCap = 85'899'345'920ULL;
    auto before = getDiskFreeSpaceEx("E:\\");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->totalBytes, kCap);
    EXPECT_LE(before->totalFreeBytes, kCap);
    // 10,000 bytes take 2.44 clusters of 4,096, so three are charged. The free space must drop by
    // whole clusters, not by the file's length.
    ASSERT_TRUE(testing::writeFile("E:\\ten k.bin", std::string(10'000, 'x')));
    auto after = getDiskFreeSpaceEx("E:\\");
    EXPECT_EQ(before->totalFreeBytes - after->totalFreeBytes, 12'288u);  // three 4 KiB clusters
    ASSERT_TRUE(deleteFile("E:\\ten k.bin"));
    // The delete has to give back exactly what the write took, or the running count would drift
    // from the files.
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\")->totalFreeBytes, before->totalFreeBytes);
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\missing").error(), ERROR_PATH_NOT_FOUND);

    auto geometry = getDiskFreeSpace("E:\\");
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->bytesPerSector, 512u);
    EXPECT_EQ(geometry->sectorsPerCluster, 8u);
    // The cluster size follows from the two values above, 512 × 8 = 4,096 bytes, which gives
    // 20,971,520 clusters.
    EXPECT_EQ(geometry->totalNumberOfClusters, DWORD(kCap / 4096));
}

// Files written behind the layer's back show once the count is stale: a
// query then answers at once with the count it has, and a walk of the volume
// on another thread brings the count up to date for the queries after it.
TEST(Volumes, AStaleCountIsAnsweredAtOnceAndRecountedBehindTheQuery) {
    TempMachine pc;
    // The first query finds no count and makes one by walking the volume, so a fresh count exists
    // before files are added behind it.
    const auto before = getDiskFreeSpaceEx("E:\\");
    ASSERT_TRUE(before);
    // Written straight to the host folder, so no resize is recorded and only a walk can find it.
    // 100,000 bytes come to 24.4 clusters, hence 25.
    testing::writeHostFile(pc.host("E:\\behind\\a.bin"), std::string(100'000, 'x'));  // 25 clusters
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\")->totalFreeBytes, before->totalFreeBytes) << "not stale yet";

    // The count made six seconds ago: its time is the third field of the shared record.
    const std::int64_t then = std::int64_t(std::time(nullptr)) - 6;
    {
        // Changes the record that the running process has mapped as shared memory. The block
        // closes the stream, which flushes the new time before the next query.
        std::fstream counter(pc.folder() / "state" / "usage-E", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(counter);
        // Skips two fields of 8 bytes each to reach the time of the count. A change to the
        // record's layout has to be followed here.
        counter.seekp(16);
        counter.write(reinterpret_cast<const char*>(&then), sizeof then);
    }
    // This query sees an age of at least six seconds against a limit of five, so it starts the
    // walk but still returns the old number.
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\")->totalFreeBytes, before->totalFreeBytes) << "answered with the count it has";
    std::uint64_t free = before->totalFreeBytes;
    // The walk ends at no fixed moment, so this polls for up to 600 × 50 ms = 30 seconds and stops
    // as soon as the number changes.
    for (int waited = 0; waited < 600 && free == before->totalFreeBytes; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        free = getDiskFreeSpaceEx("E:\\")->totalFreeBytes;
    }
    EXPECT_EQ(before->totalFreeBytes - free, 25u * 4096) << "recounted behind the query";
    ASSERT_TRUE(testing::writeFile("E:\\through the layer.bin", std::string(5'000, 'y')));
    // The 5,000 bytes add two clusters to the 25 found by the walk. They are added to the count
    // when written, with no wait for it to go stale.
    EXPECT_EQ(before->totalFreeBytes - getDiskFreeSpaceEx("E:\\")->totalFreeBytes, 27u * 4096)
        << "what the layer writes counts at once";
}

TEST(Volumes, Fat16StopsAtTwoGigabytes) {
    TempMachine pc("95");  // C: is FAT
    auto space = getDiskFreeSpaceEx("C:\\");
    ASSERT_TRUE(space);
    // The most clusters times the largest cluster: 2,147,090,432 bytes, a little under 2 GiB.
    EXPECT_EQ(space->totalBytes, 65'524ULL * 32'768);
    auto geometry = getDiskFreeSpace("C:\\");
    // 64 sectors of 512 bytes make the 32 KiB cluster used in the total above.
    EXPECT_EQ(geometry->sectorsPerCluster, 64u);
    EXPECT_EQ(geometry->totalNumberOfClusters, 65'524u);
}

TEST(Volumes, WindowsFoldersComeFromTheProfile) {
    struct Case {
        const char* templateName;
        int csidl;
        const char* folder;
    } cases[] = {
        {"xp", CSIDL_WINDOWS, "C:\\WINDOWS"},
        {"xp", CSIDL_SYSTEM, "C:\\WINDOWS\\system32"},
        {"xp", CSIDL_PERSONAL, "C:\\Documents and Settings\\alice\\My Documents"},
        {"xp", CSIDL_DESKTOPDIRECTORY, "C:\\Documents and Settings\\alice\\Desktop"},
        {"xp", CSIDL_STARTUP, "C:\\Documents and Settings\\alice\\Start Menu\\Programs\\Startup"},
        {"xp", CSIDL_COMMON_PROGRAMS, "C:\\Documents and Settings\\All Users\\Start Menu\\Programs"},
        {"xp", CSIDL_PROGRAM_FILES, "C:\\Program Files"},
        {"2000", CSIDL_SYSTEM, "C:\\WINNT\\system32"},
        {"98se", CSIDL_SYSTEM, "C:\\WINDOWS\\system"},
        {"98se", CSIDL_PERSONAL, "C:\\My Documents"},
        {"98se", CSIDL_STARTMENU, "C:\\WINDOWS\\Profiles\\alice\\Start Menu"},
        {"98se", CSIDL_COMMON_STARTUP, "C:\\WINDOWS\\All Users\\Start Menu\\Programs\\Startup"},
    };
    for (const Case& c : cases) {
        // A new machine for each row, destroyed before the next one is built, so folders are
        // looked up in the profile of that row's template.
        TempMachine pc(c.templateName);
        EXPECT_EQ(getSpecialFolderPath(c.csidl).valueOr("error"), c.folder) << c.templateName << " " << c.csidl;
    }
    TempMachine pc;
    EXPECT_EQ(getWindowsDirectory(), "C:\\WINDOWS");
    EXPECT_EQ(getSystemDirectory(), "C:\\WINDOWS\\system32");
    EXPECT_EQ(getSpecialFolderPath(0x99).error(), ERROR_INVALID_PARAMETER);
    // Looking up a path creates nothing, so this folder is still absent. It makes sure that the
    // next call is what creates it.
    EXPECT_EQ(getFileAttributes("C:\\Documents and Settings\\alice\\Start Menu\\Programs").error(),
              ERROR_PATH_NOT_FOUND);
    // The second argument asks for the folder to be created, including the parents it lacks.
    EXPECT_TRUE(getSpecialFolderPath(CSIDL_PROGRAMS, true));
    EXPECT_EQ(getFileAttributes("C:\\Documents and Settings\\alice\\Start Menu\\Programs").valueOr(0),
              DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
}  // namespace win
