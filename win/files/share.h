#pragma once
// Inside the file layer: share modes between the handles of every process of
// the machine.
//
// Each host device has a lock file in the machine's run folder; each inode has
// eight bytes in it, at inode × 8: one byte per right a handle holds (read,
// write, delete), one per share a handle denies, and a gate. A handle holds
// shared open-file-description locks (F_OFD_SETLK) on its bytes, taken while
// it holds the gate exclusively and no other handle holds a byte it conflicts
// with. The kernel drops a handle's locks when it is closed or its process
// dies, so a crash leaves nothing held. One lock file per device, not the file
// itself, so that folders, read-only files and attribute-only handles work
// alike and nothing is left behind per file.
//
// The bytes are laid out so that the usual opens take the gate and learn that
// nothing conflicts in one call: an exclusive lock over the gate and the bytes
// they conflict with, which fails when anyone holds any of them (then the
// open waits for the gate and looks byte by byte). Each process keeps a few
// open descriptions of each lock file to reuse, each unlocked whole when its
// handle closes.

#include <string>

#include "win/files/host.h"

namespace win::files_detail {

// The rights of an open that share modes govern.
struct Rights {
    bool read = false;
    bool write = false;
    bool del = false;
    bool any() const { return read || write || del; }
};
Rights rightsOf(DWORD access, DWORD flags);

class ShareLock {
public:
    ShareLock() = default;
    ShareLock(ShareLock&& o) noexcept;
    ShareLock& operator=(ShareLock&& o) noexcept;
    ~ShareLock();
    bool held() const { return fd_ >= 0; }

    struct Pool;  // the lock file's reusable descriptions
    ShareLock(int fd, Pool* pool, std::uint64_t generation) : fd_(fd), pool_(pool), generation_(generation) {}

private:
    void release();
    int fd_ = -1;  // an open description of the lock file: its locks are the handle's
    Pool* pool_ = nullptr;
    std::uint64_t generation_ = 0;  // the process it was taken in
};

// Takes the share slots of an open of inode `st` asking `want` and sharing
// `share`; ERROR_SHARING_VIOLATION when another handle, or a file the fault
// plan holds open at `path`, conflicts. An open without read, write or
// delete rights is never stopped and takes nothing (as on Windows).
Result<ShareLock> acquireShare(const VolumeRef& volume, const HostStat& st, std::string_view path, Rights want,
                               DWORD share);

// As an open for delete sharing everything (DeleteFile, MoveFile, RemoveDirectory).
Status checkDeleteSharing(const VolumeRef& volume, const HostStat& st, std::string_view path);

}  // namespace win::files_detail
