#include "disktools/disk_util_nt.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/security_library.h"
#include "disktools/device_io.h"
#include "disktools/fat_builder.h"
#include "disktools/src/bytes.h"
#include "disktools/src/waits.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

using disktools::get16;
using disktools::get32;
using disktools::get64;
using disktools::put32;
using disktools::put64;

namespace {

constexpr char kMountedDevices[] = "SYSTEM\\MountedDevices";
constexpr std::size_t kLayoutEntries = 80, kEntryBytes = 32, kLayoutBytes = 8 + kLayoutEntries * kEntryBytes;
constexpr win::DWORD kRW = win::GENERIC_READ | win::GENERIC_WRITE;
constexpr win::DWORD kShareRW = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;

// The volume locks a process holds, by disk: they last from LockVolume to
// UnlockVolume of that disk, across the dispatcher's one-call objects.
std::mutex gLocksMutex;
std::map<std::string, std::vector<win::Device>>& heldLocks() {
    static auto* locks = new std::map<std::string, std::vector<win::Device>>;
    return *locks;
}

std::string diskKeyOf(const DeviceRecord* r) {
    if (!r) return {};
    return r->DeviceString ? std::string(r->DeviceString) : std::string();
}

std::string lettersOf(const DeviceRecord* r) {
    return r ? std::string(r->DriveLetters, strnlen(r->DriveLetters, sizeof r->DriveLetters)) : std::string();
}

}  // namespace

DeviceRecord* CDiskUtilNT::RecordOf(int sourceDisk) const {
    if (!Options) return nullptr;
    return sourceDisk ? Options->SourceDeviceRecord : Options->SelectedDeviceRecord;
}

// ---- sectors ----------------------------------------------------------------

int CDiskUtilNT::ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk) {
    if (count < 1 || count > 255 || !buffer) return 0;
    DeviceRecord* record = RecordOf(sourceDisk);
    if (!record) return 0;
    if (record->DeviceString && *record->DeviceString) {
        auto disk = win::openDevice(record->DeviceString, kRW, 0, win::OPEN_EXISTING);
        if (disk && disk->seek(std::int64_t(start) * 512)) {
            auto read = disk->read(buffer, win::DWORD(count) * 512);
            if (read && *read == win::DWORD(count) * 512) return 1;
        }
    }
    return diskDeviceIo().ReadSector(Options, start, std::uint8_t(count), static_cast<unsigned char*>(buffer),
                                     sourceDisk != 0)
               ? 1
               : 0;
}

int CDiskUtilNT::WriteSectors(std::uint32_t start, int count, const void* buffer) {
    if (count < 1 || count > 255 || !buffer) return 0;
    DeviceRecord* record = RecordOf(0);
    if (!record) return 0;
    if (record->DeviceString && *record->DeviceString) {
        auto disk = win::openDevice(record->DeviceString, kRW, 0, win::OPEN_EXISTING);
        if (disk && disk->seek(std::int64_t(start) * 512)) {
            auto written = disk->write(buffer, win::DWORD(count) * 512);
            if (written && *written == win::DWORD(count) * 512 && disk->flush()) return 1;
        }
    }
    auto* data = static_cast<unsigned char*>(const_cast<void*>(buffer));
    return diskDeviceIo().WriteSector(Options, start, std::uint8_t(count), data) == 1 ? 1 : 0;
}

// ---- letters ------------------------------------------------------------------

int CDiskUtilNT::GetDiskSignature(int sourceDisk, std::uint32_t* signature) {
    const DeviceRecord* record = RecordOf(sourceDisk);
    if (!record || !signature) return 0;
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const char*>(record) + offsetof(DeviceRecord, Signiture), sizeof value);
    *signature = value;
    return 1;
}

int CDiskUtilNT::GetPartitionLetter(int sourceDisk, char* letter, StartSector start) {
    std::uint32_t signature = 0;
    if (!GetDiskSignature(sourceDisk, &signature) || !signature || !letter) return 0;
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kMountedDevices);
    if (!key) return 0;
    auto values = key->values();
    if (!values) return 0;
    const std::uint64_t offset = std::uint64_t(std::uint32_t(start)) * 512;
    for (const win::RegValue& v : *values) {
        if (v.name.size() > 260 || v.name.size() < 13 || !win::startsWithNoCase(v.name, "\\DosDevices\\")) continue;
        // Only the 12 bytes of an MBR partition name one: a signature and an offset.
        if (v.data.size() != 12) continue;
        const auto* data = reinterpret_cast<const std::uint8_t*>(v.data.data());
        if (get32(data) != signature || get64(data + 4) != offset) continue;
        letter[0] = v.name[12];
        return 1;
    }
    return 0;
}

