#include "win/files/share.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "machine/machine.h"
#include "win/files/fault_points.h"

namespace win::files_detail {

namespace {

// The eight bytes of an inode. The usual opens conflict with a run of bytes
// next to the gate: reading sharing read with [gate, denies read, holds
// write, holds delete], a delete check with [denies delete, gate].
enum Slot : int {
    kHoldsRead = 0,
    kDeniesWrite = 1,
    kDeniesDelete = 2,
    kGate = 3,
    kDeniesRead = 4,
    kHoldsWrite = 5,
    kHoldsDelete = 6,
};
using Bytes = unsigned;  // bit n: byte n of the inode's eight
constexpr Bytes bit(Slot s) { return 1u << s; }

struct Run {
    int first;
    int count;
};

std::vector<Run> runsOf(Bytes bytes) {
    std::vector<Run> out;
    for (int at = 0; at < 8;) {
        if (!(bytes & (1u << at))) {
            ++at;
            continue;
        }
        int end = at;
        while (end < 8 && (bytes & (1u << end))) ++end;
        out.push_back({at, end - at});
        at = end;
    }
    return out;
}

// The bytes from the lowest to the highest of `bytes`.
Bytes hullOf(Bytes bytes) {
    if (!bytes) return 0;
    const int low = std::countr_zero(bytes);
    const int high = 31 - std::countl_zero(bytes);
    return ((2u << high) - 1) & ~((1u << low) - 1);
}

off_t slotBase(const HostStat& st) { return off_t(st.ino & ((std::uint64_t(1) << 59) - 1)) * 8; }

bool lock(int fd, int command, short type, off_t at, off_t length) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = length;
    while (::fcntl(fd, command, &l) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool lockRuns(int fd, short type, off_t base, Bytes bytes) {
    for (const Run& r : runsOf(bytes))
        if (!lock(fd, F_OFD_SETLK, type, base + r.first, r.count)) return false;
    return true;
}

// True when another open file description holds any lock on the run.
bool taken(int fd, off_t at, off_t length) {
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
    return l.l_type != F_UNLCK;
}

// From holding `held` exclusively to holding `wanted` and nothing else, in
// the fewest calls. A handle that shares nothing keeps its bytes exclusively:
// whoever else held any of them would conflict with it, so only the gate and
// the gaps are let go. Others hold theirs shared: lock each run, or one span
// over all and unlock the gaps.
bool settle(int fd, off_t base, Bytes held, Bytes wanted, bool sharesNothing) {
    if (sharesNothing && (held & wanted) == wanted) return lockRuns(fd, F_UNLCK, base, held & ~wanted);
    const Bytes span = hullOf(held | wanted);
    const std::size_t direct = runsOf(wanted).size() + runsOf(held & ~wanted).size();
    const std::size_t spanned = 1 + runsOf(span & ~wanted).size();
    if (spanned < direct) return lockRuns(fd, F_RDLCK, base, span) && lockRuns(fd, F_UNLCK, base, span & ~wanted);
    return lockRuns(fd, F_RDLCK, base, wanted) && lockRuns(fd, F_UNLCK, base, held & ~wanted);
}

// ---- the open descriptions of each lock file, reused ----

constexpr std::size_t kPooled = 16;

std::mutex gPoolMutex;
std::map<std::string, ShareLock::Pool*>* gPools;  // never freed: handles may outlive static destruction
std::uint64_t gGeneration = 1;                    // a forked child starts another
ShareLock::Pool* gHolding = nullptr;              // the one pool keeping descriptions

}  // namespace

struct ShareLock::Pool {
    std::string file;
    std::vector<int> free;
};

namespace {

void registerForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A child must not unlock, or reuse, descriptions its parent's handles hold.
        ::pthread_atfork([] { gPoolMutex.lock(); }, [] { gPoolMutex.unlock(); },
                         [] {
                             ++gGeneration;
                             if (gPools)
                                 for (auto& [file, pool] : *gPools) {
                                     for (int fd : pool->free) ::close(fd);
                                     pool->free.clear();
                                 }
                             gPoolMutex.unlock();
                         });
    });
}

struct Description {
    int fd = -1;
    ShareLock::Pool* pool = nullptr;
    std::uint64_t generation = 0;
};

// The pool of the lock file of `st`'s device, found by name once per thread
// while the thread keeps to one machine and device.
ShareLock::Pool* poolOf(const VolumeRef& volume, const HostStat& st) {
    struct Last {
        const machine::Machine* machine = nullptr;
        std::string folder;
        std::uint64_t dev = 0;
        ShareLock::Pool* pool = nullptr;
    };
    static thread_local Last last;
    const std::string& folder = volume.machine->folder().native();
    if (last.pool && last.machine == volume.machine && last.dev == st.dev && last.folder == folder) return last.pool;
    char name[32];
    std::snprintf(name, sizeof name, "%llx", static_cast<unsigned long long>(st.dev));
    const std::string file = (volume.machine->runDir() / "locks" / name).string();
    std::lock_guard guard(gPoolMutex);
    if (!gPools) gPools = new std::map<std::string, ShareLock::Pool*>;
    ShareLock::Pool*& pool = (*gPools)[file];
    if (!pool) pool = new ShareLock::Pool{file, {}};
    last = Last{volume.machine, folder, st.dev, pool};
    return pool;
}

