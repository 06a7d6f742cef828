// YRT16.DLL on the simulated machine: sectors of the BIOS drives through
// their disks' SCSI targets.
#include "outside/yrt16/yrt16.h"

#include <cstring>
#include <span>

#include "machine/machine.h"
#include "win/thunk16/thunk16.h"

namespace {

std::uint32_t dwordAt(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Numbers above 0xFF are refused before the cast to a byte, which would otherwise turn 0x180 into
// drive 0x80.
const machine::Disk* diskOf(std::uint32_t drive) {
    const machine::Machine* m = machine::current();
    return m && drive <= 0xFF ? m->profile().biosDisk(std::uint8_t(drive)) : nullptr;
}

// Reads and writes share this path. The 16 argument bytes are four little-endian dwords: drive,
// first sector, count and segmented buffer address. Every failure comes back as 0, with no reason
// given.
std::uint32_t transfer(bool write, const std::uint8_t* args, std::uint16_t size) {
    if (size != 16) return 0;
    const std::uint32_t drive = dwordAt(args), lba = dwordAt(args + 4), count = dwordAt(args + 8);
    const win::SEGPTR buffer = dwordAt(args + 12);
    const machine::Disk* disk = diskOf(drive);
    // The count is checked before it is multiplied: 127 sectors are 65024 bytes, which stays below
    // 64 KB.
    if (!disk || count == 0 || count > kInt13MaxSectors) return 0;
    auto* flat = static_cast<std::uint8_t*>(win::wowGetVDMPointerFix(buffer, count * 512, true));
    if (!flat) return 0;
    // READ(10) or WRITE(10), with the sector address high byte first: 0x00012345 becomes 00 01 23
    // 45. The count's high byte can stay zero because the limit is 127.
    const std::uint8_t cdb[10] = {std::uint8_t(write ? 0x2A : 0x28),
                                  0,
                                  std::uint8_t(lba >> 24),
                                  std::uint8_t(lba >> 16),
                                  std::uint8_t(lba >> 8),
                                  std::uint8_t(lba),
                                  0,
                                  0,
                                  std::uint8_t(count),
                                  0};
    const machine::ScsiOutcome r =
        machine::current()->hardware().scsi(disk->name, cdb, !write, std::span(flat, count * 512));
    // Success needs both an answer from the disk and a good status.
    return r.reached && r.status == machine::kScsiGood ? 1 : 0;
}

// Copying bytes avoids any alignment demand on the caller's buffer.
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t ExtGetDriveGeometry(const std::uint8_t* args,
                                                                                    std::uint16_t size) {
    if (size != 6) return 0;
    // The drive is a 16-bit word here, unlike the dword of the transfers, so the buffer address
    // starts at byte 2.
    const machine::Disk* disk = diskOf(args[0] | args[1] << 8);
    auto* out = static_cast<std::uint8_t*>(win::wowGetVDMPointerFix(dwordAt(args + 2), kInt13GeometrySize, true));
    if (!disk || !out) return 0;
    // Clearing first leaves the upper bytes of the size and flags words zero, as only their low
    // bytes are set below.
    std::memset(out, 0, kInt13GeometrySize);
    out[0] = kInt13GeometrySize;
    out[2] = 0x02;  // the geometry is valid
    put32(out + 4, disk->cylinders);
    put32(out + 8, disk->heads);
    put32(out + 12, disk->sectorsPerTrack);
    const std::uint64_t total = disk->sectors;
    std::memcpy(out + 16, &total, 8);
    // Low byte first, 00 02 reads as 0x0200.
    out[24] = 0x00;
    out[25] = 0x02;  // 512 bytes per sector
    return 1;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t ExtReadSector(const std::uint8_t* args,
                                                                              std::uint16_t size) {
    return transfer(false, args, size);
}

extern "C" __attribute__((visibility("default"))) std::uint32_t ExtWriteSector(const std::uint8_t* args,
                                                                               std::uint16_t size) {
    return transfer(true, args, size);
}