int CDiskUtilNT::RemoveDriveLetter(char letter) {
    return SecurityRemoveLetter(SecurityInProgramFolder(Options ? Options->ResourceHandle : nullptr), letter);
}

int CDiskUtilNT::SignalWhenLettersAssigned(PARTITION_LIST* list) {
    if (!list) return 0;
    int lookedUp = 0, found = 0;
    for (PARTITION_ITEM* item = list->FirstItem; item; item = item->Next) {
        if (!item->Type || IsDiagnosticPartitionType(item->Type)) continue;
        ++lookedUp;
        char letter = 0;
        if (GetPartitionLetter(0, &letter, StartSector{item->StartSector})) {
            item->Text[0] = letter;
            ++found;
        }
    }
    if (lookedUp && found == lookedUp && Event_) (void)Event_->set();
    return 1;
}

// ---- volume locks -------------------------------------------------------------

int CDiskUtilNT::LockVolume() {
    const DeviceRecord* record = RecordOf(0);
    const std::string letters = lettersOf(record);
    if (letters.empty()) return 0;
    std::vector<win::Device> locked;
    int dismounted = 1;
    for (char letter : letters) {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        auto volume = win::openDevice(path, kRW, kShareRW, win::OPEN_EXISTING);
        if (!volume) return 0;
        bool done = false;
        for (int attempt = 0; attempt < 40 && !done; ++attempt) {
            done = bool(volume->ioControl(win::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0));
            if (!done) disktools::WaitPumping(100);
        }
        if (!done) return 0;  // the handles taken so far close, and their locks end
        if (!volume->ioControl(win::FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0)) dismounted = 0;
        locked.push_back(std::move(*volume));
    }
    std::lock_guard guard(gLocksMutex);
    auto& held = heldLocks()[diskKeyOf(record)];
    for (win::Device& d : locked) held.push_back(std::move(d));
    return dismounted;
}

int CDiskUtilNT::UnlockVolume() {
    std::vector<win::Device> held;
    {
        std::lock_guard guard(gLocksMutex);
        auto it = heldLocks().find(diskKeyOf(RecordOf(0)));
        if (it == heldLocks().end()) return 0;
        held = std::move(it->second);
        heldLocks().erase(it);
    }
    int result = 1;
    for (win::Device& volume : held) {
        bool done = false;
        for (int attempt = 0; attempt < 40 && !done; ++attempt) {
            done = bool(volume.ioControl(win::FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0));
            if (!done) disktools::WaitPumping(100);
        }
        if (!done) result = 0;
        (void)volume.close();
    }
    return result;
}

// ---- the drive layout ---------------------------------------------------------

int CDiskUtilNT::ReadLayout(int sourceDisk, std::uint8_t* layout) {
    const DeviceRecord* record = RecordOf(sourceDisk);
    if (!record || !record->DeviceString) return 0;
    auto disk = win::openDevice(record->DeviceString, win::GENERIC_READ, kShareRW, win::OPEN_EXISTING);
    if (!disk) return 0;
    std::memset(layout, 0, kLayoutBytes);
    return disk->ioControl(win::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, layout, win::DWORD(kLayoutBytes)) ? 1 : 0;
}

int CDiskUtilNT::WriteLayout(const std::uint8_t* layout) {
    const DeviceRecord* record = RecordOf(0);
    if (!record || !record->DeviceString) return 0;
    const int locked = LockVolume();
    int written = 0;
    {
        auto disk = win::openDevice(record->DeviceString, kRW, kShareRW, win::OPEN_EXISTING);
        if (disk)
            written = disk->ioControl(win::IOCTL_DISK_SET_DRIVE_LAYOUT, layout,
                                      win::DWORD(get32(layout) * kEntryBytes + 8), nullptr, 0)
                          ? 1
                          : 0;
    }
    if (locked) UnlockVolume();
    return written;
}

bool CDiskUtilNT::IsRecoveryVolume(std::uint32_t start) {
    char letter = 0;
    if (!GetPartitionLetter(1, &letter, StartSector{start})) return false;
    const char root[4] = {letter, ':', '\\', 0};
    auto info = win::getVolumeInformation(root);
    return info && info->label.substr(0, 64).find("HP_RECOVERY") != std::string::npos;
}

