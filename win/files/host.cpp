/*
 * Turns Windows paths into open host folders and host names. A path becomes absolute text in
 * fullPath, its drive letter picks a host root in volumeOf, and locate walks from there to a
 * descriptor of the parent folder, in which the last component is looked up. Later opens go
 * through that descriptor and host name, not through the path text again. An item that is not
 * there is a successful Location with `exists` false, so that it can still be created. Folder
 * handles keep a FolderNode and skip the walk with locateIn. The current directory is shared by
 * the whole process, under its own mutex.
 */
#include "win/files/host.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/folder_index.h"
#include "win/files/letters.h"
#include "win/files/names.h"

namespace win::files_detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

// Closes the held descriptor before taking the new one, so `fd` must not be the one already held.
// A negative value means none.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

// Nanoseconds since 1970: 2 s and 5 ns give 2,000,000,005. Earlier times have negative seconds but
// still count tv_nsec forwards, so -1 s and 999,999,999 ns give -1.
std::int64_t ns(const struct statx_timestamp& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

void fill(const struct statx& sx, HostStat& out) {
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    out.mtimeNs = ns(sx.stx_mtime);
    out.atimeNs = ns(sx.stx_atime);
    out.ctimeNs = ns(sx.stx_ctime);
    // Not every file system keeps a birth time. The returned mask says whether the field was
    // filled, and without that bit the value is left absent instead of reading as 1970.
    out.btimeNs = (sx.stx_mask & STATX_BTIME) ? std::optional(ns(sx.stx_btime)) : std::nullopt;
    // Major number in the high half, minor in the low: 8 and 1 give 0x800000001. Together with
    // `ino` this identifies a file on the host.
    out.dev = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.ino = sx.stx_ino;
    out.nlink = sx.stx_nlink;
    out.uid = sx.stx_uid;
    out.gid = sx.stx_gid;
}

// Guards the two strings below. Functions ending in Locked expect it to be held already.
std::mutex gCwdMutex;
std::string gCwd;         // empty until first asked for
std::string gCwdMachine;  // the machine folder it belongs to: another machine starts afresh

std::string defaultCurrentDirectory() {
    char letter = 'C';
    if (const machine::Machine* m = machine::current()) letter = driveLetter(m->profile().windowsFolder);
    return std::string(1, letter) + ":\\";
}

std::string machineFolder() {
    const machine::Machine* m = machine::current();
    return m ? m->folder().string() : std::string();
}

// Goes back to the default when nothing is set or the machine folder has changed, so a directory
// set under one machine does not carry over to the next. Returns a copy, which the caller can use
// after unlocking.
std::string currentDirectoryLocked() {
    if (std::string folder = machineFolder(); gCwd.empty() || folder != gCwdMachine) {
        gCwd = defaultCurrentDirectory();
        gCwdMachine = std::move(folder);
    }
    return gCwd;
}

// openat2 confined below `dirFd`, refusing every symbolic link; -errno.
int openBeneath(int dirFd, const std::string& relative, std::uint64_t flags) {
    // Zeroed first because the kernel rejects a structure with stray bits in it. A path that would
    // leave `dirFd` or cross a symbolic link fails, as does the call itself on a kernel without
    // openat2; locate then walks step by step.
    struct open_how how = {};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
    return fd >= 0 ? int(fd) : -errno;
}

// The Windows components of "X:\a\b" (none for a root).
std::vector<std::string_view> components(std::string_view full) {
    // The parts are views into `full`, which must outlive them and hold at least the three
    // characters of "X:\". "X:\a\b" gives "a" and "b".
    std::vector<std::string_view> out;
    std::string_view rest = full.substr(3);
    while (!rest.empty()) {
        const std::size_t sep = rest.find('\\');
        out.push_back(rest.substr(0, sep));
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return out;
}

}  // namespace

// Returns 0 or a positive errno, unlike openBeneath. A symbolic link is described itself, not its
// target, so it shows as neither file nor folder and findIn marks it foreign.
int statAt(int dirFd, const char* name, HostStat& out) {
    struct statx sx;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &sx) != 0) return errno;
    fill(sx, out);
    return 0;
}

// AT_EMPTY_PATH makes statx describe the descriptor itself, which also works for O_PATH
// descriptors such as the root in locate.
int statFd(int fd, HostStat& out) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, kStatMask, &sx) != 0) return errno;
    fill(sx, out);
    return 0;
}

// ENOENT becomes `missing`, since only the caller knows whether it was after a file or a folder on
// the way to one.
DWORD errorFromErrno(int err, DWORD missing) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return missing;
        // With O_NOFOLLOW or openat2's link refusal, a symbolic link in the way shows up as one of
        // these two, so it reads as a path that does not exist.
        case ENOTDIR:
        case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EIO: return ERROR_IO_DEVICE;
        default: return ERROR_GEN_FAILURE;
    }
}

