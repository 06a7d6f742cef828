#pragma once
// The SCSI transports of the I/O exports and the BIOS sector access of
// Windows 9x. A transport object lives for one operation; every operation
// opens what it needs and closes it before returning.
//
// CScsiTransport's base operations report success for the first two slots
// and failure for the rest, touching no buffer: a transport that has no form
// of a command answers as the base. CNtScsiTransport speaks to the drive's
// device interface path with pass-through requests; ATA commands go through
// the drive's USB or IEEE 1394 bridge, chosen by the bits of the record the
// request is for.
//
//   CNtScsiTransport t(options);
//   _INQUIRYDATA inq{};
//   if (t.Inquiry(&inq, record->DeviceNumber)) use(inq.Bytes[40]);

#include <cstdint>
#include <optional>
#include <span>

#include "devices/unitor.h"
#include "win/base/error.h"

class CYRTOptions;
struct DeviceRecord;

namespace win {
class Device;
struct ModuleRecord;
}  // namespace win

// READ(10), WRITE(10) and the BIOS's extended transfers carry 32-bit sector
// addresses: true for a transfer of at least one sector that ends within them.
inline bool Fits32BitTransfer(unsigned long lba, unsigned char count) {
    return count > 0 && std::uint64_t(lba) <= 0x100000000ULL - count;
}

class CScsiTransport {
public:
    explicit CScsiTransport(CYRTOptions* options) : m_options(options) {}
    virtual ~CScsiTransport() = default;
    CScsiTransport(const CScsiTransport&) = delete;
    CScsiTransport& operator=(const CScsiTransport&) = delete;

    virtual int Identify(_IDENTIFY* /*out*/, bool /*sourceDisk*/) { return 1; }
    virtual int Inquiry(_INQUIRYDATA* /*out*/, unsigned long /*deviceNumber*/) { return 1; }
    virtual int ReadSectors(unsigned long /*lba*/, unsigned char /*count*/, unsigned char* /*buffer*/,
                            unsigned long /*deviceNumber*/, bool /*sourceDisk*/) {
        return 0;
    }
    virtual int WriteSectors(unsigned long /*lba*/, unsigned char /*count*/, unsigned char* /*buffer*/,
                             unsigned long /*deviceNumber*/) {
        return 0;
    }
    virtual int OneButton(int /*on*/, unsigned long /*deviceNumber*/) { return 0; }
    virtual int SetPassword(char* /*password*/, unsigned short /*control*/) { return 0; }
    virtual int UnlockPassword(char* /*password*/, unsigned short /*control*/) { return 0; }
    virtual int DisablePassword(char* /*password*/, unsigned short /*control*/) { return 0; }

protected:
    CYRTOptions* m_options;
};

// Windows 9x: SCSI commands through ASPI ("WNASPI32.DLL", loaded once per
// object and freed with it). Every operation finds its device afresh: the
// first direct-access target from the last host adapter down, targets 0-6,
// whose capacity is the selected record's and that is not the system disk
// (adapter 0, target 0); the system disk's own reads go to adapter 0, target 0.
class CAspiTransport : public CScsiTransport {
public:
    using CScsiTransport::CScsiTransport;
    ~CAspiTransport() override;

    int Inquiry(_INQUIRYDATA* out, unsigned long deviceNumber) override;
    int ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer, unsigned long deviceNumber,
                    bool sourceDisk) override;
    int WriteSectors(unsigned long lba, unsigned char count, unsigned char* buffer,
                     unsigned long deviceNumber) override;
    int OneButton(int on, unsigned long deviceNumber) override;

    struct Place {
        std::uint8_t adapter = 0;
        std::uint8_t target = 0;
    };
    // What a command came to: 0 success, -(key x 256 + ASC) for a sense, 5
    // for anything else, 12 when no block or event could be made.
    int Execute(Place place, std::span<const std::uint8_t> cdb, void* buffer, std::uint32_t length, bool dataIn,
                std::uint32_t limitSeconds = 120);

