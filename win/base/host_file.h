#pragma once
// Host files, for the machine and the platform's own bookkeeping.
//
// Files named by a person or a profile (machine.json, a resource compiler's
// images): only a regular file is read, so a folder or a FIFO given by
// mistake (or on purpose) is refused at once instead of failing halfway or
// blocking for ever.
//
// Files every process of a machine shares (the profile, the fault plan, the
// shutdown record, the records of running programs and windows, program
// pointers) are never rewritten in place: the new bytes go to a temporary
// name beside the file, renamed over it once all are written, so a reader in
// another process sees the old content or the new, never part of either. A
// temporary's name starts with a dot, so folder walks that skip dot names
// never take one for a record. Lock files serialise what must not overlap.
//
//   std::string text;
//   if (int e = win::readRegularFile(path, text)) die(path + ": " + win::hostFileError(e));
//   win::FileLock lock(m.stateDir() / "shutdown.lock");      // exclusive while in scope
//   if (win::Status s = win::replaceFile(m.stateDir() / "shutdown.json", text); !s) return s;

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "win/base/error.h"

namespace win {

// Reads the whole file into out. 0, or an errno value: EISDIR for a folder,
// ENODEV for anything else that is not a regular file (FIFO, socket, device),
// EFBIG for one of more than maxBytes (nothing beyond them is read).
int readRegularFile(const std::filesystem::path& path, std::string& out, std::size_t maxBytes = SIZE_MAX);

// "is a folder", "is not a regular file", "is too large", or the host's text for an errno value.
std::string hostFileError(int code);

// Replaces `file` (made when missing) with `bytes`. On failure the file is
// as it was and no temporary is left: ERROR_DISK_FULL when the host ran out
// of room, ERROR_ACCESS_DENIED when it refused, ERROR_PATH_NOT_FOUND when
// the folder is missing, else ERROR_WRITE_FAULT.
Status replaceFile(const std::filesystem::path& file, std::string_view bytes);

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

}  // namespace win
