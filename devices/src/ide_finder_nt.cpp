// The Windows 2000/XP internal-disk finder and the classification of a
// disk's controller and model.
#include <cstring>
#include <string>
#include <string_view>

#include "core/options.h"
#include "devices/detection.h"
#include "win/base/strings.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

namespace {

constexpr char kDiskEnumKey[] = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
// The trailing blank is part of the key name: the port number is appended straight to it, as in
// "Scsi Port 0".
constexpr char kScsiPortKey[] = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port ";

// The interface text of each classification result.
constexpr unsigned kInterfaceOfClass[] = {IDS_INTERFACE_IDE, IDS_INTERFACE_SATA_MODEL, IDS_INTERFACE_SATA_CONTROLLER,
                                          IDS_INTERFACE_AIC, IDS_INTERFACE_ULTRA};

bool openable(const std::string& key) { return bool(win::openKey(win::HKEY_LOCAL_MACHINE, key)); }

// The result is an index into kInterfaceOfClass; 0 means no known driver, and 1 is left to
// IsSataModel. The first test heeds case and the other two do not: "SI3112" gives 2, "si3112"
// gives 0 and "AIC78xx" gives 3.
int classOfDriver(std::string_view driver) {
    int cls = 0;
    if (driver == "UlSata" || driver.starts_with("SI3")) cls = 2;
    if (win::startsWithNoCase(driver, "aic")) cls = 3;
    if (win::equalsNoCase(driver, "ultra")) cls = 4;
    return cls;
}

// A logical unit's Identifier, its first blank as '_', holds the model.
bool unitHoldsModel(const std::string& unitKey, std::string_view model) {
    char identifier[kDevicePathSize];
    if (ReadMachineText(unitKey.c_str(), "Identifier", identifier) != EnumRead::Found) return false;
    // Only the first blank changes, so "ABC 12 34" is searched as "ABC_12 34" and a later blank
    // must match as a blank.
    if (char* blank = std::strchr(identifier, ' ')) *blank = '_';
    return std::string_view(identifier).find(model) != std::string_view::npos;
}

// A missing bus ends the search and a missing unit ends its target, but a missing target is only
// skipped, since SCSI ids may have gaps.
bool portHoldsModel(const std::string& portKey, std::string_view model) {
    for (int bus = 0; bus <= 2; ++bus) {
        const std::string busKey = portKey + "\\Scsi Bus " + std::to_string(bus);
        if (!openable(busKey)) break;
        for (int target = 0; target <= 6; ++target) {
            const std::string targetKey = busKey + "\\Target Id " + std::to_string(target);
            if (!openable(targetKey)) continue;
            for (int lun = 0; lun <= 1; ++lun) {
                const std::string unitKey = targetKey + "\\Logical Unit Id " + std::to_string(lun);
                if (!openable(unitKey)) break;
                if (unitHoldsModel(unitKey, model)) return true;
            }
        }
    }
    return false;
}

}  // namespace

// The prefix test heeds case and needs the backslash, so it must see the instance before Detect
// turns its separators into '#'.
bool KeepIdeInstance(std::string_view instance) {
    return instance.starts_with("IDE\\") || instance.starts_with("SCSI\\");
}

// Reads at most 20 characters, so an unterminated 20-byte field will do. The text is matched at
// fixed offsets: "WDC WD360GD" has "GD" at 9, and "WDC WD1200JD" has "JD" at 10. The 1 it returns
// is also the class index that ProbeDisk uses.
int IsSataModel(const char* model) {
    if (!model) return 0;
    const std::string m = win::toUpper(std::string_view(model, strnlen(model, 20)));
    // The length is tested first because substr throws when the offset lies past the end of a
    // short model.
    const auto at = [&m](std::size_t offset, std::string_view text) {
        return m.size() >= offset + text.size() && std::string_view(m).substr(offset, text.size()) == text;
    };
    if (at(0, "MAXTOR")) return at(7, "6Y") && at(12, "M0");
    if (at(0, "WDC")) return at(4, "WD") && (at(9, "GD") || at(10, "JD"));
    if (at(0, "ST3")) return at(8, "AS") || at(9, "AS");
    if (at(0, "HDS")) return at(9, "VLSA80");
    return 0;
}

// Finds the first port that has both a known driver and a unit holding the model. An unreadable
// port is skipped, while End stops the search. 0 lets the caller fall back on the model name.
int ClassifyController(const char* model) {
    if (!model || !*model) return 0;  // an empty model would match any unit
    for (int port = 0; port <= 6; ++port) {
        const std::string portKey = kScsiPortKey + std::to_string(port);
        char driver[kDevicePathSize];
        const EnumRead read = ReadMachineText(portKey.c_str(), "Driver", driver);
        if (read == EnumRead::End) break;
        if (read == EnumRead::Skip) continue;
        const int cls = classOfDriver(driver);
        if (cls && portHoldsModel(portKey, model)) return cls;
    }
    return 0;
}

