#pragma once
// Two disks in memory standing in for the device library's sector exports:
// the system disk (sourceDisk) and the backup drive. Sectors never written
// read as 0xE5, as a used drive's old data would. Reads and writes of chosen
// sectors fail; every write is counted.
//
//   FakeDisks disks;                       // installed until it goes
//   disks.backup.geometry(255, 130);       // identify made up from SCSI data: word 1 = 9
//   disks.backup.failWrites.insert(63);
//   disks.backup.exportImage(path, {{0, 64}});

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "devices/unitor.h"

struct FakeDisk {
    using Sector = std::array<std::uint8_t, 512>;

    // A made-up identify (word 1 = 9) of that translated geometry.
    void geometry(std::uint16_t heads, std::uint16_t cylinders);
    // A drive's own identify: cylinders, heads and the total of words 60-61.
    void ataGeometry(std::uint16_t cylinders, std::uint16_t heads, std::uint32_t total);

    Sector read(std::uint32_t lba) const;
    void write(std::uint32_t lba, const std::uint8_t* data);
    // A sparse image of the disk's size holding the given ranges (first,
    // count) and every written sector.
    void exportImage(const std::filesystem::path& path,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) const;

    _IDENTIFY identify{};
    bool answersIdentify = true;
    std::uint32_t sectors = 0;
    std::map<std::uint32_t, Sector> data;
    std::set<std::uint32_t> failReads, failWrites;
    std::uint32_t writes = 0, reads = 0;
};

class FakeDisks {
public:
    FakeDisks();
    ~FakeDisks();
    FakeDisks(const FakeDisks&) = delete;
    FakeDisks& operator=(const FakeDisks&) = delete;

    FakeDisk system;
    FakeDisk backup;
};
