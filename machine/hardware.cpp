/*
 * Opens a machine's disk images, maps its shared hardware state, and provides snapshots, knobs,
 * fault lookups, sector transfers, power-on and the access log on top of them. A slot number ties
 * these together: slot i is disks[i], images[i] and s->disks[i]. Public methods turn a disk name
 * into a slot from this process's own list, then hold hw::Locked while they touch the shared slot.
 * The Impl helpers take no lock themselves; the generation and the logging flag are read
 * atomically without one.
 */
#include "machine/hardware.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "machine/file_lock.h"
#include "machine/hardware_impl.h"
#include "machine/machine.h"
#include "win/base/clock.h"
#include "win/base/strings.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

// The volume that holds Windows is the active partition.
char activeVolume(const Profile& p) { return p.windowsFolder.empty() ? 0 : win::toUpperAscii(p.windowsFolder[0]); }

}  // namespace

Hardware::Impl::Impl(Machine& m)
    : machine(m), buses(m.profile().buses), disks(m.profile().disks), stateDir(m.stateDir()), disksDir(m.disksDir()) {
    key = hw::loadDigestKey(stateDir);
    {
        // The block lets the file lock go before mapState, which takes the same hardware.lock
        // itself. While held, it keeps two starting processes from making the same image at once.
        detail::FileLock lock(stateDir / "hardware.lock");
        for (const Disk& d : disks)
            images.push_back(hw::openImage(disksDir / (d.name + ".img"), d, activeVolume(m.profile())));
    }
    // Runs just for a disk whose name the stored state does not hold yet, so the passwords, button
    // and counters of a known disk outlive a restart. The slot arrives zeroed, which leaves
    // arrivalTick at 0.
    s = hw::mapState(stateDir, buses, disks, hw::keyIdOf(key), [&](hw::DiskSlot& slot, const Disk& d) {
        slot.attached = d.attached;
        hw::setFactoryMaster(slot.security, d.masterPassword, key);
        hw::powerOnSecurity(slot.security, d.knobs.frozen);
        hw::powerOnButton(slot.button);
        slot.ata.status = 0x50;
        if (d.attached) slot.powerCycles = 1;
    });
}

Hardware::Impl::~Impl() {
    for (int fd : images) ::close(fd);
    if (logFd >= 0) ::close(logFd);
    hw::unmapState(s);
}

int Hardware::Impl::slotOf(std::string_view name) const {
    for (std::size_t i = 0; i < disks.size(); ++i)
        if (win::equalsNoCase(disks[i].name, name)) return int(i);
    return -1;
}

const Bus& Hardware::Impl::busOf(std::size_t slot) const {
    for (const Bus& b : buses)
        if (b.name == disks[slot].bus) return b;
    return buses.front();  // the profile guarantees the bus
}

// Finds a fault whose sector lies in [lba, lba + count): 8 sectors at 100 meet one at 107, not one
// at 108. fire comes last in the condition, so a fault outside the request is not fired. bad may
// be null.
bool Hardware::Impl::mediumError(std::size_t slot, std::uint64_t lba, std::uint32_t count, std::uint64_t* bad) {
    FaultPlan& plan = machine.faults();
    if (!plan.any(FaultKind::MediumError)) return false;
    for (const Fault& f : plan.of(FaultKind::MediumError))
        if (win::equalsNoCase(f.path, disks[slot].name) && f.offset >= lba && f.offset < lba + count &&
            plan.fire(f.id)) {
            if (bad) *bad = f.offset;
            return true;
        }
    return false;
}

// out must hold count * 512 bytes. A short read counts as failure, so a request past the image's
// end returns false.
bool Hardware::Impl::rawRead(std::size_t slot, std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
    const std::size_t bytes = std::size_t(count) * 512;
    return ::pread(images[slot], out, bytes, off_t(lba * 512)) == ssize_t(bytes);
}

