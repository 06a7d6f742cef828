/*
 * Keeps the hardware state in one file that every process of the machine maps, and decides at open
 * whether to use, rearrange or replace it. mapState does this under hardware.lock: damageOf judges
 * an existing file, lay fits its slots to a changed profile, and makeState builds a new one when
 * there is none or it is damaged. From then on the processes share the mapping, and each step is
 * guarded by Locked, which holds the mutex stored inside the state. That mutex has to outlive its
 * holders, so taking it handles an owner that died.
 */
#include "machine/hardware_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "machine/file_lock.h"
#include "machine/profile.h"
#include "machine/state_files.h"

namespace machine::hw {

namespace fs = std::filesystem;

namespace {

// Hashes the JSON text of the buses and disks. lay stores the result and mapState compares it, so
// an edited profile is noticed at the next open.
std::uint64_t fingerprintOf(const std::vector<Bus>& buses, const std::vector<Disk>& disks) {
    nlohmann::json j;
    writeHardware(j, buses, disks, {});
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : j.dump()) h = (h ^ c) * 1099511628211ULL;
    return h;
}

void initMutex(pthread_mutex_t& m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // The mutex lies in a shared mapping, so it must work across processes. Robust makes the next
    // locker get EOWNERDEAD when a holder dies, instead of waiting for good.
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
}

// Lays the slots out for the hardware given, keeping what s held by name.
void lay(SharedState& s, const std::vector<Bus>& buses, const std::vector<Disk>& disks, const SlotInit& init) {
    // Copied first because the loop overwrites the slots it still has to search. When disks a, b
    // become b, a, slot 0 takes b's state and a is then found only in the copy.
    const std::vector<DiskSlot> old(s.disks, s.disks + std::min<std::size_t>(s.diskCount, kMaxDisks));
    for (std::size_t i = 0; i < disks.size(); ++i) {
        DiskSlot& slot = s.disks[i];
        const DiskSlot* kept = nullptr;
        for (const DiskSlot& o : old)
            if (std::strncmp(o.name, disks[i].name.c_str(), sizeof o.name) == 0) kept = &o;
        if (kept) {
            slot = *kept;
            // The profile's knobs replace any set while running, and a transfer under way is
            // dropped. Attachment, security, button and counters stay, so a changed attached flag
            // in the profile does not touch a known disk.
            slot.knobs = disks[i].knobs;
            slot.ata = AtaDrive{};
            slot.ata.status = 0x50;
        } else {
            std::memset(static_cast<void*>(&slot), 0, sizeof slot);
            std::snprintf(slot.name, sizeof slot.name, "%s", disks[i].name.c_str());
            slot.knobs = disks[i].knobs;
            init(slot, disks[i]);
        }
    }
    s.diskCount = std::uint32_t(disks.size());
    s.channelCount = 0;
    for (const Bus& b : buses) {
        if (!b.hasPorts()) continue;
        Channel& c = s.channels[s.channelCount++];
        c = Channel{};
        c.base = b.base;
        c.control = b.controlPort();
        c.drives[0] = c.drives[1] = -1;
        // The low bit of place picks the position: 0 goes to drives[0], 1 to drives[1]. Of two
        // disks on one position the later wins.
        for (std::size_t i = 0; i < disks.size(); ++i)
            if (disks[i].bus == b.name) c.drives[disks[i].place & 1] = std::int8_t(i);
        c.count = c.lbaLow = 1;  // the device signature, as after power-on
    }
    // Stored last: a process that dies part way leaves the old value, and the next mapState lays
    // the slots out again.
    s.fingerprint = fingerprintOf(buses, disks);
}

SharedState* mapFile(int fd) {
    // The file must already have its full size, since touching pages past its end raises SIGBUS.
    // The mapping outlives the descriptor, which callers close at once.
    void* p = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedState*>(p);
}

// The file this process maps, for the one line that names it.
std::string& stateFileName() {
    static auto* name = new std::string("state/hardware.state");
    return *name;
}

// A step holds the lock for microseconds: one held this long is held by
// nothing that will let it go.
constexpr auto kLockBound = std::chrono::seconds(20);
// At open the bound is short: the file is made anew when it runs out.
constexpr auto kOpenLockBound = std::chrono::seconds(2);

timespec deadlineIn(std::chrono::milliseconds bound) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // tv_nsec must stay below one billion: 900,000,000 ns plus 200 ms gives 1,100,000,000, which
    // becomes one more second and 100,000,000 ns.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count() + t.tv_nsec;
    t.tv_sec += time_t(ns / 1'000'000'000);
    t.tv_nsec = long(ns % 1'000'000'000);
    return t;
}

// Its owner died in a step (the kernel marked it) or it is free: either is a lock.
int lockWithin(pthread_mutex_t& m, std::chrono::milliseconds bound) {
    const timespec deadline = deadlineIn(bound);
    int r;
    while ((r = pthread_mutex_clocklock(&m, CLOCK_MONOTONIC, &deadline)) == EINTR) {
    }
    // The lock is held here despite the error code. Without pthread_mutex_consistent, unlocking
    // would make the mutex unusable for everyone.
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&m);
        r = 0;
    }
    return r;
}

