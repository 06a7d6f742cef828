#pragma once
// The options record every program of the suite owns, and its device records.
//
// One CYRTOptions per program (GetOptions), passed by pointer to every export
// of the device library and the engine, so its fields are a layout shared by
// every module of a process: packed to one byte, in the order the suite has
// always used. Pointer-width fields are 8 bytes here; nothing stores the
// layout, only modules built from this header share it. Take no address of a
// packed member: copy through a local (GetWindowsVersion) or memcpy.
//
// Device records are zero-filled heap blocks of the record's size, made by
// NewDeviceRecord and freed by FreeDeviceRecord, owned by the record's device
// list. Beside the list the options record keeps, for each record, what the
// registry had for it when it was loaded (LoadDevices), matched to its stored
// key by detection (MarkDeviceRecordLoaded) or last saved, so a program saves
// only the values it changed itself and never overwrites what another program
// wrote meanwhile. The same holds for the settings. Nothing of this lives in
// the record's block: a record from any allocator is safe in the list.
//
// The drive password is kept in memory scrambled (ScrambleDrivePassword); in
// the registry it is sealed with the user's data-protection key
// (password_store.h).
//
//   CYRTOptions* options = GetOptions();            // loads settings
//   options->LoadDevices();
//   if (DeviceRecord* d = options->SelectedDeviceRecord) use(d->DeviceModel);
//   delete options;                                 // saves changed device values

#include <cstddef>
#include <cstdint>

#include "win/module/module.h"

#pragma pack(push, 1)

struct DeviceRecord {
    std::uint16_t PresenceState;
    std::uint16_t InstalledDevice;
    std::uint16_t SelectedDevice;
    std::uint16_t SourceDrive;
    std::uint32_t DeviceNumber;
    std::uint32_t OptAutoLaunch;
    std::uint32_t OptPasswordProtect;
    std::uint32_t OptPasswordPrompt;
    std::uint32_t IDE_Level;    // "IDE Level"
    std::uint16_t IDE_Enabled;  // "IDE Enabled": a drive password is set
    std::uint32_t DeviceCapacity;
    std::uint32_t _9xDriveNumber;  // "9xDriveNumber"
    std::uint32_t PortAddress;
    std::uint32_t PortAddressAlt;
    std::uint8_t DriveSelect;
    std::uint32_t Signiture;
    std::uint32_t SerialNumber;
    std::uint16_t Cylinders;
    std::uint16_t Heads;
    std::uint16_t TranslatedCylinders;
    std::uint16_t TranslatedHeads;
    char DriveLetters[20];
    char Interface[16];
    char DeviceModel[21];
    char FirmwareRev[10];
    char CapacityStr[16];
    std::uint8_t IDE_Setting[32];  // "IDE Setting": the remembered password, scrambled
    std::uint8_t AltPassword[32];
    char* DeviceString;  // its own zero-filled block of length + 2 bytes
};

// The Devices list: plain data, grown and emptied only by the functions below.
struct DeviceList {
    DeviceRecord** Items;
    std::int32_t Count;
    std::int32_t Capacity;
};

// What the registry had for each record of the list, keyed by record; plain
// data handled only by this module's functions (whichever module's copy).
struct DeviceBaseline;
struct DeviceBaselines {
    DeviceBaseline* Items;
    std::int32_t Count;
    std::int32_t Capacity;
};

// Bookkeeping of the settings as last loaded or saved; not shared.
struct LoadedSettings {
    std::uint8_t Valid;
    std::uint8_t DetailedProgress, RestoreFiles, YRTAlwaysAvail, Reminder, ResidentTransfer;
    std::uint32_t BackgroundMinutes, ReminderDays, ResFileTotal;
};

class CYRTOptions {
public:
    CYRTOptions();
    virtual ~CYRTOptions();
    CYRTOptions(const CYRTOptions&) = delete;
    CYRTOptions& operator=(const CYRTOptions&) = delete;

    void LoadSettings(int resetRunFlags);
    void SaveSettings();
    void LoadDevices();
    void SaveDevices();
    void ClearDevices();

    std::uint32_t HelpCookie{};
    std::uint8_t DetailedProgress{};
    std::uint8_t RestoreFiles{};
    std::uint8_t YRTAlwaysAvail{};
    std::uint8_t Reminder{};
    std::uint8_t ResidentTransfer{};
    std::uint32_t BackgroundMinutes{};
    std::uint32_t ReminderDays{};
    std::uint32_t ResFileTotal{};
    std::uint8_t AlwaysAvailLoaded{};
    std::uint8_t RunSystemBackup{};
    std::uint8_t RunCompare{};
    std::uint8_t RunVerify{};
    std::uint8_t RunUnattended{};
    std::uint8_t RunShutdown{};
    std::uint8_t RunSynchro{};
    std::uint8_t RunBackground{};
    std::uint8_t SettingsChanged{};
    win::HMODULE ModuleHandle{};
    win::HMODULE ResourceHandle{};
    std::int32_t OSType{};
    std::int32_t OSVersion{};
    DeviceRecord* SelectedDeviceRecord{};
    DeviceRecord* InstalledDeviceRecord{};
    DeviceRecord* SourceDeviceRecord{};
    std::uint32_t FoundInterface{};
    std::int32_t DeviceCount{};
    std::int32_t InternalDiskCount{};
    std::int32_t OneButton{};
    DeviceList Devices{};

private:
    friend bool AppendDeviceRecord(CYRTOptions* options, DeviceRecord* record);
    friend DeviceRecord* RemoveDeviceRecord(CYRTOptions* options, int index);
    friend int MarkDeviceRecordLoaded(CYRTOptions* options, DeviceRecord* record);

