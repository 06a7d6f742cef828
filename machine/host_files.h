#pragma once
// Host files that every process of a machine shares: lock files, and files
// replaced whole (the profile, the fault plan, the shutdown record, the
// records of running programs and windows).
//
// Such a file is never rewritten in place: the new bytes go to a temporary
// name beside it, which is renamed over it once they are all written, so a
// reader in another process sees the old content or the new, never part of
// either. A temporary name starts with a dot, so folder walks that skip dot
// names never take one for a record.
//
//   machine::FileLock lock(m.stateDir() / "shutdown.lock");   // exclusive while in scope
//   if (!lock.ok()) return win::fail(win::ERROR_ACCESS_DENIED);
//   if (win::Status s = machine::replaceFile(m.stateDir() / "shutdown.json", text); !s) return s;

#include <filesystem>
#include <string_view>

#include "win/base/error.h"

namespace machine {

// An exclusive flock on a lock file (made when missing), held while in scope.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Replaces `file` (made when missing) with `bytes`. On failure the file is
// as it was and no temporary is left: ERROR_DISK_FULL when the host ran out
// of room, ERROR_ACCESS_DENIED when it refused, ERROR_PATH_NOT_FOUND when
// the folder is missing, else ERROR_WRITE_FAULT.
win::Status replaceFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace machine
