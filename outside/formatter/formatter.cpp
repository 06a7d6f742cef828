/*
 * Erases the backup drive and rebuilds it as one bootable FAT32 partition. FormatraMain picks the
 * drive, asks first when the registry setting calls for it, then partitions, formats and copies
 * boot records, and each step runs only if the one before succeeded. The helpers read that
 * setting, lay out the partition and, where OSType is not 1, write its file system. The
 * CYRTOptions object carries the drive records through all of this and is deleted at the end.
 */
#include "outside/formatter/formatter.h"

#include <cstring>
#include <string>

#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/options.h"
#include "devices/unitor.h"
#include "disktools/disk_util.h"
#include "disktools/disk_util_nt.h"
#include "disktools/fat_builder.h"
#include "win/ui/dialog.h"

namespace {

constexpr char kQuestion[] = "Everything on the backup drive will be erased and the drive prepared for backups. Go on?";
constexpr char kCaption[] = "Backup Drive";

// Gives 0 when the registry root or the value can't be read. FormatraMain treats only 2 specially,
// so a missing value means no question.
std::uint8_t unattended(CYRTOptions* options) {
    char root[win::MAX_PATH];
    if (!GetRegistryRoot(options->ResourceHandle, root, sizeof root)) return 0;
    std::uint8_t value = 0;
    const std::string key = std::string(root) + "\\Formatter";
    return ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), "Unattended", &value, 1) ? value : 0;
}

// One active FAT32 primary from the first track to the last whole cylinder
// of the drive's own size (its translated cylinders may have wrapped).
PARTITION_ITEM* wholeDrive(CYRTOptions* options, const DeviceRecord* record) {
    PARTITION_ITEM* item = NewPartitionItem();
    const std::uint32_t heads = record->TranslatedHeads;
    std::uint32_t cylinders = record->TranslatedCylinders;
    _IDENTIFY id{};
    if (ISSUE_INQUIRY(options, &id, false, -1)) {
        // Words 60 and 61 of the ATA identify data hold the count of addressable sectors, low word
        // first. A total below one cylinder is ignored and the record's cylinders stand.
        const std::uint32_t total = std::uint32_t(id.Words[60]) | std::uint32_t(id.Words[61]) << 16;
        if (total >= heads * 63u) cylinders = total / (heads * 63u);
    }
    item->Number = 1;
    item->Type = 0x0C;
    item->BootIndicator = 1;
    item->Primary = 1;
    item->Listed = 1;
    item->FormatKind = 2;
    item->StartSector = 63;
    // The first track is left out of the size because the partition starts at sector 63. With 255
    // heads and 0x0FFFFFFF sectors, 268435455 / 16065 gives 16709 cylinders, and 255 * 16709 * 63
    // - 63 is 268430022.
    item->Sectors = heads * cylinders * 63 - 63;
    std::memcpy(item->FileSystem, "FAT32", 6);
    return item;
}

// 2000/XP partitions and formats nothing itself: the new partition's file
// system is made over the disk's own sector path.
int makeFileSystem(CYRTOptions* options, PARTITION_ITEM* item) {
    CDiskUtilNT disk(options);
    const DeviceRecord* record = options->SelectedDeviceRecord;
    // Laid out as a partition table entry: type at 4, last head at 5, last sector (63) at 6, first
    // sector at 8 and sector count at 12. The bytes not set here stay zero.
    std::uint8_t entry[16] = {};
    entry[4] = item->Type;
    entry[5] = std::uint8_t(record->TranslatedHeads - 1);
    entry[6] = 0x3F;
    std::memcpy(entry + 8, &item->StartSector, 4);
    std::memcpy(entry + 12, &item->Sectors, 4);
    const int locked = disk.LockVolume();
    const int made = CFatBuilder(disk).WriteFileSystem(nullptr, item, entry, item->StartSector);
    if (locked) disk.UnlockVolume();
    return made;
}

}  // namespace

int FormatraMain(const char*) {
    CYRTOptions* options = GetOptions();
    options->LoadDevices();
    if (!options->SelectedDeviceRecord || !options->SourceDeviceRecord) CDeviceLibLink(options).Detect(1);
    // Read only after detection, which runs when either record is missing after LoadDevices.
    DeviceRecord* record = options->SelectedDeviceRecord;
    int result = 1;
    CDiskUtil disk(options);
    std::uint32_t sectors = 0;
    if (record && options->SourceDeviceRecord && record != options->SourceDeviceRecord &&
        (options->OSType == 1 || options->OSType == 3) &&
        (unattended(options) != 2 ||
         win::messageBox({}, kQuestion, kCaption, win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES)) {
        CDiskUtilNT measure(options);
        // The measured size is only a gate: a disk of 63 sectors or fewer has no room after the
        // first track. The partition's size comes from wholeDrive.
        if (measure.GetDiskGeometry(0, &sectors) && sectors > 63) {
            PARTITION_LIST list{};
            list.FirstItem = wholeDrive(options, record);
            list.EntryCount = list.PartitionCount = list.PrimaryCount = 1;
            const int created = disk.CreatePartitions(&list);
            const int formatted = created && (options->OSType == 1 || makeFileSystem(options, list.FirstItem));
            const int booted = formatted && disk.CopyBootRecords();
            // Starts as 1 so that OSType 3, which transfers no system files, can still end in
            // success.
            int transferred = 1;
            if (booted && options->OSType == 1) {
                char letters[260] = {};
                transferred = CDeviceLibLink(options).GetDriveLetters(letters) && letters[0] &&
                              disk.TransferSystemFiles(letters[0]);
            }
            result = created && formatted && booted && transferred ? 0 : 1;
            CDiskUtil::FreePartitionList(&list);
        }
    }
    delete options;
    return result;
}
