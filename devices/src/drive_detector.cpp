// The bus objects and the detection driver.
#include <new>

#include "core/options.h"
#include "devices/detection.h"
#include "win/base/clock.h"
#include "win/msg/loop.h"
#include "win/msg/messages.h"

namespace {

// The finder of the running Windows family; NT 4 and older have none.
template <typename Finder9x, typename FinderNT>
CDriveDetector* finderFor(CYRTOptions* options, int fullScan) {
    // Type 1 gets the 9x finder and type 3 the NT one. Any other type, or a failed allocation (the
    // new is nothrow), gives null, which the bus methods answer with 0.
    const int osType = options->OSType;
    if (osType == 1) return new (std::nothrow) Finder9x(options, fullScan);
    if (osType == 3) return new (std::nothrow) FinderNT(options, fullScan);
    return nullptr;
}

// State 2 is what CExternalFinderNT::Probe sets once a drive has answered. A re-detection first
// resets the records to 0, so 2 then means seen in this run.
bool selectedProbedNow(const CYRTOptions* options) {
    const DeviceRecord* selected = options->SelectedDeviceRecord;
    return selected && selected->PresenceState == 2;
}

template <typename Bus>
int detectOnBus(CYRTOptions* options, int fullScan) {
    Bus bus(options, fullScan);
    const int found = bus.Detect();
    bus.Release();
    return found;
}

// Records not seen by a re-detection go; no pointer of the options record
// outlives its record.
void removeUnseen(CYRTOptions* options) {
    DeviceRecord* selected = options->SelectedDeviceRecord;
    bool selectedRemoved = false;
    // Counting down keeps the indexes still to be visited valid, since a removal can only shift
    // records already passed.
    for (int i = DeviceRecordCount(options) - 1; i >= 0; --i) {
        DeviceRecord* r = DeviceRecordAt(options, i);
        if (r->PresenceState != 0) continue;
        (void)RemoveDeviceRecord(options, i);
        if (r == selected) selectedRemoved = true;
        // The pointers must be cleared before FreeDeviceRecord; afterwards they would refer to
        // freed memory.
        if (options->InstalledDeviceRecord == r) options->InstalledDeviceRecord = nullptr;
        if (options->SourceDeviceRecord == r) options->SourceDeviceRecord = nullptr;
        FreeDeviceRecord(r);
        options->DeviceCount = options->DeviceCount - 1;
    }
    if (selectedRemoved) options->SelectedDeviceRecord = DeviceRecordAt(options, 0);
}

}  // namespace

int CDetectorBus::Detect() { return Finder ? Finder->Detect() : 0; }
int CDetectorBus::GetDriveLetters(char* out) { return Finder ? Finder->GetDriveLetters(out) : 0; }
int CDetectorBus::ChangeDriveLetter(char oldLetter, char newLetter) {
    return Finder ? Finder->ChangeDriveLetter(oldLetter, newLetter) : 0;
}
// May be called again: after the first call Finder is null and only the 1 is returned.
int CDetectorBus::Release() {
    if (Finder) {
        Finder->Release();
        delete Finder;
        Finder = nullptr;
    }
    return 1;
}

CPcmciaBus::CPcmciaBus(CYRTOptions* options, int fullScan) : CDetectorBus(options, fullScan) {
    Finder = finderFor<CPcmciaFinder9x, CPcmciaFinderNT>(options, fullScan);
}
CUsbBus::CUsbBus(CYRTOptions* options, int fullScan) : CDetectorBus(options, fullScan) {
    Finder = finderFor<CUsbFinder9x, CUsbFinderNT>(options, fullScan);
}
C1394Bus::C1394Bus(CYRTOptions* options, int fullScan) : CDetectorBus(options, fullScan) {
    Finder = finderFor<C1394Finder9x, C1394FinderNT>(options, fullScan);
}
CIdeBus::CIdeBus(CYRTOptions* options, int fullScan) : CDetectorBus(options, fullScan) {
    Finder = finderFor<CIdeFinder9x, CIdeFinderNT>(options, fullScan);
}

// A full scan asks all four buses. A re-detection stops asking once the selected record has been
// probed, and FoundInterface names the last bus that reported a find.
void DetectDevices(CYRTOptions* options, int fullScan) {
    options->FoundInterface = 0;
    if (fullScan) {
        (void)detectOnBus<CPcmciaBus>(options, fullScan);
        (void)detectOnBus<CUsbBus>(options, fullScan);
        (void)detectOnBus<C1394Bus>(options, fullScan);
        (void)detectOnBus<CIdeBus>(options, fullScan);
        return;
    }
    for (int i = 0; i < DeviceRecordCount(options); ++i) DeviceRecordAt(options, i)->PresenceState = 0;
    if (detectOnBus<CPcmciaBus>(options, 0)) options->FoundInterface = DEVICE_PCMCIA;
    if (!selectedProbedNow(options) && detectOnBus<CUsbBus>(options, 0)) options->FoundInterface = DEVICE_USB;
    if (!selectedProbedNow(options) && detectOnBus<C1394Bus>(options, 0)) options->FoundInterface = DEVICE_1394;
    if (!selectedProbedNow(options) && detectOnBus<CIdeBus>(options, 0)) options->FoundInterface = DEVICE_INTERNAL;
    // Records are removed only when the selected drive stayed silent. If it answered, the later
    // buses were skipped, so a state of 0 there does not prove a drive is gone.
    if (!selectedProbedNow(options)) removeUnseen(options);
}

void DetectionWait(std::uint32_t milliseconds) {
    const std::uint64_t deadline = win::clock().tickCount64() + milliseconds;
    // A sent message can end a wait early, so the remainder is worked out anew: a 250 ms wait
    // woken after 100 ms goes on for 150. The loop test keeps deadline - now above zero, and a
    // wait of 0 returns at once.
    for (std::uint64_t now = win::clock().tickCount64(); now < deadline; now = win::clock().tickCount64())
        (void)win::msgWaitForInput(win::DWORD(deadline - now), win::QS_SENDMESSAGE);
}
