#include "core/options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/password_store.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "win/base/strings.h"
#include "win/help/help.h"

namespace {

constexpr std::size_t kDeviceStringMax = 300;

// The values of a device key, in the order they are written.
enum class Kind { Flag, Dword, Text, Password };
struct Field {
    const char* name;
    Kind kind;
    std::size_t offset;
    std::size_t width;
};
#define DEVICE_FIELD(name, kind, member) \
    Field { name, kind, offsetof(DeviceRecord, member), sizeof(DeviceRecord::member) }
const Field kDeviceFields[] = {
    DEVICE_FIELD(kInstalledDeviceValue, Kind::Flag, InstalledDevice),
    DEVICE_FIELD(kSelectedDeviceValue, Kind::Flag, SelectedDevice),
    DEVICE_FIELD(kSourceDriveValue, Kind::Flag, SourceDrive),
    DEVICE_FIELD(kDeviceNumberValue, Kind::Dword, DeviceNumber),
    DEVICE_FIELD(kOptAutoLaunchValue, Kind::Dword, OptAutoLaunch),
    DEVICE_FIELD(kOptPasswordProtectValue, Kind::Dword, OptPasswordProtect),
    DEVICE_FIELD(kOptPasswordPromptValue, Kind::Dword, OptPasswordPrompt),
    DEVICE_FIELD(kIDELevelValue, Kind::Dword, IDE_Level),
    DEVICE_FIELD(kIDEEnabledValue, Kind::Flag, IDE_Enabled),
    DEVICE_FIELD(kDeviceCapacityValue, Kind::Dword, DeviceCapacity),
    DEVICE_FIELD(k9xDriveNumberValue, Kind::Dword, _9xDriveNumber),
    DEVICE_FIELD(kPortAddressValue, Kind::Dword, PortAddress),
    DEVICE_FIELD(kPortAddressAltValue, Kind::Dword, PortAddressAlt),
    DEVICE_FIELD(kSignitureValue, Kind::Dword, Signiture),
    DEVICE_FIELD(kSerialNumberValue, Kind::Dword, SerialNumber),
    DEVICE_FIELD(kDriveLettersValue, Kind::Text, DriveLetters),
    DEVICE_FIELD(kInterfaceValue, Kind::Text, Interface),
    DEVICE_FIELD(kDeviceModelValue, Kind::Text, DeviceModel),
    DEVICE_FIELD(kFirmwareRevValue, Kind::Text, FirmwareRev),
    DEVICE_FIELD(kCapacityStrValue, Kind::Text, CapacityStr),
    DEVICE_FIELD(kIDESettingValue, Kind::Password, IDE_Setting),
};
#undef DEVICE_FIELD

unsigned char* bytesOf(DeviceRecord* r, const Field& f) { return reinterpret_cast<unsigned char*>(r) + f.offset; }
const unsigned char* bytesOf(const DeviceRecord* r, const Field& f) {
    return reinterpret_cast<const unsigned char*>(r) + f.offset;
}

// A text field up to its first zero, at most width - 1 bytes: what is stored
// always reads back terminated.
std::string_view storedText(const DeviceRecord* r, const Field& f) {
    const auto* p = reinterpret_cast<const char*>(bytesOf(r, f));
    return win::fieldText(p, f.width - 1);
}

void readField(const char* key, DeviceRecord* r, const Field& f) {
    const win::HKEY cu = win::HKEY_CURRENT_USER;
    switch (f.kind) {
        case Kind::Flag: {
            std::uint8_t b = 0;
            if (ReadRegistryValue(cu, key, f.name, &b, 1)) {
                const std::uint16_t v = b;
                std::memcpy(bytesOf(r, f), &v, sizeof v);
            }
            break;
        }
        case Kind::Dword: {
            std::uint32_t v = 0;
            if (ReadRegistryValue(cu, key, f.name, &v, 4)) std::memcpy(bytesOf(r, f), &v, sizeof v);
            break;
        }
        case Kind::Text: {
            char text[32] = {};
            if (ReadRegistryValue(cu, key, f.name, text, win::DWORD(f.width - 1)))
                std::memcpy(bytesOf(r, f), text, f.width);
            break;
        }
        case Kind::Password: {
            std::uint8_t scrambled[32];
            if (ReadProtectedPassword(cu, key, f.name, scrambled)) std::memcpy(bytesOf(r, f), scrambled, f.width);
            WipePassword(scrambled, sizeof scrambled);
            break;
        }
    }
}

void writeField(const char* key, const DeviceRecord* r, const Field& f) {
    const win::HKEY cu = win::HKEY_CURRENT_USER;
    switch (f.kind) {
        case Kind::Flag: {
            std::uint16_t v;
            std::memcpy(&v, bytesOf(r, f), sizeof v);
            const std::uint8_t b = std::uint8_t(v);
            WriteRegistryValue(cu, key, f.name, win::REG_BINARY, &b, 1);
            break;
        }
        case Kind::Dword: WriteRegistryValue(cu, key, f.name, win::REG_DWORD, bytesOf(r, f), 4); break;
        case Kind::Text: {
            const std::string_view text = storedText(r, f);
            WriteRegistryValue(cu, key, f.name, win::REG_SZ, text.data(), win::DWORD(text.size()));
            break;
        }
        case Kind::Password: {
            std::uint8_t scrambled[32];
            std::memcpy(scrambled, bytesOf(r, f), sizeof scrambled);
            WriteProtectedPassword(cu, key, f.name, scrambled);
            WipePassword(scrambled, sizeof scrambled);
            break;
        }
    }
}

bool fieldChanged(const DeviceRecord* now, const DeviceRecord* before, const Field& f) {
    if (f.kind == Kind::Text) return storedText(now, f) != storedText(before, f);
    return std::memcmp(bytesOf(now, f), bytesOf(before, f), f.kind == Kind::Flag ? 1 : f.width) != 0;
}

std::string_view deviceStringOf(const DeviceRecord* r) {
    return r->DeviceString ? std::string_view(r->DeviceString) : std::string_view();
}

std::string rootPath(win::HMODULE resources) {
    char root[win::MAX_PATH];
    return GetRegistryRoot(resources, root) ? std::string(root) : std::string();
}

std::uint8_t flagOf(bool on) { return on ? 1 : 0; }

CYRTOptions* gOptions = nullptr;

}  // namespace

