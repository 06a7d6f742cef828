#include "machine/hardware_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "machine/file_lock.h"
#include "machine/profile.h"

namespace machine::hw {

namespace fs = std::filesystem;

namespace {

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
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
}

// Lays the slots out for the hardware given, keeping what s held by name.
void lay(SharedState& s, const std::vector<Bus>& buses, const std::vector<Disk>& disks, const SlotInit& init) {
    const std::vector<DiskSlot> old(s.disks, s.disks + std::min<std::size_t>(s.diskCount, kMaxDisks));
    for (std::size_t i = 0; i < disks.size(); ++i) {
        DiskSlot& slot = s.disks[i];
        const DiskSlot* kept = nullptr;
        for (const DiskSlot& o : old)
            if (std::strncmp(o.name, disks[i].name.c_str(), sizeof o.name) == 0) kept = &o;
        if (kept) {
            slot = *kept;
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
        for (std::size_t i = 0; i < disks.size(); ++i)
            if (disks[i].bus == b.name) c.drives[disks[i].place & 1] = std::int8_t(i);
        c.count = c.lbaLow = 1;  // the device signature, as after power-on
    }
    s.fingerprint = fingerprintOf(buses, disks);
}

SharedState* mapFile(int fd) {
    void* p = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<SharedState*>(p);
}

}  // namespace

Locked::Locked(SharedState& s) : s_(s) {
    const int r = pthread_mutex_lock(&s.mutex);
    // Its last holder died mid-step: the state is as far as that step got.
    if (r == EOWNERDEAD) pthread_mutex_consistent(&s.mutex);
    else if (r != 0) {
        std::fprintf(stderr, "quillet: hardware state lock unusable (%d)\n", r);
        std::abort();
    }
}

Locked::~Locked() { pthread_mutex_unlock(&s_.mutex); }

void bumpGeneration(SharedState& s) { std::atomic_ref<std::uint64_t>(s.generation).fetch_add(1); }

SharedState* mapState(const fs::path& stateDir, const std::vector<Bus>& buses, const std::vector<Disk>& disks,
                      const SlotInit& init) {
    fs::create_directories(stateDir);
    const fs::path file = stateDir / "hardware.state";
    detail::FileLock lock(stateDir / "hardware.lock");
    const std::uint64_t fingerprint = fingerprintOf(buses, disks);

    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        SharedState* s =
            ::fstat(fd, &st) == 0 && std::size_t(st.st_size) == sizeof(SharedState) ? mapFile(fd) : nullptr;
        ::close(fd);
        if (s && s->magic == kMagic && s->layout == kLayout && s->size == sizeof(SharedState)) {
            if (s->fingerprint != fingerprint) {
                Locked l(*s);
                lay(*s, buses, disks, init);
                bumpGeneration(*s);
            }
            return s;
        }
        if (s) ::munmap(s, sizeof(SharedState));
    }

    // Made whole beside the old one, then renamed over it.
    const fs::path tmp = file.string() + ".new";
    const int nfd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nfd < 0) throw std::runtime_error("cannot create " + tmp.string());
    SharedState* s = ::ftruncate(nfd, sizeof(SharedState)) == 0 ? mapFile(nfd) : nullptr;
    ::close(nfd);
    if (!s) throw std::runtime_error("cannot map " + tmp.string());
    std::memset(static_cast<void*>(s), 0, sizeof(SharedState));
    s->magic = kMagic;
    s->layout = kLayout;
    s->size = sizeof(SharedState);
    s->boots = 1;
    s->generation = 1;
    initMutex(s->mutex);
    lay(*s, buses, disks, init);
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        ::munmap(s, sizeof(SharedState));
        throw std::runtime_error("cannot place " + file.string() + ": " + ec.message());
    }
    return s;
}

void unmapState(SharedState* s) {
    if (s) ::munmap(s, sizeof(SharedState));
}

}  // namespace machine::hw
