#include "win/process/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "machine/machine.h"
#include "win/base/paths.h"
#include "win/files/host_path.h"
#include "win/process/program_file.h"
#include "win/process/suite_registry.h"

extern char** environ;

namespace win {

namespace fs = std::filesystem;

namespace {

// What a starter tells the program it starts.
constexpr const char* kEnvCommandLine = "QUILLET_COMMAND_LINE";
constexpr const char* kEnvModulePath = "QUILLET_MODULE_PATH";
constexpr const char* kEnvPriorityClass = "QUILLET_PRIORITY_CLASS";

constexpr DWORD kPriorityClasses = IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS |
                                   ABOVE_NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS;
constexpr std::size_t kMaxCommandLine = 32767;
constexpr DWORD kProcessAllAccess = 0x001F0FFF;

// Children whose handles were closed while they ran; reaped when they end.
// Never destroyed, so a handle closed during exit still finds it.
struct Unreaped {
    std::mutex mutex;
    std::vector<pid_t> pids;
};
Unreaped& unreaped() {
    static auto* list = new Unreaped;
    return *list;
}

void reapLeftovers() {
    Unreaped& u = unreaped();
    std::lock_guard lock(u.mutex);
    std::erase_if(u.pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

DWORD exitCodeOf(const siginfo_t& info, std::optional<DWORD> terminatedWith) {
    if (info.si_code == CLD_EXITED) return DWORD(info.si_status & 0xFF);
    if (terminatedWith) return *terminatedWith;
    switch (info.si_status) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005;  // access violation
        case SIGILL: return 0xC000001D;
        case SIGFPE: return 0xC0000094;
        case SIGABRT: return 3;      // abort()
        default: return 0xC000013A;  // ended from outside
    }
}

class ProcessImpl final : public detail::Waitable {
public:
    ProcessImpl(pid_t pid, int pidfd, DWORD priority, fs::path registered)
        : pid_(pid), pidfd_(pidfd), priority_(priority), registered_(std::move(registered)) {}

    ~ProcessImpl() override {
        if (!ended()) {
            Unreaped& u = unreaped();
            std::lock_guard lock(u.mutex);
            u.pids.push_back(pid_);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    bool tryAcquire() override { return ended(); }
    void block(std::uint32_t, std::uint32_t ms) override {
        if (pidfd_ < 0) return detail::Waitable::block(0, ms);
        pollfd p{pidfd_, POLLIN, 0};
        ::poll(&p, 1, int(ms));
    }

    bool ended() {
        if (exitCode_) return true;
        siginfo_t info{};
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG) != 0) {
            if (errno != ECHILD) return false;
            exitCode_ = 0xC000013A;  // reaped elsewhere: its code is lost
        } else if (info.si_pid != pid_) {
            return false;
        } else {
            exitCode_ = exitCodeOf(info, terminatedWith_);
        }
        std::error_code ec;
        if (!registered_.empty()) fs::remove(registered_, ec);
        return true;
    }

    Status terminate(DWORD code) {
        if (ended()) return fail(ERROR_ACCESS_DENIED);
        terminatedWith_ = code;
        const long sent =
            pidfd_ >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) : ::kill(pid_, SIGKILL);
        return sent == 0 ? ok() : fail(ERROR_ACCESS_DENIED);
    }

    DWORD exitCode() { return ended() ? *exitCode_ : STILL_ACTIVE; }
    pid_t pid() const { return pid_; }
    DWORD priority() const { return priority_; }

private:
    pid_t pid_;
    int pidfd_;
    DWORD priority_;
    fs::path registered_;
    std::optional<DWORD> exitCode_;
    std::optional<DWORD> terminatedWith_;
};

ProcessImpl* implOf(const Process& p) { return static_cast<ProcessImpl*>(p.waitable()); }

bool isFullPath(std::string_view p) { return p.size() >= 3 && driveLetter(p) && isSeparator(p[2]); }

// The program named by a command line's first token.
std::string programOf(std::string_view line) {
    const std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return {};
    std::string name;
    if (line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        name = line.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
    } else {
        name = line.substr(at, line.find_first_of(" \t", at) - at);
    }
    if (!name.empty() && lastComponent(name).find('.') == std::string_view::npos) name += ".exe";
    return name;
}

DWORD errorOfSpawn(int err) {
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case E2BIG: return ERROR_INVALID_PARAMETER;
        default: return ERROR_NOT_ENOUGH_MEMORY;
    }
}

std::vector<std::string> childEnvironment(const std::string& line, const std::string& program, DWORD priority) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        const std::string_view key = v.substr(0, v.find('='));
        if (key != kEnvCommandLine && key != kEnvModulePath && key != kEnvPriorityClass && key != machine::kMachineEnv)
            env.emplace_back(v);
    }
    env.push_back(std::string(kEnvCommandLine) + "=" + line);
    env.push_back(std::string(kEnvModulePath) + "=" + program);
    env.push_back(std::string(kEnvPriorityClass) + "=" + std::to_string(priority));
    env.push_back(std::string(machine::kMachineEnv) + "=" + machine::current()->folder().string());
    return env;
}

