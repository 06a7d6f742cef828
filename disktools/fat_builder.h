#pragma once
// New FAT16 and FAT32 file systems: the boot record from a template (the
// system disk's partition of the same kind, else "format.bin" in the program
// folder) with its BPB filled in for the partition, both FATs and the root
// directory cleared. Used by the Windows 9x partitioning and by the
// formatter on 2000/XP, over the sector path of the CDiskUtil it is given.
//
//   CFatBuilder fat(disk);
//   if (!fat.WriteFileSystem(&systemList, item, entry, start)) ...;   // the user saw why
//
// A partition table entry is the 16 bytes of a master or extended boot
// record's table (start and size relative to the record).

#include <cstdint>

#include "disktools/disk_util.h"

// "format.bin": FAT32 variant A (0), variant B (1536), FAT16 (3072), the
// FAT32 third boot sector used alone (3584).
inline constexpr std::uint32_t kFormatTemplateSize = 4096;
inline constexpr std::uint32_t kFormatFat32VariantA = 0;
inline constexpr std::uint32_t kFormatFat32VariantB = 1536;
inline constexpr std::uint32_t kFormatFat16 = 3072;
inline constexpr std::uint32_t kFormatFat32Sector2 = 3584;

// The geometry of a new file system of S sectors.
int Fat16SectorsPerCluster(std::uint32_t sectors);
std::uint32_t Fat16SectorsPerFat(std::uint32_t sectors, int sectorsPerCluster);
int Fat32SectorsPerCluster(std::uint32_t sectors);
std::uint32_t Fat32SectorsPerFat(std::uint32_t sectors, int sectorsPerCluster);
// The clusters a new FAT16 (1 reserved, 512 root entries) or FAT32 (32
// reserved) of that size would have.
std::uint32_t Fat16Clusters(std::uint32_t sectors);
std::uint32_t Fat32Clusters(std::uint32_t sectors);
// The largest FAT16 partition made: at most 2048 MB and fewer than 65,525
// clusters.
bool IsValidFat16Size(std::uint32_t sectors);
bool IsValidFat32Size(std::uint32_t sectors);

class CFatBuilder {
public:
    explicit CFatBuilder(CDiskUtil& disk) : disk_(disk) {}

    // The template's FAT32 record (3 sectors; variant non-zero: variant A)
    // or FAT16 sector (1) from "format.bin"; 0 when it is missing or short.
    int ReadFormatTemplate(std::uint8_t* buffer, int isFat32, int variant);
    // Reads 512 bytes at an offset of "format.bin".
    int ReadFormatBytes(std::uint8_t* buffer, std::uint32_t offset, std::uint32_t bytes);
    int BuildFat16BootSector(std::uint8_t* buffer, const std::uint8_t* entry, std::uint32_t start);
    int BuildFat32BootRecord(std::uint8_t* buffer, const std::uint8_t* entry, std::uint32_t start);
    // Both FATs, every sector, zero but for the first entries.
    int ClearFatTables(std::uint32_t firstFatSector, std::uint32_t sectorsPerFat, int isFat32);
    int ClearRootDirectory(std::uint32_t firstSector, std::uint32_t sectorCount);
    // 1, or 0 after a system-modal message box saying what failed.
    int WriteFileSystem(PARTITION_LIST* systemList, PARTITION_ITEM* item, const std::uint8_t* entry,
                        std::uint32_t start);

private:
    int WriteZeroSectors(std::uint32_t first, std::uint32_t count);
    CDiskUtil& disk_;
};
