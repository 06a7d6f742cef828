#include "win/base/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace win {

namespace fs = std::filesystem;

int readRegularFile(const std::filesystem::path& path, std::string& out, std::size_t maxBytes) {
    out.clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int result = 0;
    if (::fstat(fd, &st) != 0) {
        result = errno;
    } else if (S_ISDIR(st.st_mode)) {
        result = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        result = ENODEV;
    } else {
        char buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = errno;
            if (n <= 0) break;
            if (std::size_t(n) > maxBytes - out.size()) {
                result = EFBIG;
                break;
            }
            out.append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    if (result) out.clear();
    return result;
}

std::string hostFileError(int code) {
    if (code == EISDIR) return "is a folder";
    if (code == ENODEV) return "is not a regular file";
    if (code == EFBIG) return "is too large";
    return std::strerror(code);
}

namespace {

DWORD errorOf(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        default: return ERROR_WRITE_FAULT;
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
    if (fd_ >= 0) ::close(fd_);
}

Status replaceFile(const fs::path& file, std::string_view bytes) {
    const fs::path temp = temporaryFor(file);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errorOf(errno));
    int err = writeAll(fd, bytes);
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
    if (!err) return ok();
    ::unlink(temp.c_str());
    return fail(errorOf(err));
}

}  // namespace win