// What a program started from outside the suite was given: its host arguments.
std::string commandLineFromArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    std::size_t at = raw.find('\0');
    auto quoted = [](std::string_view a) {
        return a.empty() || a.find_first_of(" \t") != std::string_view::npos ? "\"" + std::string(a) + "\""
                                                                             : std::string(a);
    };
    out = quoted(moduleFileName());
    while (at != std::string::npos && at + 1 < raw.size()) {
        const std::size_t next = raw.find('\0', at + 1);
        out += " " + quoted(std::string_view(raw).substr(at + 1, next - at - 1));
        at = next;
    }
    return out;
}

}  // namespace

DWORD Process::id() const { return valid() ? DWORD(implOf(*this)->pid()) : 0; }

DWORD Process::priorityClass() const { return valid() ? implOf(*this)->priority() : 0; }

Result<DWORD> Process::exitCode() const {
    if (!valid()) return failure<DWORD>(ERROR_INVALID_HANDLE);
    return implOf(*this)->exitCode();
}

Status Process::terminate(DWORD code) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    return implOf(*this)->terminate(code);
}

Result<Process> createProcess(const char* applicationName, const char* commandLine, DWORD creationFlags) {
    reapLeftovers();
    if (!applicationName && !commandLine) return failure<Process>(ERROR_INVALID_PARAMETER);
    if (creationFlags & CREATE_SUSPENDED) return failure<Process>(ERROR_NOT_SUPPORTED);
    DWORD priority = creationFlags & kPriorityClasses;
    if (std::popcount(priority) > 1) return failure<Process>(ERROR_INVALID_PARAMETER);
    if (priority == 0) priority = NORMAL_PRIORITY_CLASS;
    const std::string line = commandLine ? commandLine : applicationName;
    if (line.size() > kMaxCommandLine) return failure<Process>(ERROR_INVALID_PARAMETER);

    const std::string named = applicationName ? std::string(applicationName) : programOf(line);
    if (!isFullPath(named)) return failure<Process>(ERROR_FILE_NOT_FOUND);
    auto image = detail::hostImageOf(named);
    if (!image) return failure<Process>(image.error());

    const std::string program = normalisePath(named);
    std::vector<std::string> env = childEnvironment(line, program, priority);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};

    pid_t pid = 0;
    if (int err = ::posix_spawn(&pid, image->c_str(), nullptr, nullptr, argv, envp.data()); err != 0)
        return failure<Process>(errorOfSpawn(err));
    if (machine::Machine* m = machine::current()) m->clock().processStarted(std::uint32_t(pid));
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (priority == IDLE_PRIORITY_CLASS) ::setpriority(PRIO_PROCESS, id_t(pid), 19);
    if (priority == BELOW_NORMAL_PRIORITY_CLASS) ::setpriority(PRIO_PROCESS, id_t(pid), 10);
    fs::path registered = detail::registerSuiteProcess(pid, program);
    return Process(std::make_shared<ProcessImpl>(pid, pidfd, priority, std::move(registered)), kProcessAllAccess);
}

std::string commandLine() {
    if (const char* line = std::getenv(kEnvCommandLine)) return line;
    return commandLineFromArguments();
}

std::string commandTail() {
    const std::string line = commandLine();
    std::size_t at = 0;
    if (!line.empty() && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        at = close == std::string::npos ? line.size() : close + 1;
    } else {
        at = std::min(line.find_first_of(" \t"), line.size());
    }
    at = std::min(line.find_first_not_of(" \t", at), line.size());
    return line.substr(at);
}

std::string moduleFileName() {
    if (const char* path = std::getenv(kEnvModulePath); path && *path) return path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::string onVolume = detail::windowsPathOfHost(self);
    return onVolume.empty() ? self.string() : onVolume;
}

bool startedOnMachine(std::string_view program) {
    constexpr char kHow[] =
        "quillet-machine start '<its path in the machine's program folder>' (after quillet-machine install-suite)";
    std::string problem;
    if (!machine::current()) {
        const char* named = std::getenv(machine::kMachineEnv);
        problem = named && *named ? "the machine cannot be opened: " + machine::currentError()
                                  : "no machine (" + machine::currentError() +
                                        "); start the program on one: QUILLET_MACHINE=<machine folder> " + kHow;
    } else if (const std::string self = moduleFileName(); !isFullPath(self)) {
        problem = "started from " + self +
                  ", outside the machine, where it finds none of the suite's files; start it on the machine: " + kHow;
    }
    if (problem.empty()) return true;
    std::fprintf(stderr, "%.*s: %s\n", int(program.size()), program.data(), problem.c_str());
    return false;
}

DWORD currentProcessId() { return DWORD(::getpid()); }

DWORD currentPriorityClass() {
    const char* text = std::getenv(kEnvPriorityClass);
    const DWORD p = text ? DWORD(std::strtoul(text, nullptr, 10)) : 0;
    return std::popcount(p & kPriorityClasses) == 1 ? p : NORMAL_PRIORITY_CLASS;
}

std::vector<SuiteProcess> suiteProcesses() { return detail::liveSuiteProcesses(); }

}  // namespace win