// Works on the selected record, whose drive letters must already be stored. A recovery volume's
// letter is dropped only if the disk has another one.
void CheckRecoveryVolume(CDriveDetector* detector) {
    DeviceRecord* record = detector->Options->SelectedDeviceRecord;
    if (!record || !record->DriveLetters[0]) return;
    const std::string root = std::string(1, record->DriveLetters[0]) + ":\\";
    // Only a failed volume query is repeated, at most five times with a wait before each; the
    // first label that can be read settles the matter.
    for (int t = 0; t < 6; ++t) {
        if (t) DetectionWait(250);
        auto info = win::getVolumeInformation(root);
        if (!info) continue;
        const std::string name = info->label.substr(0, 63);  // a 64-byte name buffer
        const std::size_t letters = win::fieldText(record->DriveLetters).size();
        if (name.find("HP_RECOVERY") != std::string::npos && letters > 1) {
            // With "DE", one byte moves down and index 1 becomes the terminator, which leaves "E".
            std::memmove(record->DriveLetters, record->DriveLetters + 1, letters - 1);
            record->DriveLetters[letters - 1] = '\0';
        }
        return;
    }
}

int CIdeFinderNT::Detect() {
    int result = 0;
    char instance[kDevicePathSize];
    for (int i = 0;; ++i) {
        const EnumRead read = ReadEnumInstance(kDiskEnumKey, i, instance);
        if (read == EnumRead::End) break;
        if (read == EnumRead::Skip || !KeepIdeInstance(instance)) continue;
        char deviceKey[kDevicePathSize];
        // Interface paths write '#' where the instance has a backslash, so "IDE\DiskX\1" is sought
        // as "IDE#DISKX#1". Both sides are upper-cased because strstr heeds case.
        std::memcpy(deviceKey, instance, sizeof deviceKey);
        ReplaceChar(deviceKey, '\\', '#');
        for (char* c = deviceKey; *c; ++c) *c = win::toUpperAscii(*c);
        if (!Mode && MarkKnownDevice(this, deviceKey) == 0) continue;
        char path[kDevicePathSize];
        bool found = false;
        for (int index = 0; !found && GetDeviceInterfacePath(this, index, path); ++index) {
            for (char* c = path; *c; ++c) *c = win::toUpperAscii(*c);
            found = std::strstr(path, deviceKey) != nullptr;
        }
        // An instance without an interface path ends the whole search, keeping the result gathered
        // so far.
        if (!found) return result;
        if (PathHeldByRecord(Options, path, nullptr)) continue;
        const int probed = ProbeDisk(deviceKey, path);
        // A negative probe makes the result 0 even when earlier disks were probed.
        if (probed < 0) return 0;
        if (probed) result = 1;
    }
    return result;
}

// 1 probed, 0 dropped, -1 out of memory.
int CIdeFinderNT::ProbeDisk(const char* deviceKey, const char* path) {
    CYRTOptions* options = Options;
    DeviceRecord* record = nullptr;
    if (!CreateDeviceRecord(this, &record, deviceKey, DEVICE_BITS_INTERNAL)) return -1;
    DeviceRecord created;
    std::memcpy(static_cast<void*>(&created), record, sizeof created);
    // Kept so that a dropped record, or the system disk, can give the selection back.
    DeviceRecord* before = options->SelectedDeviceRecord;
    AdoptDevicePath(this, record, path, created);
    if (!record->DeviceString || std::strcmp(record->DeviceString, path) != 0) {
        DropDeviceRecord(options, record, before);
        return -1;
    }
    // IdentifyWithWake gets only the options, so the record must be selected before the call.
    // CheckRecoveryVolume relies on the same selection.
    options->SelectedDeviceRecord = record;
    _IDENTIFY identify;
    if (!IdentifyWithWake(options, &identify)) {
        DropDeviceRecord(options, record, before);
        return 0;
    }
    (void)ReadDiskSignature(this, record);
    (void)StoreDriveLetters(this, record);
    const std::string windows = win::getWindowsDirectory();
    // An empty Windows folder gives '\0', and then no disk counts as the system disk.
    const char windowsLetter = windows.empty() ? '\0' : win::toUpperAscii(windows[0]);
    bool systemDisk = false;
    for (char letter : win::fieldText(record->DriveLetters))
        if (windowsLetter && win::toUpperAscii(letter) == windowsLetter) systemDisk = true;
    if (systemDisk) {
        record->SourceDrive = 1;
        options->SourceDeviceRecord = record;
        CheckRecoveryVolume(this);
    }
    ExtractModel(&identify, record);
    record->PresenceState = 2;
    options->InternalDiskCount = options->InternalDiskCount + 1;
    FillCapacity(options, record, identify);
    ReadVolumeSerial(record, 20, 250);
    char model[21];
    std::memcpy(model, record->DeviceModel, sizeof model);
    model[20] = '\0';
    // The controller's answer comes first and the model name is tried only when it is 0. The
    // result stays within 0 to 4, the range of kInterfaceOfClass.
    int cls = ClassifyController(model);
    if (!cls) cls = IsSataModel(model);
    LoadInterfaceString(options, record, kInterfaceOfClass[cls]);
    if (cls == 1) record->DeviceNumber = record->DeviceNumber | DEVICE_SATA_MODEL;
    (void)LoadDeviceOptions(options, record);
    // The system disk becomes the source record and must not stay selected; another disk's record
    // does stay selected.
    if (systemDisk) options->SelectedDeviceRecord = before;
    return 1;
}
