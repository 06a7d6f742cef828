// Operations on entries by path: attributes, folders, delete, move, the
// current directory.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "win/base/paths.h"
#include "win/files/fault_points.h"
#include "win/files/files.h"
#include "win/files/host.h"
#include "win/files/located.h"
#include "win/files/meta.h"
#include "win/files/names.h"
#include "win/files/share.h"
#include "win/files/usage.h"

namespace win {

using namespace files_detail;
using machine::FaultKind;

namespace {

// CreateDirectory leaves room for an 8.3 name below the new folder.
constexpr std::size_t kMaxFolderPath = MAX_PATH - 12;

// An existing entry that is ours to act on.
Result<Location> existing(const Result<Location>& where) {
    if (!where) return where;
    if (!where->exists) return failure<Location>(ERROR_FILE_NOT_FOUND);
    if (where->foreign) return failure<Location>(ERROR_ACCESS_DENIED);
    return where;
}

std::optional<Meta> metaOf(const Location& where) {
    if (!mayHaveMeta(where.stat)) return std::nullopt;
    if (where.isRoot()) return readMetaAt(where.hostPath());
    return readMetaIn(where.folderFd(), where.hostFolder(), where.hostName.c_str());
}

std::optional<DWORD> denied(const Location& where) {
    return pathFault(*where.volume().machine, FaultKind::DeniedUntilOwned, where.path, ERROR_ACCESS_DENIED);
}

}  // namespace

namespace files_detail {

Result<FileAttributeData> attributesOfLocated(const Result<Location>& located) {
    auto where = existing(located);
    if (!where) return failed<FileAttributeData>(where.error());
    const std::optional<Meta> meta = metaOf(*where);
    FileAttributeData data;
    data.attributes = attributesOf(where->stat, meta ? &*meta : nullptr);
    data.times = timesOf(where->stat, meta ? &*meta : nullptr, where->volume());
    data.size = where->stat.isDir() ? 0 : where->stat.size;
    return data;
}

Status setAttributesOfLocated(const Result<Location>& located, DWORD attributes) {
    auto where = existing(located);
    if (!where) return failed(where.error());
    if (auto e = denied(*where)) return failed(*e);
    auto fd = openItem(*where);
    if (!fd) return failed(fd.error());
    HostStat st;
    if (int err = statFd(fd->get(), st)) return failed(errorFromErrno(err));
    const std::optional<Meta> meta = mayHaveMeta(st) ? readMeta(fd->get()) : std::nullopt;
    Wanted want = currentState(st, meta ? &*meta : nullptr);
    want.attributes = attributes & kSettableAttributes;
    return reported(store(fd->get(), st, want));
}

Status deleteLocated(const Result<Location>& located) {
    // A symbolic link is removed itself, never what it points at (as DeleteFile
    // removes a link on Windows).
    if (located && located->exists && located->stat.isLink()) {
        if (::unlinkat(located->folderFd(), located->hostName.c_str(), 0) != 0) return failed(errorFromErrno(errno));
        return ok();
    }
    auto where = existing(located);
    if (!where) return failed(where.error());
    if (where->stat.isDir()) return failed(ERROR_ACCESS_DENIED);
    if (auto e = denied(*where)) return failed(*e);
    if (!(where->stat.mode & S_IWUSR)) return failed(ERROR_ACCESS_DENIED);  // read-only
    if (Status s = checkDeleteSharing(where->volume(), where->stat, where->path); !s) return failed(s.error());
    if (::unlinkat(where->folderFd(), where->hostName.c_str(), 0) != 0) return failed(errorFromErrno(errno));
    recordResize(where->volume(), where->stat.size, 0);
    return ok();
}

Status moveLocated(const Location& from, const Result<Location>& to, DWORD flags, bool fromIsOpen) {
    if (!to) return failed(to.error());
    if (to->volume().info->letter != from.volume().info->letter) return failed(ERROR_NOT_SAME_DEVICE);
    if (to->isRoot()) return failed(ERROR_ACCESS_DENIED);
    if (!fromIsOpen) {
        if (auto e = denied(from)) return failed(*e);
        if (Status s = checkDeleteSharing(from.volume(), from.stat, from.path); !s) return failed(s.error());
    }

    const bool sameEntry = to->exists && to->stat.ino == from.stat.ino && to->stat.dev == from.stat.dev;
    std::string target = to->hostName;
    unsigned renameFlags = RENAME_NOREPLACE;
    if (sameEntry) {
        // A change of case only: take the new spelling.
        target = toHostName(to->name());
        if (target == from.hostName) return ok();
        renameFlags = 0;
    } else if (to->exists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return failed(ERROR_ALREADY_EXISTS);
        if (to->foreign || to->stat.isDir() || from.stat.isDir()) return failed(ERROR_ACCESS_DENIED);
        if (!(to->stat.mode & S_IWUSR)) return failed(ERROR_ACCESS_DENIED);
        if (auto e = denied(*to)) return failed(*e);
        if (Status s = checkDeleteSharing(to->volume(), to->stat, to->path); !s) return failed(s.error());
        renameFlags = 0;
    }
    // A new name is no change of the data (a handle renaming itself sees to that).
    const std::optional<CleanFile> clean = fromIsOpen ? std::nullopt : cleanFile(from.stat, metaOf(from));
    if (::renameat2(from.folderFd(), from.hostName.c_str(), to->folderFd(), target.c_str(), renameFlags) != 0) {
        if (errno == EEXIST) return failed(ERROR_ALREADY_EXISTS);
        if (errno == EINVAL) return failed(ERROR_ACCESS_DENIED);  // a folder into itself
        return failed(errorFromErrno(errno));
    }
    if (clean) {
        UniqueFd moved(::openat(to->folderFd(), target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (moved.valid()) keepClean(moved.get(), *clean);
    }
    if (to->exists && !sameEntry) recordResize(to->volume(), to->stat.size, 0);
    if (flags & MOVEFILE_WRITE_THROUGH) ::fsync(to->folderFd());
    return ok();
}

}  // namespace files_detail

Result<DWORD> getFileAttributes(std::string_view path) {
    auto data = attributesOfLocated(locate(path));
    if (!data) return failure<DWORD>(data.error());
    return data->attributes;
}

Result<FileAttributeData> getFileAttributesEx(std::string_view path) { return attributesOfLocated(locate(path)); }

Status setFileAttributes(std::string_view path, DWORD attributes) {
    return setAttributesOfLocated(locate(path), attributes);
}

Status createDirectory(std::string_view path) {
    auto where = locate(path);
    if (!where) return failed(where.error());
    if (where->path.size() >= kMaxFolderPath) return failed(ERROR_FILENAME_EXCED_RANGE);
    if (auto e = pathFault(*where->volume().machine, FaultKind::MkdirFails, where->path, ERROR_ACCESS_DENIED))
        return failed(*e);
    if (where->exists) return failed(ERROR_ALREADY_EXISTS);
    if (::mkdirat(where->folderFd(), where->hostName.c_str(), 0777) != 0)
        return failed(errno == EEXIST ? DWORD(ERROR_ALREADY_EXISTS) : errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
    return ok();
}

Status removeDirectory(std::string_view path) {
    auto where = locate(path);
    if (!where) return failed(where.error());
    if (!where->exists) return failed(ERROR_FILE_NOT_FOUND);
    if (where->foreign || !where->stat.isDir()) return failed(ERROR_DIRECTORY);
    if (where->isRoot()) return failed(ERROR_ACCESS_DENIED);
    if (auto e = denied(*where)) return failed(*e);
    const std::optional<Meta> meta = metaOf(*where);
    if (meta && (meta->attributes & FILE_ATTRIBUTE_READONLY)) return failed(ERROR_ACCESS_DENIED);
    if (Status s = checkDeleteSharing(where->volume(), where->stat, where->path); !s) return failed(s.error());
    if (::unlinkat(where->folderFd(), where->hostName.c_str(), AT_REMOVEDIR) != 0) return failed(errorFromErrno(errno));
    return ok();
}

Status deleteFile(std::string_view path) { return deleteLocated(locate(path)); }

Status moveFile(std::string_view fromPath, std::string_view toPath, DWORD flags) {
    auto from = existing(locate(fromPath));
    if (!from) return failed(from.error());
    if (from->isRoot()) return failed(ERROR_ACCESS_DENIED);
    return moveLocated(*from, locate(toPath), flags);
}

Result<std::string> getFullPathName(std::string_view path) {
    auto full = fullPath(path);
    if (!full) return failed<std::string>(full.error());
    return full;
}

std::string getCurrentDirectory() { return currentDirectory(); }

Status setCurrentDirectory(std::string_view path) {
    auto where = locate(path);
    if (!where) return failed(where.error());
    if (!where->exists || where->foreign) return failed(ERROR_FILE_NOT_FOUND);
    if (!where->stat.isDir()) return failed(ERROR_DIRECTORY);
    setCurrentDirectoryText(where->path);
    return ok();
}

}  // namespace win
