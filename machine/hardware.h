#pragma once
// The machine's hardware as running: the port bus with its ATA channels,
// each disk's SCSI target (a USB or IEEE 1394 bridge, or the NT port
// driver), ATA security, the push button, and the events that change them
// (attach, detach, press, reboot).
//
// The state is shared by every process of the machine (state/hardware.state,
// mapped) and each register access, CDB or event is one atomic step under
// one lock, so a process polling INQUIRY while another presses the button
// never sees half a change. Disks keep their sectors in disks/<name>.img.
//
//   machine::Hardware& hw = machine.hardware();
//   hw.outByte(0x1F6, 0xA0);                        // select the master
//   hw.outByte(0x1F7, 0xEC);                        // IDENTIFY DEVICE
//   while (hw.inByte(0x3F6) & 0x80) {}              // BSY
//   std::uint16_t w0 = hw.inWord(0x1F0);
//
//   std::uint8_t inquiry[96];
//   auto r = hw.scsi("backup", kInquiryCdb, true, inquiry);   // r.status 0: GOOD
//
//   if (hw.generation() != seen) { seen = hw.generation(); auto disks = hw.disks(); ... }
//
// Like real drives, the simulated ones are strict: DRQ per 512-byte block,
// 0xFFFF from the data register while DRQ is clear, register writes ignored
// while BSY. Knobs (disk_profile.h) make a drive lenient or change its timing.
// Device faults come from the fault plan (faults.h), by disk name.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/disk_profile.h"

namespace machine {

class Machine;

// ATA status and error bits.
enum : std::uint8_t {
    kAtaBusy = 0x80,
    kAtaReady = 0x40,
    kAtaSeekDone = 0x10,
    kAtaDataRequest = 0x08,
    kAtaError = 0x01,
    kAtaAbort = 0x04,       // error register: command aborted
    kAtaIdNotFound = 0x10,  // error register: sector past the end
    kAtaUncorrectable = 0x40,
};

// SCSI status bytes and sense keys.
enum : std::uint8_t {
    kScsiGood = 0x00,
    kScsiCheckCondition = 0x02,
    kSenseNotReady = 0x02,
    kSenseMediumError = 0x03,
    kSenseIllegalRequest = 0x05,
    kSenseDataProtect = 0x07,
    kSenseAbortedCommand = 0x0B,
};

struct ScsiOutcome {
    bool reached = false;  // false: transport failure (disk gone, rejected); nothing else is valid
    std::uint8_t status = kScsiGood;
    std::array<std::uint8_t, 18> sense{};  // fixed format (0x70): key at 2, ASC at 12, ASCQ at 13
    std::size_t transferred = 0;
    std::uint8_t senseKey() const { return sense[2] & 0x0F; }
    std::uint8_t asc() const { return sense[12]; }
};

// How a disk's target reports itself in INQUIRY: from the ATA model and
// firmware (USB bridge, NT port driver), or the IEEE 1394 bridge's own.
struct ScsiIdentity {
    std::string vendor;    // 8 characters, blank-padded
    std::string product;   // 16
    std::string revision;  // 4
    bool removable = false;
};
ScsiIdentity scsiIdentity(const Disk& d, BusType bus);

struct SecurityView {
    bool supported = true;
    bool enabled = false;
    bool locked = false;
    bool frozen = false;
    bool expired = false;
    bool maximumLevel = false;
    int attemptsLeft = 5;
};

struct ButtonView {
    std::uint8_t latch = 0;                                                 // 1 while a press waits to be taken
    bool armed = true;                                                      // false from 0x81 until 0x82
    std::uint32_t presses = 0, ignoredPresses = 0, taken = 0, rearmed = 0;  // taken: 0x81, rearmed: 0x82
};

// One disk as the hardware holds it now. Identity and partitions are the
// profile's (Profile::disk).
struct DiskState {
    std::string name;
    bool attached = false;
    std::uint32_t powerCycles = 0;
    SecurityView security;
    ButtonView button;
    DiskKnobs knobs;
    // win::clock()'s tick at its last power-on (attach, reboot); 0 for a disk
    // there since the machine's first start. Under a test's virtual clock
    // this compares only within the process that made the event.
    std::uint64_t arrivalTick = 0;
};

enum class EventResult {
    Done,
    NoSuchDisk,
    AlreadyAttached,
    NotAttached,
    NoButton,      // press on a disk without a button
    PressIgnored,  // a press while the button waits for 0x82
};
const char* describe(EventResult r);

class Hardware {
public:
    // Opens the machine's hardware state, creating it (and missing disk
    // images) from the profile on first use. Throws std::runtime_error when
    // the state folder cannot be used.
    explicit Hardware(Machine& m);
    ~Hardware();
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // Moves on every change of what disks() reports: one atomic read.
    std::uint64_t generation() const;
    std::vector<DiskState> disks();
    std::optional<DiskState> disk(std::string_view name);
    std::uint32_t boots();  // power-ons of the machine: 1 after creation, one more per reboot

    // The port bus. Unmapped ports and empty channels read 0xFF (0xFFFF).
    std::uint8_t inByte(std::uint32_t port);
    std::uint16_t inWord(std::uint32_t port);
    void outByte(std::uint32_t port, std::uint8_t value);
    void outWord(std::uint32_t port, std::uint16_t value);

    // One command to a disk's SCSI target. data is both ways: the device
    // reads it also for data-in (the IEEE 1394 header) and fills it for
    // data-in commands.
    ScsiOutcome scsi(std::string_view disk, std::span<const std::uint8_t> cdb, bool dataIn,
                     std::span<std::uint8_t> data);

    // Events. Attach powers the disk on; detach takes it from every path
    // (transfers in flight end); reboot power-cycles every attached disk.
    EventResult attach(std::string_view disk);
    EventResult detach(std::string_view disk);
    EventResult press(std::string_view disk);
    void reboot();

    bool setKnobs(std::string_view disk, const DiskKnobs& knobs);

    // Counts a GetVolumeInformation call on one of the disk's volumes: true
    // while it is one of the first knobs.volumeInfoFailures since the disk's
    // last power-on (the call is to fail). Moves no generation.
    bool volumeInformationFails(std::string_view disk);

    // A line per port access, CDB and event (security data masked) in
    // state/hardware.log while on, for every process of the machine.
    void setAccessLog(bool on);
    std::filesystem::path accessLogFile() const;

    std::filesystem::path imageFile(std::string_view disk) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace machine
