#pragma once
// The requests of the two port devices, as the device library sends them and
// the devices serve them: "\\.\GpdDev" (the Tessio driver, Windows 2000/XP)
// and "\\.\ORVINQ" (the Windows 9x virtual device).
//
//   std::uint8_t in[GPD_READ_INPUT_LENGTH];          // the port, little-endian
//   std::uint8_t out[1];
//   DeviceIoControl(gpd, IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, out, sizeof out, &returned, nullptr);
//
//   std::uint8_t value = 0;
//   VXD_PORT_REQUEST r{VXD_PORT_READ_BYTE, 0x1F7, 0, &value};
//   DeviceIoControl(orvinq, VXD_PORT_IOCTL, &r, sizeof r, nullptr, 0, &returned, nullptr);

#include <cstddef>
#include <cstdint>

#include "outside/orvinq/vxd_port_request.h"

// GpdDev: buffered requests of device type 0x9C40. A read sends the port
// (4 bytes) and gets the value back in place; a write sends the port and then
// the value (1, 2 or 4 bytes).
inline constexpr std::uint32_t GPD_TYPE = 0x9C40;

inline constexpr std::uint32_t IOCTL_GPD_READ_PORT_BYTE = 0x9C406400;
inline constexpr std::uint32_t IOCTL_GPD_READ_PORT_WORD = 0x9C406404;
inline constexpr std::uint32_t IOCTL_GPD_READ_PORT_DWORD = 0x9C406408;
inline constexpr std::uint32_t IOCTL_GPD_WRITE_PORT_BYTE = 0x9C40A440;
inline constexpr std::uint32_t IOCTL_GPD_WRITE_PORT_WORD = 0x9C40A444;
inline constexpr std::uint32_t IOCTL_GPD_WRITE_PORT_DWORD = 0x9C40A448;

namespace gpd_detail {
// A device I/O control code: device type, required access, function, transfer method.
constexpr std::uint32_t controlCode(std::uint32_t type, std::uint32_t function, std::uint32_t method,
                                    std::uint32_t access) {
    return (type << 16) | (access << 14) | (function << 2) | method;
}
constexpr std::uint32_t kBuffered = 0, kReadAccess = 1, kWriteAccess = 2;
static_assert(IOCTL_GPD_READ_PORT_BYTE == controlCode(GPD_TYPE, 0x900, kBuffered, kReadAccess));
static_assert(IOCTL_GPD_READ_PORT_WORD == controlCode(GPD_TYPE, 0x901, kBuffered, kReadAccess));
static_assert(IOCTL_GPD_READ_PORT_DWORD == controlCode(GPD_TYPE, 0x902, kBuffered, kReadAccess));
static_assert(IOCTL_GPD_WRITE_PORT_BYTE == controlCode(GPD_TYPE, 0x910, kBuffered, kWriteAccess));
static_assert(IOCTL_GPD_WRITE_PORT_WORD == controlCode(GPD_TYPE, 0x911, kBuffered, kWriteAccess));
static_assert(IOCTL_GPD_WRITE_PORT_DWORD == controlCode(GPD_TYPE, 0x912, kBuffered, kWriteAccess));
}  // namespace gpd_detail

// Lengths: a read's input is exactly the port; a write's input is the port
// and the value.
inline constexpr std::uint32_t GPD_PORT_LENGTH = 4;
inline constexpr std::uint32_t GPD_READ_INPUT_LENGTH = GPD_PORT_LENGTH;

// The size of the value a request moves (1, 2 or 4), 0 for a code that is
// none of the six.
constexpr std::uint32_t GpdValueSize(std::uint32_t code) {
    switch (code) {
        case IOCTL_GPD_READ_PORT_BYTE:
        case IOCTL_GPD_WRITE_PORT_BYTE: return 1;
        case IOCTL_GPD_READ_PORT_WORD:
        case IOCTL_GPD_WRITE_PORT_WORD: return 2;
        case IOCTL_GPD_READ_PORT_DWORD:
        case IOCTL_GPD_WRITE_PORT_DWORD: return 4;
        default: return 0;
    }
}
constexpr bool GpdIsRead(std::uint32_t code) {
    return code == IOCTL_GPD_READ_PORT_BYTE || code == IOCTL_GPD_READ_PORT_WORD || code == IOCTL_GPD_READ_PORT_DWORD;
}
constexpr bool GpdIsWrite(std::uint32_t code) {
    return code == IOCTL_GPD_WRITE_PORT_BYTE || code == IOCTL_GPD_WRITE_PORT_WORD || code == IOCTL_GPD_WRITE_PORT_DWORD;
}
constexpr std::uint32_t GpdWriteInputLength(std::uint32_t code) { return GPD_PORT_LENGTH + GpdValueSize(code); }
