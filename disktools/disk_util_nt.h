#pragma once
// The disk utility on Windows 2000 and XP: whole-disk device paths with the
// device library's sector exports behind them, the drive layout requests,
// the mount manager's SYSTEM\MountedDevices, volume locks.

#include <cstdint>

#include "disktools/disk_util.h"
#include "win/sync/sync.h"

class CDiskUtilNT : public CDiskUtil {
public:
    explicit CDiskUtilNT(CYRTOptions* options) : CDiskUtil(options, Implementation{}) {}

    // Slots 1 to 11.
    using CDiskUtil::GetPartitionLetter;
    int GetPartitionLetter(int sourceDisk, char* letter, StartSector start) override;
    int RemoveDriveLetter(char letter) override;
    int GetPartitionList(int sourceDisk, PARTITION_LIST* list) override;
    int CreatePartitions(PARTITION_LIST* list) override;
    int ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk) override;
    int WriteSectors(std::uint32_t start, int count, const void* buffer) override;
    int LockVolume() override;
    int UnlockVolume() override;
    int CopyBootRecords() override;

    // Slots 12 and 13.
    virtual int GetDiskSignature(int sourceDisk, std::uint32_t* signature);
    virtual int SignalWhenLettersAssigned(PARTITION_LIST* list);
};