private:
    bool LoadAspi();
    std::optional<Place> Discover();
    bool HoldsSelectedDrive(Place place);
    int Transfer(Place place, std::uint8_t opcode, unsigned long lba, unsigned char count, unsigned char* buffer);

    win::ModuleRecord* m_aspi = nullptr;  // the library's handle
    bool m_usable = false;
};

// Windows 9x: INT 13h extended sector access by BIOS drive number, through
// the routines of "YRT16.DLL" in the program folder called by the flat
// thunk. Each operation loads the 16-bit library and frees it again; without
// the file nothing is loaded and the operation fails. Transfers run in
// chunks of at most 127 sectors, each in one 16-bit block.
class CInt13Access {
public:
    explicit CInt13Access(CYRTOptions* options) : m_options(options) {}
    virtual ~CInt13Access() = default;
    CInt13Access(const CInt13Access&) = delete;
    CInt13Access& operator=(const CInt13Access&) = delete;

    virtual int ReadSectors(unsigned char drive, unsigned long lba, unsigned char count, unsigned char* buffer) {
        return Transfer(false, drive, lba, count, buffer);
    }
    virtual int WriteSectors(unsigned char drive, unsigned long lba, unsigned char count, unsigned char* buffer) {
        return Transfer(true, drive, lba, count, buffer);
    }

protected:
    CYRTOptions* m_options;

private:
    int Transfer(bool write, unsigned char drive, unsigned long lba, unsigned char count, unsigned char* buffer);
};

// Windows 2000/XP (and every family but 9x): SCSI pass-through to the
// record's device interface path. A DeviceString that is not one of the
// machine's disk interface paths is never opened; the disk that holds
// Windows is reached through the selected record only by an internal disk's
// record, and only to look (identify, inquiry, read).
class CNtScsiTransport : public CScsiTransport {
public:
    using CScsiTransport::CScsiTransport;

    int Identify(_IDENTIFY* out, bool sourceDisk) override;
    int Inquiry(_INQUIRYDATA* out, unsigned long deviceNumber) override;
    int ReadSectors(unsigned long lba, unsigned char count, unsigned char* buffer, unsigned long deviceNumber,
                    bool sourceDisk) override;
    int WriteSectors(unsigned long lba, unsigned char count, unsigned char* buffer,
                     unsigned long deviceNumber) override;
    int OneButton(int on, unsigned long deviceNumber) override;
    int SetPassword(char* password, unsigned short control) override;
    int UnlockPassword(char* password, unsigned short control) override;
    int DisablePassword(char* password, unsigned short control) override;

    // What one request to the device came to.
    struct Outcome {
        bool sent = false;  // the request succeeded
        std::uint8_t scsiStatus = 0;
        bool good() const { return sent && scsiStatus == 0; }
    };

protected:
    // Every DeviceIoControl of the transport passes here (tests record the
    // request bytes).
    virtual win::Result<win::DWORD> Control(win::Device& device, win::DWORD code, void* in, win::DWORD inSize,
                                            void* out, win::DWORD outSize);

private:
    // What a request through a record may do: look (identify, inquiry, read)
    // or change (write, password, button); the system disk's own requests.
    enum class Reach { Look, Change, SystemDisk };
    std::optional<win::Device> OpenRecord(const DeviceRecord* record, Reach reach);
    Outcome Buffered(win::Device& device, const std::uint8_t (&cdb)[16], bool dataIn, std::span<std::uint8_t> data);
    Outcome Direct(win::Device& device, std::span<const std::uint8_t> cdb, bool dataIn, void* data,
                   std::uint32_t length, bool withAddress);
    int UsbIdentify(win::Device& device, _IDENTIFY* out);
    int Ieee1394Identify(win::Device& device, _IDENTIFY* out);
    int Synthesize(win::Device& device, _IDENTIFY* out);
    int Transfer(bool read, unsigned long lba, unsigned char count, unsigned char* buffer, bool sourceDisk);
    int Password(std::uint8_t command, const char* password, unsigned short control);
    DeviceRecord* RecordFor(bool sourceDisk) const;
};
