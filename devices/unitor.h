#pragma once
// The device library "Unitor.dll": the I/O exports every program also links
// and exports under the same names, and the two records they fill.
//
// Each export acts on the options' selected device record (or, with
// sourceDisk, on the disk that holds Windows), builds everything it needs for
// the one call and tears it down before returning; failures are results,
// never exceptions.
//
//   _IDENTIFY id{};
//   if (ISSUE_INQUIRY(options, &id, false, -1)) use(id.Words[60]);
//   int status = CHECK_PASSWORD(options);   // 1 none, 2 set, 3 locked, 4 expired, 0 failed

#include <cstdint>

#include "win/base/export.h"

class CYRTOptions;

#pragma pack(push, 1)

// ATA IDENTIFY DEVICE data: 256 little-endian words; strings keep the two
// characters of each word swapped.
struct _IDENTIFY {
    std::uint16_t Words[256];
};
static_assert(sizeof(_IDENTIFY) == 512);

// Standard SCSI INQUIRY data. Bytes 40 and 41 carry the push button: 1 in
// either is a press, 255 in either means the drive has no button logic.
struct _INQUIRYDATA {
    std::uint8_t Bytes[96];
};
static_assert(sizeof(_INQUIRYDATA) == 96);

#pragma pack(pop)

// DeviceRecord::DeviceNumber bits the I/O half reads.
enum : std::uint32_t {
    DEVICE_DIRECT_PORT = 0x8000,
    DEVICE_PCMCIA = 0x100000,
    DEVICE_USB = 0x200000,
    DEVICE_INTERNAL = 0x400000,
    DEVICE_1394 = 0x800000,
};

// Security status codes of the password exports.
enum : int {
    SECURITY_FAILED = 0,
    SECURITY_NONE = 1,
    SECURITY_ENABLED = 2,
    SECURITY_LOCKED = 3,
    SECURITY_EXPIRED = 4,
};

// WRITE_SECTOR's failures.
inline constexpr int WRITE_NO_PORT_PATH = 9000;
inline constexpr int WRITE_FAILED = 9007;

using SET_PASSWORD_FN = int(CYRTOptions* options, char* password, unsigned short control);
using REMOVE_PASSWORD_FN = int(CYRTOptions* options, char* password, unsigned short control);
using CHECK_PASSWORD_FN = int(CYRTOptions* options);
using ISSUE_INQUIRY_FN = int(CYRTOptions* options, _IDENTIFY* out, bool sourceDisk, int portIndex);
using ISSUE_SCSI_INQUIRY_FN = int(CYRTOptions* options, _INQUIRYDATA* out);
using ISSUE_SCSI_ONE_BUTTON_FN = int(CYRTOptions* options, int on);
using READ_SECTOR_FN = int(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                           bool sourceDisk);
using WRITE_SECTOR_FN = int(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer);
using I13_SECTOR_FN = int(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                          unsigned char biosDrive);
using IS_DRIVER_ACTIVE_FN = int();

extern "C" {
QUILLET_EXPORT int SET_PASSWORD(CYRTOptions* options, char* password, unsigned short control);
QUILLET_EXPORT int REMOVE_PASSWORD(CYRTOptions* options, char* password, unsigned short control);
QUILLET_EXPORT int CHECK_PASSWORD(CYRTOptions* options);
QUILLET_EXPORT int ISSUE_INQUIRY(CYRTOptions* options, _IDENTIFY* out, bool sourceDisk, int portIndex);
QUILLET_EXPORT int ISSUE_SCSI_INQUIRY(CYRTOptions* options, _INQUIRYDATA* out);
QUILLET_EXPORT int ISSUE_SCSI_ONE_BUTTON(CYRTOptions* options, int on);
QUILLET_EXPORT int READ_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                               bool sourceDisk);
QUILLET_EXPORT int WRITE_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer);
QUILLET_EXPORT int I13_READ_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                                   unsigned char biosDrive);
QUILLET_EXPORT int I13_WRITE_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                                    unsigned char biosDrive);
QUILLET_EXPORT int IS_DRIVER_ACTIVE();
}

// Detection: the three exports the binder (core/device_lib_link.h) looks up.
// IS_YRT_PRESENT runs detection (fullScan nonzero: the caller emptied the
// list) and answers 1 when more than one record is then known; the other
// two act on the selected record's bus. GET_YRT_DRIVELETTERS writes up to
// 32 bytes into letters for the PC card, USB and IEEE 1394 buses and on
// Windows 2000/XP, and up to 260 bytes for the internal bus on Windows 9x
// (the Configuration Manager's letters as they stand): give it 260.
extern "C" {
QUILLET_EXPORT int IS_YRT_PRESENT(CYRTOptions* options, int fullScan);
QUILLET_EXPORT int GET_YRT_DRIVELETTERS(CYRTOptions* options, char* letters);
QUILLET_EXPORT int CHANGE_YRT_DRIVELETTER(CYRTOptions* options, char oldLetter, char newLetter);
}