bool Hardware::Impl::rawWrite(std::size_t slot, std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) {
    const std::size_t bytes = std::size_t(count) * 512;
    return ::pwrite(images[slot], in, bytes, off_t(lba * 512)) == ssize_t(bytes);
}

// The fault check comes first: on a medium error nothing is transferred, not even the good sectors
// before the bad one.
bool Hardware::Impl::readSectors(std::size_t slot, std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
    return !mediumError(slot, lba, count, nullptr) && rawRead(slot, lba, count, out);
}

bool Hardware::Impl::writeSectors(std::size_t slot, std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) {
    return !mediumError(slot, lba, count, nullptr) && rawWrite(slot, lba, count, in);
}

std::optional<Fault> Hardware::Impl::deviceFault(FaultKind kind, std::size_t slot) {
    FaultPlan& plan = machine.faults();
    if (!plan.any(kind)) return std::nullopt;
    for (const Fault& f : plan.of(kind))
        if (win::equalsNoCase(f.path, disks[slot].name) && plan.fire(f.id)) return f;
    return std::nullopt;
}

namespace {

// A stamp of the roots of the disk's volumes (of all volumes when it has
// none): creating or deleting a file there changes it.
std::uint64_t rootStamp(const Machine& m, const Disk& d) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const Volume& v : m.profile().volumes) {
        const bool ours = std::any_of(d.partitions.begin(), d.partitions.end(),
                                      [&](const Partition& p) { return p.volume == v.letter; });
        if (!ours && !d.partitions.empty()) continue;
        struct stat st {};
        if (::stat(m.hostPath(v).c_str(), &st) != 0) continue;
        // A program can set mtime back, but ctime still moves then.
        for (std::uint64_t x : {std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec),
                                std::uint64_t(st.st_ctim.tv_sec), std::uint64_t(st.st_ctim.tv_nsec)})
            h = (h ^ x) * 1099511628211ULL;
    }
    return h;
}

}  // namespace

// The first call for a fault stores its id and the roots' stamp in the slot and answers true.
// Later calls answer true while the stamp stays the same; once it differs, awakeFault takes the id
// and the loop skips that fault from then on. A fault with a new id puts the drive to sleep again.
bool Hardware::Impl::asleep(std::size_t i) {
    FaultPlan& plan = machine.faults();
    if (!plan.any(FaultKind::SleepingDrive)) return false;
    hw::DiskSlot& d = slot(i);
    for (const Fault& f : plan.of(FaultKind::SleepingDrive)) {
        if (!win::equalsNoCase(f.path, disks[i].name) || d.awakeFault == f.id) continue;
        const std::uint64_t stamp = rootStamp(machine, disks[i]);
        if (d.sleepFault != f.id) {
            d.sleepFault = f.id;  // falls asleep now: what it sees of its roots from here on
            d.sleepStamp = stamp;
        } else if (stamp != d.sleepStamp) {
            d.awakeFault = f.id;
            log("event wake %s", disks[i].name.c_str());
            return false;
        }
        plan.fire(f.id);
        return true;
    }
    return false;
}

void Hardware::Impl::resetTransfer(std::size_t i) {
    hw::AtaDrive& a = slot(i).ata;
    a = hw::AtaDrive{};
    a.status = 0x50;
}

// Knobs and attachment stay as they are. Zeroing volumeInfoCalls starts the run of failing volume
// queries over, and the generation is not bumped here.
void Hardware::Impl::powerOn(std::size_t i) {
    hw::DiskSlot& d = slot(i);
    hw::powerOnSecurity(d.security, d.knobs.frozen);
    hw::powerOnButton(d.button);
    resetTransfer(i);
    ++d.powerCycles;
    d.arrivalTick = win::clock().tickCount64();
    d.volumeInfoCalls = 0;
}

bool Hardware::Impl::logging() const { return std::atomic_ref<std::uint32_t>(s->logging).load() != 0; }

