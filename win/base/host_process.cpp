#include "win/base/host_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace win {

namespace detail {

namespace {

// The next blank-separated field of `text` from `at` as a number.
bool nextNumber(std::string_view text, std::size_t& at, std::uint64_t& out) {
    while (at < text.size() && text[at] == ' ') ++at;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), out);
    if (error != std::errc()) return false;
    at = std::size_t(end - text.data());
    return true;
}

bool skipField(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ') ++at;
    return at > start;
}

}  // namespace

// Descriptors, not streams: a read of a reaped process's file fails with
// ESRCH, which a stream would throw.
std::optional<HostProcess> readHostProcessStat(const std::string& file, const std::function<void()>& afterOpen) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (afterOpen) afterOpen();
    // The name in parentheses is at most 16 bytes; the whole line fits.
    char buffer[1024];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string_view text(buffer, std::size_t(n));
    // Fields 3 on, after the name (which may hold blanks and parentheses).
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
    HostProcess p;
    p.state = text[close + 2];
    std::size_t at = close + 3;
    std::uint64_t utime = 0, stime = 0;
    for (int field = 4; field < 14; ++field)
        if (!skipField(text, at)) return std::nullopt;
    if (!nextNumber(text, at, utime) || !nextNumber(text, at, stime)) return std::nullopt;
    for (int field = 16; field < 22; ++field)
        if (!skipField(text, at)) return std::nullopt;
    if (!nextNumber(text, at, p.startTime)) return std::nullopt;
    p.cpuTicks = utime + stime;
    return p;
}

}  // namespace detail

std::optional<HostProcess> hostProcess(std::uint32_t pid, std::uint32_t tid) {
    if (pid == 0) return std::nullopt;
    std::string file = "/proc/" + std::to_string(pid);
    if (tid) file += "/task/" + std::to_string(tid);
    return detail::readHostProcessStat(file + "/stat", {});
}

bool hostProcessAlive(std::uint32_t pid, std::uint64_t startTime, std::uint32_t tid) {
    const auto p = hostProcess(pid, tid);
    return p && !p->ended() && (startTime == 0 || p->startTime == startTime);
}

std::uint64_t hostClockTicksPerSecond() {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? std::uint64_t(ticks) : 100;
}

}  // namespace win