// What the registry had for one record of the list: its key's DeviceString
// and values, as loaded, marked or last saved.
struct DeviceBaseline {
    const DeviceRecord* record;
    char deviceString[kDeviceStringMax + 1];
    DeviceRecord values;
};

namespace {

DeviceBaseline* baselineOf(const DeviceBaselines& list, const DeviceRecord* r) {
    for (std::int32_t i = 0; i < list.Count; ++i)
        if (list.Items[i].record == r) return &list.Items[i];
    return nullptr;
}

// What the record holds now is what the registry has. False when memory ran
// out: the record then stays new (written whole next time).
bool remember(DeviceBaselines& list, DeviceRecord* r) {
    DeviceBaseline* b = baselineOf(list, r);
    if (!b) {
        if (list.Count == list.Capacity) {
            const std::int32_t capacity = list.Capacity ? list.Capacity * 2 : 4;
            auto* items =
                static_cast<DeviceBaseline*>(std::realloc(list.Items, sizeof(DeviceBaseline) * std::size_t(capacity)));
            if (!items) return false;
            list.Items = items;
            list.Capacity = capacity;
        }
        b = &list.Items[list.Count++];
    }
    b->record = r;
    win::copyField(b->deviceString, deviceStringOf(r));
    std::memcpy(&b->values, r, sizeof b->values);
    return true;
}

// A baseline holds the record's password too: wiped as it goes.
void forget(DeviceBaselines& list, const DeviceRecord* r) {
    DeviceBaseline* b = baselineOf(list, r);
    if (!b) return;
    DeviceBaseline* last = &list.Items[list.Count - 1];
    if (b != last) std::memcpy(static_cast<void*>(b), last, sizeof *b);
    WipePassword(last, sizeof *last);
    --list.Count;
}

void forgetAll(DeviceBaselines& list) {
    if (list.Items) WipePassword(list.Items, sizeof(DeviceBaseline) * std::size_t(list.Capacity));
    std::free(list.Items);
    list = {};
}

bool inList(const DeviceList& list, const DeviceRecord* r) {
    for (std::int32_t i = 0; i < list.Count; ++i)
        if (list.Items[i] == r) return true;
    return false;
}

}  // namespace

// --- device records and the list ---

DeviceRecord* NewDeviceRecord(const char* deviceString) {
    auto* record = static_cast<DeviceRecord*>(std::calloc(1, sizeof(DeviceRecord)));
    if (!record) return nullptr;
    SetDeviceString(record, deviceString);
    return record;
}

void FreeDeviceRecord(DeviceRecord* record) {
    if (!record) return;
    if (record->DeviceString) std::free(record->DeviceString);
    WipePassword(record, sizeof(DeviceRecord));
    std::free(record);
}