Result<VolumeRef> volumeOf(char letter) {
    machine::Machine* m = machine::current();
    auto v = m ? mountedVolume(*m, letter) : nullptr;
    if (!v) return failure<VolumeRef>(ERROR_PATH_NOT_FOUND);
    VolumeRef ref;
    ref.machine = m;
    // `info` points into the object that `shown` takes over on the next line and keeps alive, so
    // the two must stay together.
    ref.info = v.get();
    ref.shown = std::move(v);
    // Trailing slashes are cut so that "/" and a name can be appended, but a bare "/" stays.
    ref.hostRoot = m->hostPath(*ref.info).string();
    while (ref.hostRoot.size() > 1 && ref.hostRoot.back() == '/') ref.hostRoot.pop_back();
    ref.personality = ref.info->personality();
    return ref;
}

// A view into `path`, good only while that string is unchanged: "C:\Docs\a.txt" gives "a.txt".
std::string_view Location::name() const {
    if (isRoot()) return {};
    const std::size_t sep = path.rfind('\\');
    return std::string_view(path).substr(sep + 1);
}

// `readable` says that `folderFd` was opened for reading. An O_PATH descriptor cannot be listed,
// so "." is opened through it instead. A readable one is read from its current position and left
// at the end.
Status forEachFolderName(int folderFd, const std::function<void(std::string_view)>& each, bool readable) {
    UniqueFd opened;
    if (!readable) {
        opened.reset(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened.valid()) return fail(errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
    }
    const int dir = readable ? folderFd : opened.get();
    struct Dirent64 {
        ino64_t ino;
        off64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    // One buffer per thread, so `each` must not list another folder: that would overwrite the
    // records still being walked. The name it receives is a view into this buffer and has to be
    // copied to be kept.
    alignas(8) static thread_local std::array<char, 32768> buffer;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer.data(), buffer.size());
        // An error can come after some names were already passed to `each`, so a caller must not
        // take a partial listing for a whole one.
        if (n < 0) return fail(errorFromErrno(errno));
        if (n == 0) return ok();
        for (long at = 0; at < n;) {
            const char* record = buffer.data() + at;
            unsigned short reclen;
            // Fields are read at their offsets because a record is longer than the struct, whose
            // name array is only a placeholder. The step is the record's own length, which
            // includes padding after the name.
            std::memcpy(&reclen, record + offsetof(Dirent64, reclen), sizeof reclen);
            const char* name = record + offsetof(Dirent64, name);
            at += reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            each(std::string_view(name));
        }
    }
}

// Success with an empty string means no such name; `stat` is meaningful only when a name is
// returned.
Result<std::string> findHostName(int folderFd, std::string_view windowsName, HostStat& stat, FolderIndex* index) {
    std::string best;
    bool asked = false;
    // A folder whose index is built is asked first: a missing name costs no host call.
    if (index && index->built()) {
        if (std::optional<std::string> indexed = index->find(windowsName)) {
            best = std::move(*indexed);
            asked = true;
        }
    }
    if (!asked) {
        // The exact spelling costs a single host call and wins over other spellings. Only when it
        // is missing is the folder searched for another case.
        const std::string exact = toHostName(windowsName);
        const int err = statAt(folderFd, exact.c_str(), stat);
        if (err == 0) return exact;
        if (err != ENOENT) return failure<std::string>(errorFromErrno(err));
        // An empty answer from the index is final, while nullopt means it cannot tell and the
        // folder has to be read.
        if (std::optional<std::string> indexed = index ? index->find(windowsName) : std::nullopt) {
            best = std::move(*indexed);
        } else {
            std::string spelled;
            Status read = forEachFolderName(folderFd, [&](std::string_view host) {
                // An ASCII host name is spelled the same in Windows, so a different length rules
                // it out before the costlier conversion.
                if (host.size() != windowsName.size() && isAscii(host)) return;  // cannot match
                if (!fromHostName(host, spelled) || nameProblem(spelled)) return;
                if (!equalsNoCase(spelled, windowsName)) return;
                // Taking the least name makes the choice independent of listing order: with
                // "Readme" and "README" present, "readme" finds "README".
                if (best.empty() || host < best) best = std::string(host);
            });
            if (!read) return failure<std::string>(read.error());
        }
    }
    if (best.empty()) return std::string();
    // The name came from the index or a listing and may have gone since, which counts as not
    // found. This call also fills `stat` for it.
    const int again = statAt(folderFd, best.c_str(), stat);
    if (again == ENOENT) return std::string();
    if (again != 0) return failure<std::string>(errorFromErrno(again));
    return best;
}

