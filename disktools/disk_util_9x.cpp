/*
 * Does the disk work for OSType 1: reads partition tables into lists, lays out new partitions,
 * copies boot code and locks the backup drive through VWIN32. Sector transfers go through the
 * device table, file system contents through CFatBuilder. CreatePartitions measures the drive,
 * writes file systems and extended boot records from a running cylinder, and writes the master
 * boot record last. The selected device record carries the geometry between these steps,
 * ExtendedStart the base of the chain links, and visited_ the tables of the current walk.
 * GetDiskGeometry has to run before anything that uses the translated heads or cylinders.
 */
#include "disktools/disk_util_9x.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/shared_dialogs.h"
#include "disktools/device_io.h"
#include "disktools/fat_builder.h"
#include "disktools/src/bytes.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

using disktools::get32;
using disktools::put32;

int CDiskUtil9x::ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk) {
    // The export takes the count as one byte, where 256 would turn into 0.
    if (count < 1 || count > 255) return 0;
    return diskDeviceIo().ReadSector(Options, start, std::uint8_t(count), static_cast<unsigned char*>(buffer),
                                     sourceDisk != 0)
               ? 1
               : 0;
}

int CDiskUtil9x::WriteSectors(std::uint32_t start, int count, const void* buffer) {
    if (count < 1 || count > 255) return 0;
    // The export takes a writable buffer but only reads it.
    auto* data = static_cast<unsigned char*>(const_cast<void*>(buffer));
    return diskDeviceIo().WriteSector(Options, start, std::uint8_t(count), data) == 1 ? 1 : 0;
}

// The builder lives for this call only and works through this object; the four methods after this
// one do the same.
int CDiskUtil9x::ReadFormatTemplate(std::uint8_t* buffer, int isFat32, int variant) {
    return CFatBuilder(*this).ReadFormatTemplate(buffer, isFat32, variant);
}

int CDiskUtil9x::BuildFat16BootSector(std::uint8_t* buffer, const std::uint8_t* entry, std::uint32_t start) {
    return CFatBuilder(*this).BuildFat16BootSector(buffer, entry, start);
}

int CDiskUtil9x::BuildFat32BootRecord(std::uint8_t* buffer, const std::uint8_t* entry, std::uint32_t start) {
    return CFatBuilder(*this).BuildFat32BootRecord(buffer, entry, start);
}

int CDiskUtil9x::ClearFatTables(std::uint32_t first, std::uint32_t sectorsPerFat, int isFat32) {
    return CFatBuilder(*this).ClearFatTables(first, sectorsPerFat, isFat32);
}

int CDiskUtil9x::ClearRootDirectory(std::uint32_t first, std::uint32_t count) {
    return CFatBuilder(*this).ClearRootDirectory(first, count);
}

int CDiskUtil9x::WriteFileSystem(PARTITION_LIST* systemList, PARTITION_ITEM* item, const std::uint8_t* entry,
                                 std::uint32_t start) {
    return CFatBuilder(*this).WriteFileSystem(systemList, item, entry, start);
}

int CDiskUtil9x::RemoveDriveLetter(char) { return 0; }

// ---- letters -------------------------------------------------------------

