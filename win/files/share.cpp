#include "win/files/share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "win/files/fault_points.h"

namespace win::files_detail {

namespace {

enum Slot : off_t { kHoldsRead, kHoldsWrite, kHoldsDelete, kDeniesRead, kDeniesWrite, kDeniesDelete, kGate = 7 };

off_t slotBase(const HostStat& st) { return off_t(st.ino & ((std::uint64_t(1) << 59) - 1)) * 8; }

bool lockByte(int fd, int command, short type, off_t at) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    while (::fcntl(fd, command, &l) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// True when another open file description holds any lock on the byte.
bool taken(int fd, off_t at) {
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
    return l.l_type != F_UNLCK;
}

Result<UniqueFd> openLockFile(const VolumeRef& volume, const HostStat& st) {
    const auto dir = volume.machine->runDir() / "locks";
    char name[32];
    std::snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(st.dev));
    const std::string file = (dir / name).string();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        ::mkdir(volume.machine->runDir().c_str(), 0777);
        ::mkdir(dir.c_str(), 0777);
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return failure<UniqueFd>(errorFromErrno(errno));
    return UniqueFd(fd);
}

}  // namespace

Rights rightsOf(DWORD access, DWORD flags) {
    Rights r;
    r.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    r.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    r.del = (access & (DELETE | GENERIC_ALL)) != 0 || (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    return r;
}

Result<ShareLock> acquireShare(const VolumeRef& volume, const HostStat& st, const std::string& path, Rights want,
                               DWORD share) {
    if (!want.any()) return ShareLock();
    if (heldOpenConflict(*volume.machine, path, want, share)) return failure<ShareLock>(ERROR_SHARING_VIOLATION);
    auto opened = openLockFile(volume, st);
    if (!opened) return failure<ShareLock>(opened.error());
    UniqueFd fd = std::move(*opened);
    const off_t base = slotBase(st);
    if (!lockByte(fd.get(), F_OFD_SETLKW, F_WRLCK, base + kGate)) return failure<ShareLock>(errorFromErrno(errno));

    const bool denyRead = !(share & FILE_SHARE_READ);
    const bool denyWrite = !(share & FILE_SHARE_WRITE);
    const bool denyDelete = !(share & FILE_SHARE_DELETE);
    const bool conflict = (want.read && taken(fd.get(), base + kDeniesRead)) ||
                          (want.write && taken(fd.get(), base + kDeniesWrite)) ||
                          (want.del && taken(fd.get(), base + kDeniesDelete)) ||
                          (denyRead && taken(fd.get(), base + kHoldsRead)) ||
                          (denyWrite && taken(fd.get(), base + kHoldsWrite)) ||
                          (denyDelete && taken(fd.get(), base + kHoldsDelete));
    if (conflict) return failure<ShareLock>(ERROR_SHARING_VIOLATION);  // closing drops the gate

    const std::pair<bool, off_t> slots[] = {
        {want.read, kHoldsRead},    {want.write, kHoldsWrite},   {want.del, kHoldsDelete},
        {denyRead, kDeniesRead}, {denyWrite, kDeniesWrite}, {denyDelete, kDeniesDelete},
    };
    for (const auto& [needed, slot] : slots)
        if (needed && !lockByte(fd.get(), F_OFD_SETLK, F_RDLCK, base + slot))
            return failure<ShareLock>(errorFromErrno(errno));
    lockByte(fd.get(), F_OFD_SETLK, F_UNLCK, base + kGate);
    return ShareLock(std::move(fd));
}

Status checkDeleteSharing(const VolumeRef& volume, const HostStat& st, const std::string& path) {
    Rights del;
    del.del = true;
    auto lock = acquireShare(volume, st, path, del, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    return lock ? ok() : fail(lock.error());
}

}  // namespace win::files_detail
