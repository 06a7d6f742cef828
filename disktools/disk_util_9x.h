#pragma once
// The disk utility on Windows 95, 98 and ME: partition tables read and
// written through the device library's sector exports, cylinder-aligned
// partitions with their CHS fields from the translated geometry, FAT16 and
// FAT32 file systems made here, the physical volume locked through VWIN32,
// DOS system files transferred by outside tools, the BIOS classified.

#include <cstdint>
#include <vector>

#include "disktools/disk_util.h"

class CDiskUtil9x : public CDiskUtil {
public:
    explicit CDiskUtil9x(CYRTOptions* options) : CDiskUtil(options, Implementation{}) {}

    // Slots 1 to 11.
    using CDiskUtil::GetPartitionLetter;
    int GetPartitionLetter(PartitionPosition position, char* letter, int sourceDisk) override;
    int RemoveDriveLetter(char letter) override;
    int GetPartitionList(int sourceDisk, PARTITION_LIST* list) override;
    int CreatePartitions(PARTITION_LIST* list) override;
    int ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk) override;
    int WriteSectors(std::uint32_t start, int count, const void* buffer) override;
    int LockVolume() override;
    int UnlockVolume() override;
    int TransferSystemFiles(char driveLetter) override;
    int ClassifyBios() override;
    int CopyBootRecords() override;

    // Slots 12 to 23.
    virtual int ReadPartitionTables(int sourceDisk, PARTITION_LIST* list, PARTITION_ITEM** last,
                                    std::uint32_t tableSector, std::uint32_t* previousEnd, int firstCall);
    virtual int BuildLogicalChain(PARTITION_LIST* systemList, PARTITION_ITEM* item, std::uint32_t* cylinder,
                                  std::uint32_t* chainEnd, std::uint32_t* extendedSize);
    virtual int BuildPrimaryEntry(PARTITION_LIST* systemList, std::uint8_t* entry, PARTITION_ITEM* item,
                                  std::uint32_t* cylinder, int active);
    virtual int ReadFormatTemplate(std::uint8_t* buffer, int isFat32, int variant);
    virtual int BuildFat16BootSector(std::uint8_t* buffer, const std::uint8_t* entry, std::uint32_t start);
    virtual int BuildFat32BootRecord(std::uint8_t* buffer, const std::uint8_t* entry, std::uint32_t start);
    virtual int ClearFatTables(std::uint32_t firstFatSector, std::uint32_t sectorsPerFat, int isFat32);
    virtual int ClearRootDirectory(std::uint32_t firstSector, std::uint32_t sectorCount);
    virtual int WriteFileSystem(PARTITION_LIST* systemList, PARTITION_ITEM* item, const std::uint8_t* entry,
                                std::uint32_t start);
    // limited: false caps the partition at 2048 MB (and, for every FAT16
    // partition, below 65,525 clusters).
    virtual int ComputeEndCylinder(std::uint32_t megabytes, std::uint32_t lastCylinder, std::uint32_t heads,
                                   std::uint32_t startCylinder, std::uint32_t* end, int tableStart, int limited);
    virtual int SetChs(std::uint8_t* entry, std::uint32_t startCylinder, std::uint32_t endCylinder, int startHead);
    virtual int GetBiosDriveNumber(std::uint32_t* number);

protected:
    std::uint32_t ExtendedStart = 0;  // of the extended partition being built

private:
    void DescribeVolume(PARTITION_ITEM* item, int found, char letter);
    std::uint32_t IdentifiedCapacity();
    int UnattendedSetting() const;
    int CopyBootRecordsLocked();
    int PhysicalVolumeRequest(std::uint8_t minor, std::uint16_t dx);
    std::vector<std::uint32_t> visited_;  // tables read by this walk
};