Result<Description> takeDescription(const VolumeRef& volume, const HostStat& st) {
    registerForkHandlers();
    Description d;
    d.pool = poolOf(volume, st);
    {
        std::lock_guard guard(gPoolMutex);
        d.generation = gGeneration;
        if (!d.pool->free.empty()) {
            d.fd = d.pool->free.back();
            d.pool->free.pop_back();
            return d;
        }
    }
    d.fd = ::open(d.pool->file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (d.fd < 0 && errno == ENOENT) {
        const auto dir = volume.machine->runDir() / "locks";
        ::mkdir(volume.machine->runDir().c_str(), 0777);
        ::mkdir(dir.c_str(), 0777);
        d.fd = ::open(d.pool->file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (d.fd < 0) return failure<Description>(errorFromErrno(errno));
    return d;
}

// Back to the pool without locks; closed when it cannot be unlocked, the
// pools hold enough already (a process meets many machines in turn: their
// descriptions are let go as it moves on), or it belongs to the parent of
// this forked process.
void giveBack(int fd, ShareLock::Pool* pool, std::uint64_t generation) {
    if (fd < 0) return;
    if (pool && lock(fd, F_OFD_SETLK, F_UNLCK, 0, 0)) {
        std::lock_guard guard(gPoolMutex);
        if (generation == gGeneration) {
            if (gHolding && gHolding != pool) {
                for (int old : gHolding->free) ::close(old);
                gHolding->free.clear();
            }
            gHolding = pool;
            if (pool->free.size() < kPooled) {
                pool->free.push_back(fd);
                return;
            }
        }
    }
    ::close(fd);
}

struct Borrowed {
    Description d;
    ~Borrowed() { giveBack(d.fd, d.pool, d.generation); }
    int fd() const { return d.fd; }
    Description release() { return std::exchange(d, Description{}); }
};

// Takes the gate and checks `conflicts`: true when nothing conflicts (the gate
// then held, with the bytes `held` says exclusively), false on a conflict
// (nothing held), an error otherwise.
Result<bool> gateAndCheck(int fd, off_t base, Bytes conflicts, Bytes& held) {
    const Bytes probe = hullOf(conflicts | bit(kGate));
    if (lock(fd, F_OFD_SETLK, F_WRLCK, base + std::countr_zero(probe), std::popcount(probe))) {
        held = probe;  // nobody holds the gate or any byte of the run
        return true;
    }
    if (errno != EAGAIN && errno != EACCES) return failure<bool>(errorFromErrno(errno));
    // Someone holds a byte of the run: wait for the gate, then look.
    if (!lock(fd, F_OFD_SETLKW, F_WRLCK, base + kGate, 1)) return failure<bool>(errorFromErrno(errno));
    held = bit(kGate);
    for (const Run& r : runsOf(conflicts))
        if (taken(fd, base + r.first, r.count)) {
            lock(fd, F_OFD_SETLK, F_UNLCK, base + kGate, 1);
            held = 0;
            return false;
        }
    return true;
}

}  // namespace

ShareLock::ShareLock(ShareLock&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), pool_(o.pool_), generation_(o.generation_) {}

ShareLock& ShareLock::operator=(ShareLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = std::exchange(o.fd_, -1);
        pool_ = o.pool_;
        generation_ = o.generation_;
    }
    return *this;
}

ShareLock::~ShareLock() { release(); }

void ShareLock::release() { giveBack(std::exchange(fd_, -1), pool_, generation_); }

Rights rightsOf(DWORD access, DWORD flags) {
    Rights r;
    r.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    r.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    r.del = (access & (DELETE | GENERIC_ALL)) != 0 || (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    return r;
}

Result<ShareLock> acquireShare(const VolumeRef& volume, const HostStat& st, std::string_view path, Rights want,
                               DWORD share) {
    if (!want.any()) return ShareLock();
    if (heldOpenConflict(*volume.machine, path, want, share)) return failure<ShareLock>(ERROR_SHARING_VIOLATION);
    auto taken = takeDescription(volume, st);
    if (!taken) return failure<ShareLock>(taken.error());
    Borrowed desc{*taken};

    const bool denyRead = !(share & FILE_SHARE_READ);
    const bool denyWrite = !(share & FILE_SHARE_WRITE);
    const bool denyDelete = !(share & FILE_SHARE_DELETE);
    Bytes conflicts = 0, holds = 0;
    if (want.read) conflicts |= bit(kDeniesRead), holds |= bit(kHoldsRead);
    if (want.write) conflicts |= bit(kDeniesWrite), holds |= bit(kHoldsWrite);
    if (want.del) conflicts |= bit(kDeniesDelete), holds |= bit(kHoldsDelete);
    if (denyRead) conflicts |= bit(kHoldsRead), holds |= bit(kDeniesRead);
    if (denyWrite) conflicts |= bit(kHoldsWrite), holds |= bit(kDeniesWrite);
    if (denyDelete) conflicts |= bit(kHoldsDelete), holds |= bit(kDeniesDelete);

    const off_t base = slotBase(st);
    Bytes held = 0;
    auto free = gateAndCheck(desc.fd(), base, conflicts, held);
    if (!free) return failure<ShareLock>(free.error());
    if (!*free) return failure<ShareLock>(ERROR_SHARING_VIOLATION);
    const bool sharesNothing = !(share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!settle(desc.fd(), base, held, holds, sharesNothing)) return failure<ShareLock>(errorFromErrno(errno));
    const Description d = desc.release();
    return ShareLock(d.fd, d.pool, d.generation);
}

Status checkDeleteSharing(const VolumeRef& volume, const HostStat& st, std::string_view path) {
    Rights del;
    del.del = true;
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (heldOpenConflict(*volume.machine, path, del, all)) return fail(ERROR_SHARING_VIOLATION);
    auto taken = takeDescription(volume, st);
    if (!taken) return fail(taken.error());
    Borrowed desc{*taken};
    Bytes held = 0;
    auto free = gateAndCheck(desc.fd(), slotBase(st), bit(kDeniesDelete), held);
    if (!free) return fail(free.error());
    return *free ? ok() : fail(ERROR_SHARING_VIOLATION);  // the description goes back unlocked
}

}  // namespace win::files_detail
