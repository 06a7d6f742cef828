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
#include <functional>
#include <memory>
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
    std::int64_t ctimeNs = 0;  // the host's change time: any change of the data or of what is kept with it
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
    std::shared_ptr<const machine::Volume> shown;  // keeps info alive: the volume as its letter shows it
    std::string hostRoot;
    machine::Personality personality;
};

// The volume of a drive letter: ERROR_PATH_NOT_FOUND without one.
Result<VolumeRef> volumeOf(char letter);

// A folder of a volume, open on the host (O_PATH), shared by the Locations
// and handles that name things in it. It keeps naming the folder it opened if
// that is moved, as a folder handle does on Windows.
struct FolderNode {
    VolumeRef volume;
    std::string path;      // normalised Windows path ("C:\Docs", "C:\" for a root)
    std::string hostPath;  // host path
    UniqueFd fd;           // O_PATH | O_DIRECTORY
    bool isRoot() const { return path.size() <= 3; }
    // The Windows path of an entry of the folder.
    std::string child(std::string_view name) const;
};

class FolderIndex;

// Where a Windows path lives on the host.
struct Location {
    std::shared_ptr<FolderNode> parent;  // the folder holding the item (the root itself for a root)
    std::string path;                    // normalised Windows path ("C:\Docs\a.txt", "C:\" for a root)
    std::string hostName;                // the item's host name (found, or to create); empty for a root
    bool exists = false;
    bool foreign = false;  // exists as a symbolic link or special file: never ours to open
    HostStat stat;         // when it exists

    const VolumeRef& volume() const { return parent->volume; }
    int folderFd() const { return parent->fd.get(); }
    const std::string& hostFolder() const { return parent->hostPath; }
    bool isRoot() const { return hostName.empty(); }
    std::string hostPath() const { return isRoot() ? hostFolder() : hostFolder() + "/" + hostName; }
    const char* hostNameOrDot() const { return isRoot() ? "." : hostName.c_str(); }
    std::string_view name() const;  // the last Windows component; empty for a root
};

// Locates a path whose folders exist (ERROR_PATH_NOT_FOUND otherwise); the
// item itself may be missing (exists false).
Result<Location> locate(std::string_view path);

// A name that, put after a folder's path and a backslash, gives a path that
// normalises to exactly that text: no separators, not "." or "..", no
// trailing dot or blank. Other names go the way of full paths.
bool isPlainName(std::string_view name);

// Locates the plain name `name` in an open folder, as locate() would its full
// path while the folder stays where it was. `index`, when given, answers the
// case-insensitive lookups of missing names.
Result<Location> locateIn(const std::shared_ptr<FolderNode>& folder, std::string_view name,
                          FolderIndex* index = nullptr);

// The folder a path names, opened (ERROR_PATH_NOT_FOUND when it is missing or
// a file).
Result<std::shared_ptr<FolderNode>> openFolderNode(std::string_view path);

// Opens a folder for listing (O_RDONLY|O_DIRECTORY), by its Windows path.
// The Location says what was found; ERROR_DIRECTORY when it is a file.
Result<UniqueFd> openFolderForListing(const Location& where);

// Looks for `windowsName` in a folder: the exact host spelling first, then a
// case-insensitive match among representable names (the least host name when
// several match). An empty name when absent. `index` (optional) answers the
// second question without reading the folder.
Result<std::string> findHostName(int folderFd, std::string_view windowsName, HostStat& stat,
                                 FolderIndex* index = nullptr);

// The host name of a Windows name the layer lists (the inverse of
// fromHostName): the name itself when it is ASCII.
inline bool isAscii(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Calls `each` with every name of a folder except "." and "..", in host
// order. `folderFd` may be O_PATH unless `readable` says it was opened for
// reading.
Status forEachFolderName(int folderFd, const std::function<void(std::string_view)>& each, bool readable = false);

// The absolute, normalised, checked form of a Windows path (getFullPathName).
Result<std::string> fullPath(std::string_view path);
std::string currentDirectory();
void setCurrentDirectoryText(std::string path);

// Opens what a Location found, never following a link: O_RDONLY where the
// host lets us, else O_PATH (enough for metadata).
Result<UniqueFd> openItem(const Location& where);

}  // namespace win::files_detail
