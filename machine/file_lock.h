#pragma once
// Internal: an exclusive flock on a lock file of the machine's state folder,
// held while in scope; the kernel drops it when the process dies. Throws
// std::runtime_error when the file cannot be opened.
//
//   machine::detail::FileLock lock(stateDir / "faults.lock");

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace machine::detail {

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& p)
        : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + p.string());
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace machine::detail
