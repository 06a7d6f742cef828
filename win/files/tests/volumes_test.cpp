// Volumes, drives and the folders Windows names.
#include "win/files/volumes.h"

#include <gtest/gtest.h>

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
    auto e = getVolumeInformation("e:");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->fileSystemName, "FAT32");
    EXPECT_FALSE(e->fileSystemFlags & FILE_PERSISTENT_ACLS);
    EXPECT_EQ(getVolumeInformation("C:\\WINDOWS").error(), ERROR_INVALID_NAME);
    EXPECT_EQ(getVolumeInformation("Q:\\").error(), ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(queryDosDevice("E:").valueOr(""), "\\Device\\HarddiskVolume2");
    EXPECT_EQ(queryDosDevice("c:").valueOr(""), "\\Device\\HarddiskVolume1");
    EXPECT_EQ(queryDosDevice("E:\\").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getDriveType("C:\\"), UINT(DRIVE_FIXED));
    EXPECT_EQ(getDriveType("Q:\\"), UINT(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(getLogicalDrives(), DWORD((1 << 2) | (1 << 4)));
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
    ASSERT_TRUE(testing::writeFile("E:\\ten k.bin", std::string(10'000, 'x')));
    auto after = getDiskFreeSpaceEx("E:\\");
    EXPECT_EQ(before->totalFreeBytes - after->totalFreeBytes, 12'288u);  // three 4 KiB clusters
    ASSERT_TRUE(deleteFile("E:\\ten k.bin"));
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\")->totalFreeBytes, before->totalFreeBytes);
    EXPECT_EQ(getDiskFreeSpaceEx("E:\\missing").error(), ERROR_PATH_NOT_FOUND);

    auto geometry = getDiskFreeSpace("E:\\");
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->bytesPerSector, 512u);
    EXPECT_EQ(geometry->sectorsPerCluster, 8u);
    EXPECT_EQ(geometry->totalNumberOfClusters, DWORD(kCap / 4096));
}

TEST(Volumes, Fat16StopsAtTwoGigabytes) {
    TempMachine pc("95");  // C: is FAT
    auto space = getDiskFreeSpaceEx("C:\\");
    ASSERT_TRUE(space);
    EXPECT_EQ(space->totalBytes, 65'524ULL * 32'768);
    auto geometry = getDiskFreeSpace("C:\\");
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
        TempMachine pc(c.templateName);
        EXPECT_EQ(getSpecialFolderPath(c.csidl).valueOr("error"), c.folder) << c.templateName << " " << c.csidl;
    }
    TempMachine pc;
    EXPECT_EQ(getWindowsDirectory(), "C:\\WINDOWS");
    EXPECT_EQ(getSystemDirectory(), "C:\\WINDOWS\\system32");
    EXPECT_EQ(getSpecialFolderPath(0x99).error(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(getFileAttributes("C:\\Documents and Settings\\alice\\Start Menu\\Programs").error(),
              ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(getSpecialFolderPath(CSIDL_PROGRAMS, true));
    EXPECT_EQ(getFileAttributes("C:\\Documents and Settings\\alice\\Start Menu\\Programs").valueOr(0),
              DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
}  // namespace win
