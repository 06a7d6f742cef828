#pragma once
// Inside the file layer: the drive letters as the machine shows them now.
//
// The machine's letter table (machine/letters.h) says which volume each
// letter shows; each process keeps a copy and rereads it only when the
// table's generation moved, so a letter given, moved or taken away by any
// process reaches the next lookup. Without a table the profile's letters hold.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "machine/machine.h"

namespace win::files_detail {

// Null while the machine has no table.
std::shared_ptr<const machine::LetterTable> letterTable(machine::Machine& m);

// The profile's volume a letter shows now, with that letter; null for none.
std::shared_ptr<const machine::Volume> mountedVolume(machine::Machine& m, char letter);

// Bit 0 for A:, bit 2 for C:, ...
std::uint32_t mountedLetters(machine::Machine& m);

// The profile's disk holding a volume; null for a volume on no disk.
const machine::Disk* diskOf(const machine::Profile& p, const machine::Volume& v);

// A volume's file system is mounted only some time after its disk arrives
// (knob rootDelay, on win::clock()): false until then, and the caller
// answers ERROR_NOT_READY, as for a drive whose medium is not ready.
bool rootReady(machine::Machine& m, const machine::Volume& v);

// False for the first volumeInfoFailures GetVolumeInformation calls on the
// disk's volumes after it arrived; each call counts, ready or not.
bool volumeInformationAnswers(machine::Machine& m, const machine::Volume& v);

// The disk under a volume as a handle opened on it found it. Files stay open
// across letter changes, but not across their disk leaving: once it left (or
// left and came back, seen by its power cycles) the handle is done.
struct DiskWatch {
    machine::Machine* machine = nullptr;
    std::string disk;
    std::uint32_t powerCycles = 0;
    std::uint64_t generation = 0;  // the hardware's, when last seen unchanged
    bool departed = false;
};

// Nullopt for a volume on no disk, or while plug and play has not brought the
// letters up yet (the profile's letters hold, and no disk comes or goes).
std::optional<DiskWatch> watchDisk(machine::Machine& m, const machine::Volume& v);

// Whether the disk is still the one the handle opened on: one atomic read
// while the hardware did not change.
bool stillPresent(DiskWatch& w);

}  // namespace win::files_detail
