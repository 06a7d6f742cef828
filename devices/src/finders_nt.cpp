// The Windows 2000/XP external-drive finders, and the helpers every Windows
// 2000/XP finder shares: interface paths, mounted letters, letter changes and
// waking sleeping volumes.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "core/options.h"
#include "core/security_library.h"
#include "devices/detection.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

namespace {

// Windows lists the devices a service drives in its Enum key, as values named 0, 1, 2 and so on.
// USB and 1394 drives are sought under Disk, PCMCIA drives under atapi.
constexpr char kDiskEnumKey[] = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr char kAtapiEnumKey[] = "SYSTEM\\CurrentControlSet\\Services\\atapi\\Enum";
constexpr char kMountedDevicesKey[] = "SYSTEM\\MountedDevices";
constexpr char kDosDevicesPrefix[] = "\\DosDevices\\";

// Tokens must be in upper case, because the texts they are sought in are converted first. This
// list tests both the instance and the interface path.
constexpr std::array<std::string_view, 7> k1394Tokens = {
    "IEEE_1394_DISK", "OXFORD_SEMICONDUCTOR",  "SMARTDISK",          "SDC",
    "DMI__",          "ORV_____&FIREWIRE_HDD", "SEAGATE_&IEEE_1394",
};
// PcmciaPortSetOf has a port set for each of these tokens. A token added here alone would get a
// record without those port settings.
constexpr std::array<std::string_view, 3> kPcmciaTokens = {"PC_CARD_MANUFACTURER-PCMCIA_ATA", "ARC-ATA-9C12", "MPL"};
constexpr std::array<std::string_view, 4> kUsbRefused = {"IOMEGA", "ZIP", "SONY", "_READER"};

template <std::size_t N>
bool holdsAny(std::string_view text, const std::array<std::string_view, N>& tokens) {
    for (std::string_view t : tokens)
        if (text.find(t) != std::string_view::npos) return true;
    return false;
}

// The path is not compared with the instance's own key: an SBP2 path with a known token is enough.
// PathHeldByRecord then keeps two records from sharing one path.
bool path1394Matches(std::string_view upperPath, std::string_view) {
    return upperPath.starts_with("\\\\?\\SBP2") && holdsAny(upperPath, k1394Tokens);
}
// An empty key would be found in every path, so it is refused first.
bool pathUsbMatches(std::string_view upperPath, std::string_view deviceKey) {
    return !deviceKey.empty() && upperPath.find(deviceKey) != std::string_view::npos;
}

// There is no button test and no path test here. Probe therefore tries every free disk path and
// relies on the model name to tell whether the drive is the right one.
constexpr ExternalBusKind kPcmciaKind{kAtapiEnumKey,
                                      DEVICE_BITS_PCMCIA,
                                      IDS_INTERFACE_PCMCIA,
                                      KeepPcmciaInstance,
                                      nullptr,
                                      nullptr,
                                      false,
                                      10,
                                      100,
                                      false,
                                      true};
// The path must contain the key of the instance, which ties each record to its own drive.
constexpr ExternalBusKind kUsbKind{kDiskEnumKey,
                                   DEVICE_BITS_USB,
                                   IDS_INTERFACE_USB,
                                   KeepUsbInstance,
                                   IsButtonInstanceUsb,
                                   pathUsbMatches,
                                   false,
                                   10,
                                   100,
                                   false,
                                   false};
// This bus gets more patience: a wait before the first pass as well, 20 and 250 for the volume
// serial instead of 10 and 100, and the stored letters as a fallback.
constexpr ExternalBusKind k1394Kind{kDiskEnumKey,
                                    DEVICE_BITS_1394,
                                    IDS_INTERFACE_1394,
                                    Keep1394Instance,
                                    IsButtonInstance1394,
                                    path1394Matches,
                                    true,
                                    20,
                                    250,
                                    true,
                                    false};

void toUpperInPlace(char* text) {
    for (; *text; ++text) *text = win::toUpperAscii(*text);
}

}  // namespace

