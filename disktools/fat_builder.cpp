/*
 * Makes an empty FAT16 or FAT32 file system on the partition a 16-byte table entry describes.
 * WriteFileSystem drives the work: it loads a boot record from a partition in the system list or
 * from format.bin, has the BPB filled in and written, then clears both FATs and the root
 * directory. The clearing steps take the FAT size back out of the same buffer, so the boot record
 * must be built first. A failed step skips the rest and ends in a message box.
 */
#include "disktools/fat_builder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/options.h"
#include "disktools/src/bytes.h"
#include "win/files/files.h"
#include "win/ui/dialog.h"

using disktools::get16;
using disktools::get32;
using disktools::put16;
using disktools::put32;

namespace {

constexpr std::uint32_t kFat16Reserved = 1, kFat16RootSectors = 32, kFat32Reserved = 32;
constexpr std::uint32_t kMaxFat16Sectors = 2048u * 2048u;  // 2048 MB

std::uint32_t ceilDiv(std::uint64_t a, std::uint64_t b) { return std::uint32_t((a + b - 1) / b); }

}  // namespace

// Up to 0x200000 sectors, cluster size and limit double together, which keeps the count below
// 65,525: 0x100000 sectors at 16 per cluster give 65,501.
int Fat16SectorsPerCluster(std::uint32_t s) {
    if (s <= 0x40000) return 4;
    if (s <= 0x80000) return 8;
    if (s <= 0x100000) return 16;
    if (s <= 0x200000) return 32;
    return 64;
}

std::uint32_t Fat16SectorsPerFat(std::uint32_t s, int spc) {
    if (s < 32) return 1;
    // One FAT sector holds 256 entries and so maps 256 * spc data sectors, while its two copies
    // occupy 2. The added 2 * spc pays for the two reserved entries. For 1,048,576 sectors at 16
    // per cluster this is 1,048,576 / 4,098, rounded up to 256.
    return ceilDiv(std::uint64_t(s) - 32 + 2u * spc, 256u * spc + 2);
}

int Fat32SectorsPerCluster(std::uint32_t s) {
    // 0x82001 sectors, the first size to get 8 per cluster, still make 66,425 clusters, above the
    // FAT32 minimum of 65,525.
    if (s <= 0x82000) return 1;
    if (s <= 0xFFFFFF) return 8;
    return 32;
}

std::uint32_t Fat32SectorsPerFat(std::uint32_t s, int spc) {
    if (s < 32) return 1;
    // Entries take four bytes, 128 to a sector. The terms round generously: 2,097,152 sectors at 8
    // per cluster get 2,047 FAT sectors where 2,044 would hold every entry.
    return ceilDiv(std::uint64_t(s) - 32 + 128u * spc, 128u * spc + 1);
}

std::uint32_t Fat16Clusters(std::uint32_t s) {
    const int spc = Fat16SectorsPerCluster(s);
    const std::uint64_t overhead = kFat16Reserved + 2ull * Fat16SectorsPerFat(s, spc) + kFat16RootSectors;
    return s > overhead ? std::uint32_t((s - overhead) / spc) : 0;
}

std::uint32_t Fat32Clusters(std::uint32_t s) {
    const int spc = Fat32SectorsPerCluster(s);
    const std::uint64_t overhead = kFat32Reserved + 2ull * Fat32SectorsPerFat(s, spc);
    return s > overhead ? std::uint32_t((s - overhead) / spc) : 0;
}

bool IsValidFat16Size(std::uint32_t s) {
    const std::uint32_t clusters = Fat16Clusters(s);
    // The cluster count is what tells FAT16 from FAT12 and FAT32, hence both bounds. Exactly 2048
    // MB passes the size test but comes to 65,527 clusters and is refused.
    return s <= kMaxFat16Sectors && clusters >= 4085 && clusters < 65525;
}

bool IsValidFat32Size(std::uint32_t s) { return Fat32Clusters(s) >= 65525; }

