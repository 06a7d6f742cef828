#include "win/base/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win {

int readRegularFile(const std::filesystem::path& path, std::string& out) {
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
    return std::strerror(code);
}

}  // namespace win