    // After the shared fields; only the functions of this header use them.
    LoadedSettings Loaded_{};
    DeviceBaselines Baselines_{};
};

#pragma pack(pop)

// The LP64 layout every module of a process agrees on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(DeviceRecord) == 218);
static_assert(offsetof(DeviceRecord, DeviceNumber) == 8);
static_assert(offsetof(DeviceRecord, IDE_Enabled) == 28);
static_assert(offsetof(DeviceRecord, DeviceCapacity) == 30);
static_assert(offsetof(DeviceRecord, DriveSelect) == 46);
static_assert(offsetof(DeviceRecord, Signiture) == 47);
static_assert(offsetof(DeviceRecord, Cylinders) == 55);
static_assert(offsetof(DeviceRecord, DriveLetters) == 63);
static_assert(offsetof(DeviceRecord, Interface) == 83);
static_assert(offsetof(DeviceRecord, DeviceModel) == 99);
static_assert(offsetof(DeviceRecord, FirmwareRev) == 120);
static_assert(offsetof(DeviceRecord, CapacityStr) == 130);
static_assert(offsetof(DeviceRecord, IDE_Setting) == 146);
static_assert(offsetof(DeviceRecord, AltPassword) == 178);
static_assert(offsetof(DeviceRecord, DeviceString) == 210);
static_assert(sizeof(DeviceList) == 16);
static_assert(offsetof(CYRTOptions, HelpCookie) == 8);
static_assert(offsetof(CYRTOptions, DetailedProgress) == 12);
static_assert(offsetof(CYRTOptions, ResidentTransfer) == 16);
static_assert(offsetof(CYRTOptions, BackgroundMinutes) == 17);
static_assert(offsetof(CYRTOptions, ReminderDays) == 21);
static_assert(offsetof(CYRTOptions, ResFileTotal) == 25);
static_assert(offsetof(CYRTOptions, AlwaysAvailLoaded) == 29);
static_assert(offsetof(CYRTOptions, RunSystemBackup) == 30);
static_assert(offsetof(CYRTOptions, RunBackground) == 36);
static_assert(offsetof(CYRTOptions, SettingsChanged) == 37);
static_assert(offsetof(CYRTOptions, ModuleHandle) == 38);
static_assert(offsetof(CYRTOptions, ResourceHandle) == 46);
static_assert(offsetof(CYRTOptions, OSType) == 54);
static_assert(offsetof(CYRTOptions, OSVersion) == 58);
static_assert(offsetof(CYRTOptions, SelectedDeviceRecord) == 62);
static_assert(offsetof(CYRTOptions, InstalledDeviceRecord) == 70);
static_assert(offsetof(CYRTOptions, SourceDeviceRecord) == 78);
static_assert(offsetof(CYRTOptions, FoundInterface) == 86);
static_assert(offsetof(CYRTOptions, DeviceCount) == 90);
static_assert(offsetof(CYRTOptions, InternalDiskCount) == 94);
static_assert(offsetof(CYRTOptions, OneButton) == 98);
static_assert(offsetof(CYRTOptions, Devices) == 102);
#pragma GCC diagnostic pop

// The process's options record, made on first use (std::bad_alloc when it
// cannot be). Its owner deletes it at exit; a later call makes a new one.
CYRTOptions* GetOptions();

// Returns 1, or 0 when a record is needed and none is selected. The password
// is a text of at most 31 characters; a longer one is cut.
int StoreDrivePassword(CYRTOptions* options, const char* password, int toProgramSetting);
// out: 32 bytes, always a terminated text of at most 31 characters.
int LoadDrivePassword(CYRTOptions* options, char* out, int fromAlt);

// The store's fixed bit permutation of each byte: its own inverse, 0 stays 0.
std::uint8_t ScrambleDrivePasswordByte(std::uint8_t b);
void ScrambleDrivePassword(std::uint8_t (&bytes)[32]);

// Device records and the list. deviceString may be null (an empty text).
DeviceRecord* NewDeviceRecord(const char* deviceString);
// Frees the record's DeviceString and the record's 218 bytes, wiped first
// (they may hold the password); any block from malloc will do.
void FreeDeviceRecord(DeviceRecord* record);
// Replaces the record's DeviceString block.
void SetDeviceString(DeviceRecord* record, const char* deviceString);
// Appends to the list (the caller counts DeviceCount); false when memory ran
// out. The record is new to the registry until loaded, marked or saved.
bool AppendDeviceRecord(CYRTOptions* options, DeviceRecord* record);
// Takes the record out of the list without freeing it; null past the end. The
// list forgets what the registry had for it.
DeviceRecord* RemoveDeviceRecord(CYRTOptions* options, int index);
// Detection made the record and matched it to its stored key under \Device:
// from now on it counts as loaded. What it holds at this call counts as what
// the registry has, so SaveDevices writes only the values that change after
// it, and what another program stores meanwhile stays. A record never marked
// is new, and written whole. 1, or 0 (the record stays new) when it is not in
// the list or its key does not exist.
//
//   DeviceRecord* r = NewDeviceRecord(interfacePath);   // appended and probed
//   ...                                                 // its stored options read in
//   MarkDeviceRecordLoaded(options, r);                 // loaded from here on
int MarkDeviceRecordLoaded(CYRTOptions* options, DeviceRecord* record);
inline int DeviceRecordCount(const CYRTOptions* options) { return options->Devices.Count; }
inline DeviceRecord* DeviceRecordAt(const CYRTOptions* options, int index) {
    return index >= 0 && index < options->Devices.Count ? options->Devices.Items[index] : nullptr;
}
// The subkey of \Device the record is stored under: DeviceString after its
// last backslash, or all of it.
const char* DeviceKeyOf(const DeviceRecord* record);