#ifdef __GLIBC__
// What only garbage makes of a lock: another kind than ours, or an owner
// that is gone without the kernel having marked it (it marks every robust
// lock a dying thread holds).
std::string lockDamage(const pthread_mutex_t& m) {
    pthread_mutex_t fresh;
    initMutex(fresh);
    const bool sameKind = fresh.__data.__kind == m.__data.__kind;
    pthread_mutex_destroy(&fresh);
    if (!sameKind) return "garbage in its lock";
    const auto word = std::uint32_t(m.__data.__lock);
    const auto owner = pid_t(word & 0x3FFFFFFFu);  // FUTEX_TID_MASK
    const bool markedDead = word & 0x40000000u;    // FUTEX_OWNER_DIED
    // Signal 0 only asks whether the thread exists; EPERM would mean that it does. A word of
    // 0x400004D2 is owner 1234 marked dead: that is no damage, and lockWithin takes such a lock
    // over.
    if (owner != 0 && !markedDead && ::kill(owner, 0) != 0 && errno == ESRCH)
        return "its lock held by thread " + std::to_string(owner) + ", which is gone";
    return {};
}
#else
std::string lockDamage(const pthread_mutex_t&) { return {}; }
#endif

// Made whole beside the old one, then renamed over it.
SharedState* makeState(const fs::path& file, const std::vector<Bus>& buses, const std::vector<Disk>& disks,
                       std::uint64_t keyId, const SlotInit& init) {
    const fs::path tmp = file.string() + ".new";
    const int nfd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nfd < 0) detail::stopOnStateFile(tmp, std::string("cannot be made (") + std::strerror(errno) + ")");
    SharedState* s = ::ftruncate(nfd, sizeof(SharedState)) == 0 ? mapFile(nfd) : nullptr;
    // Saved before close, which may overwrite errno.
    const int sizeError = errno;
    ::close(nfd);
    if (!s) detail::stopOnStateFile(tmp, std::string("cannot be made (") + std::strerror(sizeError) + ")");
    std::memset(static_cast<void*>(s), 0, sizeof(SharedState));
    s->magic = kMagic;
    s->layout = kLayout;
    s->size = sizeof(SharedState);
    s->keyId = keyId;
    s->boots = 1;
    s->generation = 1;
    initMutex(s->mutex);
    // No lock is needed, as the file does not have its final name yet. diskCount is still 0, so
    // nothing is kept and init runs for every disk.
    lay(*s, buses, disks, init);
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        ::munmap(s, sizeof(SharedState));
        fs::remove(tmp, ec);
        detail::stopOnStateFile(file,
                                "cannot be replaced (" + ec.message() + "); remove it (the machine makes it anew)");
    }
    return s;
}

}  // namespace

Locked::Locked(SharedState& s) : s_(s) {
    // Its last holder died mid-step: the state is as far as that step got.
    if (const int r = lockWithin(s.mutex, kLockBound); r != 0)
        detail::stopOnStateFile(stateFileName(),
                                "its lock cannot be taken (" + std::string(std::strerror(r)) +
                                    "); end the machine's programs and remove it (the machine makes it anew)");
}

