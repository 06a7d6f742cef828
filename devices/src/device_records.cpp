// Device records as detection makes them, and the probe steps the finders
// share.
#include <cstring>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "devices/detection.h"
#include "win/base/strings.h"
#include "win/files/volumes.h"

namespace {

std::string deviceTreePath(const CYRTOptions* options) {
    char root[win::MAX_PATH];
    // An empty path means the registry root could not be read; callers then leave the record as it
    // is.
    if (!GetRegistryRoot(options->ResourceHandle, root, sizeof root)) return {};
    return RegistryTreePath(root, kDeviceKey);
}

std::string settingsPath(const CYRTOptions* options) {
    char root[win::MAX_PATH];
    if (!GetRegistryRoot(options->ResourceHandle, root, sizeof root)) return {};
    return RegistryTreePath(root, kSettingsKey);
}

bool holds(std::string_view text, std::string_view part) {
    // An empty part matches nothing. CreateDeviceRecord relies on this when it turns a null
    // deviceKey into "": no stored device's flags are picked up.
    return !part.empty() && win::findNoCase(text, part) != std::string_view::npos;
}

std::uint32_t readDword(const std::string& key, const char* name, std::uint32_t current) {
    // Starting from current keeps the record's flag when the read stores nothing.
    std::uint32_t value = current;
    (void)ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, &value, sizeof value);
    return value;
}

// The new record's flags from the settings the first-run setup wrote.
void readSettingsDefaults(const CYRTOptions* options, DeviceRecord* record) {
    const std::string settings = settingsPath(options);
    if (settings.empty()) return;
    const char* key = settings.c_str();
    // Flags are only ever raised here; a setting that is off or absent leaves what NewDeviceRecord
    // put in the record. The prompt flag is looked at only when password protection is on.
    if (ReadYesNoPrefix(win::HKEY_CURRENT_USER, key, kAutoLaunchValue, 16)) record->OptAutoLaunch = 1;
    if (ReadYesNoPrefix(win::HKEY_CURRENT_USER, key, kPasswordValue, 16)) {
        record->OptPasswordProtect = 1;
        if (ReadYesNoPrefix(win::HKEY_CURRENT_USER, key, kPasswordPromptValue, 16)) record->OptPasswordPrompt = 1;
    }
}

// The flags stored under the first \Device subkey naming the device.
void readStoredFlags(const CYRTOptions* options, DeviceRecord* record, std::string_view deviceKey) {
    const std::string devices = deviceTreePath(options);
    if (devices.empty()) return;
    char name[win::MAX_PATH];
    for (win::DWORD i = 0; EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), i); ++i) {
        name[sizeof name - 1] = '\0';
        // The key may stand anywhere in the subkey name, in any letter case, and the first hit
        // ends the search even if later subkeys match too.
        if (!holds(name, deviceKey)) continue;
        const std::string key = devices + "\\" + name;
        record->OptAutoLaunch = readDword(key, kOptAutoLaunchValue, record->OptAutoLaunch);
        record->OptPasswordProtect = readDword(key, kOptPasswordProtectValue, record->OptPasswordProtect);
        record->OptPasswordPrompt = readDword(key, kOptPasswordPromptValue, record->OptPasswordPrompt);
        return;
    }
}

// 0x55 0xAA in the last two bytes marks a PC boot sector.
bool endsWithBootMark(const unsigned char (&sector)[512]) { return sector[510] == 0x55 && sector[511] == 0xAA; }

}  // namespace

void ReplaceChar(char* text, char from, char to) {
    if (!text) return;
    for (; *text; ++text)
        if (*text == from) *text = to;
}

// Makes a record, fills its option flags and appends it to the options' list. Detection with Mode
// set takes the flags from the general settings, otherwise from the device's own stored key. On
// success the list holds the record and *out merely points at it; on failure the record is freed
// here and *out is left untouched.
int CreateDeviceRecord(CDriveDetector* detector, DeviceRecord** out, const char* deviceKey, std::uint32_t bits) {
    CYRTOptions* options = detector->Options;
    DeviceRecord* record = NewDeviceRecord(nullptr);
    if (!record || !record->DeviceString) {
        FreeDeviceRecord(record);
        return 0;
    }
    if (detector->Mode) readSettingsDefaults(options, record);
    else readStoredFlags(options, record, deviceKey ? deviceKey : "");
    record->DeviceNumber = bits;
    if (!AppendDeviceRecord(options, record)) {
        FreeDeviceRecord(record);
        return 0;
    }
    // DeviceCount is kept apart from the list itself, so each append must raise it;
    // DropDeviceRecord lowers it again.
    options->DeviceCount = options->DeviceCount + 1;
    *out = record;
    return 1;
}

