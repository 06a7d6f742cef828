#pragma once
// Volumes, drives and the folders Windows names, from the machine's profile.
//
// Each drive letter of the profile is a volume with its label, serial number,
// file-system name, drive type and NT device name. Free and total bytes are
// the host's, or, on a volume with a configured capacity (and on FAT16, which
// stops at 2 GiB), the capacity less what the volume's files take, counted in
// 4 KiB clusters; a disk-full fault of the machine lowers free space to what
// it still allows. Windows 9x profiles list drives in lower case.
//
//   auto space = win::getDiskFreeSpaceEx("E:\\");
//   if (space && space->totalFreeBytes < needed) warn();
//   win::queryDosDevice("E:").valueOr("");          // "\Device\HarddiskVolume2"
//
// Where ours differs: no network drives, mount points or volume GUID names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"

namespace win {

using UINT = std::uint32_t;

// GetDriveType.
enum : UINT {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// File-system flags of GetVolumeInformation.
enum : DWORD {
    FILE_CASE_SENSITIVE_SEARCH = 0x1,
    FILE_CASE_PRESERVED_NAMES = 0x2,
    FILE_UNICODE_ON_DISK = 0x4,
    FILE_PERSISTENT_ACLS = 0x8,
    FILE_READ_ONLY_VOLUME = 0x80000,
};

struct VolumeInformation {
    std::string label;
    DWORD serial = 0;
    DWORD maximumComponentLength = 255;
    DWORD fileSystemFlags = 0;
    std::string fileSystemName;  // "NTFS", "FAT32", "FAT", "CDFS"
};

// `root` is a volume root ("C:\"); anything else fails with ERROR_INVALID_NAME.
Result<VolumeInformation> getVolumeInformation(std::string_view root);

// GetDiskFreeSpaceEx, for any existing folder of the volume.
struct DiskSpace {
    std::uint64_t freeBytesAvailable = 0;  // to this user
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFreeBytes = 0;
};
Result<DiskSpace> getDiskFreeSpaceEx(std::string_view path);

// GetDiskFreeSpace, as Windows 95 first had it: 32-bit counts (clusters past
// 2^32 - 1 are cut to it; a caller's 32-bit product may still overflow, as it did).
struct DiskGeometry {
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 512;
    DWORD numberOfFreeClusters = 0;
    DWORD totalNumberOfClusters = 0;
};
Result<DiskGeometry> getDiskFreeSpace(std::string_view root);

// GetDriveType of "X:\" (or "X:"); DRIVE_NO_ROOT_DIR for a letter the
// machine does not have. An empty root means the current directory's drive.
UINT getDriveType(std::string_view root);

// GetLogicalDrives: bit 0 for A:, bit 2 for C:, ...
DWORD getLogicalDrives();
// GetLogicalDriveStrings as Windows fills the buffer: "C:\", NUL, "E:\", NUL,
// then a final NUL ("c:\" on Windows 9x).
std::string getLogicalDriveStrings();
// The same roots as a list.
std::vector<std::string> logicalDriveRoots();

// QueryDosDevice("C:") -> "\Device\HarddiskVolume1"; ERROR_FILE_NOT_FOUND for
// any other name.
Result<std::string> queryDosDevice(std::string_view deviceName);

// GetWindowsDirectory ("C:\WINDOWS") and GetSystemDirectory
// ("C:\WINDOWS\system32", "...\system" on Windows 9x), without a trailing
// separator.
std::string getWindowsDirectory();
std::string getSystemDirectory();

// Folders of SHGetSpecialFolderPath, by their CSIDL numbers.
enum : int {
    CSIDL_DESKTOP = 0x00,
    CSIDL_PROGRAMS = 0x02,
    CSIDL_PERSONAL = 0x05,  // My Documents
    CSIDL_STARTUP = 0x07,
    CSIDL_STARTMENU = 0x0B,
    CSIDL_DESKTOPDIRECTORY = 0x10,
    CSIDL_COMMON_STARTMENU = 0x16,
    CSIDL_COMMON_PROGRAMS = 0x17,
    CSIDL_COMMON_STARTUP = 0x18,
    CSIDL_COMMON_DESKTOPDIRECTORY = 0x19,
    CSIDL_APPDATA = 0x1A,
    CSIDL_WINDOWS = 0x24,
    CSIDL_SYSTEM = 0x25,
    CSIDL_PROGRAM_FILES = 0x26,
    CSIDL_PROFILE = 0x28,
};

// The folder of a CSIDL for the machine's user, from the profile: NT keeps
// them in the user's profile folder ("All Users" beside it for the common
// ones); Windows 9x in the Windows folder, with My Documents at the root of
// the system drive. With `create` the folder (and its parents) is made when
// missing. ERROR_INVALID_PARAMETER for a CSIDL not listed above.
Result<std::string> getSpecialFolderPath(int csidl, bool create = false);

}  // namespace win