int CDiskUtilNT::GetPartitionList(int sourceDisk, PARTITION_LIST* list) {
    if (!list) return 0;
    std::memset(list, 0, sizeof *list);
    std::uint32_t sectors = 0;
    std::vector<std::uint8_t> layout(kLayoutBytes);
    if (!GetDiskGeometry(sourceDisk, &sectors) || !ReadLayout(sourceDisk, layout.data())) return 0;
    list->DiskSectors = sectors;
    list->DiskSignature = get32(&layout[4]);
    list->SystemPartitionIndex = -1;
    const std::uint32_t count = std::min<std::uint32_t>(get32(&layout[0]), kLayoutEntries);
    PARTITION_ITEM* last = nullptr;
    std::uint64_t previousEnd = 0;
    bool haveEnd = false, logicalListed = false;
    std::uint64_t lastListedStart = 0;
    for (std::uint32_t group = 0; group * 4 < count; ++group) {
        // The group's entries in ascending start order.
        std::vector<std::uint32_t> order;
        for (std::uint32_t i = group * 4; i < std::min(count, group * 4 + 4); ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return get64(&layout[8 + a * kEntryBytes]) < get64(&layout[8 + b * kEntryBytes]);
        });
        for (std::uint32_t index : order) {
            const std::uint8_t* e = &layout[8 + index * kEntryBytes];
            const std::uint8_t type = e[24];
            const std::uint64_t start = get64(e) / 512, length = get64(e + 8) / 512;
            const bool listed = IsListedPartitionType(type) || IsDiagnosticPartitionType(type);
            if (sourceDisk && list->PartitionCount == 0 && listed && IsRecoveryVolume(std::uint32_t(start))) {
                list->IrregularLayout = 1;
                continue;
            }
            if (!listed) {
                if (group != 0) continue;
                if (type == 0x05 || type == 0x0F) {
                    list->ExtendedStart = std::uint32_t(start);
                } else if (type && (list->PartitionCount == 0 || start < lastListedStart)) {
                    list->IrregularLayout = 1;
                }
                continue;
            }
            if (haveEnd) {
                if (group > 0 && previousEnd + 63 == start) previousEnd += 63;
                if (start > previousEnd) {
                    std::uint64_t gap = start - previousEnd;
                    if (!logicalListed) gap = gap > 63 ? gap - 63 : 0;
                    if (gap) AddFreeSpaceItem(list, &last, std::uint32_t(previousEnd), std::uint32_t(gap));
                }
            }
            PARTITION_ITEM* item = NewPartitionItem();
            item->Listed = 1;
            item->Number = std::uint8_t(++list->PartitionCount);
            item->StartSector = std::uint32_t(start);
            item->Sectors = std::uint32_t(length);
            item->HiddenSectors = get32(e + 16);
            item->Type = type;
            item->BootIndicator = e[25] ? 1 : 0;
            SetSizeText(item, length * 512);
            if (group == 0) {
                LoadText(IDS_DISK_PRIMARY, item->Kind, sizeof item->Kind);
                item->Primary = 1;
                ++list->PrimaryCount;
            } else {
                LoadText(IDS_DISK_LOGICAL, item->Kind, sizeof item->Kind);
                logicalListed = true;
            }
            if (IsDiagnosticPartitionType(type)) {
                list->SystemPartitionIndex = std::int32_t(group * 4);
                list->SystemPartitionSectors = std::uint32_t(length);
                list->SystemPartitionType = type;
                LoadText(IDS_DISK_DIAGNOSTIC, item->Text, sizeof item->Text);
                win::copyField(item->FileSystem, "FAT16");
            } else {
                char letter = 0;
                if (GetPartitionLetter(sourceDisk, &letter, StartSector{std::uint32_t(start)})) {
                    const char root[4] = {letter, ':', '\\', 0};
                    auto info = win::getVolumeInformation(root);
                    if (info) {
                        SetLetterText(item, letter, info->label.substr(0, 64).c_str());
                        SetFileSystemText(item, info->fileSystemName.substr(0, 32).c_str());
                    } else {
                        SetLetterText(item, letter, "");
                        LoadText(IDS_DISK_UNREADABLE_FS, item->FileSystem, sizeof item->FileSystem);
                    }
                } else {
                    LoadText(IDS_DISK_NO_LETTER, item->Text, sizeof item->Text);
                }
            }
            if (!last) list->FirstItem = item;
            else last->Next = item;
            last = item;
            ++list->EntryCount;
            previousEnd = start + length;
            lastListedStart = start;
            haveEnd = true;
        }
    }
    if (!sourceDisk && previousEnd + 9472 < list->DiskSectors)
        AddFreeSpaceItem(list, &last, std::uint32_t(previousEnd), std::uint32_t(list->DiskSectors - previousEnd));
    return 1;
}

