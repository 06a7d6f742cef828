#pragma once
// Tessio's installation information: what setup writes for it (the driver's
// INF, in effect). The device is root-enumerated as root\Vexil, served by the
// service Tessio, and started with one port resource, the primary ATA
// channel's command block. The registry keeps it (win::installRootDevice);
// the device starts with what is kept there at each boot.
//
//   win::installRootDevice(machine, tessioInstallation());   // machine creation, install-suite

#include "win/kernel/kernel.h"

inline constexpr char kTessioDevice[] = "Vexil";

inline win::RootDevice tessioInstallation() {
    return {kTessioDevice, "Tessio", "Vexil Port I/O Device", win::CmResources::port(0x1F0, 8)};
}