Result<std::string> fullPath(std::string_view path) {
    if (path.empty()) return failure<std::string>(ERROR_PATH_NOT_FOUND);
    if (path.size() >= MAX_PATH) return failure<std::string>(ERROR_FILENAME_EXCED_RANGE);
    std::string absolute;
    std::string_view rest = path;
    const bool longPrefix = rest.size() >= 4 && isSeparator(rest[0]) && isSeparator(rest[1]) &&
                            (rest[2] == '?' || rest[2] == '.') && isSeparator(rest[3]);
    if (longPrefix) {
        rest.remove_prefix(4);
        if (!driveLetter(rest)) return failure<std::string>(ERROR_PATH_NOT_FOUND);  // devices, UNC
    }
    // Read after the long prefix is cut, so "\\?\C:\a" continues as "C:\a".
    const char letter = driveLetter(rest);
    if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1]))
        return failure<std::string>(ERROR_PATH_NOT_FOUND);  // no network here
    std::string cwd;
    {
        std::lock_guard lock(gCwdMutex);
        cwd = currentDirectoryLocked();
    }
    // With "C:\Docs" current, "a.txt" and "C:a.txt" both land in C:\Docs and "\a.txt" in C:\.
    // "D:a.txt" starts at D:\, since a single current directory is kept, not one for each drive.
    if (letter) {
        rest.remove_prefix(2);
        if (!rest.empty() && isSeparator(rest[0])) absolute = std::string(1, letter) + ":" + std::string(rest);
        else if (driveLetter(cwd) == letter) absolute = joinPath(cwd, rest);
        else absolute = joinPath(std::string(1, letter) + ":\\", rest);
    } else if (!rest.empty() && isSeparator(rest[0])) {
        absolute = cwd.substr(0, 2) + std::string(rest);
    } else {
        absolute = joinPath(cwd, rest);
    }
    std::string full = normalisePath(absolute);
    // A bare "C:" gets its backslash back, because components and locate count on three leading
    // characters. The length is checked again as joining may have made the path longer.
    if (full.size() == 2) full += '\\';
    if (full.size() >= MAX_PATH) return failure<std::string>(ERROR_FILENAME_EXCED_RANGE);
    return full;
}

std::string currentDirectory() {
    std::lock_guard lock(gCwdMutex);
    return currentDirectoryLocked();
}

// The text is stored as given. fullPath takes the drive from its first two characters, so it must
// be a full path; an empty one brings back the default.
void setCurrentDirectoryText(std::string path) {
    std::lock_guard lock(gCwdMutex);
    gCwd = std::move(path);
    gCwdMachine = machineFolder();
}

std::string FolderNode::child(std::string_view name) const {
    std::string out;
    out.reserve(path.size() + 1 + name.size());
    out = path;
    // A root already ends in a backslash: "C:\" gives "C:\a", and "C:\Docs" gives "C:\Docs\a".
    // `path` must not be empty.
    if (out.back() != '\\') out += '\\';
    out += name;
    return out;
}

namespace {

// The item a Location names in `parent`, found by `name` (its last component).
Result<Location> findIn(std::shared_ptr<FolderNode> parent, std::string path, std::string_view name,
                        FolderIndex* index) {
    Location where;
    where.parent = std::move(parent);
    where.path = std::move(path);
    auto found = findHostName(where.folderFd(), name, where.stat, index);
    if (!found) return failure<Location>(found.error());
    // Not an error: the Location keeps the host spelling of the wanted name, under which the item
    // can be created.
    if (found->empty()) {
        where.hostName = toHostName(name);
        return where;
    }
    where.hostName = std::move(*found);
    where.exists = true;
    where.foreign = !where.stat.isDir() && !where.stat.isFile();
    return where;
}

DWORD nameError(HiddenReason problem) {
    return problem == HiddenReason::NameTooLong ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME;
}

}  // namespace