// Returns 1 for a device no record names yet and 0 for a known one, whose record is marked present
// on the way. deviceKey must not be null, since it becomes a string_view.
int MarkKnownDevice(CDriveDetector* detector, const char* deviceKey) {
    const CYRTOptions* options = detector->Options;
    for (int i = 0; i < DeviceRecordCount(options); ++i) {
        DeviceRecord* r = DeviceRecordAt(options, i);
        if (r->DeviceString && holds(r->DeviceString, deviceKey)) {
            r->PresenceState = 1;
            return 0;
        }
    }
    return 1;
}

int ReadDiskSignature(CDriveDetector* detector, DeviceRecord* record) {
    unsigned char sector[512] = {};
    int read = READ_SECTOR(detector->Options, 0, 1, sector, false);
    // A read that succeeds without the boot mark is repeated as well. The second read counts as it
    // comes, with no test for the mark, and its result replaces the first one.
    if (!read || !endsWithBootMark(sector)) {
        DetectionWait(100);
        std::memset(sector, 0, sizeof sector);
        read = READ_SECTOR(detector->Options, 0, 1, sector, false);
    }
    if (read) {
        std::uint32_t signature = 0;
        // The disk signature of a master boot record lies at bytes 440 to 443, lowest byte first,
        // so the loop runs from the top byte down: 78 56 34 12 becomes 0x12345678.
        for (int i = 3; i >= 0; --i) signature = (signature << 8) | sector[440 + i];
        record->Signiture = signature;
    }
    return read;
}

void ExtractModel(const _IDENTIFY* identify, DeviceRecord* record) {
    char model[21] = {};
    for (int i = 0; i < 10; ++i) {
        const std::uint16_t w = identify->Words[27 + i];
        // ATA strings hold the first character of each pair in the high byte: 0x5354 gives 'S'
        // then 'T'.
        model[2 * i] = char(w >> 8);
        model[2 * i + 1] = char(w & 0xFF);
    }
    if (model[19] == ' ')
        for (int i = 19; i >= 0 && model[i] == ' '; --i) model[i] = '\0';
    // Only the first space after the first character turns into an underscore, so "AB 12 C"
    // becomes "AB_12 C". The padding has to be stripped before this, or a name without inner
    // spaces would gain an underscore at its end.
    for (int i = 1; i < 20 && model[i]; ++i)
        if (model[i] == ' ') {
            model[i] = '_';
            break;
        }
    // All 21 bytes are copied, closing zero included, so DeviceModel needs at least that much
    // room.
    std::memcpy(record->DeviceModel, model, sizeof model);
    char firmware[10] = {};
    for (int i = 0; i < 2; ++i) {
        const std::uint16_t w = identify->Words[23 + i];
        firmware[2 * i] = char(w >> 8);
        firmware[2 * i + 1] = char(w & 0xFF);
    }
    std::memcpy(record->FirmwareRev, firmware, sizeof firmware);
}

int GetStoredDriveLetters(CDriveDetector* detector, DeviceRecord* record) {
    // The stored key is the device string without its four-character prefix. A string of four
    // characters or fewer would leave no name and point at the parent key.
    if (!record->DeviceString || std::strlen(record->DeviceString) <= 4) return 0;
    const std::string devices = deviceTreePath(detector->Options);
    if (devices.empty()) return 0;
    const std::string key = devices + "\\" + (record->DeviceString + 4);
    // One byte more than the read may fill, so the text stays terminated even when all 32 are
    // used.
    char letters[33] = {};
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDriveLettersValue, letters, 32)) return 0;
    letters[kMaxDriveLetters] = '\0';
    win::copyField(record->DriveLetters, letters);
    return 1;
}