int CFatBuilder::ReadFormatBytes(std::uint8_t* buffer, std::uint32_t offset, std::uint32_t bytes) {
    char folder[win::MAX_PATH];
    if (!GetProgramFolder(disk_.Options ? disk_.Options->ResourceHandle : nullptr, folder, sizeof folder)) return 0;
    // The name is appended as it is, so the folder has to end in a separator.
    auto file = win::createFile(std::string(folder) + "format.bin", win::GENERIC_READ, win::FILE_SHARE_READ,
                                win::OPEN_EXISTING, win::FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file) return 0;
    if (!file->seek(offset)) return 0;
    auto read = file->read(buffer, bytes);
    return read && *read == bytes ? 1 : 0;
}

int CFatBuilder::ReadFormatTemplate(std::uint8_t* buffer, int isFat32, int variant) {
    if (isFat32) return ReadFormatBytes(buffer, variant ? kFormatFat32VariantA : kFormatFat32VariantB, 1536);
    return ReadFormatBytes(buffer, kFormatFat16, 512);
}

int CFatBuilder::WriteZeroSectors(std::uint32_t first, std::uint32_t count) {
    static const std::vector<std::uint8_t> zeros(64 * 512);
    while (count) {
        // The zero buffer holds 64 sectors, so 100 sectors go out as 64 and then 36.
        const std::uint32_t n = count < 64 ? count : 64;
        if (!disk_.WriteSectors(first, int(n), zeros.data())) return 0;
        first += n;
        count -= n;
    }
    return 1;
}

namespace {

// The fields both FAT kinds take from the table entry.
void setCommonFields(std::uint8_t* b, const std::uint8_t* entry, std::uint32_t sectors, int spc) {
    put16(b + 11, 512);
    b[13] = std::uint8_t(spc);
    b[16] = 2;
    // A zero 16-bit total sends readers to the 32-bit one at offset 32.
    put16(b + 19, 0);
    b[21] = 0xF8;
    // The geometry comes from the entry's end CHS: the low six bits are the last sector, the top
    // two belong to the cylinder, and heads count from 0. An end at head 254, sector 63 gives 255
    // heads and 63 sectors per track, which relies on the partition ending on a cylinder boundary.
    put16(b + 24, std::uint16_t(entry[6] & 0x3F));
    put16(b + 26, std::uint16_t(entry[5] + 1));
    put32(b + 28, get32(entry + 8));
    put32(b + 32, sectors);
}

}  // namespace

int CFatBuilder::BuildFat16BootSector(std::uint8_t* b, const std::uint8_t* entry, std::uint32_t start) {
    const std::uint32_t s = get32(entry + 12);
    // A size no FAT16 can hold is refused, never written as a damaged one.
    if (!IsValidFat16Size(s)) return 0;
    const int spc = Fat16SectorsPerCluster(s);
    setCommonFields(b, entry, s, spc);
    put16(b + 14, kFat16Reserved);
    put16(b + 17, 512);
    put16(b + 22, std::uint16_t(Fat16SectorsPerFat(s, spc)));
    put32(b + 39, 0);
    std::memcpy(b + 43, "TMP", 4);
    std::memcpy(b + 54, "FAT16   ", 8);
    return disk_.WriteSectors(start, 1, b) ? 1 : 0;
}

int CFatBuilder::BuildFat32BootRecord(std::uint8_t* b, const std::uint8_t* entry, std::uint32_t start) {
    const std::uint32_t s = get32(entry + 12);
    if (!IsValidFat32Size(s)) return 0;
    const int spc = Fat32SectorsPerCluster(s);
    const std::uint32_t fat = Fat32SectorsPerFat(s, spc);
    setCommonFields(b, entry, s, spc);
    put16(b + 14, kFat32Reserved);
    put16(b + 17, 0);
    put16(b + 22, 0);
    put32(b + 36, fat);
    put16(b + 40, 0);
    put16(b + 42, 0);
    // The root directory starts at cluster 2, directly behind the FATs, where WriteFileSystem
    // clears it.
    put32(b + 44, 2);
    // Must match the second copy of the record, written at start + 6.
    put16(b + 50, 6);
    put32(b + 67, 0);
    std::memcpy(b + 71, "TMP", 4);
    std::memcpy(b + 82, "FAT32   ", 8);
    // The free count leaves out the root's own cluster: 2,097,152 sectors have 261,628 clusters,
    // so 261,627 are free.
    put32(b + 512 + 488, (s - 32 - 2 * fat) / std::uint32_t(spc) - 1);
    if (!disk_.WriteSectors(start, 3, b)) return 0;
    if (!WriteZeroSectors(start + 3, 3)) return 0;
    if (!disk_.WriteSectors(start + 6, 3, b)) return 0;
    // This run reaches sector 32, where the first FAT begins, so it has to come before
    // ClearFatTables.
    return WriteZeroSectors(start + 9, 24);
}

