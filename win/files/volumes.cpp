#include "win/files/volumes.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/fault_points.h"
#include "win/files/files.h"
#include "win/files/host.h"
#include "win/files/letters.h"
#include "win/files/usage.h"

namespace win {

using namespace files_detail;

namespace {

// The volume of a root text ("C:\", "C:", or empty for the current drive).
Result<VolumeRef> volumeOfRoot(std::string_view root) {
    if (root.empty()) return volumeOf(currentDirectory()[0]);
    if (!isDriveRoot(root) || !driveLetter(root)) return failure<VolumeRef>(ERROR_INVALID_NAME);
    return volumeOf(driveLetter(root));
}

bool isFat16(const VolumeRef& v) { return equalsNoCase(v.info->fileSystem, "FAT"); }

DWORD clusterOf(const VolumeRef& v) { return isFat16(v) ? 32'768 : DWORD(kClusterBytes); }

Result<DiskSpace> spaceOf(const VolumeRef& v) {
    struct statvfs host;
    if (::statvfs(v.hostRoot.c_str(), &host) != 0) return failure<DiskSpace>(ERROR_NOT_READY);
    DiskSpace s;
    s.totalBytes = std::uint64_t(host.f_blocks) * host.f_frsize;
    s.totalFreeBytes = std::uint64_t(host.f_bfree) * host.f_frsize;
    s.freeBytesAvailable = std::uint64_t(host.f_bavail) * host.f_frsize;
    if (const auto cap = capacityOf(v)) {
        const std::uint64_t used = usedBytes(v);
        const std::uint64_t free = used < *cap ? *cap - used : 0;
        s.totalBytes = *cap;
        s.totalFreeBytes = std::min(s.totalFreeBytes, free);
        s.freeBytesAvailable = std::min(s.freeBytesAvailable, free);
    }
    if (const auto allowance = diskFullAllowance(*v.machine, v.info->letter)) {
        s.totalFreeBytes = std::min(s.totalFreeBytes, *allowance);
        s.freeBytesAvailable = std::min(s.freeBytesAvailable, *allowance);
    }
    return s;
}

DWORD clusters(std::uint64_t bytes, DWORD cluster) {
    return DWORD(std::min<std::uint64_t>(bytes / cluster, 0xFFFFFFFFu));
}

const machine::Profile* profile() {
    const machine::Machine* m = machine::current();
    return m ? &m->profile() : nullptr;
}

Status createChain(const std::string& path) {
    if (getFileAttributes(path)) return ok();
    const std::string parent = parentPath(path);
    if (!parent.empty() && !isDriveRoot(parent))
        if (Status s = createChain(parent); !s) return s;
    Status s = createDirectory(path);
    return (s || s.error() == ERROR_ALREADY_EXISTS) ? ok() : s;
}

}  // namespace

Result<VolumeInformation> getVolumeInformation(std::string_view root) {
    auto v = volumeOfRoot(root);
    if (!v) return failed<VolumeInformation>(v.error());
    // Every call after the disk arrived counts, also one the unmounted root refuses.
    const bool answers = volumeInformationAnswers(*v->machine, *v->info);
    if (!rootReady(*v->machine, *v->info) || !answers) return failed<VolumeInformation>(ERROR_NOT_READY);
    struct statvfs host;
    if (::statvfs(v->hostRoot.c_str(), &host) != 0) return failed<VolumeInformation>(ERROR_NOT_READY);
    if (equalsNoCase(v->info->fileSystem, "RAW")) return failed<VolumeInformation>(ERROR_UNRECOGNIZED_VOLUME);
    VolumeInformation info;
    info.label = v->info->label;
    info.serial = v->info->serial;
    info.fileSystemName = v->info->fileSystem;
    if (equalsNoCase(info.fileSystemName, "CDFS")) {
        info.fileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_READ_ONLY_VOLUME;
        info.maximumComponentLength = 110;
    } else {
        info.fileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if (v->personality.security) info.fileSystemFlags |= FILE_PERSISTENT_ACLS;
    }
    return info;
}

Result<DiskSpace> getDiskFreeSpaceEx(std::string_view path) {
    auto where = locate(path.empty() ? std::string_view(".") : path);
    if (!where) return failed<DiskSpace>(where.error());
    if (!where->exists || where->foreign) return failed<DiskSpace>(ERROR_PATH_NOT_FOUND);
    if (!where->stat.isDir()) return failed<DiskSpace>(ERROR_DIRECTORY);
    auto space = spaceOf(where->volume());
    if (!space) return failed<DiskSpace>(space.error());
    return space;
}

Result<DiskGeometry> getDiskFreeSpace(std::string_view root) {
    auto v = volumeOfRoot(root);
    if (!v) return failed<DiskGeometry>(v.error());
    if (!rootReady(*v->machine, *v->info)) return failed<DiskGeometry>(ERROR_NOT_READY);
    auto space = spaceOf(*v);
    if (!space) return failed<DiskGeometry>(space.error());
    const DWORD cluster = clusterOf(*v);
    DiskGeometry g;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = cluster / 512;
    g.numberOfFreeClusters = clusters(space->totalFreeBytes, cluster);
    g.totalNumberOfClusters = clusters(space->totalBytes, cluster);
    return g;
}

UINT getDriveType(std::string_view root) {
    auto v = volumeOfRoot(root);
    return v ? UINT(v->info->type) : UINT(DRIVE_NO_ROOT_DIR);
}

DWORD getLogicalDrives() {
    machine::Machine* m = machine::current();
    return m ? DWORD(mountedLetters(*m)) : 0;
}

std::vector<std::string> logicalDriveRoots() {
    std::vector<std::string> roots;
    const machine::Profile* p = profile();
    if (!p) return roots;
    const DWORD mask = getLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (DWORD(1) << i))) continue;
        const char letter = char('A' + i);
        roots.push_back(std::string(1, p->windows.isNt() ? letter : toLowerAscii(letter)) + ":\\");
    }
    return roots;
}