bool KeepPcmciaInstance(std::string_view instance) {
    return instance.starts_with("PCMCIA\\") && holdsAny(win::toUpper(instance), kPcmciaTokens);
}
// The refused words are sought anywhere in the instance, so a USBSTOR instance with VEN_IOMEGA is
// dropped although its start fits.
bool KeepUsbInstance(std::string_view instance) {
    const std::string upper = win::toUpper(instance);
    const std::string_view u = upper;
    return (u.starts_with("USBSTOR") || u.starts_with("USBSAMP")) && !holdsAny(u, kUsbRefused);
}
bool Keep1394Instance(std::string_view instance) {
    const std::string upper = win::toUpper(instance);
    return std::string_view(upper).starts_with("SBP2") && holdsAny(std::string_view(upper), k1394Tokens);
}
bool IsButtonInstance1394(std::string_view instance, std::string_view) {
    return win::toUpper(instance).find("SEAGATE_&IEEE_1394") != std::string::npos;
}
// The key is the instance after Detect has changed it, hence the # and the capitals:
// USBSTOR\Disk&Ven_ST becomes USBSTOR#DISK&VEN_ST.
bool IsButtonInstanceUsb(std::string_view, std::string_view deviceKey) {
    return deviceKey.starts_with("USBSTOR#DISK&VEN_ST");
}

// Tries the model at each position of the path, ignoring case and taking a blank in the model as
// an underscore: "ab 12" is found in "X#AB_12#Y". An empty model would fit everywhere and is
// refused.
bool PathHoldsModel(std::string_view upperPath, std::string_view model) {
    if (model.empty() || model.size() > upperPath.size()) return false;
    for (std::size_t at = 0; at + model.size() <= upperPath.size(); ++at) {
        std::size_t i = 0;
        for (; i < model.size(); ++i) {
            const char m = model[i] == ' ' ? '_' : win::toUpperAscii(model[i]);
            if (win::toUpperAscii(upperPath[at + i]) != m) break;
        }
        if (i == model.size()) return true;
    }
    return false;
}

// The tokens are tried in order and the first hit decides; out is written only on a hit. The text
// must already be in upper case. The MPL set starts at 0xFFF0, the address for which Probe has a
// second try.
bool PcmciaPortSetOf(std::string_view upperInstance, PcmciaPortSet* out) {
    if (upperInstance.find("PC_CARD_MANUFACTURER-PCMCIA_ATA") != std::string_view::npos) {
        *out = {0x180, 0x200, true};
        return true;
    }
    if (upperInstance.find("MPL") != std::string_view::npos) {
        *out = {0xFFF0, 8, false};
        return true;
    }
    if (upperInstance.find("ARC-ATA-9C12") != std::string_view::npos) {
        *out = {0xDFF0, 8, true};
        return true;
    }
    return false;
}

CPcmciaFinderNT::CPcmciaFinderNT(CYRTOptions* options, int fullScan)
    : CExternalFinderNT(options, fullScan, kPcmciaKind) {}
CUsbFinderNT::CUsbFinderNT(CYRTOptions* options, int fullScan) : CExternalFinderNT(options, fullScan, kUsbKind) {}
C1394FinderNT::C1394FinderNT(CYRTOptions* options, int fullScan) : CExternalFinderNT(options, fullScan, k1394Kind) {}

int CFinderNT::GetDriveLetters(char* out) { return GetMountedDriveLetters(this, out); }
int CFinderNT::ChangeDriveLetter(char oldLetter, char newLetter) {
    return CallW2kChangeLetter(this, oldLetter, newLetter);
}

