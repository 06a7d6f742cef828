#pragma once
// Internal: the hardware state every process of a machine maps
// (state/hardware.state), and the lock that makes each step atomic.
//
// Plain data only: a process-shared robust mutex guards everything but the
// generation counter and the log switch, which are read without it. A
// process that dies holding the lock leaves it to the next one (the state
// is then as far as that one step got). Slots follow the profile's disk
// order; when the profile's hardware differs from what the state was made
// for, the first process to open it re-lays the slots, keeping each disk's
// state by name. A file that is damaged (no layout mark, another size,
// counts or a lock no process could have left, made with another digest
// key) is made anew from the profile.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/disk_profile.h"

namespace machine::hw {

enum class AtaPhase : std::uint8_t { Idle, DataIn, DataOut, Stuck };

// A drive's side of the task file.
struct AtaDrive {
    AtaPhase phase;
    std::uint8_t command;
    std::uint8_t status;  // shown when idle and not busy: 0x50, or 0x51 after an error
    std::uint8_t error;
    std::uint16_t busy;       // status reads that still show BSY
    std::uint16_t word;       // next word of the block
    std::uint32_t lba;        // sector of the current block
    std::uint32_t remaining;  // blocks left, the current one included
    std::uint8_t nonce[12];   // masks a security block while it arrives
    std::uint16_t block[256];
};

struct Security {
    std::uint8_t enabled, locked, frozen, expired, maximum, attempts, hasUser, hasMaster;
    std::uint8_t user[32], master[32];  // keyed digests, never the passwords
};

struct Button {
    std::uint8_t latch, armed;
    std::uint32_t presses, ignoredPresses, taken, rearmed;
};

struct DiskSlot {
    char name[32];
    std::uint8_t attached;
    std::uint32_t powerCycles;
    Security security;
    Button button;
    DiskKnobs knobs;
    std::uint32_t sleepFault;       // the sleeping-drive fault it fell asleep for
    std::uint32_t awakeFault;       // the one it woke from
    std::uint64_t sleepStamp;       // its volume roots when it fell asleep
    std::uint64_t arrivalTick;      // win::clock() at its last power-on; 0: at the machine's first start
    std::uint32_t volumeInfoCalls;  // GetVolumeInformation calls on its volumes since then
    AtaDrive ata;
};

struct Channel {
    std::uint32_t base, control;  // command block; alternate status / device control
    std::int8_t drives[2];        // disk slots of drive 0 and 1, -1 for none
    std::uint8_t selected;
    std::uint8_t reset;  // SRST held
    std::uint8_t features, count, lbaLow, lbaMid, lbaHigh, device;
};

constexpr std::uint32_t kMagic = 0x51485731;  // "QHW1"
constexpr std::uint32_t kLayout = 3;

struct SharedState {
    std::uint32_t magic, layout, size, diskCount;
    alignas(8) std::uint64_t generation;  // atomic_ref
    std::uint64_t fingerprint;
    std::uint64_t keyId;               // of the digest key its passwords were digested with
    alignas(4) std::uint32_t logging;  // atomic_ref
    std::uint32_t boots, channelCount;
    pthread_mutex_t mutex;
    DiskSlot disks[kMaxDisks];
    Channel channels[kMaxPortChannels];
};

// Holds the state's lock for one step.
class Locked {
public:
    explicit Locked(SharedState& s);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SharedState& s_;
};

// Sets up the slot of a disk the state has not held before.
using SlotInit = std::function<void(DiskSlot&, const Disk&)>;

// Maps the state file, creating or re-laying it for the given hardware under
// a file lock; a damaged one is made anew. A file that cannot be used (see
// state_files.h) stops the process.
SharedState* mapState(const std::filesystem::path& stateDir, const std::vector<Bus>& buses,
                      const std::vector<Disk>& disks, std::uint64_t keyId, const SlotInit& init);

// Why the mapped state of `fileSize` bytes cannot be used, or "" (the lock
// is tried within `lockBound`).
std::string damageOf(SharedState& s, std::size_t fileSize, std::uint64_t keyId, std::chrono::milliseconds lockBound);
void unmapState(SharedState* s);

void bumpGeneration(SharedState& s);

}  // namespace machine::hw