int CFatBuilder::ClearFatTables(std::uint32_t first, std::uint32_t sectorsPerFat, int isFat32) {
    static const std::uint8_t fat16[] = {0xF8, 0xFF, 0xFF, 0xFF};
    // The third entry ends the chain of cluster 2, the root directory; FAT16 needs none, its root
    // lying outside the clusters.
    static const std::uint8_t fat32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    std::uint8_t head[512] = {};
    if (isFat32) std::memcpy(head, fat32, sizeof fat32);
    else std::memcpy(head, fat16, sizeof fat16);
    // Every sector of both copies: a reused drive's old clusters must not
    // show through as allocated.
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        const std::uint32_t at = first + copy * sectorsPerFat;
        if (!disk_.WriteSectors(at, 1, head)) return 0;
        if (sectorsPerFat > 1 && !WriteZeroSectors(at + 1, sectorsPerFat - 1)) return 0;
    }
    return 1;
}

int CFatBuilder::ClearRootDirectory(std::uint32_t first, std::uint32_t count) { return WriteZeroSectors(first, count); }

int CFatBuilder::WriteFileSystem(PARTITION_LIST* systemList, PARTITION_ITEM* item, const std::uint8_t* entry,
                                 std::uint32_t start) {
    // The system disk's partition of the same number and file system, else
    // its last one of the same file system.
    PARTITION_ITEM* model = nullptr;
    // A match on number and file system ends the search; otherwise each match on file system alone
    // replaces the one before.
    for (PARTITION_ITEM* p = systemList ? systemList->FirstItem : nullptr; p; p = p->Next) {
        if (!p->Number || std::strncmp(p->FileSystem, item->FileSystem, sizeof p->FileSystem) != 0) continue;
        if (p->Number == item->Number) {
            model = p;
            break;
        }
        model = p;
    }
    std::uint8_t buffer[1536] = {};
    bool haveTemplate = false;
    if (model) {
        haveTemplate = true;
        for (std::uint32_t i = 0; i < 3 && haveTemplate; ++i)
            haveTemplate = disk_.ReadBootSector(model->StartSector + i, 1, buffer + 512 * i, 1) != 0;
    }
    const int isFat32 = item->FormatKind == 2;
    const char* error = nullptr;
    // A template partition that cannot be read gives way to "format.bin",
    // rather than a boot record without its code and signature.
    if (!haveTemplate && !ReadFormatTemplate(buffer, isFat32, item->Number))
        error = "Partition %d - Error Reading File System";
    std::uint32_t fatStart = 0, sectorsPerFat = 0, rootSectors = 0;
    if (!error && isFat32) {
        if (!BuildFat32BootRecord(buffer, entry, start)) error = "Partition %d - Error Writing FAT32 BPB";
        fatStart = start + kFat32Reserved;
        sectorsPerFat = get32(buffer + 36);
        // 32 sectors cover the root's cluster even at the largest cluster size.
        rootSectors = 32;
    } else if (!error) {
        if (!BuildFat16BootSector(buffer, entry, start)) error = "Partition %d - Error Writing FAT16 BPB";
        fatStart = start + kFat16Reserved;
        sectorsPerFat = get16(buffer + 22);
        // 512 entries of 32 bytes make 32 sectors.
        rootSectors = (get16(buffer + 17) * 32u + 511) / 512;
    }
    if (!error && !ClearFatTables(fatStart, sectorsPerFat, isFat32)) error = "Error Clearing FAT Tables";
    if (!error && !ClearRootDirectory(fatStart + 2 * sectorsPerFat, rootSectors))
        error = "Error Clearing Root Directory";
    if (!error) return 1;
    std::string caption = error;
    if (const auto at = caption.find("%d"); at != std::string::npos)
        caption.replace(at, 2, std::to_string(item->Number));
    win::messageBox({}, "Unable to Write Partition Boot Record", caption,
                    win::MB_OK | win::MB_ICONERROR | win::MB_SYSTEMMODAL);
    return 0;
}
