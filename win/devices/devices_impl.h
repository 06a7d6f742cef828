#pragma once
// Inside the device module: the disks as plug and play last saw them, and
// the disk device behind a handle.

#include <memory>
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

}  // namespace win::devices_detail