Locked::~Locked() { pthread_mutex_unlock(&s_.mutex); }

void bumpGeneration(SharedState& s) { std::atomic_ref<std::uint64_t>(s.generation).fetch_add(1); }

// Returns what is wrong, or an empty string. The order counts: size before any field is read,
// counts before the loops that index by them, and the lock last because it may wait up to
// lockBound.
std::string damageOf(SharedState& s, std::size_t fileSize, std::uint64_t keyId, std::chrono::milliseconds lockBound) {
    if (fileSize != sizeof(SharedState))
        return std::to_string(fileSize) + " bytes, not " + std::to_string(sizeof(SharedState));
    if (s.magic != kMagic) return "no layout mark";
    if (s.layout != kLayout || s.size != sizeof(SharedState))
        return "layout " + std::to_string(s.layout) + ", not " + std::to_string(kLayout);
    if (s.keyId != keyId) return "made with another hardware.key";
    if (s.diskCount > kMaxDisks || s.channelCount > kMaxPortChannels) return "garbage in its counts";
    for (std::uint32_t c = 0; c < s.channelCount; ++c)
        for (std::int8_t d : s.channels[c].drives)
            if (d < -1 || d >= std::int8_t(s.diskCount)) return "garbage in its channels";
    for (std::uint32_t d = 0; d < s.diskCount; ++d) {
        const AtaDrive& a = s.disks[d].ata;
        if (a.phase > AtaPhase::Stuck || a.word > 256 || !std::memchr(s.disks[d].name, 0, sizeof s.disks[d].name))
            return "garbage in its disks";
    }
    if (std::string bad = lockDamage(s.mutex); !bad.empty()) return bad;
    if (const int r = lockWithin(s.mutex, lockBound); r != 0)
        return "its lock cannot be taken (" + std::string(std::strerror(r)) + ")";
    pthread_mutex_unlock(&s.mutex);
    return {};
}

SharedState* mapState(const fs::path& stateDir, const std::vector<Bus>& buses, const std::vector<Disk>& disks,
                      std::uint64_t keyId, const SlotInit& init) {
    fs::create_directories(stateDir);
    const fs::path file = stateDir / "hardware.state";
    stateFileName() = file.string();
    // Held to the end of the function: of two processes starting together, the second finds the
    // state the first has finished.
    detail::FileLock lock(stateDir / "hardware.lock");
    if (std::string bad = detail::stateFileProblem(file); !bad.empty()) detail::stopWith(bad);
    const std::uint64_t fingerprint = fingerprintOf(buses, disks);

    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Only an absent file leads to a new one. Any other error stops here, so that a state which
    // may be good is not replaced.
    if (fd < 0 && errno != ENOENT)
        detail::stopOnStateFile(file, std::string("cannot be opened (") + std::strerror(errno) + ")");
    if (fd >= 0) {
        struct stat st {};
        const std::size_t size = ::fstat(fd, &st) == 0 ? std::size_t(st.st_size) : 0;
        SharedState* s = size == sizeof(SharedState) ? mapFile(fd) : nullptr;
        ::close(fd);
        const std::string bad = s ? damageOf(*s, size, keyId, kOpenLockBound)
                                  : std::to_string(size) + " bytes, not " + std::to_string(sizeof(SharedState));
        if (bad.empty()) {
            // Other processes may be using this mapping already, so the slots are rearranged under
            // the shared lock, and the bump tells those that watch the generation.
            if (s->fingerprint != fingerprint) {
                Locked l(*s);
                lay(*s, buses, disks, init);
                bumpGeneration(*s);
            }
            return s;
        }
        if (s) ::munmap(s, sizeof(SharedState));
        detail::noteRemade(file, bad);
    }
    return makeState(file, buses, disks, keyId, init);
}

void unmapState(SharedState* s) {
    if (s) ::munmap(s, sizeof(SharedState));
}

}  // namespace machine::hw