// Walks the service's list, keeps the instances of this bus, and gives each new one a record that
// Probe must confirm. An unreadable entry is passed over; the first missing number ends the walk.
int CExternalFinderNT::Detect() {
    int result = 0;
    char instance[kDevicePathSize];
    for (int i = 0;; ++i) {
        const EnumRead read = ReadEnumInstance(Kind.enumKey, i, instance);
        if (read == EnumRead::End) break;
        if (read == EnumRead::Skip || !Kind.keep(instance)) continue;
        char deviceKey[kDevicePathSize];
        std::memcpy(deviceKey, instance, sizeof deviceKey);
        // Interface paths have # where instances have a backslash, so the key takes that form to
        // be comparable: USBSTOR\DISK&VEN_X\1 becomes USBSTOR#DISK&VEN_X#1.
        ReplaceChar(deviceKey, '\\', '#');
        toUpperInPlace(deviceKey);
        const bool button = Kind.button && Kind.button(instance, deviceKey);
        // With Mode set, MarkKnownDevice is not asked and each kept instance gets a record.
        // Otherwise only an answer of 1 leads to a new record.
        if (Mode || MarkKnownDevice(this, deviceKey) == 1) {
            DeviceRecord* record = nullptr;
            if (!CreateDeviceRecord(this, &record, deviceKey, Kind.bits)) return 0;
            PcmciaPortSet ports{};
            if (Kind.pcmcia && PcmciaPortSetOf(deviceKey, &ports)) {
                record->PortAddress = ports.portAddress;
                record->PortAddressAlt = ports.portAddressAlt;
                if (ports.genuineIdentify) record->DeviceNumber = record->DeviceNumber | DEVICE_GENUINE_IDENTIFY;
            }
            // On failure Probe has dropped the record, so it must not be used after this call.
            result = Probe(record, deviceKey);
            // The button counts only with its drive's record present.
            if (result && button) Options->OneButton = 1;
        } else if (button) {
            Options->OneButton = 1;
        }
    }
    return result;
}

// Tries the disk interface paths, in two passes, until one answers an identify request as this
// drive. On success the record is filled and stays selected; otherwise it is dropped.
int CExternalFinderNT::Probe(DeviceRecord* record, const char* deviceKey) {
    CYRTOptions* options = Options;
    // The tries below move the selection to the new record; the earlier one is kept for
    // DropDeviceRecord.
    DeviceRecord* before = options->SelectedDeviceRecord;
    DeviceRecord created;
    std::memcpy(static_cast<void*>(&created), record, sizeof created);
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass gives a drive that is still starting 100 ms more. The paths are listed
        // afresh in each pass, so one that has just appeared is found too.
        if (pass || Kind.waitBeforeFirstPass) DetectionWait(100);
        char path[kDevicePathSize];
        for (int index = 0; GetDeviceInterfacePath(this, index, path); ++index) {
            toUpperInPlace(path);
            if (Kind.pathMatches && !Kind.pathMatches(path, deviceKey)) continue;
            // Its own path from the first pass may answer at the second.
            if (PathHeldByRecord(options, path, record)) continue;
            AdoptDevicePath(this, record, path, created);
            if (std::strcmp(record->DeviceString, path) != 0) break;  // out of memory
            // IdentifyWithWake is given the options, not the record, so the record has to be
            // selected before the call.
            options->SelectedDeviceRecord = record;
            _IDENTIFY identify;
            int identified = IdentifyWithWake(options, &identify);
            // An MPL card that does not answer at 0xFFF0 is asked once more at 0xDFF0, and the
            // record keeps that address if it answers.
            if (!identified && Kind.pcmcia && record->PortAddress == 0xFFF0) {
                record->PortAddress = 0xDFF0;
                identified = IdentifyWithWake(options, &identify);
            }
            if (!identified) {
                if (Kind.pcmcia) SetDeviceString(record, nullptr);
                continue;
            }
            if (Kind.pcmcia) {
                ExtractModel(&identify, record);
                // Without a path test another disk may have answered. The model it reports must
                // appear in the path; if not, the path is given back and the next one tried.
                if (!PathHoldsModel(path, win::fieldText(record->DeviceModel))) {
                    SetDeviceString(record, nullptr);
                    continue;
                }
            } else {
                // Here the answer itself decides the flag; for PCMCIA, Detect has already set it
                // from the port set.
                if (identify.Words[1] != 9) record->DeviceNumber = record->DeviceNumber | DEVICE_GENUINE_IDENTIFY;
                ExtractModel(&identify, record);
            }
            // From here selectedProbedNow is true for this record: a re-detection asks no further
            // bus and removes no records.
            record->PresenceState = 2;
            FillCapacity(options, record, identify);
            LoadInterfaceString(options, record, Kind.interfaceString);
            // Mounted letters are found by disk signature, so without one neither letters nor
            // serial are sought. The drive still counts as found.
            if (ReadDiskSignature(this, record)) {
                if (!StoreDriveLetters(this, record) && Kind.storedLettersFallback)
                    (void)GetStoredDriveLetters(this, record);
                ReadVolumeSerial(record, Kind.serialTries, Kind.serialWaitMs);
            }
            (void)LoadDeviceOptions(options, record);
            return 1;
        }
    }
    DropDeviceRecord(options, record, before);
    return 0;
}

