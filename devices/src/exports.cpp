// The eleven I/O exports: each builds its context for the one call and gives
// its failure value for anything that goes wrong, exceptions included.
#include "core/helpers.h"
#include "devices/src/device_io.h"
#include "devices/src/port_access.h"
#include "devices/unitor.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace {

// The same value finderFor tests in OSType; here it is compared with what GetWindowsVersion
// reports.
constexpr int kOsWindows9x = 1;

// No exception may cross the C boundary to the caller. The CDeviceIo object is built inside the
// callable, so a throw from its constructor also becomes the failure value.
template <typename F>
int guarded(int failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

// The password exports fail with SECURITY_FAILED, while the inquiry and read exports below use 0.
// A caller has to test for the value of the export it called.
QUILLET_EXPORT int SET_PASSWORD(CYRTOptions* options, char* password, unsigned short control) {
    return guarded(SECURITY_FAILED, [&] { return CDeviceIo(options).SetPassword(password, control); });
}

QUILLET_EXPORT int REMOVE_PASSWORD(CYRTOptions* options, char* password, unsigned short control) {
    return guarded(SECURITY_FAILED, [&] { return CDeviceIo(options).RemovePassword(password, control); });
}

QUILLET_EXPORT int CHECK_PASSWORD(CYRTOptions* options) {
    return guarded(SECURITY_FAILED, [&] { return CDeviceIo(options).CheckPassword(); });
}

QUILLET_EXPORT int ISSUE_INQUIRY(CYRTOptions* options, _IDENTIFY* out, bool sourceDisk, int portIndex) {
    return guarded(0, [&] { return CDeviceIo(options).Identify(out, sourceDisk, portIndex); });
}

QUILLET_EXPORT int ISSUE_SCSI_INQUIRY(CYRTOptions* options, _INQUIRYDATA* out) {
    return guarded(0, [&] { return CDeviceIo(options).ScsiInquiry(out); });
}

QUILLET_EXPORT int ISSUE_SCSI_ONE_BUTTON(CYRTOptions* options, int on) {
    return guarded(0, [&] { return CDeviceIo(options).OneButton(on); });
}

// The count is one byte, so a single call can ask for at most 255 sectors.
QUILLET_EXPORT int READ_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                               bool sourceDisk) {
    return guarded(0, [&] { return CDeviceIo(options).ReadSectors(lba, count, buffer, sourceDisk); });
}

// A failed write has its own value, WRITE_FAILED, unlike I13_WRITE_SECTOR, which gives 0.
QUILLET_EXPORT int WRITE_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer) {
    return guarded(WRITE_FAILED, [&] { return CDeviceIo(options).WriteSectors(lba, count, buffer); });
}

// Reading and writing share Int13Sectors; its first argument picks the direction, false for this
// read and true for the write below.
QUILLET_EXPORT int I13_READ_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                                   unsigned char biosDrive) {
    return guarded(0, [&] { return CDeviceIo(options).Int13Sectors(false, lba, count, buffer, biosDrive); });
}

QUILLET_EXPORT int I13_WRITE_SECTOR(CYRTOptions* options, unsigned long lba, unsigned char count, unsigned char* buffer,
                                    unsigned char biosDrive) {
    return guarded(0, [&] { return CDeviceIo(options).Int13Sectors(true, lba, count, buffer, biosDrive); });
}

// There is no options record to ask here, so the Windows family is looked up on the spot.
QUILLET_EXPORT int IS_DRIVER_ACTIVE() {
    return guarded(0, [] {
        RegisterPortDevices();
        int osType = 0, osVersion = 0;
        GetWindowsVersion(&osType, &osVersion);
        // Windows 9x opens a virtual device driver by name, without access rights, and the
        // delete-on-close flag lets a dynamically loaded one go with its handle. The other family
        // opens an existing device object for shared reading and writing.
        auto device = osType == kOsWindows9x
                          ? win::openDevice("\\\\.\\ORVINQ", 0, 0, 0, win::FILE_FLAG_DELETE_ON_CLOSE)
                          : win::openDevice("\\\\.\\GpdDev", win::GENERIC_READ | win::GENERIC_WRITE,
                                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
        // Being able to open the device is the whole test. No request is sent, and the handle is
        // closed again before the answer 1.
        if (!device) return 0;
        (void)device->close();
        return 1;
    });
}
}