// ---- new partitions -----------------------------------------------------------

std::uint64_t CDiskUtilNT::MeasuredSectors() {
    _IDENTIFY id{};
    if (diskDeviceIo().IssueInquiry(Options, &id, false, -1)) {
        const std::uint32_t total = std::uint32_t(id.Words[60]) | std::uint32_t(id.Words[61]) << 16;
        if (total) return total;
    }
    std::uint32_t sectors = 0;
    return GetDiskGeometry(0, &sectors) ? sectors : 0;
}

int CDiskUtilNT::BuildLayout(PARTITION_LIST* list, std::uint64_t diskSectors, std::uint8_t* layout) {
    std::memset(layout, 0, kLayoutBytes);
    std::vector<PARTITION_ITEM*> primaries, logicals;
    for (PARTITION_ITEM* item = list->FirstItem; item; item = item->Next) {
        if (!item->Type) continue;
        (item->Primary ? primaries : logicals).push_back(item);
    }
    // A list the layout cannot hold is refused before anything is written.
    const std::size_t groupZero = primaries.size() + (logicals.empty() ? 0 : 1);
    if (primaries.empty() && logicals.empty()) return 0;
    if (groupZero > 4 || 4 * (1 + logicals.size()) > kLayoutEntries) return 0;
    std::uint32_t entry = 0, number = 1;
    const auto put = [&](std::uint64_t start, std::uint64_t sectors, std::uint32_t hidden, std::uint8_t type,
                         std::uint8_t boot, bool partition) {
        std::uint8_t* e = layout + 8 + entry++ * kEntryBytes;
        put64(e, start * 512);
        put64(e + 8, sectors * 512);
        put32(e + 16, hidden);
        if (partition) put32(e + 20, number++);
        e[24] = type;
        e[25] = boot;
        e[26] = 1;
        e[27] = 1;
    };
    const auto padGroup = [&]() {
        while (entry % 4) layout[8 + entry++ * kEntryBytes + 27] = 1;
    };
    std::uint32_t hidden = 63;
    for (PARTITION_ITEM* p : primaries) {
        put(p->StartSector, p->Sectors, hidden, p->Type, p->BootIndicator, true);
        hidden += p->Sectors;
    }
    for (std::size_t i = 0; i < logicals.size(); ++i) {
        if (i == 0) {
            const std::uint64_t d = logicals[0]->StartSector - 63;
            if (d >= diskSectors) return 0;
            put(d, diskSectors - d, std::uint32_t(d), 0x0F, 0, false);
        }
        padGroup();
        PARTITION_ITEM* l = logicals[i];
        put(l->StartSector, l->Sectors, 63, l->Type, l->BootIndicator, true);
        if (i + 1 < logicals.size()) {
            const std::uint64_t d = logicals[i + 1]->StartSector - 63;
            if (d >= diskSectors) return 0;
            put(d, diskSectors - d, std::uint32_t(d), 0x05, 0, false);
        }
    }
    padGroup();
    put32(layout, entry);
    return 1;
}

int CDiskUtilNT::CreatePartitions(PARTITION_LIST* list) {
    DeviceRecord* record = RecordOf(0);
    if (!list || !record) return 0;
    CDeviceLibLink binder(Options);
    std::vector<std::uint8_t> layout(kLayoutBytes);
    if (!ReadLayout(0, layout.data())) return 0;
    // The drive's own size: geometry's cylinders wrap past 65,535.
    const std::uint64_t diskSectors = MeasuredSectors();
    if (!diskSectors || !BuildLayout(list, diskSectors, layout.data())) return 0;
    std::uint32_t signature = 0;
    GetDiskSignature(0, &signature);
    put32(&layout[4], signature);
    if (!WriteLayout(layout.data())) return 0;
    if (!signature) {
        for (int attempt = 0; attempt < 11; ++attempt) {
            if (ReadLayout(0, layout.data())) {
                const std::uint32_t given = get32(&layout[4]);
                std::memcpy(reinterpret_cast<char*>(record) + offsetof(DeviceRecord, Signiture), &given, sizeof given);
                break;
            }
            disktools::WaitPumping(500);
        }
    }

    disktools::WaitPumping(3000);
    if (auto event = win::createEvent("KIVO", false, false)) {
        Event_ = &*event;
        for (int attempt = 0; attempt < 61; ++attempt) {
            SignalWhenLettersAssigned(list);
            if (win::waitForSingleObject(*event, 3000) == win::WAIT_OBJECT_0) break;
        }
        Event_ = nullptr;
    }

    // Letters the drive no longer shows go from MountedDevices, but only
    // those that still name this disk.
    const std::string saved = lettersOf(record);
    char now[260] = {};
    if (binder.GetDriveLetters(now)) {
        now[sizeof now - 1] = 0;
        win::copyBounded(record->DriveLetters, sizeof record->DriveLetters, now);
        std::uint32_t own = 0;
        GetDiskSignature(0, &own);
        auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kMountedDevices);
        for (char letter : saved) {
            if (std::strchr(now, letter) || !key) continue;
            const std::string name = std::string("\\DosDevices\\") + letter + ":";
            std::uint8_t data[12];
            win::ValueInfo info;
            if (!key->queryValue(name, std::as_writable_bytes(std::span(data)), &info)) continue;
            if (info.size == 12 && get32(data) == own) (void)key->deleteValue(name);
        }
    }
    return 1;
}

