#include "win/process/suite_registry.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "machine/machine.h"
#include "win/base/host_file.h"
#include "win/base/host_process.h"

namespace win::detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The start time of a running process (clock ticks since boot), 0 once it
// has ended (zombies included).
std::uint64_t startTimeOf(pid_t pid) {
    const auto p = hostProcess(std::uint32_t(pid));
    return p && !p->ended() ? p->startTime : 0;
}

fs::path registerDir() {
    const machine::Machine* m = machine::current();
    return m ? m->runDir() / "processes" : fs::path();
}

struct Entry {
    pid_t pid = 0;
    std::uint64_t start = 0;
    std::string program;
    fs::path file;
};

std::vector<Entry> liveEntries() {
    std::vector<Entry> out;
    const fs::path dir = registerDir();
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return out;
    for (const auto& f : fs::directory_iterator(dir, ec)) {
        if (f.path().filename().string().starts_with('.')) continue;  // being written
        std::ifstream in(f.path());
        const json j = json::parse(in, nullptr, false);
        Entry e;
        if (j.is_object()) {
            e.pid = j.value("pid", 0);
            e.start = j.value("start", std::uint64_t(0));
            e.program = j.value("program", std::string());
        }
        e.file = f.path();
        if (e.pid > 0 && e.start != 0 && startTimeOf(e.pid) == e.start) out.push_back(std::move(e));
        else fs::remove(f.path(), ec);
    }
    return out;
}

}  // namespace

fs::path registerSuiteProcess(pid_t pid, const std::string& program) {
    const fs::path dir = registerDir();
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path file = dir / (std::to_string(pid) + ".json");
    (void)replaceFile(file, json{{"pid", pid}, {"start", startTimeOf(pid)}, {"program", program}}.dump() + '\n');
    return file;
}

std::vector<SuiteProcess> liveSuiteProcesses() {
    std::vector<SuiteProcess> out;
    for (const Entry& e : liveEntries()) out.push_back({DWORD(e.pid), e.program});
    return out;
}

std::size_t endSuiteProcesses() {
    std::size_t ended = 0;
    for (const Entry& e : liveEntries()) {
        if (e.pid == ::getpid()) continue;
        const int pidfd = int(::syscall(SYS_pidfd_open, e.pid, 0));
        if (pidfd < 0) continue;
        // Checked after the pidfd is held: the id cannot be reused under us now.
        if (startTimeOf(e.pid) == e.start && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) ++ended;
        ::close(pidfd);
        std::error_code ec;
        fs::remove(e.file, ec);
    }
    return ended;
}

}  // namespace win::detail