namespace {

// The system disk's letters: the first Configuration Manager disk node under
// Enum\ESDI, then Enum\SCSI, whose letters begin with C.
bool systemDiskLetters(char (&letters)[33]) {
    // An enumeration ends at the first index that yields no subkey. ESDI is searched through
    // before SCSI, so with a match under both the ESDI disk wins.
    for (const char* bus : {"Enum\\ESDI", "Enum\\SCSI"}) {
        char device[260];
        for (win::DWORD d = 0; EnumRegistrySubkey(win::HKEY_LOCAL_MACHINE, device, bus, d); ++d) {
            const std::string deviceKey = std::string(bus) + "\\" + device;
            char instance[260];
            for (win::DWORD i = 0; EnumRegistrySubkey(win::HKEY_LOCAL_MACHINE, instance, deviceKey.c_str(), i); ++i) {
                const std::string key = deviceKey + "\\" + instance;
                char value[33] = {};
                // Reading at most 32 bytes into 33 zeroed ones keeps the string terminated.
                if (!ReadRegistryValue(win::HKEY_LOCAL_MACHINE, key.c_str(), "CurrentDriveLetterAssignment", value, 32))
                    continue;
                if (value[0] != 'C') continue;
                std::memcpy(letters, value, sizeof value);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The letters string is indexed by partition position, counted from 1: with "CDE", position 2
// yields D. A position of 0 or past the string's end answers 0 and leaves *letter alone.
int CDiskUtil9x::GetPartitionLetter(PartitionPosition position, char* letter, int sourceDisk) {
    char letters[260] = {};
    if (sourceDisk) {
        char system[33] = {};
        if (!systemDiskLetters(system)) return 0;
        std::memcpy(letters, system, sizeof system);
    } else {
        CDeviceLibLink link(Options);
        if (!link.GetDriveLetters(letters)) return 0;
        letters[sizeof letters - 1] = 0;
    }
    const std::uint32_t at = std::uint32_t(position);
    if (at == 0 || std::strlen(letters) < at || !letter) return 0;
    *letter = letters[at - 1];
    return 1;
}

// ---- the partition list --------------------------------------------------

namespace {

constexpr std::uint32_t kMaxTables = 128;  // a chain longer than any disk of ours holds is a loop

}  // namespace

// Text and file system of a listed partition from its volume.
void CDiskUtil9x::DescribeVolume(PARTITION_ITEM* item, int found, char letter) {
    // FileSystem keeps its zero fill here, so an item without a letter shows no file system.
    if (!found) {
        LoadText(IDS_DISK_NO_LETTER, item->Text, sizeof item->Text);
        return;
    }
    const char root[4] = {letter, ':', '\\', 0};
    auto info = win::getVolumeInformation(root);
    if (!info) {
        // The letter exists but its volume gives no information: for E, Text becomes "E: <>" and
        // the notice goes into FileSystem.
        SetLetterText(item, letter, "");
        LoadText(IDS_DISK_UNREADABLE_FS, item->FileSystem, sizeof item->FileSystem);
        return;
    }
    SetLetterText(item, letter, info->label.substr(0, 64).c_str());
    SetFileSystemText(item, info->fileSystemName.substr(0, 32).c_str());
}

int CDiskUtil9x::ReadPartitionTables(int sourceDisk, PARTITION_LIST* list, PARTITION_ITEM** last,
                                     std::uint32_t tableSector, std::uint32_t* previousEnd, int firstCall) {
    // visited_ spans the whole recursion, so only the outermost call may clear it; otherwise a
    // chain that points back to itself would go unnoticed.
    if (firstCall) visited_.clear();
    // A loop, a table past the disk or an endless chain ends the walk.
    if (visited_.size() >= kMaxTables || (list->DiskSectors && tableSector >= list->DiskSectors)) return 1;
    // These early stops answer 1, so the list keeps the partitions found so far.
    for (std::uint32_t seen : visited_)
        if (seen == tableSector) return 1;
    visited_.push_back(tableSector);

    std::uint8_t sector[512];
    bool read = false;
    for (int attempt = 0; attempt < 5 && !read; ++attempt) {
        // ReadBootSector repeats failed reads itself, so up to 45 reads are made. Only the system
        // disk shows the retry notice between rounds.
        read = ReadBootSector(tableSector, 1, sector, sourceDisk) != 0;
        if (!read && sourceDisk && attempt < 4) {
            char text[256];
            LoadText(IDS_DISK_READ_RETRY, text, sizeof text);
            CPleaseWaitDlg(text, 1, 10000, {}).doModal();
        }
    }
    // A table that stays unreadable or lacks the signature counts as empty. A new drive therefore
    // yields no partitions, and GetPartitionList can show it as one free area.
    if (!read) std::memset(sector, 0, sizeof sector);

    for (int e = 0; e < 4; ++e) {
        // Four entries of 16 bytes start at 446; in each, the type is at 4, the first sector at 8
        // and the sector count at 12.
        const std::uint8_t* entry = sector + 446 + 16 * e;
        const std::uint8_t type = entry[4];
        const std::uint32_t start = get32(entry + 8), size = get32(entry + 12);
        const bool diagnostic = IsDiagnosticPartitionType(type);
        // A diagnostic partition is listed only when it comes first; behind another partition it
        // ends the reading of this table.
        if (diagnostic && list->PartitionCount > 0) return 1;
        if (type == 0x05 || type == 0x0F) {
            std::uint32_t next;
            // The first extended entry holds an absolute sector and becomes the base; later links
            // count from that base, not from their own table. With the base at 1000000, a link of
            // 500000 leads to the table at 1500000.
            if (!list->ExtendedStart) {
                list->ExtendedStart = start;
                next = start;
            } else {
                next = list->ExtendedStart + start;
            }
            // The chain is walked at the place of its entry, so its partitions join the list
            // before those of the entries that follow.
            if (!ReadPartitionTables(sourceDisk, list, last, next, previousEnd, 0)) return 0;
            continue;
        }
        if (!IsListedPartitionType(type) && !diagnostic) {
            // Type 0 is an empty entry. Another unlisted type sets the flag only when it is met
            // before the first listed partition.
            if (type && list->PartitionCount == 0) list->IrregularLayout = 1;
            continue;
        }
        const bool inExtended = tableSector != 0;
        // A logical partition's start counts from its own table: 63 in the table at 1000000 gives
        // 1000063. In the master boot record tableSector is 0 and adds nothing.
        const std::uint32_t diskStart = list->ExtendedStart ? start + tableSector : start;
        // The track an extended boot record takes before its partition is no gap.
        if (inExtended && *previousEnd + 63 == diskStart) *previousEnd = diskStart;
        if (diskStart > *previousEnd) {
            std::uint32_t gap = diskStart - *previousEnd;
            // The master boot record's gaps are shown one track smaller: a first partition at 63
            // leaves no free item, one at 16065 a free area of 16002 sectors.
            if (!inExtended) gap = gap > 63 ? gap - 63 : 0;
            if (gap) AddFreeSpaceItem(list, last, *previousEnd, gap);
        }
        PARTITION_ITEM* item = NewPartitionItem();
        item->Listed = 1;
        item->Number = std::uint8_t(++list->PartitionCount);
        item->StartSector = diskStart;
        item->Sectors = size;
        item->Type = type;
        item->BootIndicator = entry[0] == 0x80 ? 1 : 0;
        // Counted from ExtendedStart, which is 0 until an extended entry is met. A primary
        // partition that is not the first gets 1.
        item->HiddenSectors = (list->PartitionCount == 1 || inExtended) ? diskStart - list->ExtendedStart : 1;
        SetSizeText(item, std::uint64_t(size) * 512);
        if (inExtended) {
            LoadText(IDS_DISK_LOGICAL, item->Kind, sizeof item->Kind);
        } else {
            LoadText(IDS_DISK_PRIMARY, item->Kind, sizeof item->Kind);
            item->Primary = 1;
            ++list->PrimaryCount;
        }
        if (diagnostic) {
            list->SystemPartitionIndex = e;
            list->SystemPartitionSectors = size;
            list->SystemPartitionType = type;
            LoadText(IDS_DISK_DIAGNOSTIC, item->Text, sizeof item->Text);
            win::copyField(item->FileSystem, "FAT16");
        } else {
            // The diagnostic partition has no place in the letters string, so the numbers behind
            // it move down by one: partition 2 asks for position 1.
            const std::uint32_t position = item->Number - (list->SystemPartitionType ? 1u : 0u);
            char letter = 0;
            const int found = GetPartitionLetter(PartitionPosition{position}, &letter, sourceDisk);
            DescribeVolume(item, found, letter);
        }
        if (list->EntryCount == 0 || !*last) list->FirstItem = item;
        else (*last)->Next = item;
        *last = item;
        ++list->EntryCount;
        *previousEnd = diskStart + size;
    }
    return 1;
}

int CDiskUtil9x::GetPartitionList(int sourceDisk, PARTITION_LIST* list) {
    if (!list) return 0;
    // Items already in the list would be lost, not freed, so the caller has to pass a new or freed
    // list.
    std::memset(list, 0, sizeof *list);
    std::uint32_t sectors = 0;
    if (!GetDiskGeometry(sourceDisk, &sectors)) return 0;
    // Set before the walk, which uses it to turn away tables past the disk's end.
    list->DiskSectors = sectors;
    list->SystemPartitionIndex = -1;
    PARTITION_ITEM* last = nullptr;
    std::uint32_t previousEnd = 0;
    if (!ReadPartitionTables(sourceDisk, list, &last, 0, &previousEnd, 1)) return 0;
    // The system disk's list ends with its last partition. The backup drive gets a tail area, but
    // only above 9472 sectors, or 4.625 MB; the 64-bit sum cannot wrap.
    if (sourceDisk) return 1;
    if (std::uint64_t(previousEnd) + 9472 < list->DiskSectors)
        AddFreeSpaceItem(list, &last, previousEnd, list->DiskSectors - previousEnd);
    return 1;
}

// ---- new partitions ------------------------------------------------------

int CDiskUtil9x::ComputeEndCylinder(std::uint32_t megabytes, std::uint32_t lastCylinder, std::uint32_t heads,
                                    std::uint32_t startCylinder, std::uint32_t* end, int tableStart, int limited) {
    // The size is settled in whole cylinders t, and *end is the first cylinder after the
    // partition. At 255 heads a cylinder has 16065 sectors: 1000 MB is 2048000 sectors, so t
    // starts at 127, rises to 128 for the remainder of 7745 and drops back to 127 because 128
    // cylinders make 1004 MB.
    const std::uint64_t spc = std::uint64_t(heads) * 63, wanted = std::uint64_t(megabytes) * 2048;
    if (!spc || !end) return 0;
    const auto sectorsOf = [&](std::uint64_t t) -> std::uint64_t {
        // A partition that follows a boot record gives up one track of 63 sectors to it.
        const std::uint64_t s = t * spc;
        return tableStart ? (s > 63 ? s - 63 : 0) : s;
    };
    // Within the cap: 2 TiB, or for FAT16 2048 MB and a cluster count it can hold.
    const auto withinCap = [&](std::uint64_t t) {
        const std::uint64_t s = sectorsOf(t);
        // A nonzero limited selects the wider cap of 2 TiB; BuildPrimaryEntry sets it for FAT32.
        // The other cap stays below 65525 clusters, the count from which a volume is taken for
        // FAT32.
        if (limited) return s * 512 <= 0x200000ull * 1024 * 1024;
        return s <= 2048ull * 2048 && Fat16Clusters(std::uint32_t(s)) < 65525;
    };
    std::uint64_t t = wanted / spc;
    if (wanted - t * spc >= 1024 && startCylinder + t <= lastCylinder) ++t;
    while (t && startCylinder + t - 1 > lastCylinder) --t;
    // An excess of less than one megabyte is kept: 1004 MB takes 128 cylinders, 128 sectors more
    // than asked.
    if ((t * spc) / 2048 > megabytes && t) --t;
    while (t && !withinCap(t)) --t;
    // Makes up for the lost track where one more cylinder still stays within the megabytes asked
    // for.
    if (sectorsOf(t) < wanted && megabytes >= ((t + 1) * spc) / 2048 && withinCap(t + 1)) ++t;
    *end = std::uint32_t(std::min<std::uint64_t>(startCylinder + t, lastCylinder));
    return 1;
}

int CDiskUtil9x::SetChs(std::uint8_t* entry, std::uint32_t a, std::uint32_t b, int startHead) {
    DeviceRecord* record = Options ? Options->SelectedDeviceRecord : nullptr;
    if (!record || !entry) return 0;
    const bool echs = EchsMode();
    // Only the CHS bytes are filled, the start in 1 to 3 and the end in 5 to 7; type, first sector
    // and size are left to the caller. The record must hold the backup drive's geometry by now.
    const std::uint32_t heads = record->TranslatedHeads, physical = record->Cylinders;
    const std::uint8_t far = echs ? 0xFD : 0xFF;
    entry[1] = std::uint8_t(startHead);
    entry[5] = std::uint8_t(heads - 1);
    if (physical < 0x3FFF || a * heads < 0x3FFF0) {
        // The cylinder has ten bits, the upper two kept in bits 6 and 7 of the sector byte:
        // cylinder 300 gives 0x41 and 0x2C.
        entry[2] = std::uint8_t(1 | ((a >> 8) & 3) << 6);
        entry[3] = std::uint8_t(a);
    } else {
        // Too far out for CHS, so a fixed mark is stored: 0xC1 with 0xFF reads as cylinder 1023,
        // sector 1, and with the ECHS value 0xFD as cylinder 1021.
        entry[2] = 0xC1;
        entry[3] = far;
    }
    if (physical < 0x3FFF || b * heads < 0x3FFF0) {
        entry[6] = std::uint8_t(0x3F | ((b >> 8) & 3) << 6);
        entry[7] = std::uint8_t(b);
    } else {
        entry[6] = 0xFF;
        entry[7] = far;
    }
    return 1;
}

int CDiskUtil9x::BuildPrimaryEntry(PARTITION_LIST* systemList, std::uint8_t* entry, PARTITION_ITEM* item,
                                   std::uint32_t* cylinder, int active) {
    // Serves logical partitions too; entry then lies in an extended boot record and active is 0.
    // On return *cylinder is the first one free for the next partition and item->Sectors the size
    // really given.
    DeviceRecord* record = Options->SelectedDeviceRecord;
    const std::uint32_t heads = record->TranslatedHeads;
    // The partition at cylinder 0 leaves the first track to the master boot
    // record, whatever its number.
    const int tableStart = !item->Primary || *cylinder == 0;
    // Every FAT16 partition keeps to what FAT16 can hold.
    const int limited = item->FormatKind == 2;
    entry[4] = item->Type;
    std::uint32_t end = 0;
    ComputeEndCylinder(item->Sectors / 2048, record->TranslatedCylinders, heads, *cylinder, &end, tableStart, limited);
    // end is exclusive, so the entry names the cylinder before it.
    SetChs(entry, *cylinder, end > *cylinder ? end - 1 : end, tableStart ? 1 : 0);
    std::uint32_t sectors = heads * (end - *cylinder) * 63;
    std::uint32_t begins = heads * *cylinder * 63;
    if (tableStart) {
        // The entry counts from its table, while begins counts from the start of the drive. At 255
        // heads, 127 cylinders from cylinder 0 give a start of 63 and 2040192 sectors; a second
        // primary partition then starts at 2040255.
        put32(entry + 8, 63);
        sectors -= 63;
        begins += 63;
    } else {
        put32(entry + 8, begins);
    }
    put32(entry + 12, sectors);
    if (active) entry[0] = 0x80;
    item->Sectors = sectors;
    // Called only now because the builder is handed the entry and the item, which by this point
    // hold the type, start and final size.
    WriteFileSystem(systemList, item, entry, begins);
    *cylinder = end;
    return 1;
}

int CDiskUtil9x::BuildLogicalChain(PARTITION_LIST* systemList, PARTITION_ITEM* item, std::uint32_t* cylinder,
                                   std::uint32_t* chainEnd, std::uint32_t* extendedSize) {
    const std::uint32_t heads = Options->SelectedDeviceRecord->TranslatedHeads;
    // The extended boot record takes the first sector of this cylinder; its partition begins one
    // track later.
    const std::uint32_t first = *cylinder, record = heads * first * 63;
    std::uint8_t ebr[512] = {};
    ebr[510] = 0x55;
    ebr[511] = 0xAA;
    std::uint32_t end = first;
    BuildPrimaryEntry(systemList, ebr + 446, item, &end, 0);
    const std::uint32_t sectors = get32(ebr + 446 + 12);
    *chainEnd = end - 1;
    *extendedSize += sectors + 63;
    std::uint32_t chainCylinder = end;
    PARTITION_ITEM* next = item->Next;
    // The chain stops at a free area or a primary partition. The rest is built before this
    // record's link, because the link needs the final *chainEnd, which the deepest call sets.
    if (next && next->Type && !next->Primary) {
        if (!BuildLogicalChain(systemList, next, &chainCylinder, chainEnd, extendedSize)) return 0;
        std::uint8_t* link = ebr + 462;
        SetChs(link, end, *chainEnd, 0);
        // Counted from ExtendedStart, which CreatePartitions has to set first. When the first
        // logical partition has 2040192 sectors, the link is 2040255, the distance of the next
        // record from the base.
        put32(link + 8, record - ExtendedStart + 63 + sectors);
        put32(link + 12, sectors + 63);
        link[4] = 0x05;
    }
    // Records go out from the last to the first, so a failure further down the chain leaves this
    // one unwritten.
    if (!WriteSectors(record, 1, ebr)) return 0;
    *cylinder = chainCylinder;
    return 1;
}

int CDiskUtil9x::CreatePartitions(PARTITION_LIST* list) {
    DeviceRecord* record = Options ? Options->SelectedDeviceRecord : nullptr;
    if (!list || !record) return 0;
    // A list the master boot record cannot hold is refused before anything
    // is written: four entries at most, the extended one among them.
    int entries = 0;
    bool logical = false;
    for (PARTITION_ITEM* item = list->FirstItem; item; item = item->Next) {
        if (item->Primary) ++entries;
        else if (item->Type) logical = true;
    }
    // Three primary partitions with logical ones fill the table; four with logical ones would need
    // five entries and are refused.
    if (entries + (logical ? 1 : 0) > 4) return 0;

    // The work goes on without the lock; the result only decides whether finish unlocks.
    const int locked = LockVolume();
    std::unique_ptr<CPleaseWaitDlg> wait;
    if (UnattendedSetting() != 1) {
        char text[256];
        LoadText(IDS_DISK_PREPARING, text, sizeof text);
        wait = std::make_unique<CPleaseWaitDlg>(text, 0, 0, win::HWND{});
    }
    // Each return from here on passes through finish, or the lock and the wait window would not be
    // released in order.
    const auto finish = [&](int result) {
        if (wait) wait->Close();
        if (locked) UnlockVolume();
        return result;
    };

    PARTITION_LIST systemList{};
    GetPartitionList(1, &systemList);
    struct ListGuard {
        PARTITION_LIST* list;
        ~ListGuard() { FreePartitionList(list); }
    } guard{&systemList};
    // The backup drive measured after the system list, which leaves the
    // system disk's geometry in the record.
    std::uint32_t capacity = 0;
    if (!GetDiskGeometry(0, &capacity)) return finish(0);
    std::uint64_t diskSectors = std::uint64_t(record->TranslatedHeads) * (record->TranslatedCylinders + 1u) * 63;
    // The extended partition never runs past the drive's end.
    const std::uint32_t real = IdentifiedCapacity();
    // A capacity of 0 means there was no answer, and the size from the geometry then stands.
    if (real && diskSectors > real) diskSectors = real;

    std::uint8_t mbr[512];
    // The system disk's first sector supplies the boot code, and the new entries replace its
    // partition table. No sector of the backup drive has been written yet, so a failed read leaves
    // its contents as they were.
    if (!ReadBootSector(0, 1, mbr, 1)) return finish(0);
    std::memset(mbr + 446, 0, 64);
    std::memset(mbr + 220, 0, 4);

    const std::uint32_t heads = record->TranslatedHeads;
    std::uint32_t cylinder = 0, extendedSize = 0, extendedCylinder = 0;
    int next = 0;
    // cylinder is the running position. Free items do not move it, so the partitions are packed
    // without the gaps the list shows.
    for (PARTITION_ITEM* item = list->FirstItem; item; item = item->Next) {
        if (item->Primary) {
            BuildPrimaryEntry(&systemList, mbr + 446 + 16 * next++, item, &cylinder, item->BootIndicator != 0);
        } else if (item->Type) {
            extendedCylinder = cylinder;
            // Set before the chain is built, since its links count from here. Only one start is
            // kept, so logical partitions have to stand next to each other in the list; the loop
            // below steps over those the chain has taken.
            ExtendedStart = heads * cylinder * 63;
            std::uint32_t chainEnd = 0;
            if (!BuildLogicalChain(&systemList, item, &cylinder, &chainEnd, &extendedSize)) return finish(0);
            while (item->Next && item->Next->Type && !item->Next->Primary) item = item->Next;
        }
    }
    if (extendedSize) {
        std::uint8_t* entry = mbr + 446 + 16 * next;
        // The extended entry takes the slot after the primary ones and reaches to the drive's end,
        // past its last logical partition if space is left.
        SetChs(entry, extendedCylinder, record->TranslatedCylinders, 0);
        put32(entry + 8, ExtendedStart);
        put32(entry + 12, std::uint32_t(diskSectors - ExtendedStart));
        // Above 0x400000 sectors, or 2 GB, the LBA form of the extended type is used.
        entry[4] = extendedSize > 0x400000 ? 0x0F : 0x05;
    }
    // Written last, so the old partition table stays on the drive until the chain has succeeded.
    return finish(WriteSectors(0, 1, mbr));
}

std::uint32_t CDiskUtil9x::IdentifiedCapacity() {
    _IDENTIFY id{};
    if (!diskDeviceIo().IssueInquiry(Options, &id, false, -1)) return 0;
    return std::uint32_t(id.Words[60]) | std::uint32_t(id.Words[61]) << 16;
}

int CDiskUtil9x::UnattendedSetting() const {
    char root[win::MAX_PATH];
    if (!GetRegistryRoot(Options->ResourceHandle, root, sizeof root)) return 0;
    std::uint8_t value = 0;
    const std::string key = std::string(root) + "\\Formatter";
    // A missing value counts as 0, and CreatePartitions then shows its wait window.
    return ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), "Unattended", &value, 1) ? value : 0;
}

// ---- boot records --------------------------------------------------------

namespace {

enum class FatKind { Other, Fat16, Fat32 };

FatKind fatKindOf(const std::uint8_t* boot) {
    // The type names sit at different offsets because the FAT32 parameter block is longer. FAT12
    // comes out as Other, which stops the copy.
    if (std::memcmp(boot + 82, "FAT32", 5) == 0) return FatKind::Fat32;
    if (std::memcmp(boot + 54, "FAT16", 5) == 0) return FatKind::Fat16;
    return FatKind::Other;
}

const std::uint8_t* activeEntry(const std::uint8_t* mbr) {
    // The result points into the caller's buffer and holds only until that buffer is filled again.
    for (int e = 0; e < 4; ++e)
        if (mbr[446 + 16 * e] == 0x80) return mbr + 446 + 16 * e;
    return nullptr;
}

}  // namespace

int CDiskUtil9x::CopyBootRecords() {
    const int locked = LockVolume();
    const int result = CopyBootRecordsLocked();
    if (locked) UnlockVolume();
    return result;
}

int CDiskUtil9x::CopyBootRecordsLocked() {
    std::uint8_t system[512], backup[512];
    // The backup drive's sector may still lack the signature, so it is read without the check.
    if (!ReadBootSector(0, 1, system, 1) || !ReadSectors(0, 1, backup, 0)) return 0;
    // Bytes from 400 on, among them the partition table at 446, stay the backup drive's own. A 0
    // from a later step can come back with this code already written.
    std::memcpy(backup, system, 400);
    if (!WriteSectors(0, 1, backup)) return 0;

    const std::uint8_t* systemActive = activeEntry(system);
    if (!systemActive) return 0;
    const std::uint32_t a = get32(systemActive + 8);
    std::uint8_t systemBoot[512], backupBoot[512];
    if (!ReadBootSector(a, 1, systemBoot, 1) || !ReadBootSector(0, 1, backup, 0)) return 0;
    const std::uint8_t* backupActive = activeEntry(backup);
    if (!backupActive) return 0;
    const std::uint32_t b = get32(backupActive + 8);
    if (!ReadBootSector(b, 1, backupBoot, 0)) return 0;

    // Boot code only moves between file systems of one kind: another kind's
    // code would read its own BPB fields from the wrong places, and FAT32's
    // sectors 2 and 12 are a FAT16 partition's FAT.
    const FatKind kind = fatKindOf(systemBoot);
    if (kind == FatKind::Other || kind != fatKindOf(backupBoot)) return 0;
    // Takes the jump and OEM name, then the code from 62 or 90 up to the signature. The parameter
    // block between them stays, because it describes the backup volume's own size and layout.
    std::memcpy(backupBoot, systemBoot, 11);
    const std::size_t code = kind == FatKind::Fat32 ? 90 : 62;
    std::memcpy(backupBoot + code, systemBoot + code, 510 - code);
    if (!WriteSectors(b, 1, backupBoot) || !ReadBootSector(b, 1, backupBoot, 0)) return 0;
    if (kind != FatKind::Fat32) return 1;
    // Both sectors are copied whole, and each must end in the signature when read and when read
    // back.
    for (std::uint32_t offset : {2u, 12u}) {
        std::uint8_t sector[512];
        if (!ReadBootSector(a + offset, 1, sector, 1) || !WriteSectors(b + offset, 1, sector) ||
            !ReadBootSector(b + offset, 1, sector, 0))
            return 0;
    }
    return 1;
}

// ---- the BIOS ------------------------------------------------------------

int CDiskUtil9x::GetBiosDriveNumber(std::uint32_t* number) {
    char root[win::MAX_PATH];
    if (!number || !GetRegistryRoot(Options->ResourceHandle, root, sizeof root)) return 0;
    const std::string key = std::string(root) + "\\Formatter";
    std::uint32_t stored = 0;
    // A stored number wins, so lock and unlock address the same drive even if drive letters change
    // in between.
    if (ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), "DriveNumber", &stored, sizeof stored)) {
        *number = stored;
        return 1;
    }
    const auto lettersOf = [](const DeviceRecord* r) {
        return r ? std::string(r->DriveLetters, strnlen(r->DriveLetters, sizeof r->DriveLetters)) : std::string();
    };
    const std::string known = lettersOf(Options->SourceDeviceRecord) + lettersOf(Options->SelectedDeviceRecord);
    // BIOS numbers hard disks from 0x80, so the second one is assumed. A fixed volume from D to Z
    // that belongs to neither device record is taken as a sign of a further disk, and the number
    // becomes 0x82.
    std::uint32_t value = 0x81;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const char rootPath[4] = {letter, ':', '\\', 0};
        if (win::getDriveType(rootPath) != win::DRIVE_FIXED) continue;
        if (known.find(letter) != std::string::npos) continue;
        value = 0x82;
        break;
    }
    *number = value;
    return WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), "DriveNumber", win::REG_DWORD, &value, sizeof value);
}

