#pragma once
// Inside the file layer: share modes between the handles of every process of
// the machine.
//
// Each host device has a lock file in the machine's run folder; each inode has
// eight bytes in it, at inode × 8: one byte per right a handle holds (read,
// write, delete), one per share a handle denies, and a gate. A handle holds
// shared open-file-description locks (F_OFD_SETLK) on its bytes; an open first
// takes the gate exclusively, asks whether anyone holds the bytes it conflicts
// with (F_OFD_GETLK), then takes its own. The kernel drops a handle's locks
// when it is closed or its process dies, so a crash leaves nothing held. One
// lock file per device, not the file itself, so that folders, read-only files
// and attribute-only handles work alike and nothing is left behind per file.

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
    explicit ShareLock(UniqueFd fd) : fd_(std::move(fd)) {}
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;  // closing it drops the locks
};

// Takes the share slots of an open of inode `st` asking `want` and sharing
// `share`; ERROR_SHARING_VIOLATION when another handle, or a file the fault
// plan holds open at `path`, conflicts. An open without read, write or
// delete rights is never stopped and takes nothing (as on Windows).
Result<ShareLock> acquireShare(const VolumeRef& volume, const HostStat& st, const std::string& path, Rights want,
                               DWORD share);

// As an open for delete sharing everything (DeleteFile, MoveFile, RemoveDirectory).
Status checkDeleteSharing(const VolumeRef& volume, const HostStat& st, const std::string& path);

}  // namespace win::files_detail
