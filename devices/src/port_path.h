#pragma once
// Inside the engine: the port set a path drives and the path made over any
// port access object (the devices, or a test's scripted ports).
//
//   auto path = MakePortPath(std::make_unique<ScriptedPorts>(), {0x1F0, 0x200, 0});
//   path->ReadSectors(0, 1, sector);

#include <memory>

#include "devices/ata_engine.h"

struct PortSet {
    unsigned long PortAddress;     // command block base
    unsigned long PortAddressAlt;  // alternate status / device control at base + alt + 6
    unsigned char DriveSelect;     // 0 master, 1 slave
};

// The system disk's set, for sourceDisk operations.
inline constexpr PortSet kSystemDiskPortSet{0x1F0, 0x200, 0};

// True for the sets the engine chooses and detection writes, the ones a
// record may steer the ports to, but the system disk's (0x1F0 master): that
// one only a sourceDisk call drives.
bool IsKnownPortSet(const PortSet& set);

// The engine on an opened port access object, holding the machine-wide port
// lock until it is destroyed; closes the object then.
std::unique_ptr<CPortPath> MakePortPath(std::unique_ptr<CPortAccess> access, const PortSet& set);
