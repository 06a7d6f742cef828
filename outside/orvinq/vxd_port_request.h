#pragma once
// The request ORVINQ serves, as its users send it with DeviceIoControl.

#include <cstddef>
#include <cstdint>

// ORVINQ: one request code carrying a VXD_PORT_REQUEST. The data address is
// a pointer into the caller's memory: on this platform 8 bytes, so the record
// is 20 bytes where the 32-bit one was 16, its fields at the same offsets.
inline constexpr std::uint32_t VXD_PORT_IOCTL = 1;

enum : std::uint32_t {
    VXD_PORT_READ_BYTE = 2,
    VXD_PORT_READ_WORD = 3,
    VXD_PORT_WRITE_BYTE = 4,
    VXD_PORT_WRITE_WORD = 5,
};

#pragma pack(push, 1)
struct VXD_PORT_REQUEST {
    std::uint32_t Operation;
    std::uint32_t Port;
    std::uint32_t Reserved;  // zero
    void* Data;              // a byte for operations 2 and 4, a 16-bit word for 3 and 5
};
#pragma pack(pop)
static_assert(offsetof(VXD_PORT_REQUEST, Operation) == 0);
static_assert(offsetof(VXD_PORT_REQUEST, Port) == 4);
static_assert(offsetof(VXD_PORT_REQUEST, Reserved) == 8);
static_assert(offsetof(VXD_PORT_REQUEST, Data) == 12);
static_assert(sizeof(VXD_PORT_REQUEST) == 12 + sizeof(void*));