// Out is written only for Found. End covers a missing key or value, which is how a numbered list
// stops; Skip covers a text too long or a value that is not text, after which the next number may
// still be good.
EnumRead ReadMachineText(const char* keyPath, const char* valueName, char* out) {
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, keyPath);
    if (!key) return EnumRead::End;
    // The query is offered one byte less than the buffer has, and the text is then cut to leave a
    // zero within kDevicePathSize.
    char text[kDevicePathSize + 1] = {};
    win::ValueInfo info;
    const win::Status s = key->queryValue(valueName, std::as_writable_bytes(std::span(text, kDevicePathSize)), &info);
    if (!s) return s.error() == win::ERROR_MORE_DATA ? EnumRead::Skip : EnumRead::End;
    if (info.type != win::REG_SZ && info.type != win::REG_EXPAND_SZ) return EnumRead::Skip;
    text[kDevicePathSize - 1] = '\0';
    std::memcpy(out, text, kDevicePathSize);
    return EnumRead::Found;
}

EnumRead ReadEnumInstance(const char* enumKey, int index, char* out) {
    return ReadMachineText(enumKey, std::to_string(index).c_str(), out);
}

// A result of 0 ends the caller's count of paths, and out then keeps its old content.
int GetDeviceInterfacePath(CDriveDetector* detector, int index, char* out) {
    char path[kDevicePathSize] = {};
    const SecurityBinding how = SecurityInProgramFolder(detector->Options->ResourceHandle);
    if (!SecurityGetDeviceGuid(how, &GUID_DEVINTERFACE_DISK, index, path)) return 0;
    path[kDevicePathSize - 1] = '\0';
    std::memcpy(out, path, kDevicePathSize);
    return 1;
}

int CallW2kChangeLetter(CDriveDetector* detector, char oldLetter, char newLetter) {
    return SecurityChangeLetter(SecurityInProgramFolder(detector->Options->ResourceHandle), oldLetter, newLetter);
}

namespace {

// One attempt: the letters of the record's signature in out (at most
// kMaxDriveLetters), sorted by their partitions' offsets; false when the
// table cannot be opened.
bool collectMountedLetters(std::uint32_t signature, char* out, int* count) {
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kMountedDevicesKey);
    if (!key) return false;
    char letters[kMaxDriveLetters + 1] = {};
    std::uint64_t offsets[kMaxDriveLetters] = {};
    int n = 0;
    for (win::DWORD index = 0;; ++index) {
        char name[260];
        win::ValueInfo info;
        const win::Status s = key->enumValue(index, name, nullptr, &info);
        if (!s && s.error() == win::ERROR_NO_MORE_ITEMS) break;
        if (!s) continue;  // a name too long for the buffer is none of ours
        const std::string_view n2(name);
        // The prefix has 12 characters and sizeof counts its zero, so 13 is the least length with
        // a letter behind it. In \DosDevices\E: the letter is at index 12.
        if (!n2.starts_with(kDosDevicesPrefix) || n2.size() < sizeof kDosDevicesPrefix) continue;
        const char letter = win::toUpperAscii(n2[sizeof kDosDevicesPrefix - 1]);
        if (letter < 'A' || letter > 'Z') continue;
        std::uint8_t data[512] = {};
        win::ValueInfo got;
        if (!key->queryValue(name, std::as_writable_bytes(std::span(data)), &got)) continue;
        // For a partition of an MBR disk the value is 12 bytes: a 4-byte disk signature, then the
        // 8-byte offset of the partition. Longer values describe other devices. In a shorter one
        // the missing offset bytes count as zero, as data was cleared.
        if (got.size < 4 || got.size > 12) continue;
        std::uint32_t sig = 0;
        std::memcpy(&sig, data, 4);
        // Letters beyond kMaxDriveLetters are dropped, which keeps both arrays within bounds.
        if (sig != signature || n == int(kMaxDriveLetters)) continue;
        std::uint64_t offset = 0;
        std::memcpy(&offset, data + 4, 8);
        letters[n] = letter;
        offsets[n] = offset;
        ++n;
    }
    // A stable exchange sort: equal offsets keep their order.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j + 1 < n - i; ++j)
            if (offsets[j] > offsets[j + 1]) {
                // Letter and offset must move together. E at 1048576 and D at 32256 come out as
                // DE, the order of the partitions on the disk.
                std::swap(offsets[j], offsets[j + 1]);
                std::swap(letters[j], letters[j + 1]);
            }
    // The whole array is copied, so out needs kMaxDriveLetters + 1 bytes; the last one is always
    // zero.
    std::memcpy(out, letters, sizeof letters);
    *count = n;
    return true;
}

}  // namespace