void SetDeviceString(DeviceRecord* record, const char* deviceString) {
    const std::size_t length = deviceString ? std::strlen(deviceString) : 0;
    auto* text = static_cast<char*>(std::calloc(length + 2, 1));
    if (!text) return;
    if (length) std::memcpy(text, deviceString, length);
    if (record->DeviceString) std::free(record->DeviceString);
    record->DeviceString = text;
}

bool AppendDeviceRecord(CYRTOptions* options, DeviceRecord* record) {
    DeviceList list = options->Devices;
    if (list.Count == list.Capacity) {
        const std::int32_t capacity = list.Capacity ? list.Capacity * 2 : 4;
        auto* items =
            static_cast<DeviceRecord**>(std::realloc(list.Items, sizeof(DeviceRecord*) * std::size_t(capacity)));
        if (!items) return false;
        list.Items = items;
        list.Capacity = capacity;
    }
    list.Items[list.Count++] = record;
    options->Devices = list;
    DeviceBaselines baselines = options->Baselines_;  // packed: through a copy
    forget(baselines, record);
    options->Baselines_ = baselines;
    return true;
}

DeviceRecord* RemoveDeviceRecord(CYRTOptions* options, int index) {
    DeviceList list = options->Devices;
    if (index < 0 || index >= list.Count) return nullptr;
    DeviceRecord* record = list.Items[index];
    std::memmove(list.Items + index, list.Items + index + 1,
                 sizeof(DeviceRecord*) * std::size_t(list.Count - index - 1));
    --list.Count;
    options->Devices = list;
    DeviceBaselines baselines = options->Baselines_;
    forget(baselines, record);
    options->Baselines_ = baselines;
    return record;
}

int MarkDeviceRecordLoaded(CYRTOptions* options, DeviceRecord* record) {
    if (!record || !inList(options->Devices, record)) return 0;
    const std::string root = rootPath(options->ResourceHandle);
    const char* deviceKey = DeviceKeyOf(record);
    if (root.empty() || !*deviceKey) return 0;
    // Written whole when its key has gone: a key of a few values would load
    // as a record without its DeviceString.
    if (!win::openKey(win::HKEY_CURRENT_USER, RegistryTreePath(root, kDeviceKey) + "\\" + deviceKey)) return 0;
    DeviceBaselines baselines = options->Baselines_;
    const bool marked = remember(baselines, record);
    options->Baselines_ = baselines;
    return marked ? 1 : 0;
}

const char* DeviceKeyOf(const DeviceRecord* record) {
    if (!record->DeviceString) return "";
    const char* slash = std::strrchr(record->DeviceString, '\\');
    return slash ? slash + 1 : record->DeviceString;
}

// --- the options record ---

CYRTOptions* GetOptions() {
    if (!gOptions) gOptions = new CYRTOptions;
    return gOptions;
}

CYRTOptions::CYRTOptions() {
    int type = 0, version = 0;
    GetWindowsVersion(&type, &version);
    OSType = type;
    OSVersion = version;
    win::DWORD cookie = 0;  // never the packed member's address
    win::htmlHelp({}, "", win::HH_INITIALIZE, win::DWORD_PTR(&cookie));
    HelpCookie = cookie;
    ResourceHandle = LoadResourceLibrary();
    if (ResourceHandle) {
        SetCurrentResourceHandle(ResourceHandle);
        LoadSettings(1);
    }
    ClearDevices();
}

CYRTOptions::~CYRTOptions() {
    SaveDevices();
    ClearDevices();
    if (ResourceHandle) {
        if (CurrentResourceHandle() == ResourceHandle) SetCurrentResourceHandle(nullptr);
        FreeResourceLibrary(ResourceHandle);
        ResourceHandle = nullptr;
    }
    win::htmlHelp({}, "", win::HH_UNINITIALIZE, HelpCookie);
    std::free(Devices.Items);
    Devices = {};
    if (gOptions == this) gOptions = nullptr;
}

