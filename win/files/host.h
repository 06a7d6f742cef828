#pragma once
// Inside the file layer: from a Windows path to the host, without leaving the
// volume.
//
// A path is made absolute and normalised (win::getFullPathName rules), checked
// (260 characters, valid names), and walked from the volume's host folder one
// component at a time: the exact host name first, then a case-insensitive
// match among the folder's representable names. Symbolic links are never
// followed (O_NOFOLLOW, RESOLVE_NO_SYMLINKS) and ".." never reaches the host.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "win/base/error.h"
#include "win/files/files.h"

namespace win::files_detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// What the layer needs of a host stat, with times in ns since 1970.
struct HostStat {
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t atimeNs = 0;
    std::optional<std::int64_t> btimeNs;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t nlink = 1;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    bool isDir() const { return S_ISDIR(mode); }
    bool isFile() const { return S_ISREG(mode); }
    bool isLink() const { return S_ISLNK(mode); }
};

// 0 or an errno. Never follows a final symbolic link.
int statAt(int dirFd, const char* name, HostStat& out);
int statFd(int fd, HostStat& out);

// A Windows error for an errno; `missing` is what ENOENT means at this call.
DWORD errorFromErrno(int err, DWORD missing = ERROR_FILE_NOT_FOUND);

// Failures leave their number as the thread's last error, as Win32 calls do.
template <typename T>
Result<T> failed(DWORD error) {
    setLastError(error);
    return failure<T>(error);
}
inline Status failed(DWORD error) {
    setLastError(error);
    return fail(error);
}
inline Status reported(Status s) {
    if (!s) setLastError(s.error());
    return s;
}

struct VolumeRef {
    machine::Machine* machine = nullptr;
    const machine::Volume* info = nullptr;
    std::string hostRoot;
    machine::Personality personality;
};

// The volume of a drive letter: ERROR_PATH_NOT_FOUND without one.
Result<VolumeRef> volumeOf(char letter);

// Where a Windows path lives on the host.
struct Location {
    VolumeRef volume;
    std::string path;        // normalised Windows path ("C:\Docs\a.txt", "C:\" for a root)
    UniqueFd folder;         // O_PATH descriptor of the folder holding the item (the root for a root)
    std::string hostFolder;  // host path of that folder
    std::string hostName;    // the item's host name (found, or to create); empty for a root
    bool exists = false;
    bool foreign = false;  // exists as a symbolic link or special file: never ours to open
    HostStat stat;         // when it exists

    bool isRoot() const { return hostName.empty(); }
    std::string hostPath() const { return isRoot() ? hostFolder : hostFolder + "/" + hostName; }
    std::string_view name() const;  // the last Windows component; empty for a root
};

// Locates a path whose folders exist (ERROR_PATH_NOT_FOUND otherwise); the
// item itself may be missing (exists false).
Result<Location> locate(std::string_view path);

// Opens a folder for listing (O_RDONLY|O_DIRECTORY), by its Windows path.
// The Location says what was found; ERROR_DIRECTORY when it is a file.
Result<UniqueFd> openFolderForListing(const Location& where);

// Looks for `windowsName` in a folder: the exact host spelling first, then a
// case-insensitive match among representable names (the least host name when
// several match). An empty name when absent.
Result<std::string> findHostName(int folderFd, std::string_view windowsName, HostStat& stat);

struct RawName {
    std::string name;
    unsigned char type;  // DT_*
};
// Every name of a folder except "." and "..", in host order. `folderFd` may
// be O_PATH unless `readable` says it was opened for reading.
Status readFolderNames(int folderFd, std::vector<RawName>& out, bool readable = false);

// The absolute, normalised, checked form of a Windows path (getFullPathName).
Result<std::string> fullPath(std::string_view path);
std::string currentDirectory();
void setCurrentDirectoryText(std::string path);

// Opens what a Location found, never following a link: O_RDONLY where the
// host lets us, else O_PATH (enough for metadata).
Result<UniqueFd> openItem(const Location& where);

}  // namespace win::files_detail