void Hardware::Impl::log(const char* format, ...) {
    if (!logging()) return;
    // Opened at the first line logged and kept until the destructor. O_APPEND puts each write at
    // the end, whichever process makes it.
    if (logFd < 0) logFd = ::open((stateDir / "hardware.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) return;
    char line[512];
    va_list args;
    va_start(args, format);
    // vsnprintf gets 511 bytes, so it stores at most 510 characters and a null, but returns the
    // full length wanted. Cutting n to 510 makes the newline replace that null, and at most 511
    // bytes are written.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    n = std::min<int>(n, int(sizeof line) - 2);
    line[n++] = '\n';
    (void)!::write(logFd, line, std::size_t(n));
}

// --- Hardware ---

Hardware::Hardware(Machine& m) : impl_(std::make_unique<Impl>(m)) {}
Hardware::~Hardware() = default;

std::uint64_t Hardware::generation() const { return std::atomic_ref<std::uint64_t>(impl_->s->generation).load(); }

std::vector<DiskState> Hardware::disks() {
    std::vector<DiskState> out;
    hw::Locked lock(*impl_->s);
    for (std::size_t i = 0; i < impl_->disks.size(); ++i) {
        const hw::DiskSlot& d = impl_->slot(i);
        DiskState v;
        v.name = impl_->disks[i].name;
        v.attached = d.attached;
        v.powerCycles = d.powerCycles;
        v.security = hw::viewOf(d.security);
        v.button = hw::viewOf(d.button);
        v.knobs = d.knobs;
        v.arrivalTick = d.arrivalTick;
        out.push_back(std::move(v));
    }
    return out;
}

// disks() takes the lock itself and the mutex is not recursive, so the caller must not hold it.
// Its vector is in slot order, hence the index.
std::optional<DiskState> Hardware::disk(std::string_view name) {
    const int i = impl_->slotOf(name);
    if (i < 0) return std::nullopt;
    return disks()[std::size_t(i)];
}

std::uint32_t Hardware::boots() {
    hw::Locked lock(*impl_->s);
    return impl_->s->boots;
}

bool Hardware::setKnobs(std::string_view disk, const DiskKnobs& knobs) {
    const int i = impl_->slotOf(disk);
    if (i < 0) return false;
    hw::Locked lock(*impl_->s);
    impl_->slot(std::size_t(i)).knobs = knobs;
    hw::bumpGeneration(*impl_->s);
    return true;
}

bool Hardware::volumeInformationFails(std::string_view disk) {
    const int i = impl_->slotOf(disk);
    if (i < 0) return false;
    hw::Locked lock(*impl_->s);
    hw::DiskSlot& d = impl_->slot(std::size_t(i));
    // A tick of 0 marks a disk there since the first start, which does not fail. With
    // volumeInfoFailures at 2, the first two calls after a power-on return true and the third
    // returns false.
    if (d.arrivalTick == 0 || d.volumeInfoCalls >= d.knobs.volumeInfoFailures) return false;
    ++d.volumeInfoCalls;
    return true;
}

void Hardware::setAccessLog(bool on) { std::atomic_ref<std::uint32_t>(impl_->s->logging).store(on ? 1 : 0); }

fs::path Hardware::accessLogFile() const { return impl_->stateDir / "hardware.log"; }

fs::path Hardware::imageFile(std::string_view disk) const {
    const int i = impl_->slotOf(disk);
    // The file name takes the profile's spelling, not the caller's; an unknown disk gives an empty
    // path.
    return i < 0 ? fs::path() : impl_->disksDir / (impl_->disks[std::size_t(i)].name + ".img");
}

const char* describe(EventResult r) {
    switch (r) {
        case EventResult::Done: return "done";
        case EventResult::NoSuchDisk: return "no such disk";
        case EventResult::AlreadyAttached: return "already attached";
        case EventResult::NotAttached: return "not attached";
        case EventResult::NoButton: return "the disk has no button";
        case EventResult::PressIgnored: return "press ignored: the button waits to be re-armed";
    }
    return "?";
}

}  // namespace machine