// Needs a selected record with its signature already read. A result of 1 with empty out means the
// disk has no letters; 0 means no record, no buffer, no table, or letters that never became
// reachable.
int GetMountedDriveLetters(CDriveDetector* detector, char* out) {
    const DeviceRecord* selected = detector->Options->SelectedDeviceRecord;
    if (!selected || !out) return 0;
    const std::uint32_t signature = selected->Signiture;
    // The table is read again on each try, as letters may be assigned while the volume comes up.
    // Nine tries with 250 ms each wait 2250 ms in all.
    for (int attempt = 0; attempt < 9; ++attempt) {
        int count = 0;
        if (!collectMountedLetters(signature, out, &count)) return 0;
        if (!count) return 1;
        bool reachable = false;
        for (int i = 0; i < count && !reachable; ++i)
            reachable = bool(win::getFileAttributes(std::string(1, out[i]) + ":\\"));
        // The wait comes before the test, so even a letter reachable at once costs 250 ms.
        DetectionWait(250);
        if (reachable) return 1;
    }
    return 0;
}

// The names run from QLTEST and QLTEST~1 to QLTEST~7.
constexpr int kWakeNames = 8;

void WakeVolumes() {
    const std::string roots = win::getLogicalDriveStrings();
    // A 128-byte buffer's worth, as the roots were always read.
    const std::string_view listed = std::string_view(roots).substr(0, 128);
    for (std::size_t at = 0; at < listed.size() && listed[at]; at = listed.find('\0', at) + 1) {
        const std::string root(listed.substr(at, listed.find('\0', at) - at));
        if (root.empty()) break;
        const win::UINT type = win::getDriveType(root);
        // Only local disks; a user's own file of that name is left alone.
        if (type != win::DRIVE_FIXED && type != win::DRIVE_REMOVABLE) continue;
        (void)WakeVolume(root[0]);
    }
}

// Creating a file makes the system go to the disk itself, which a mere query might not; the empty
// file is deleted at once.
bool WakeVolume(char letter) {
    // A QLTEST already there (a user's, or one a killed program left) is
    // never touched: a name beside it does the same.
    for (int n = 0; n < kWakeNames; ++n) {
        std::string file = std::string(1, letter) + ":\\QLTEST";
        if (n) file += "~" + std::to_string(n);
        // CREATE_NEW fails if the name exists, so the deletion below can only hit the file made
        // here.
        auto created = win::createFile(file, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW,
                                       win::FILE_ATTRIBUTE_NORMAL);
        if (created) {
            (void)created->close();
            (void)win::deleteFile(file);
            return true;
        }
        // Only a taken name is worth another try. Any other error, such as a write-protected or
        // absent medium, would meet the next name as well.
        if (created.error() != win::ERROR_FILE_EXISTS && created.error() != win::ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}