// ---- boot records -------------------------------------------------------------

int CDiskUtilNT::CopyBootRecords() {
    const bool echs = EchsMode();
    for (int sourceDisk : {1, 0}) {
        PARTITION_LIST list{};
        GetPartitionList(sourceDisk, &list);
        FreePartitionList(&list);
    }
    const int locked = LockVolume();
    const int result = CopyBootRecordsLocked(echs);
    if (locked) UnlockVolume();
    return result;
}

int CDiskUtilNT::CopyBootRecordsLocked(bool echs) {
    std::uint8_t system[512], backup[512];
    if (!ReadBootSector(0, 1, system, 1) || !ReadSectors(0, 1, backup, 0)) return 0;
    std::memcpy(backup, system, 400);
    if (!WriteSectors(0, 1, backup)) return 0;

    const auto active = [](std::uint8_t* mbr) -> std::uint8_t* {
        for (int e = 0; e < 4; ++e)
            if (mbr[446 + 16 * e]) return mbr + 446 + 16 * e;
        return nullptr;
    };
    const std::uint8_t* systemEntry = active(system);
    std::uint8_t* backupEntry = active(backup);
    if (!systemEntry || !backupEntry) return 0;
    const std::uint32_t a = get32(systemEntry + 8), b = get32(backupEntry + 8);
    std::uint8_t systemBoot[512], backupBoot[512];
    if (!ReadBootSector(a, 1, systemBoot, 1)) return 0;

    // The active entry's start and end fields as a BIOS boot expects them,
    // each change written at once.
    const auto change = [&](std::uint8_t& field, std::uint8_t value) {
        if (field == value) return true;
        field = value;
        return WriteSectors(0, 1, backup) != 0;
    };
    if (!change(backupEntry[2], 1)) return 0;
    if (b != 63 && backupEntry[1] != 0) {
        if (!change(backupEntry[3], std::uint8_t(backupEntry[3] + 1)) || !change(backupEntry[1], 0)) return 0;
    }
    if (echs && backupEntry[6] == 0xFF && backupEntry[7] == 0xFF && !change(backupEntry[5], 0xEF)) return 0;
    if (!ReadBootSector(b, 1, backupBoot, 0)) return 0;

    bool changed = false;
    if (get16(backupBoot + 26) != get16(systemBoot + 26)) {
        std::memcpy(backupBoot + 26, systemBoot + 26, 2);
        DeviceRecord* record = RecordOf(0);
        const std::uint16_t heads = get16(systemBoot + 26);
        std::memcpy(reinterpret_cast<char*>(record) + offsetof(DeviceRecord, TranslatedHeads), &heads, 2);
        changed = true;
    }
    if (get16(backupBoot + 24) != 63) {
        disktools::put16(backupBoot + 24, 63);
        changed = true;
    }
    if (changed && !WriteSectors(b, 1, backupBoot)) return 0;

    if (std::memcmp(backupBoot + 82, "FAT32", 5) == 0) {
        std::uint8_t third[512];
        if (!ReadSectors(b + 2, 1, third, 0)) return 0;
        if (third[0] == 0 || third[1] == 0) {
            if (!ReadBootSector(a + 2, 1, third, 1) &&
                !CFatBuilder(*this).ReadFormatBytes(third, kFormatFat32Sector2, 512))
                return 0;
            if (!WriteSectors(b + 2, 1, third)) return 0;
        }
    }
    return 1;
}