void CYRTOptions::LoadSettings(int resetRunFlags) {
    const win::HKEY cu = win::HKEY_CURRENT_USER;
    const std::string root = rootPath(ResourceHandle);
    // Without a root every read fails: the flags end up off, the rest at their defaults.
    const std::string settings = root.empty() ? std::string() : RegistryTreePath(root, kSettingsKey);
    const std::string mendwise = root.empty() ? std::string() : RegistryTreePath(root, kMendwiseKey);
    auto yes = [&](const std::string& key, const char* name) {
        return flagOf(!key.empty() && ReadYesNoExact(cu, key.c_str(), name));
    };
    auto dword = [&](const std::string& key, const char* name, std::uint32_t current) {
        std::uint32_t v = 0;
        return !key.empty() && ReadRegistryValue(cu, key.c_str(), name, &v, 4) ? v : current;
    };
    YRTAlwaysAvail = yes(settings, kYRTAlwaysAvailValue);
    DetailedProgress = yes(settings, kDetailedProgressValue);
    RestoreFiles = yes(settings, kRestoreFilesValue);
    Reminder = yes(settings, kReminderValue);
    BackgroundMinutes = dword(settings, kBackgroundMinutesValue, BackgroundMinutes);
    ReminderDays = dword(settings, kReminderDaysValue, 7);
    ResidentTransfer = yes(mendwise, kResidentTransferValue);
    ResFileTotal = dword(mendwise, kResFileTotalValue, ResFileTotal);
    AlwaysAvailLoaded = YRTAlwaysAvail;
    if (resetRunFlags) {
        RunSystemBackup = RunCompare = RunVerify = RunUnattended = RunShutdown = RunSynchro = RunBackground = 0;
        SelectedDeviceRecord = nullptr;
    }
    Loaded_ = {flagOf(!root.empty()), DetailedProgress,  RestoreFiles, YRTAlwaysAvail, Reminder,
               ResidentTransfer,      BackgroundMinutes, ReminderDays, ResFileTotal};
}

void CYRTOptions::SaveSettings() {
    const std::string root = rootPath(ResourceHandle);
    if (root.empty()) return;  // never under the bare current-user key
    const win::HKEY cu = win::HKEY_CURRENT_USER;
    const std::string settings = RegistryTreePath(root, kSettingsKey);
    const std::string mendwise = RegistryTreePath(root, kMendwiseKey);
    const LoadedSettings before = Loaded_;
    const bool all = !before.Valid;
    // Only what this program changed since it loaded, so a value another
    // program wrote meanwhile stays.
    auto flag = [&](const std::string& key, const char* name, std::uint8_t now, std::uint8_t was) {
        if (all || (now != 0) != (was != 0)) WriteYesNo(cu, key.c_str(), name, now != 0);
    };
    auto dword = [&](const std::string& key, const char* name, std::uint32_t now, std::uint32_t was) {
        if (all || now != was) WriteRegistryValue(cu, key.c_str(), name, win::REG_DWORD, &now, 4);
    };
    flag(settings, kYRTAlwaysAvailValue, YRTAlwaysAvail, before.YRTAlwaysAvail);
    flag(settings, kDetailedProgressValue, DetailedProgress, before.DetailedProgress);
    flag(settings, kRestoreFilesValue, RestoreFiles, before.RestoreFiles);
    flag(settings, kReminderValue, Reminder, before.Reminder);
    dword(settings, kBackgroundMinutesValue, BackgroundMinutes, before.BackgroundMinutes);
    dword(settings, kReminderDaysValue, ReminderDays, before.ReminderDays);
    flag(mendwise, kResidentTransferValue, ResidentTransfer, before.ResidentTransfer);
    dword(mendwise, kResFileTotalValue, ResFileTotal, before.ResFileTotal);
    Loaded_ = {1,           DetailedProgress, RestoreFiles,      YRTAlwaysAvail,
               Reminder,    ResidentTransfer, BackgroundMinutes, ReminderDays,
               ResFileTotal};
}

void CYRTOptions::LoadDevices() {
    SelectedDeviceRecord = InstalledDeviceRecord = SourceDeviceRecord = nullptr;
    InternalDiskCount = 0;
    OneButton = 0;
    const std::string root = rootPath(ResourceHandle);
    if (root.empty()) return;
    const std::string devices = RegistryTreePath(root, kDeviceKey);
    char name[260];
    for (win::DWORD i = 0; EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), i); ++i) {
        const std::string key = devices + "\\" + name;
        // Missing, it stays empty (and the record, having no device key,
        // is never saved over its key).
        char deviceString[kDeviceStringMax + 1] = {};
        (void)ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDeviceStringValue, deviceString,
                                kDeviceStringMax);
        DeviceRecord* r = NewDeviceRecord(deviceString);
        if (!r) return;
        readField(key.c_str(), r, {kAutoLaunchValue, Kind::Dword, offsetof(DeviceRecord, OptAutoLaunch), 4});
        for (const Field& f : kDeviceFields) readField(key.c_str(), r, f);
        if (r->SelectedDevice) SelectedDeviceRecord = r;
        if (r->InstalledDevice) InstalledDeviceRecord = r;
        if (r->SourceDrive) SourceDeviceRecord = r;
        if (!AppendDeviceRecord(this, r)) {
            FreeDeviceRecord(r);
            return;
        }
        ++DeviceCount;
        DeviceBaselines baselines = Baselines_;
        (void)remember(baselines, r);
        Baselines_ = baselines;
    }
}

