#include "win/files/usage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "win/base/strings.h"
#include "win/files/fault_points.h"

namespace win::files_detail {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFat16Limit = 65'524ULL * 32'768;  // clusters × 32 KiB
constexpr std::int64_t kStaleSeconds = 5;
constexpr std::uint64_t kMagic = 0x5155534147453031ULL;  // "QUSAGE01"

struct Counter {
    std::uint64_t magic;
    std::uint64_t used;
    std::int64_t countedAt;  // seconds, CLOCK_REALTIME of the host
};

struct Mapping {
    Counter* counter = nullptr;
    int fd = -1;
};

std::mutex gMutex;
std::map<std::string, Mapping> gMappings;  // mapped once per process, never unmapped

Mapping mapCounter(const VolumeRef& volume) {
    const std::string file = (volume.machine->stateDir() / ("usage-" + std::string(1, volume.info->letter))).string();
    std::lock_guard lock(gMutex);
    if (auto it = gMappings.find(file); it != gMappings.end()) return it->second;
    Mapping m;
    m.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m.fd < 0) return m;
    struct stat st;
    if (::fstat(m.fd, &st) != 0 || (st.st_size < off_t(sizeof(Counter)) && ::ftruncate(m.fd, sizeof(Counter)) != 0)) {
        ::close(m.fd);
        return {};
    }
    void* p = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
    if (p == MAP_FAILED) {
        ::close(m.fd);
        return {};
    }
    m.counter = static_cast<Counter*>(p);
    gMappings[file] = m;
    return m;
}

std::int64_t now() { return std::int64_t(::time(nullptr)); }

std::uint64_t walk(const std::string& root) {
    std::uint64_t used = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (fs::is_regular_file(st)) used += allocated(it->file_size(ec));
        ec.clear();
    }
    return used;
}

// A walk of the volume, and the count it makes.
std::uint64_t recount(const std::string& hostRoot, const Mapping& m) {
    ::flock(m.fd, LOCK_EX);
    const std::uint64_t used = walk(hostRoot);
    std::atomic_ref<std::uint64_t>(m.counter->used).store(used);
    std::atomic_ref<std::int64_t>(m.counter->countedAt).store(now());
    std::atomic_ref<std::uint64_t>(m.counter->magic).store(kMagic);
    ::flock(m.fd, LOCK_UN);
    return used;
}

// Which process of this one's line is recounting a volume behind its callers
// (0: none): never taken by the walk's thread, so a fork mid-walk leaves no
// lock held, and a child starts its own walk.
struct Walking {
    std::atomic<pid_t> by{0};
};
std::map<std::string, Walking*>* gWalking;  // under gMutex; never freed: walks may outlive static destruction

void recountBehind(const std::string& hostRoot, const Mapping& m) {
    Walking* w = nullptr;
    {
        std::lock_guard lock(gMutex);
        if (!gWalking) gWalking = new std::map<std::string, Walking*>;
        Walking*& slot = (*gWalking)[hostRoot];
        if (!slot) slot = new Walking;
        w = slot;
    }
    const pid_t self = ::getpid();
    pid_t seen = w->by.load();
    if (seen == self || !w->by.compare_exchange_strong(seen, self)) return;  // under way
    std::thread([hostRoot, m, w] {
        (void)recount(hostRoot, m);
        w->by.store(0);
    }).detach();
}

// The shared count, made by a walk when there is none. When `fresh` asks for
// one and the count is stale, the count stands and a walk on another thread
// brings it up to date: a query never waits for a walk of a whole volume
// (seconds on a big backup drive) once there is a count.
std::optional<std::uint64_t> count(const VolumeRef& volume, bool fresh) {
    const Mapping m = mapCounter(volume);
    if (!m.counter) return std::nullopt;
    const bool valid = std::atomic_ref<std::uint64_t>(m.counter->magic).load() == kMagic;
    if (!valid) return recount(volume.hostRoot, m);
    const std::uint64_t used = std::atomic_ref<std::uint64_t>(m.counter->used).load();
    if (fresh && now() - std::atomic_ref<std::int64_t>(m.counter->countedAt).load() >= kStaleSeconds)
        recountBehind(volume.hostRoot, m);
    return used;
}

}  // namespace

std::uint64_t allocated(std::uint64_t size) { return (size + kClusterBytes - 1) / kClusterBytes * kClusterBytes; }

std::optional<std::uint64_t> capacityOf(const VolumeRef& volume) {
    std::optional<std::uint64_t> cap = volume.info->capacity;
    if (equalsNoCase(volume.info->fileSystem, "FAT")) cap = std::min(cap.value_or(kFat16Limit), kFat16Limit);
    return cap;
}

Status admitGrowth(const VolumeRef& volume, std::uint64_t oldSize, std::uint64_t newSize) {
    if (newSize <= oldSize) return ok();
    if (newSize > volume.personality.maxFileSize) return fail(ERROR_DISK_FULL);
    if (auto e = diskFull(*volume.machine, volume.info->letter, newSize - oldSize)) return fail(*e);
    const auto cap = capacityOf(volume);
    if (!cap) return ok();
    const auto used = count(volume, false);
    if (used && *used + allocated(newSize) - allocated(oldSize) > *cap) return fail(ERROR_DISK_FULL);
    return ok();
}

void recordResize(const VolumeRef& volume, std::uint64_t oldSize, std::uint64_t newSize) {
    if (allocated(oldSize) == allocated(newSize) || !capacityOf(volume)) return;
    const Mapping m = mapCounter(volume);
    if (!m.counter || std::atomic_ref<std::uint64_t>(m.counter->magic).load() != kMagic) return;
    std::atomic_ref<std::uint64_t> used(m.counter->used);
    if (newSize > oldSize) {
        used.fetch_add(allocated(newSize) - allocated(oldSize));
    } else {
        const std::uint64_t freed = allocated(oldSize) - allocated(newSize);
        std::uint64_t seen = used.load();
        while (!used.compare_exchange_weak(seen, seen > freed ? seen - freed : 0)) {
        }
    }
}

std::uint64_t usedBytes(const VolumeRef& volume) { return count(volume, true).value_or(0); }

}  // namespace win::files_detail
