/*
 * Carries out the two host-file steps that processes of a machine share: taking an flock, and
 * replacing a file whole. replaceFile passes one errno value through write, close and rename,
 * keeps the first failure, and has errorOf turn it into the Windows error the caller sees.
 */
#include "machine/host_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace machine {

namespace fs = std::filesystem;

namespace {

win::DWORD errorOf(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return win::ERROR_DISK_FULL;
        case EACCES:
        case EPERM:
        case EROFS:
            return win::ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
            return win::ERROR_PATH_NOT_FOUND;
        default:
            return win::ERROR_WRITE_FAULT;
    }
}

// Beside the file, unique to this process and call, and short whatever the
// file's own name (which may already be as long as the host allows).
fs::path temporaryFor(const fs::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.parent_path() /
           (".replacing-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
}

// 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing would loop here forever, so it counts as EIO, which errorOf
        // reports as ERROR_WRITE_FAULT.
        if (n == 0) return EIO;
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

}  // namespace

FileLock::FileLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FileLock::~FileLock() {
    // Closing the descriptor releases the flock; the lock file itself stays for the next process.
    if (fd_ >= 0) ::close(fd_);
}

win::Status replaceFile(const fs::path& file, std::string_view bytes) {
    const fs::path temp = temporaryFor(file);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return win::fail(errorOf(errno));
    int err = writeAll(fd, bytes);
    // close can report a write error that came late; an earlier error is kept.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
    if (!err) return win::ok();
    ::unlink(temp.c_str());
    return win::fail(errorOf(err));
}

}  // namespace machine
