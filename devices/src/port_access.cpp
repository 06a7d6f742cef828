/*
 * Reads and writes I/O ports through one of two device drivers. The shared base registers the
 * devices, opens one by name and keeps its handle in m_device. The two access classes then pack
 * each port request in the form their driver expects, so Open must succeed before a port can be
 * reached. Failed writes are not reported.
 */
#include "devices/src/port_access.h"

#include <cstdint>
#include <cstring>

#include "driver/gpd_device.h"
#include "driver/port_requests.h"
#include "outside/orvinq/orvinq_device.h"
#include "win/files/files.h"

void RegisterPortDevices() {
    // Each returns false once its name is served: registering again is harmless.
    (void)registerGpdDevice();
    (void)outside::registerOrvinqDevice();
}

int CDevicePortAccess::OpenDevice(const char* name, win::DWORD access, win::DWORD share, win::DWORD disposition,
                                  win::DWORD flags) {
    // Registration comes first so that the names are served by the time the open looks them up.
    RegisterPortDevices();
    auto device = win::openDevice(name, access, share, disposition, flags);
    if (!device) return 0;
    m_device = std::move(*device);
    return 1;
}

// Closing twice, or without an open, does nothing, and the result is 1 in each case.
int CDevicePortAccess::Close() {
    if (m_device.isOpen()) (void)m_device.close();
    return 1;
}

// ---- GpdDev ----------------------------------------------------------------

namespace {

// The port, little-endian, then the value of a write.
template <std::size_t N>
void putPort(std::uint8_t (&in)[N], unsigned long port) {
    // The port is cut to 32 bits and stored low byte first: 0x378 becomes 78 03 00 00.
    const auto p = std::uint32_t(port);
    for (int i = 0; i < 4; ++i) in[i] = std::uint8_t(p >> (8 * i));
}

}  // namespace

int CGpdPortAccess::Open() {
    return OpenDevice("\\\\.\\GpdDev", win::GENERIC_READ | win::GENERIC_WRITE,
                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING, 0);
}

unsigned char CGpdPortAccess::InByte(unsigned long port) {
    std::uint8_t in[GPD_READ_INPUT_LENGTH];
    putPort(in, port);
    std::uint8_t value = 0;
    auto bytes = m_device.ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &value, sizeof value);
    // A failed request, or one that returned no byte, reads as 0xFF, so the caller cannot tell it
    // from a real 0xFF.
    return bytes && *bytes == sizeof value ? value : 0xFF;
}

unsigned short CGpdPortAccess::InWord(unsigned long port) {
    std::uint8_t in[GPD_READ_INPUT_LENGTH];
    putPort(in, port);
    std::uint8_t value[2] = {};
    auto bytes = m_device.ioControl(IOCTL_GPD_READ_PORT_WORD, in, sizeof in, value, sizeof value);
    // A failed or short word read gives 0x00FF, not 0xFFFF.
    if (!bytes || *bytes != sizeof value) return 0x00FF;
    return std::uint16_t(value[0] | value[1] << 8);
}

void CGpdPortAccess::OutByte(unsigned long port, unsigned char value) {
    std::uint8_t in[GPD_PORT_LENGTH + 1];
    putPort(in, port);
    // The value follows the four port bytes.
    in[4] = value;
    (void)m_device.ioControl(IOCTL_GPD_WRITE_PORT_BYTE, in, sizeof in, nullptr, 0);
}

void CGpdPortAccess::OutWord(unsigned long port, unsigned short value) {
    std::uint8_t in[GPD_PORT_LENGTH + 2];
    putPort(in, port);
    in[4] = std::uint8_t(value);
    in[5] = std::uint8_t(value >> 8);
    (void)m_device.ioControl(IOCTL_GPD_WRITE_PORT_WORD, in, sizeof in, nullptr, 0);
}

// ---- ORVINQ ----------------------------------------------------------------

int CVxdPortAccess::Open() {
    // A dynamically loaded virtual device: loaded by this open, unloaded when
    // the handle closes.
    return OpenDevice("\\\\.\\ORVINQ", 0, 0, 0, win::FILE_FLAG_DELETE_ON_CLOSE);
}

// The driver gets a pointer to data and a read comes back through it, not through an output
// buffer. The variable must outlive the call, and its type must have the width of the operation.
template <typename T>
void CVxdPortAccess::Request(std::uint32_t operation, unsigned long port, T& data) {
    VXD_PORT_REQUEST request{operation, std::uint32_t(port), 0, &data};
    (void)m_device.ioControl(VXD_PORT_IOCTL, &request, sizeof request, nullptr, 0);
}

unsigned char CVxdPortAccess::InByte(unsigned long port) {
    if (!m_device.isOpen()) return 0xFF;
    // The request's result is not checked, so a read that fails on an open device gives this 0;
    // 0xFF stands only for a device that is not open.
    std::uint8_t value = 0;
    Request(VXD_PORT_READ_BYTE, port, value);
    return value;
}

unsigned short CVxdPortAccess::InWord(unsigned long port) {
    if (!m_device.isOpen()) return 0x00FF;
    std::uint16_t value = 0;
    Request(VXD_PORT_READ_WORD, port, value);
    return value;
}

void CVxdPortAccess::OutByte(unsigned long port, unsigned char value) {
    if (!m_device.isOpen()) return;
    std::uint8_t data = value;
    Request(VXD_PORT_WRITE_BYTE, port, data);
}

void CVxdPortAccess::OutWord(unsigned long port, unsigned short value) {
    if (!m_device.isOpen()) return;
    std::uint16_t data = value;
    Request(VXD_PORT_WRITE_WORD, port, data);
}