std::string getLogicalDriveStrings() {
    std::string buffer;
    for (const std::string& root : logicalDriveRoots()) {
        buffer += root;
        buffer += '\0';
    }
    buffer += '\0';
    return buffer;
}

Result<std::string> queryDosDevice(std::string_view deviceName) {
    if (deviceName.size() != 2 || deviceName[1] != ':' || !driveLetter(deviceName))
        return failed<std::string>(ERROR_FILE_NOT_FOUND);
    auto v = volumeOf(driveLetter(deviceName));
    if (!v) return failed<std::string>(ERROR_FILE_NOT_FOUND);
    return v->info->ntDevice;
}

std::string getWindowsDirectory() {
    const machine::Profile* p = profile();
    return p ? normalisePath(p->windowsFolder) : "C:\\WINDOWS";
}

std::string getSystemDirectory() {
    const machine::Profile* p = profile();
    return joinPath(getWindowsDirectory(), p ? p->systemFolder() : "system32");
}

Result<std::string> getSpecialFolderPath(int csidl, bool create) {
    const machine::Profile* p = profile();
    if (!p) return failed<std::string>(ERROR_PATH_NOT_FOUND);
    const bool nt = p->windows.isNt();
    const std::string windows = getWindowsDirectory();
    const std::string user = normalisePath(p->user.profileFolder);
    const std::string common = nt ? joinPath(parentPath(user), "All Users") : joinPath(windows, "All Users");
    std::string folder;
    switch (csidl) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY: folder = joinPath(user, "Desktop"); break;
        case CSIDL_PROGRAMS: folder = joinPath(user, "Start Menu\\Programs"); break;
        case CSIDL_PERSONAL:
            folder = nt ? joinPath(user, "My Documents") : windows.substr(0, 2) + "\\My Documents";
            break;
        case CSIDL_STARTUP: folder = joinPath(user, "Start Menu\\Programs\\Startup"); break;
        case CSIDL_STARTMENU: folder = joinPath(user, "Start Menu"); break;
        case CSIDL_COMMON_STARTMENU: folder = joinPath(common, "Start Menu"); break;
        case CSIDL_COMMON_PROGRAMS: folder = joinPath(common, "Start Menu\\Programs"); break;
        case CSIDL_COMMON_STARTUP: folder = joinPath(common, "Start Menu\\Programs\\Startup"); break;
        case CSIDL_COMMON_DESKTOPDIRECTORY: folder = joinPath(common, "Desktop"); break;
        case CSIDL_APPDATA: folder = joinPath(user, "Application Data"); break;
        case CSIDL_WINDOWS: folder = windows; break;
        case CSIDL_SYSTEM: folder = getSystemDirectory(); break;
        case CSIDL_PROGRAM_FILES: folder = normalisePath(p->programFilesFolder); break;
        case CSIDL_PROFILE: folder = user; break;
        default: return failed<std::string>(ERROR_INVALID_PARAMETER);
    }
    if (create)
        if (Status s = createChain(folder); !s) return failed<std::string>(s.error());
    return folder;
}

}  // namespace win
