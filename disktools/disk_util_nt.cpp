/*
 * Passes sector transfers to the device library together with the options object, and turns its
 * results into the 1 or 0 that callers of CDiskUtil test.
 */
#include "disktools/disk_util_nt.h"

#include <cstring>

#include "core/options.h"
#include "disktools/device_io.h"

int CDiskUtilNT::ReadSectors(std::uint32_t start, int count, void* buffer, int sourceDisk) {
    // The library takes the count as a single byte, so 256 would arrive there as 0; counts outside
    // 1 to 255 are refused first.
    if (count < 1 || count > 255) return 0;
    return diskDeviceIo().ReadSector(Options, start, std::uint8_t(count), static_cast<unsigned char*>(buffer),
                                     sourceDisk != 0)
               ? 1
               : 0;
}

int CDiskUtilNT::WriteSectors(std::uint32_t start, int count, const void* buffer) {
    if (count < 1 || count > 255) return 0;
    auto* data = static_cast<unsigned char*>(const_cast<void*>(buffer));
    // Exactly 1 counts as written; other results are reported as 0.
    return diskDeviceIo().WriteSector(Options, start, std::uint8_t(count), data) == 1 ? 1 : 0;
}

int CDiskUtilNT::GetPartitionLetter(int, char*, StartSector) { return 0; }
int CDiskUtilNT::RemoveDriveLetter(char) { return 0; }
int CDiskUtilNT::GetPartitionList(int, PARTITION_LIST*) { return 0; }
int CDiskUtilNT::CreatePartitions(PARTITION_LIST*) { return 0; }
int CDiskUtilNT::LockVolume() { return 0; }
int CDiskUtilNT::UnlockVolume() { return 0; }
int CDiskUtilNT::CopyBootRecords() { return 0; }
int CDiskUtilNT::GetDiskSignature(int, std::uint32_t*) { return 0; }
int CDiskUtilNT::SignalWhenLettersAssigned(PARTITION_LIST*) { return 0; }