int CDiskUtil9x::ClassifyBios() {
    std::string name, date;
    char device[260];
    for (win::DWORD i = 0; EnumRegistrySubkey(win::HKEY_LOCAL_MACHINE, device, "Enum\\Root", i); ++i) {
        const std::string key = std::string("Enum\\Root\\") + device + "\\0000";
        char value[65] = {};
        // The first device with a BIOSName decides; later ones are not looked at.
        if (!ReadRegistryValue(win::HKEY_LOCAL_MACHINE, key.c_str(), "BIOSName", value, 64)) continue;
        name = win::toUpper(value);
        char when[65] = {};
        if (ReadRegistryValue(win::HKEY_LOCAL_MACHINE, key.c_str(), "BIOSDate", when, 64)) date = when;
        break;
    }
    if (name.empty()) return 0;
    const auto has = [](const std::string& text, const char* part) { return text.find(part) != std::string::npos; };
    static const std::pair<const char*, const char*> dated[] = {
        {"EPP REVISION 9.00", "05/29/98"},
        {"DELL EPP V1.0", "03/25/96"},
        {"AMERICAN MEGATRENDS", "07/15/95"},
        {"PHOENIXBIOS 4.0 RELEASE 6.0", "05/22/99"},
    };
    // The order matters because these are substring searches, and short names in the last list
    // also match longer ones tested before it. A name from the table with another date can
    // therefore still come out as 2.
    for (const auto& [bios, day] : dated)
        if (has(name, bios) && has(date, day)) return 1;
    for (const char* bios : {"PHOENIX ROM BIOS PLUS", "DMI", "ACER", "ACR79P54C", "TOSHIBA"})
        if (has(name, bios)) return 1;
    if (has(name, "EPP REVISION 9.00") && !has(date, "01/08/98")) return 2;
    for (const char* bios : {"COMPAQ", "IBM", "PHOENIX", "SYSTEMSOFT BIOS FOR VLSI EAGLE II", "MEGATRENDS"})
        if (has(name, bios)) return 2;
    return 0;
}

