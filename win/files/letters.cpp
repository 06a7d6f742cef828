/*
 * Answers which volume a drive letter shows and whether the disk under it is there and ready.
 * Letters come from the machine's letter table laid over the profile's volumes; disk state comes
 * from the hardware. Both are cached for the process and reread when a generation counter moves. A
 * disk watch taken when a handle opens is later compared with the hardware to tell whether that
 * same disk stayed attached.
 */
#include "win/files/letters.h"

#include <mutex>
#include <vector>

#include "machine/hardware.h"
#include "win/base/clock.h"

namespace win::files_detail {

// The generation is read before the table, so a change made in between is stored under the older
// number and the next call reads again. The table is read outside the mutex; two threads may both
// read it, and the later one's copy stays in the cache. A failed read is cached too, as null,
// until the generation moves.
std::shared_ptr<const machine::LetterTable> letterTable(machine::Machine& m) {
    struct Cache {
        const machine::Machine* machine = nullptr;
        std::string folder;
        std::uint64_t generation = 0;
        std::shared_ptr<const machine::LetterTable> table;
    };
    static std::mutex mutex;
    static Cache cache;
    const std::uint64_t generation = m.letters().generation();
    {
        std::lock_guard guard(mutex);
        // The folder is compared as well as the address, since a later machine may be created at
        // the same address.
        if (cache.machine == &m && cache.generation == generation && cache.folder == m.folder().native())
            return cache.table;
    }
    std::shared_ptr<const machine::LetterTable> table;
    if (auto read = m.letters().read()) table = std::make_shared<const machine::LetterTable>(std::move(*read));
    std::lock_guard guard(mutex);
    cache = Cache{&m, m.folder().native(), generation, table};
    return table;
}

namespace {

// A volume on a partition comes and goes with its disk; any other (a mapped
// folder, a drive of no disk) keeps its profile letter unless the table
// shows it elsewhere.
bool governedByTable(const machine::Profile& p, const machine::LetterTable& table, const machine::Volume& v) {
    for (const std::string& shown : table.volume)
        if (shown == v.path) return true;
    for (const machine::Disk& d : p.disks)
        for (const machine::Partition& part : d.partitions)
            if (part.volumePath == v.path) return true;
    return false;
}

}  // namespace

// The table decides first. An empty entry falls back to the profile's volume only if the table
// does not govern it, so a letter taken from a disk's partition shows nothing. Lower-case letters
// give null.
std::shared_ptr<const machine::Volume> mountedVolume(machine::Machine& m, char letter) {
    if (letter < 'A' || letter > 'Z') return nullptr;
    const auto table = letterTable(m);
    const machine::Profile& p = m.profile();
    // An aliasing shared_ptr with no owner: it is not null but keeps nothing alive, so the profile
    // must outlive it.
    const machine::Volume* own = p.volume(letter);
    // The profile's own volume, for as long as the caller uses it.
    auto profileVolume = [&] { return std::shared_ptr<const machine::Volume>(std::shared_ptr<void>(), own); };
    if (!table) return own ? profileVolume() : nullptr;
    const std::string& path = table->volume[letter - 'A'];
    if (path.empty()) return own && !governedByTable(p, *table, *own) ? profileVolume() : nullptr;
    for (const machine::Volume& v : p.volumes) {
        if (v.path != path) continue;
        if (v.letter == letter) return std::shared_ptr<const machine::Volume>(std::shared_ptr<void>(), &v);
        // The table shows the volume under another letter than its profile's, so the caller gets
        // an owned copy carrying the letter asked for.
        auto shown = std::make_shared<machine::Volume>(v);
        shown->letter = letter;
        return shown;
    }
    return nullptr;  // a volume this process's profile does not know
}

std::uint32_t mountedLetters(machine::Machine& m) {
    std::uint32_t mask = 0;
    for (int i = 0; i < 26; ++i)
        if (mountedVolume(m, char('A' + i))) mask |= 1u << i;
    return mask;
}

const machine::Disk* diskOf(const machine::Profile& p, const machine::Volume& v) {
    for (const machine::Disk& d : p.disks)
        for (const machine::Partition& part : d.partitions)
            if (part.volumePath == v.path) return &d;
    return nullptr;
}

namespace {

// The disks as the hardware shows them, read again only when its generation moved.
std::optional<machine::DiskState> diskState(machine::Machine& m, const std::string& disk) {
    struct Cache {
        const machine::Machine* machine = nullptr;
        std::string folder;
        std::uint64_t generation = 0;
        std::vector<machine::DiskState> disks;
    };
    static std::mutex mutex;
    static Cache cache;
    machine::Hardware& hw = m.hardware();
    const std::uint64_t generation = hw.generation();
    // Held through the hardware read, unlike in letterTable, so one thread refreshes while the
    // others wait. The caller gets a copy of the state, which stays valid when the cache is
    // replaced.
    std::lock_guard guard(mutex);
    if (cache.machine != &m || cache.generation != generation || cache.folder != m.folder().native())
        cache = Cache{&m, m.folder().native(), generation, hw.disks()};
    for (const machine::DiskState& d : cache.disks)
        if (d.name == disk) return d;
    return std::nullopt;
}

}  // namespace

bool rootReady(machine::Machine& m, const machine::Volume& v) {
    const machine::Disk* disk = diskOf(m.profile(), v);
    if (!disk) return true;
    const auto state = diskState(m, disk->name);
    if (!state || state->knobs.rootDelay == 0 || state->arrivalTick == 0) return true;
    const std::uint64_t now = win::clock().tickCount64();
    // The first test keeps the unsigned subtraction from wrapping when the clock is behind the
    // arrival. With arrival 5000 and delay 2000, the root is not ready at 6999 and ready at 7000.
    return now >= state->arrivalTick && now - state->arrivalTick >= state->knobs.rootDelay;
}

bool volumeInformationAnswers(machine::Machine& m, const machine::Volume& v) {
    const machine::Disk* disk = diskOf(m.profile(), v);
    if (!disk) return true;
    const auto state = diskState(m, disk->name);
    // The hardware is asked only when failures are configured, as asking counts as a call.
    if (!state || state->knobs.volumeInfoFailures == 0) return true;
    return !m.hardware().volumeInformationFails(disk->name);
}

std::optional<DiskWatch> watchDisk(machine::Machine& m, const machine::Volume& v) {
    if (!letterTable(m)) return std::nullopt;
    const machine::Disk* d = diskOf(m.profile(), v);
    if (!d) return std::nullopt;
    machine::Hardware& hw = m.hardware();
    // The generation first: a change while the disk is read is seen at the next look.
    DiskWatch w{&m, d->name, 0, hw.generation(), false};
    const auto state = hw.disk(d->name);
    w.powerCycles = state ? state->powerCycles : 0;
    // A disk already gone when the handle opens starts out departed.
    w.departed = !state || !state->attached;
    return w;
}

// Departure is final: once set, no later return of the disk clears it.
bool stillPresent(DiskWatch& w) {
    if (w.departed) return false;
    machine::Hardware& hw = w.machine->hardware();
    const std::uint64_t generation = hw.generation();
    if (generation == w.generation) return true;
    const auto state = hw.disk(w.disk);
    // An attached disk with another power cycle count left and came back in between, so the handle
    // is done all the same.
    if (!state || !state->attached || state->powerCycles != w.powerCycles) {
        w.departed = true;
        return false;
    }
    // The change concerned something else. Keeping the number read before the state means a newer
    // change is still noticed next time.
    w.generation = generation;
    return true;
}

}  // namespace win::files_detail
