#include "win/msg/table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "machine/machine.h"
#include "win/base/host_file.h"

namespace win::msgdetail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordHeader = "quillet-window 1";

bool isHex(std::string_view s, std::size_t length) {
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool validMark(std::string_view s) { return isHex(s, 16); }

// "<mark>-<digits>.sock"
bool validEndpoint(std::string_view s, std::string_view owner) {
    if (s.size() < owner.size() + 7 || s.substr(0, owner.size()) != owner || s[owner.size()] != '-') return false;
    if (!s.ends_with(".sock")) return false;
    const auto digits = s.substr(owner.size() + 1, s.size() - owner.size() - 6);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string hex16(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

fs::path windowsDir(const fs::path& dir) { return dir / "windows"; }
fs::path recordPath(const fs::path& dir, HWND h) { return windowsDir(dir) / hex16(h.value); }

// The process's own mark; one machine at a time.
struct Mark {
    std::mutex mu;
    fs::path dir;
    std::string name;
    int fd = -1;

    ~Mark() { drop(); }
    void drop() {
        if (fd < 0) return;
        ::unlink((dir / (name + ".lock")).c_str());
        ::close(fd);
        fd = -1;
    }
};

Mark& mark() {
    static Mark m;
    return m;
}

std::string randomMark() {
    std::random_device rd;
    const std::uint64_t v = (std::uint64_t(rd()) << 32) ^ rd() ^ std::uint64_t(::getpid());
    return hex16(v);
}

// Sweeps out what ended processes left in dir.
void sweep(const fs::path& dir, const std::string& self) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (!n.ends_with(".lock")) continue;
        const std::string owner = n.substr(0, n.size() - 5);
        if (owner != self && validMark(owner) && !ownerAlive(dir, owner)) forgetOwner(dir, owner);
    }
}

// Record text: bytes that would break a line are escaped as %XX.
std::string escapeField(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::optional<std::string> unescapeField(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 1; k <= 2; ++k) {
            const char c = s[i + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return std::nullopt;
        }
        out += char(v);
        i += 2;
    }
    return out;
}

}  // namespace

fs::path msgDir() {
    machine::Machine* m = machine::current();
    if (!m) return {};
    fs::path dir = m->runDir() / "msg";
    std::error_code ec;
    fs::create_directories(dir / "windows", ec);
    return dir;
}

Result<std::string> processMark(const fs::path& dir) {
    Mark& m = mark();
    std::string name;
    {
        std::lock_guard lock(m.mu);
        if (m.fd >= 0 && m.dir == dir) return m.name;
        m.drop();
        name = randomMark();
        // Locked under a temporary name first, so no sweeper ever sees it unlocked.
        const fs::path temp = dir / (name + ".tmp");
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return failure<std::string>(ERROR_PATH_NOT_FOUND);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temp.c_str(), (dir / (name + ".lock")).c_str()) != 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return failure<std::string>(ERROR_ACCESS_DENIED);
        }
        m.dir = dir;
        m.name = name;
        m.fd = fd;
    }
    sweep(dir, name);
    return name;
}

Result<HWND> allocateHandle(const fs::path& dir) {
    const int fd = ::open((dir / "handles").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return failure<HWND>(ERROR_PATH_NOT_FOUND);
    std::uint64_t n = 0;
    bool ok = ::flock(fd, LOCK_EX) == 0;
    if (ok) {
        if (::pread(fd, &n, sizeof n, 0) != ssize_t(sizeof n)) n = 0;
        ++n;
        ok = ::pwrite(fd, &n, sizeof n, 0) == ssize_t(sizeof n);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    if (!ok) return failure<HWND>(ERROR_WRITE_FAULT);
    return HWND{0x10000 + 2 * n};
}

Status writeRecord(const fs::path& dir, const WindowRecord& r) {
    std::ostringstream text;
    text << kRecordHeader << '\n'
         << "owner " << r.owner << '\n'
         << "endpoint " << r.endpoint << '\n'
         << "pid " << r.pid << '\n'
         << "visible " << (r.visible ? 1 : 0) << '\n'
         << "class " << escapeField(r.className) << '\n'
         << "title " << escapeField(r.title) << '\n';
    return replaceFile(recordPath(dir, r.hwnd), text.str());
}

void removeRecord(const fs::path& dir, HWND h) { ::unlink(recordPath(dir, h).c_str()); }

std::optional<WindowRecord> readRecord(const fs::path& dir, HWND h) {
    std::ifstream in(recordPath(dir, h), std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line != kRecordHeader) return std::nullopt;
    WindowRecord r;
    r.hwnd = h;
    int fields = 0;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, space);
        const std::string_view value = std::string_view(line).substr(space + 1);
        if (key == "owner") r.owner = value;
        else if (key == "endpoint") r.endpoint = value;
        else if (key == "pid") r.pid = std::uint32_t(std::strtoul(std::string(value).c_str(), nullptr, 10));
        else if (key == "visible") r.visible = value == "1";
        else if (key == "class" || key == "title") {
            auto text = unescapeField(value);
            if (!text) return std::nullopt;
            (key == "class" ? r.className : r.title) = std::move(*text);
        } else {
            continue;
        }
        ++fields;
    }
    // A record that could make us touch other files is not ours to trust.
    if (fields != 6 || !validMark(r.owner) || !validEndpoint(r.endpoint, r.owner)) return std::nullopt;
    return r;
}

std::vector<WindowRecord> listRecords(const fs::path& dir) {
    std::vector<std::uint64_t> handles;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(windowsDir(dir), ec)) {
        const std::string n = e.path().filename().string();
        if (isHex(n, 16)) handles.push_back(std::strtoull(n.c_str(), nullptr, 16));
    }
    std::sort(handles.rbegin(), handles.rend());
    std::vector<WindowRecord> out;
    for (std::uint64_t h : handles)
        if (auto r = readRecord(dir, HWND{h})) out.push_back(std::move(*r));
    return out;
}

bool ownerAlive(const fs::path& dir, const std::string& owner) {
    {
        Mark& m = mark();
        std::lock_guard lock(m.mu);
        if (m.fd >= 0 && m.dir == dir && m.name == owner) return true;
    }
    if (!validMark(owner)) return false;
    const int fd = ::open((dir / (owner + ".lock")).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return alive;
}

void forgetOwner(const fs::path& dir, const std::string& owner) {
    if (!validMark(owner)) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(windowsDir(dir), ec)) {
        const std::string n = e.path().filename().string();
        if (!isHex(n, 16)) continue;
        if (auto r = readRecord(dir, HWND{std::strtoull(n.c_str(), nullptr, 16)}); r && r->owner == owner)
            ::unlink(e.path().c_str());
    }
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (validEndpoint(n, owner)) ::unlink(e.path().c_str());
    }
    ::unlink((dir / (owner + ".lock")).c_str());
}

}  // namespace win::msgdetail
