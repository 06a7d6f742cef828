#pragma once
// Inside the device module: the disks as plug and play last saw them, and
// the disk device behind a handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win/devices/devices.h"

namespace win::devices_detail {

// A present disk as Windows enumerates it.
struct PresentDisk {
    std::string name;           // the machine's disk name
    std::string instanceId;     // "USBSTOR\Disk&Ven_...\..."
    std::string interfacePath;  // "\\?\usbstor#disk&ven_...#{53f56307-...}"
    std::uint8_t port = 0;      // the SCSI port Windows lists it under
    std::uint8_t target = 0;    // 0 master, 1 slave; a SCSI port's target id
    bool removable = false;
    std::uint64_t sectors = 0;
};

// The present disks in the order they arrived, after catching up.
std::vector<PresentDisk> presentDisks(machine::Machine& m);

Result<std::unique_ptr<DeviceHandler>> openDisk(machine::Machine& m, const PresentDisk& disk);
// "\\.\X:": a volume shown at that letter.
Result<std::unique_ptr<DeviceHandler>> openVolume(machine::Machine& m, char letter);

// ---- the drive layout (layout.cpp) ----

// Whole sectors of one disk.
struct SectorIo {
    std::function<bool(std::uint64_t lba, std::uint8_t* sector)> read;
    std::function<bool(std::uint64_t lba, const std::uint8_t* sector)> write;
    std::uint64_t sectors = 0;
};

// One entry of the layout, in sectors: a group of four per boot record
// (the master's, then each extended one's), empty entries included.
struct LayoutEntry {
    std::uint64_t start = 0, length = 0;
    std::uint32_t hidden = 0, number = 0;
    std::uint8_t type = 0;
    bool boot = false, recognized = false;
};

bool isRecognizedPartition(std::uint8_t type);
// The disk's layout; empty when its master boot record is no table.
std::vector<LayoutEntry> readLayout(SectorIo& io, std::uint32_t* signature);
// DRIVE_LAYOUT_INFORMATION: count, signature, 32-byte entries.
Result<DWORD> encodeLayout(const std::vector<LayoutEntry>& entries, std::uint32_t signature, void* out, DWORD outSize);
// Writes the boot records a layout describes, keeping the master boot
// record's code; checked whole before anything is written.
Status writeLayout(SectorIo& io, const void* in, DWORD inSize);

// The disk's partitions mounted afresh from its sectors (after a new layout):
// new or moved partitions become empty volumes with free letters and
// MountedDevices values; the rest keep theirs.
Status remountDisk(machine::Machine& m, const std::string& diskName);
// A dismounted volume mounted again: its file system and serial read anew
// from its boot sector.
Status remountVolume(machine::Machine& m, char letter);

}  // namespace win::devices_detail
