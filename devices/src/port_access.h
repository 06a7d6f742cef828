#pragma once
// The two port access devices: "\\.\GpdDev" (the port I/O driver, every
// family but Windows 9x) and "\\.\ORVINQ" (the Windows 9x virtual device).
// Each port access is one device request. A read that fails gives 0xFF
// (byte) or 0x00FF (word), which the engine's status tests take as busy.
//
//   CGpdPortAccess gpd(options);
//   if (gpd.Open()) status = gpd.InByte(0x1F7);

#include "devices/ata_engine.h"
#include "win/devices/devices.h"

// Serves both device names in this process (once; later calls do nothing),
// so any program linking the engine finds them.
void RegisterPortDevices();

// What both have: one device handle, opened by name, closed when open.
class CDevicePortAccess : public CPortAccess {
public:
    using CPortAccess::CPortAccess;
    int Close() override;

protected:
    int OpenDevice(const char* name, win::DWORD access, win::DWORD share, win::DWORD disposition, win::DWORD flags);
    win::Device m_device;
};

class CGpdPortAccess : public CDevicePortAccess {
public:
    using CDevicePortAccess::CDevicePortAccess;
    int Open() override;
    unsigned char InByte(unsigned long port) override;
    unsigned short InWord(unsigned long port) override;
    void OutByte(unsigned long port, unsigned char value) override;
    void OutWord(unsigned long port, unsigned short value) override;
};

class CVxdPortAccess : public CDevicePortAccess {
public:
    using CDevicePortAccess::CDevicePortAccess;
    int Open() override;
    unsigned char InByte(unsigned long port) override;
    unsigned short InWord(unsigned long port) override;
    void OutByte(unsigned long port, unsigned char value) override;
    void OutWord(unsigned long port, unsigned short value) override;

private:
    // Read operations leave the value here; writes send it from here.
    template <typename T>
    void Request(std::uint32_t operation, unsigned long port, T& data);
};
