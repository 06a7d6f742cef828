// The three detection exports.
#include <new>

#include "core/options.h"
#include "devices/detection.h"

namespace {

// A bus object of the selected record's kind, in re-detection mode; null
// without a selected record or bus bit.
CDetectorBus* busOfSelected(CYRTOptions* options) {
    const DeviceRecord* selected = options ? options->SelectedDeviceRecord : nullptr;
    if (!selected) return nullptr;
    const std::uint32_t bits = selected->DeviceNumber;
    // The first matching bit decides, so a record carrying both DEVICE_USB and DEVICE_INTERNAL
    // gets a USB bus. A failed allocation gives null too, which onSelectedBus handles like a
    // missing record.
    if (bits & DEVICE_PCMCIA) return new (std::nothrow) CPcmciaBus(options, 0);
    if (bits & DEVICE_USB) return new (std::nothrow) CUsbBus(options, 0);
    if (bits & DEVICE_1394) return new (std::nothrow) C1394Bus(options, 0);
    if (bits & DEVICE_INTERNAL) return new (std::nothrow) CIdeBus(options, 0);
    return nullptr;
}

// Runs call on a bus made for this one export and ends it here, Release before delete, so call
// must not keep the reference. Without a bus call is not run and the result is 0.
template <typename Call>
int onSelectedBus(CYRTOptions* options, Call call) {
    CDetectorBus* bus = busOfSelected(options);
    if (!bus) return 0;
    const int result = call(*bus);
    bus->Release();
    delete bus;
    return result;
}

}  // namespace

QUILLET_EXPORT_C int IS_YRT_PRESENT(CYRTOptions* options, int fullScan) {
    if (!options) return 0;
    DetectDevices(options, fullScan);
    // CreateDeviceRecord raises DeviceCount by one for each record it appends. A count of exactly
    // 1 still reports 0.
    return options->DeviceCount > 1 ? 1 : 0;
}

QUILLET_EXPORT_C int GET_YRT_DRIVELETTERS(CYRTOptions* options, char* letters) {
    if (!letters) return 0;
    return onSelectedBus(options, [letters](CDetectorBus& bus) { return bus.GetDriveLetters(letters); });
}

QUILLET_EXPORT_C int CHANGE_YRT_DRIVELETTER(CYRTOptions* options, char oldLetter, char newLetter) {
    return onSelectedBus(options, [=](CDetectorBus& bus) { return bus.ChangeDriveLetter(oldLetter, newLetter); });
}