// ---- the physical volume lock --------------------------------------------

namespace {

// VWIN32's DOS IOCTL request: INT 21h with these registers.
struct DIOC_REGISTERS {
    // VWIN32 reads and writes this block by position, so the order of the registers must not
    // change.
    std::uint32_t EBX, EDX, ECX, EAX, EDI, ESI, Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 28);
constexpr win::DWORD VWIN32_DIOC_DOS_IOCTL = 1;
constexpr std::uint32_t kCarry = 1;

}  // namespace

int CDiskUtil9x::PhysicalVolumeRequest(std::uint8_t minor, std::uint16_t dx) {
    auto device = win::openDevice("\\\\.\\vwin32", 0, 0, 0, win::FILE_FLAG_DELETE_ON_CLOSE);
    if (!device) return 0;
    std::uint32_t drive = 0;
    GetBiosDriveNumber(&drive);
    // Category 0x48 is tried first and 0x08 only if that is refused; with minor 0x4B, ECX is
    // 0x484B and then 0x084B.
    for (std::uint32_t category : {0x48u, 0x08u}) {
        DIOC_REGISTERS r{};
        r.EAX = 0x440D;
        r.EBX = drive & 0xFF;
        r.ECX = category << 8 | minor;
        r.EDX = dx;
        // Carry is set beforehand, so a request that leaves the registers untouched counts as
        // refused.
        r.Flags = kCarry;
        auto done = device->ioControl(VWIN32_DIOC_DOS_IOCTL, &r, sizeof r, &r, sizeof r);
        if (done && !(r.Flags & kCarry)) return 1;
    }
    return 0;
}

int CDiskUtil9x::LockVolume() {
    // The second request goes out whatever the first answers, and the lock counts as held only
    // when both are granted.
    const int first = PhysicalVolumeRequest(0x4B, 0);
    const int second = PhysicalVolumeRequest(0x4B, 4);
    return first && second ? 1 : 0;
}

int CDiskUtil9x::UnlockVolume() {
    // One release for each of LockVolume's two requests; a refusal is not reported.
    PhysicalVolumeRequest(0x6B, 0);
    PhysicalVolumeRequest(0x6B, 0);
    return 1;
}

int CDiskUtil9x::TransferSystemFiles(char) { return 0; }