Result<Location> locate(std::string_view path) {
    auto full = fullPath(path);
    if (!full) return failure<Location>(full.error());
    auto volume = volumeOf(full->front());
    if (!volume) return failure<Location>(volume.error());
    if (!rootReady(*volume->machine, *volume->info)) return failure<Location>(ERROR_NOT_READY);

    // Views into `*full`, which must stay as it is until the last component has been copied below.
    const std::vector<std::string_view> parts = components(*full);
    for (std::string_view part : parts)
        if (auto problem = nameProblem(part)) return failure<Location>(nameError(*problem));

    auto node = std::make_shared<FolderNode>();
    node->volume = std::move(*volume);
    // O_PATH needs no read permission on the folder and is enough as a base for the lookups that
    // follow.
    UniqueFd root(::open(node->volume.hostRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return failure<Location>(ERROR_NOT_READY);  // the volume's folder is gone
    // For a root, the parent node is the root folder itself.
    if (parts.empty()) {
        Location where;
        where.path = std::move(*full);
        node->path = where.path;
        node->hostPath = node->volume.hostRoot;
        where.exists = statFd(root.get(), where.stat) == 0;
        node->fd = std::move(root);
        where.parent = std::move(node);
        return where;
    }

    // The folders: one confined open by their exact spelling, else step by step.
    node->path = full->substr(0, full->size() - parts.back().size());
    if (node->path.size() > 3) node->path.pop_back();  // "C:\Docs\" -> "C:\Docs"
    std::string relative;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i) relative += '/';
        relative += toHostName(parts[i]);
    }
    if (relative.empty()) {
        node->fd = std::move(root);
        node->hostPath = node->volume.hostRoot;
    } else if (int fd = openBeneath(root.get(), relative, O_PATH | O_DIRECTORY); fd >= 0) {
        node->fd.reset(fd);
        node->hostPath = node->volume.hostRoot + "/" + relative;
    } else {
        // Reached on any failure of the single open, not just a missing name: a folder may be
        // there in another case. The walk also finds the error to report.
        UniqueFd current = std::move(root);
        std::string hostFolder = node->volume.hostRoot;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            HostStat st;
            auto found = findHostName(current.get(), parts[i], st);
            if (!found)
                return failure<Location>(found.error() == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : found.error());
            // A link to a folder ends the walk here too, since its stat describes the link.
            if (found->empty() || !st.isDir()) return failure<Location>(ERROR_PATH_NOT_FOUND);
            // O_DIRECTORY with O_NOFOLLOW still refuses a folder that was replaced by a link after
            // the stat.
            UniqueFd next(::openat(current.get(), found->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) return failure<Location>(errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
            current = std::move(next);
            hostFolder += "/" + *found;
        }
        node->fd = std::move(current);
        node->hostPath = std::move(hostFolder);
    }
    // Copied because `*full`, which the part points into, is moved in the same call.
    const std::string last(parts.back());
    return findIn(std::move(node), std::move(*full), last, nullptr);
}

bool isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Windows drops trailing dots and spaces, so "a." would end up naming "a".
    if (name.back() == '.' || name.back() == ' ') return false;
    return name.find_first_of("\\/") == std::string_view::npos;
}

// `name` is taken as one component, without the normalising of fullPath. The length limit applies
// to the folder's path and the name together.
Result<Location> locateIn(const std::shared_ptr<FolderNode>& folder, std::string_view name, FolderIndex* index) {
    std::string path = folder->child(name);
    if (path.size() >= MAX_PATH) return failure<Location>(ERROR_FILENAME_EXCED_RANGE);
    if (auto problem = nameProblem(name)) return failure<Location>(nameError(*problem));
    return findIn(folder, std::move(path), name, index);
}

Result<std::shared_ptr<FolderNode>> openFolderNode(std::string_view path) {
    using Node = std::shared_ptr<FolderNode>;
    auto where = locate(path);
    if (!where) return failure<Node>(where.error());
    if (!where->exists || where->foreign || !where->stat.isDir()) return failure<Node>(ERROR_PATH_NOT_FOUND);
    // locate has already opened the root as the parent node, so that node is shared instead of
    // opened again.
    if (where->isRoot()) return where->parent;
    auto node = std::make_shared<FolderNode>();
    node->volume = where->volume();
    node->path = where->path;
    node->hostPath = where->hostPath();
    node->fd.reset(::openat(where->folderFd(), where->hostName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!node->fd.valid()) return failure<Node>(errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
    return node;
}

Result<UniqueFd> openItem(const Location& where) {
    if (!where.exists || where.foreign) return failure<UniqueFd>(ERROR_FILE_NOT_FOUND);
    const char* name = where.hostNameOrDot();
    // O_NONBLOCK keeps the open from hanging should a pipe have taken the file's place since the
    // lookup.
    int fd = ::openat(where.folderFd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Without read permission an O_PATH descriptor is still good for statFd, though not for
    // reading the contents.
    if (fd < 0 && errno == EACCES) fd = ::openat(where.folderFd(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure<UniqueFd>(errorFromErrno(errno));
    return UniqueFd(fd);
}

Result<UniqueFd> openFolderForListing(const Location& where) {
    if (!where.exists || where.foreign) return failure<UniqueFd>(ERROR_PATH_NOT_FOUND);
    if (!where.stat.isDir()) return failure<UniqueFd>(ERROR_DIRECTORY);
    // A fresh open for reading, because the nodes' O_PATH descriptors cannot be listed, and with
    // its own position, so listings of one folder do not disturb each other.
    UniqueFd fd(::openat(where.folderFd(), where.hostNameOrDot(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return failure<UniqueFd>(errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
    return fd;
}

}  // namespace win::files_detail