void CYRTOptions::SaveDevices() {
    const std::string root = rootPath(ResourceHandle);
    if (root.empty()) return;  // never under the bare current-user key
    const std::string devices = RegistryTreePath(root, kDeviceKey);
    DeviceBaselines baselines = Baselines_;
    for (int i = 0; i < Devices.Count; ++i) {
        DeviceRecord* r = Devices.Items[i];
        if (r->OptPasswordPrompt) std::memset(r->IDE_Setting, 0, sizeof r->IDE_Setting);
        const char* deviceKey = DeviceKeyOf(r);
        if (!*deviceKey) continue;  // would be \Device itself
        const std::string key = devices + "\\" + deviceKey;
        const DeviceBaseline* stored = baselineOf(baselines, r);
        // A record the registry has not seen under this name is written whole;
        // otherwise only the values this program changed since.
        const bool all = !stored || deviceStringOf(r) != win::fieldText(stored->deviceString);
        for (const Field& f : kDeviceFields)
            if (all || fieldChanged(r, &stored->values, f)) writeField(key.c_str(), r, f);
        if (all) {
            const std::string_view text = deviceStringOf(r);
            WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDeviceStringValue, win::REG_SZ, text.data(),
                               win::DWORD(text.size()));
        }
        (void)remember(baselines, r);
    }
    Baselines_ = baselines;
}

void CYRTOptions::ClearDevices() {
    SelectedDeviceRecord = InstalledDeviceRecord = SourceDeviceRecord = nullptr;
    FoundInterface = 0;
    DeviceCount = 0;
    InternalDiskCount = 0;
    OneButton = 0;
    DeviceList list = Devices;
    for (std::int32_t i = 0; i < list.Count; ++i) FreeDeviceRecord(list.Items[i]);
    list.Count = 0;
    Devices = list;
    DeviceBaselines baselines = Baselines_;
    forgetAll(baselines);
    Baselines_ = baselines;
}

// --- the drive-password store ---

std::uint8_t ScrambleDrivePasswordByte(std::uint8_t b) {
    // Bits swapped in pairs (0-6, 1-4, 2-7, 3-5): its own inverse, 0 stays 0.
    static constexpr int kPairs[4][2] = {{0, 6}, {1, 4}, {2, 7}, {3, 5}};
    std::uint8_t out = 0;
    for (const auto& p : kPairs) {
        out |= std::uint8_t(((b >> p[0]) & 1) << p[1]);
        out |= std::uint8_t(((b >> p[1]) & 1) << p[0]);
    }
    return out;
}

void ScrambleDrivePassword(std::uint8_t (&bytes)[32]) {
    for (std::uint8_t& b : bytes) b = ScrambleDrivePasswordByte(b);
}

int StoreDrivePassword(CYRTOptions* options, const char* password, int toProgramSetting) {
    if (!toProgramSetting && !options->SelectedDeviceRecord) return 0;
    // At most 31 characters and a zero; the rest of the 32 bytes zero, so no
    // byte of an earlier password survives.
    std::uint8_t scrambled[32] = {};
    if (password) std::memcpy(scrambled, password, strnlen(password, sizeof scrambled - 1));
    ScrambleDrivePassword(scrambled);
    if (toProgramSetting) {
        const std::string root = rootPath(options->ResourceHandle);
        if (!root.empty())
            WriteProtectedPassword(win::HKEY_CURRENT_USER, root.c_str(), kProgramSettingValue, scrambled);
    } else {
        std::memcpy(options->SelectedDeviceRecord->IDE_Setting, scrambled, sizeof scrambled);
    }
    WipePassword(scrambled, sizeof scrambled);
    return 1;
}

int LoadDrivePassword(CYRTOptions* options, char* out, int fromAlt) {
    std::memset(out, 0, 32);
    const DeviceRecord* r = options->SelectedDeviceRecord;
    if (!r) return 0;
    std::uint8_t taken[32] = {};
    if (fromAlt) {
        if (!r->AltPassword[0]) return 0;
        std::memcpy(taken, r->AltPassword, sizeof taken);
    } else {
        if (!r->IDE_Enabled) return 0;
        std::memcpy(taken, r->IDE_Setting, sizeof taken);
    }
    // Up to the first zero, at most 31 bytes: the answer is always terminated.
    const std::size_t length = strnlen(reinterpret_cast<const char*>(taken), sizeof taken - 1);
    for (std::size_t i = 0; i < length; ++i) out[i] = char(ScrambleDrivePasswordByte(taken[i]));
    WipePassword(taken, sizeof taken);
    return 1;
}