// Points the record at another device path and loads the options stored for it. created holds the
// values from before any path was tried; they are put back first so that an option absent under
// the new key does not keep the previous path's value.
void AdoptDevicePath(CDriveDetector* detector, DeviceRecord* record, const char* path, const DeviceRecord& created) {
    CYRTOptions* options = detector->Options;
    SetDeviceString(record, path);
    // A path tried before may have named another drive's key.
    record->InstalledDevice = created.InstalledDevice;
    record->OptAutoLaunch = created.OptAutoLaunch;
    record->OptPasswordProtect = created.OptPasswordProtect;
    record->OptPasswordPrompt = created.OptPasswordPrompt;
    record->IDE_Level = created.IDE_Level;
    record->IDE_Enabled = created.IDE_Enabled;
    std::memcpy(record->IDE_Setting, created.IDE_Setting, sizeof record->IDE_Setting);
    // Read now only to count as loaded; the installed record is named once
    // the drive has probed well.
    DeviceRecord* installed = options->InstalledDeviceRecord;
    (void)LoadDeviceOptions(options, record);
    options->InstalledDeviceRecord = installed;
    (void)MarkDeviceRecordLoaded(options, record);
}

bool PathHeldByRecord(const CYRTOptions* options, const char* path, const DeviceRecord* except) {
    for (int i = 0; i < DeviceRecordCount(options); ++i) {
        const DeviceRecord* r = DeviceRecordAt(options, i);
        // This is an exact, case-sensitive comparison, unlike the partial match in
        // MarkKnownDevice.
        if (r != except && r->DeviceString && std::strcmp(r->DeviceString, path) == 0) return true;
    }
    return false;
}

void DropDeviceRecord(CYRTOptions* options, DeviceRecord* record, DeviceRecord* selectBack) {
    // The selection moves away before the record is freed, so selectBack must not be the record
    // being dropped.
    options->SelectedDeviceRecord = selectBack;
    for (int i = DeviceRecordCount(options) - 1; i >= 0; --i)
        if (DeviceRecordAt(options, i) == record) {
            (void)RemoveDeviceRecord(options, i);
            options->DeviceCount = options->DeviceCount - 1;
            break;
        }
    // These two pointers may name the same record and would dangle after the free below.
    if (options->InstalledDeviceRecord == record) options->InstalledDeviceRecord = nullptr;
    if (options->SourceDeviceRecord == record) options->SourceDeviceRecord = nullptr;
    FreeDeviceRecord(record);
}

int IdentifyWithWake(CYRTOptions* options, _IDENTIFY* out) {
    std::memset(out, 0, sizeof *out);
    // The buffer is cleared before each of the two tries, so the second cannot inherit words from
    // the first. Volumes are woken only after a failure, and the second result is final.
    if (ISSUE_INQUIRY(options, out, false, -1)) return 1;
    WakeVolumes();
    std::memset(out, 0, sizeof *out);
    return ISSUE_INQUIRY(options, out, false, -1);
}

void FillCapacity(CYRTOptions* /*options*/, DeviceRecord* record, const _IDENTIFY& identify) {
    // Words 60 and 61 give the sector count, low word first: 0x0000 and 0x0010 make 0x00100000, or
    // 1,048,576 sectors. The size in bytes is computed as a double because 512 times the count no
    // longer fits 32 bits from 8,388,608 sectors on.
    const std::uint32_t capacity = std::uint32_t(identify.Words[60]) | (std::uint32_t(identify.Words[61]) << 16);
    record->DeviceCapacity = capacity;
    char text[16];
    FormatSize(text, double(capacity) * 512.0, 2, nullptr, 0, sizeof text);
    win::copyField(record->CapacityStr, text);
}

void LoadInterfaceString(CYRTOptions* options, DeviceRecord* record, unsigned id) {
    char text[16] = {};
    (void)LoadResourceString(options->ResourceHandle, id, text, sizeof text);
    win::copyField(record->Interface, text);
}

int StoreDriveLetters(CDriveDetector* finder, DeviceRecord* record) {
    char letters[32] = {};
    const int found = finder->GetDriveLetters(letters);
    letters[kMaxDriveLetters] = '\0';
    // The copy happens even when nothing was found, so letters from an earlier detection do not
    // linger in the record.
    win::copyField(record->DriveLetters, letters);
    return found;
}

void ReadVolumeSerial(DeviceRecord* record, int tries, int waitMs) {
    // Zero stands for a serial that could not be read, and it replaces any earlier value before
    // the first try.
    record->SerialNumber = 0;
    const char letter = record->DriveLetters[0];
    if (!letter) return;  // no root to ask
    const std::string root = std::string(1, letter) + ":\\";
    for (int t = 0; t < tries; ++t) {
        // Waiting happens only between tries: 3 tries with 500 ms wait at most 1000 ms.
        if (t) DetectionWait(std::uint32_t(waitMs));
        if (auto info = win::getVolumeInformation(root)) {
            record->SerialNumber = info->serial;
            return;
        }
    }
}
