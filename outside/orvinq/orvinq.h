#pragma once
// ORVINQ, the Windows 9x virtual device that reads and writes I/O ports for
// user mode. It exists on Windows 9x machines whose profile has the
// component. A program loads it by opening "\\.\ORVINQ" the way a
// dynamically loaded virtual device is opened (access 0, sharing 0,
// disposition 0, delete on close); closing that handle unloads it. Each
// load and unload is counted on the machine, for every process to see.
//
//   if (!outside::orvinqPresent(profile)) return ERROR_FILE_NOT_FOUND;
//   if (auto e = outside::orvinqOpenError(access, share, disposition, flags)) return e;
//   outside::orvinqLoad(machine);
//   std::uint32_t error = outside::orvinqControl(machine.hardware(), code, in, inLength);
//   outside::orvinqUnload(machine);
//
// Requests: code 1 with a VXD_PORT_REQUEST (vxd_port_request.h), whose
// data address points into the caller's memory; operations 2 to 5 act on
// the machine's port bus. Anything else fails and touches no port.

#include <cstdint>

#include "machine/machine.h"
#include "outside/orvinq/orvinq_device.h"

namespace outside {

bool orvinqPresent(const machine::Profile& profile);

// 0 when the open is the loading one; ERROR_INVALID_PARAMETER otherwise.
std::uint32_t orvinqOpenError(std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                              std::uint32_t flags);

struct OrvinqCounts {
    std::uint32_t loads = 0;
    std::uint32_t unloads = 0;
};
void orvinqLoad(machine::Machine& m);
void orvinqUnload(machine::Machine& m);
OrvinqCounts orvinqCounts(machine::Machine& m);

// One request: 0 on success, else the Win32 error the caller's
// DeviceIoControl fails with (ERROR_INVALID_FUNCTION for another code,
// ERROR_INVALID_PARAMETER for a short request, another operation or no
// data address). in points at the caller's request.
std::uint32_t orvinqControl(machine::Hardware& hw, std::uint32_t code, const void* in, std::uint32_t inLength);

}  // namespace outside
