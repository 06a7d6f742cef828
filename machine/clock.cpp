#include "machine/clock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "machine/state_files.h"
#include "win/base/host_file.h"
#include "win/base/host_process.h"
#include "win/base/time.h"

namespace machine {

namespace detail {

// Every field starts at 0: a new (zero-filled) file is a real clock.
// A slot and a process entry belong to a thread or process by id and start
// time: an id is reused once its process is reaped, and a later process of
// the same id is not the one that left the entry.
struct ClockSlot {
    std::atomic<std::uint32_t> pid;  // 0: free
    std::atomic<std::uint32_t> tid;
    std::atomic<std::uint64_t> start;  // the thread's start time (0: being claimed)
    std::atomic<std::uint32_t> waiting;
    std::atomic<std::uint64_t> due;
    std::atomic<std::uint32_t> deaf;  // its wait takes no sent message
};

struct ClockProcess {
    std::atomic<std::uint32_t> pid;        // 0: free
    std::atomic<std::uint64_t> start;      // the process's start time (0: being claimed)
    std::atomic<std::int64_t> pending;     // messages sent to it, not yet taken
    std::atomic<std::uint32_t> phase;      // kNotSeen, kStarting, kTakingPart, kEnding
    std::atomic<std::uint64_t> heldCpu;    // its processor time when the hold began (host clock ticks)
    std::atomic<std::uint64_t> heldSince;  // host tick when the hold began
};

constexpr std::size_t kSlots = 256;
constexpr std::size_t kProcesses = 128;

constexpr std::uint32_t kClockMagic = 0x4B435131;  // "1QCK"
constexpr std::uint32_t kClockLayout = 1;

struct ClockFile {
    std::uint32_t magic, layout;  // written once, when the file is made
    std::uint64_t size;
    std::atomic<std::uint32_t> isVirtual;
    std::atomic<std::uint64_t> tick;        // virtual
    std::atomic<std::uint64_t> timeAtZero;  // virtual: FILETIME at tick 0
    std::atomic<std::int64_t> realOffset;   // real: added to the host's tick
    // Moves after every change of a slot, a count or the time: an advance
    // that reads the same value before and after a look saw one state.
    std::atomic<std::uint64_t> epoch;
    ClockSlot slots[kSlots];
    ClockProcess processes[kProcesses];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace detail

namespace {

using detail::ClockFile;
using detail::ClockProcess;
using detail::ClockSlot;

constexpr std::uint64_t kTicksPerMs = 10'000;  // FILETIME units
// How long a machine must stay quiet before time moves on: time for a
// thread polling an object another one just signaled to see it.
constexpr auto kQuietFor = std::chrono::milliseconds(3);
// A virtual wait looks at the clock this often (real time).
constexpr auto kWaitSlice = std::chrono::milliseconds(1);
// A pass of a spin waits at most this many slices for an advance.
constexpr int kSpinSlices = 6;
// A started process holds advances until it takes part, and an ending one
// until it is gone, however long the host takes to run it. Only one that
// never opens the machine is let go: after this much processor time of its
// own (a host's load stretches real time, not this), or, using none, after
// the backstop.
constexpr std::uint64_t kHoldCpuMs = 5000;
constexpr std::uint64_t kHoldBackstopMs = 120'000;

std::uint64_t hostTick() {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void bump(ClockFile& f) { f.epoch.fetch_add(1); }

// The start time of a running process (or its thread); 0 when it is gone or
// a zombie.
std::uint64_t startOf(std::uint32_t pid, std::uint32_t tid = 0) {
    const auto p = win::hostProcess(pid, tid);
    return p && !p->ended() ? p->startTime : 0;
}

// Still the process (thread) that took the entry: not gone, not a zombie
// nobody reaped yet, its id not reused since.
bool alive(std::uint32_t pid, std::uint64_t start, std::uint32_t tid = 0) {
    return win::hostProcessAlive(pid, start, tid);
}

ClockProcess* processEntry(ClockFile& f, std::uint32_t pid, bool make);

// A process's phase on the clock: advances wait for it while it is starting
// (until its first thread takes part) and while it is ending (from the end of
// its main thread until it is gone).
enum : std::uint32_t { kNotSeen = 0, kStarting = 1, kTakingPart = 2, kEnding = 3 };

void markHeld(ClockProcess& p, std::uint32_t pid) {
    const auto info = win::hostProcess(pid);
    p.heldCpu.store(info ? info->cpuTicks : 0);
    p.heldSince.store(hostTick());
}

// Started: held, unless its first thread took part already (it may open the
// machine before its starter gets here).
void holdStarting(ClockProcess& p, std::uint32_t pid) {
    markHeld(p, pid);
    std::uint32_t notSeen = kNotSeen;
    (void)p.phase.compare_exchange_strong(notSeen, kStarting);
}

void holdEnding(ClockProcess& p, std::uint32_t pid) {
    markHeld(p, pid);
    p.phase.store(kEnding);
}

// Not held, or held for a process that never opens the machine no longer:
// it has run long enough on its own, or waited past the backstop.
bool holdEnded(ClockProcess& p, std::uint32_t pid) {
    const std::uint32_t phase = p.phase.load();
    if (phase != kStarting && phase != kEnding) return true;
    const auto info = win::hostProcess(pid);
    if (!info) return true;
    const std::uint64_t cpuMs =
        (info->cpuTicks - std::min(info->cpuTicks, p.heldCpu.load())) * 1000 / win::hostClockTicksPerSecond();
    return cpuMs >= kHoldCpuMs || hostTick() - p.heldSince.load() >= kHoldBackstopMs;
}

// The calling thread's slot, freed when the thread ends.
struct Registration {
    ClockFile* file = nullptr;
    ClockSlot* slot = nullptr;
    ~Registration() {
        // The main thread ends with its process, whose exit still does work
        // (destructors, flushed files): busy until it is gone, else time
        // would move on by how long that takes on the host.
        if (slot && ::gettid() == ::getpid())
            if (ClockProcess* p = processEntry(*file, slot->pid.load(), false)) holdEnding(*p, slot->pid.load());
        release();
    }
    void release() {
        if (!slot) return;
        slot->waiting.store(0);
        // The next owner's id and start come after its claim: zero until then.
        slot->tid.store(0);
        slot->start.store(0);
        slot->pid.store(0);
        bump(*file);
        slot = nullptr;
        file = nullptr;
    }
};
thread_local Registration tRegistration;

void resetProcess(ClockProcess& p) {
    p.pending.store(0);
    p.phase.store(kNotSeen);
}

// The entry of the running process `pid` (made with `make`). An entry left
// by an earlier process of the same id is taken over, never counted for it.
ClockProcess* processEntry(ClockFile& f, std::uint32_t pid, bool make) {
    const std::uint64_t start = startOf(pid);
    if (!start) return nullptr;
    for (ClockProcess& p : f.processes) {
        if (p.pid.load() != pid) continue;
        std::uint64_t was = p.start.load();
        // Just claimed by another thread: its start follows at once.
        for (int spins = 0; was == 0 && spins < 1000; ++spins) {
            std::this_thread::yield();
            was = p.start.load();
        }
        if (was == start) return &p;
        if (!make || was == 0) return nullptr;
        if (!p.start.compare_exchange_strong(was, start)) return was == start ? &p : nullptr;
        resetProcess(p);
        bump(f);
        return &p;
    }
    if (!make) return nullptr;
    for (ClockProcess& p : f.processes) {
        std::uint32_t free = 0;
        if (p.pid.compare_exchange_strong(free, pid)) {
            resetProcess(p);
            p.start.store(start);
            bump(f);
            return &p;
        }
    }
    return nullptr;
}

ClockSlot* mySlot(ClockFile& f) {
    if (tRegistration.file == &f) return tRegistration.slot;
    tRegistration.release();
    const auto pid = std::uint32_t(::getpid());
    ClockProcess* process = processEntry(f, pid, true);
    ClockSlot* mine = nullptr;
    for (ClockSlot& s : f.slots) {
        std::uint32_t free = 0;
        if (!s.pid.compare_exchange_strong(free, pid)) continue;
        const auto tid = std::uint32_t(::gettid());
        s.waiting.store(0);
        s.due.store(win::Clock::kNoDeadline);
        s.tid.store(tid);
        s.start.store(std::max<std::uint64_t>(startOf(pid, tid), 1));
        bump(f);
        tRegistration.file = &f;
        tRegistration.slot = &s;
        mine = &s;
        break;
    }
    // Busy from here on (or not seen, with a full table): the start is done.
    if (process && process->phase.exchange(kTakingPart) != kTakingPart) bump(f);
    return mine;
}

// Every thread of the process waits, none of them for messages: what was
// sent to it is taken after those waits end, so it holds no time up.
bool takesNoMessagesNow(ClockFile& f, std::uint32_t pid) {
    bool any = false;
    for (ClockSlot& s : f.slots) {
        if (s.pid.load() != pid) continue;
        if (!s.waiting.load() || !s.deaf.load()) return false;
        any = true;
    }
    return any;
}

// Every thread of the machine waits for something not yet due, and no
// message is untaken by a process that could take it. Frees what dead
// processes and threads left.
bool quiet(ClockFile& f) {
    const std::uint64_t now = f.tick.load();
    bool still = true;
    for (ClockSlot& s : f.slots) {
        const std::uint32_t pid = s.pid.load();
        if (!pid) continue;
        const std::uint64_t start = s.start.load();
        if (!start) {
            still = false;  // being claimed
            continue;
        }
        if (!alive(pid, start, s.tid.load())) {
            s.tid.store(0);
            s.start.store(0);
            std::uint32_t expected = pid;
            if (s.pid.compare_exchange_strong(expected, 0)) bump(f);
            continue;
        }
        if (!s.waiting.load() || s.due.load() <= now) still = false;
    }
    for (ClockProcess& p : f.processes) {
        const std::uint32_t pid = p.pid.load();
        if (!pid) continue;
        const std::uint64_t start = p.start.load();
        if (!start) {
            still = false;  // being claimed
            continue;
        }
        if (!alive(pid, start)) {
            p.start.store(0);
            std::uint32_t expected = pid;
            if (p.pid.compare_exchange_strong(expected, 0)) bump(f);
            continue;
        }
        if ((p.pending.load() > 0 && !takesNoMessagesNow(f, pid)) || !holdEnded(p, pid)) still = false;
    }
    return still;
}

void settle(ClockFile& f) {
    for (;;) {
        const std::uint64_t seen = f.epoch.load();
        if (quiet(f)) {
            std::this_thread::sleep_for(kQuietFor);
            if (f.epoch.load() == seen && quiet(f) && f.epoch.load() == seen) return;
            continue;
        }
        std::this_thread::sleep_for(kWaitSlice);
    }
}

std::optional<std::uint64_t> nextDue(ClockFile& f) {
    const std::uint64_t now = f.tick.load();
    std::optional<std::uint64_t> next;
    for (ClockSlot& s : f.slots) {
        if (!s.pid.load() || !s.waiting.load()) continue;
        const std::uint64_t due = s.due.load();
        if (due != win::Clock::kNoDeadline && due > now && (!next || due < *next)) next = due;
    }
    return next;
}

void moveTo(ClockFile& f, std::uint64_t tick) {
    f.tick.store(tick);
    bump(f);
}

}  // namespace

namespace {

// Why a mapped clock file cannot be the machine's clock, or "".
std::string damageOf(const ClockFile& f) {
    if (f.magic != detail::kClockMagic) return "no layout mark";
    if (f.layout != detail::kClockLayout || f.size != sizeof(ClockFile))
        return "layout " + std::to_string(f.layout) + ", not " + std::to_string(detail::kClockLayout);
    if (f.isVirtual.load() > 1) return "garbage where it says whether it is virtual";
    if (f.isVirtual.load()) {
        // A virtual time a person could have set ("clock virtual --at" takes years from 1601).
        win::SYSTEMTIME st;
        const std::uint64_t time = f.timeAtZero.load() + f.tick.load() * kTicksPerMs;
        if (!win::fileTimeToSystemTime(win::toFileTime(time), st) || st.wYear > 9999)
            return "garbage in its virtual time";
    }
    for (const ClockSlot& slot : f.slots)
        if (slot.waiting.load() > 1 || slot.deaf.load() > 1) return "garbage in its threads";
    return {};
}

ClockFile* mapClock(int fd) {
    void* p = ::mmap(nullptr, sizeof(ClockFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<ClockFile*>(p);
}

// Made whole (a real clock) beside the old one, then renamed over it.
ClockFile* makeClock(const std::filesystem::path& file) {
    const std::filesystem::path tmp = file.string() + ".new";
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) detail::stopOnStateFile(tmp, std::string("cannot be made (") + std::strerror(errno) + ")");
    ClockFile* f = ::ftruncate(fd, sizeof(ClockFile)) == 0 ? mapClock(fd) : nullptr;
    const int error = errno;
    ::close(fd);
    std::error_code ec;
    if (!f) {
        std::filesystem::remove(tmp, ec);
        detail::stopOnStateFile(tmp, std::string("cannot be made (") + std::strerror(error) + ")");
    }
    f->magic = detail::kClockMagic;
    f->layout = detail::kClockLayout;
    f->size = sizeof(ClockFile);
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        ::munmap(f, sizeof(ClockFile));
        std::filesystem::remove(tmp, ec);
        detail::stopOnStateFile(file,
                                "cannot be replaced (" + ec.message() + "); remove it (the machine makes it anew)");
    }
    return f;
}

}  // namespace

// Checked and made under a lock of its own: an advance holds clock.lock for
// as long as it runs, and a program opening the machine meanwhile must not wait.
MachineClock::MachineClock(const std::filesystem::path& stateDir) : lockFile_(stateDir / "clock.lock") {
    const auto file = stateDir / "clock";
    win::FileLock lock(stateDir / "clock.make.lock");
    if (!lock.ok()) throw std::runtime_error("cannot open " + (stateDir / "clock.make.lock").string());
    if (std::string bad = detail::stateFileProblem(file); !bad.empty()) detail::stopWith(bad);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        detail::stopOnStateFile(file, std::string("cannot be opened (") + std::strerror(errno) + ")");
    if (fd >= 0) {
        struct stat st {};
        const std::size_t size = ::fstat(fd, &st) == 0 ? std::size_t(st.st_size) : 0;
        ClockFile* f = size == sizeof(ClockFile) ? mapClock(fd) : nullptr;
        ::close(fd);
        const std::string bad =
            f ? damageOf(*f) : std::to_string(size) + " bytes, not " + std::to_string(sizeof(ClockFile));
        if (bad.empty()) {
            file_ = f;
            return;
        }
        if (f) ::munmap(f, sizeof(ClockFile));
        detail::noteRemade(file, bad, "made anew: the machine's clock is real");
    }
    file_ = makeClock(file);
}

// The file stays mapped: another thread's slot may outlive the clock, and it
// is freed when that thread ends.
MachineClock::~MachineClock() {
    if (tRegistration.file == file_) tRegistration.release();
}

bool MachineClock::isVirtual() const { return file_->isVirtual.load(std::memory_order_relaxed) != 0; }

std::uint64_t MachineClock::tickCount64() {
    if (isVirtual()) return file_->tick.load();
    return std::uint64_t(std::int64_t(hostTick()) + file_->realOffset.load(std::memory_order_relaxed));
}

win::FILETIME MachineClock::systemTime() {
    if (!isVirtual()) return win::RealClock().systemTime();
    return win::toFileTime(file_->timeAtZero.load() + file_->tick.load() * kTicksPerMs);
}

void MachineClock::sleep(std::uint32_t milliseconds) {
    if (!isVirtual()) return win::RealClock().sleep(milliseconds);
    const std::uint64_t due = tickCount64() + milliseconds;
    waitUntilTakingNoMessages(due);
    while (isVirtual() && tickCount64() < due) std::this_thread::sleep_for(kWaitSlice);
    work();
}

// A spin waits for a device as often as for time: it never blocks, and an
// advance running meanwhile moves time on by a millisecond per pass.
void MachineClock::spinPass() {
    if (!isVirtual()) return;
    const std::uint64_t due = tickCount64() + 1;
    waitUntilTakingNoMessages(due);
    // Long enough for an advance to see the machine quiet.
    for (auto n = kSpinSlices; n > 0 && isVirtual() && tickCount64() < due; --n)
        std::this_thread::sleep_for(kWaitSlice);
    work();
}

void MachineClock::waitUntil(std::uint64_t tick) { waitFor(tick, true); }

void MachineClock::waitUntilTakingNoMessages(std::uint64_t tick) { waitFor(tick, false); }

void MachineClock::waitFor(std::uint64_t tick, bool takesMessages) {
    if (!isVirtual()) return;
    ClockSlot* s = mySlot(*file_);
    const std::uint32_t deaf = takesMessages ? 0 : 1;
    if (!s || (s->waiting.load() && s->due.load() == tick && s->deaf.load() == deaf)) return;
    s->due.store(tick);
    s->deaf.store(deaf);
    s->waiting.store(1);
    bump(*file_);
}

void MachineClock::work() {
    if (!isVirtual()) return;
    ClockSlot* s = mySlot(*file_);
    if (!s || !s->waiting.load()) return;
    s->waiting.store(0);
    bump(*file_);
}

void MachineClock::messageSent(std::uint32_t receiverPid) {
    if (!isVirtual()) return;
    // Only a process that takes part counts what it takes.
    if (ClockProcess* p = processEntry(*file_, receiverPid, false)) {
        p->pending.fetch_add(1);
        bump(*file_);
    }
}

void MachineClock::messageTaken(std::uint32_t receiverPid) {
    if (!isVirtual()) return;
    ClockProcess* p = processEntry(*file_, receiverPid, false);
    if (!p) return;
    std::int64_t n = p->pending.load();
    while (n > 0)
        if (p->pending.compare_exchange_weak(n, n - 1)) return bump(*file_);
}

void MachineClock::processStarted(std::uint32_t pid) {
    if (!isVirtual()) return;
    if (ClockProcess* p = processEntry(*file_, pid, true)) {
        holdStarting(*p, pid);
        bump(*file_);
    }
}

void MachineClock::setVirtual(win::FILETIME utc) {
    win::FileLock lock(lockFile_);
    ClockFile& f = *file_;
    std::uint64_t tick = f.tick.load();
    if (!f.isVirtual.load()) {
        tick = std::uint64_t(std::int64_t(hostTick()) + f.realOffset.load());
        f.tick.store(tick);
    }
    f.timeAtZero.store(win::toU64(utc) - tick * kTicksPerMs);
    f.isVirtual.store(1);
    bump(f);
}

void MachineClock::setReal() {
    win::FileLock lock(lockFile_);
    ClockFile& f = *file_;
    if (!f.isVirtual.load()) return;
    const auto ahead = std::int64_t(f.tick.load()) - std::int64_t(hostTick());
    if (ahead > f.realOffset.load()) f.realOffset.store(ahead);
    f.isVirtual.store(0);
    bump(f);
}

void MachineClock::advance(std::uint64_t milliseconds) {
    win::FileLock lock(lockFile_);
    ClockFile& f = *file_;
    if (!f.isVirtual.load()) return;
    const std::uint64_t target = f.tick.load() + milliseconds;
    for (;;) {
        settle(f);
        const auto next = nextDue(f);
        if (!next || *next > target) break;
        moveTo(f, *next);
    }
    moveTo(f, target);
}

void MachineClock::leave() {
    if (tRegistration.file == file_) tRegistration.release();
}

std::vector<MachineClock::Waiter> MachineClock::waiters() {
    std::vector<Waiter> out;
    for (ClockSlot& s : file_->slots) {
        const std::uint32_t pid = s.pid.load();
        if (!pid || !alive(pid, s.start.load(), s.tid.load())) continue;
        out.push_back({pid, s.tid.load(), s.waiting.load() != 0, s.due.load()});
    }
    return out;
}

}  // namespace machine
