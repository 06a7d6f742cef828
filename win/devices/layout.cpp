// The NT drive layout of an MBR disk: read from its master and extended boot
// records, and written back to them, as the disk class driver does for
// IOCTL_DISK_GET_DRIVE_LAYOUT and IOCTL_DISK_SET_DRIVE_LAYOUT.
#include <algorithm>
#include <cstring>

#include "win/devices/devices_impl.h"

namespace win::devices_detail {

namespace {

// Translates between the partition tables on an MBR disk and the flat byte block of the drive
// layout requests. readLayout() follows the chain from sector 0 through the extended records and
// yields four entries per record, which encodeLayout() packs into the caller's buffer.
// writeLayout() goes the other way: it builds the records in memory, checking entries as it goes,
// and writes them from the last to the first, so a refused layout leaves the disk untouched and a
// failed write stops before the master record's turn.
constexpr std::size_t kEntryBytes = 32, kHeaderBytes = 8;
constexpr std::size_t kMaxGroups = 64;  // a chain longer than this is a loop

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint64_t get64(const std::uint8_t* p) { return get32(p) | std::uint64_t(get32(p + 4)) << 32; }
void put64(std::uint8_t* p, std::uint64_t v) {
    put32(p, std::uint32_t(v));
    put32(p + 4, std::uint32_t(v >> 32));
}

bool isExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

// CHS of a sector on the 255-head, 63-sector geometry Windows reports,
// clamped as BIOS fields are.
void putChs(std::uint8_t* p, std::uint64_t lba) {
    // Sector 2048 gives cylinder 0, head 32, sector 33, stored as 20 21 00. Sectors count from 1,
    // and the top two cylinder bits share the second byte with the sector. From sector 16450560
    // (cylinder 1024) on, the bytes are FE FF FF.
    std::uint64_t c = lba / (255 * 63), h = (lba / 63) % 255, s = lba % 63 + 1;
    if (c > 1023) c = 1023, h = 254, s = 63;
    p[0] = std::uint8_t(h);
    p[1] = std::uint8_t(s | ((c >> 8) & 3) << 6);
    p[2] = std::uint8_t(c);
}

}  // namespace

// Types listed here get a partition number in readLayout() and become volumes in remountDisk().
// The extended types 05 and 0F are left out, as they only lead to further records.
bool isRecognizedPartition(std::uint8_t type) {
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x07:
        case 0x0B:
        case 0x0C:
        case 0x0E: return true;
        default: return false;
    }
}

std::vector<LayoutEntry> readLayout(SectorIo& io, std::uint32_t* signature) {
    std::vector<LayoutEntry> entries;
    std::vector<std::uint64_t> seen;
    std::uint8_t sector[512];
    std::uint64_t table = 0, extendedStart = 0;
    std::uint32_t number = 0;
    if (signature) *signature = 0;
    for (std::size_t group = 0; group < kMaxGroups; ++group) {
        // A chain that comes back to a record already read, or points past the end of the disk,
        // ends here with the entries found so far.
        if (std::find(seen.begin(), seen.end(), table) != seen.end() || table >= io.sectors) break;
        seen.push_back(table);
        if (!io.read(table, sector) || sector[510] != 0x55 || sector[511] != 0xAA) {
            // Without a valid first record there is no layout at all; a bad record further on just
            // cuts the chain short.
            if (group == 0) return {};
            break;
        }
        if (group == 0 && signature) *signature = get32(sector + 440);
        std::optional<std::uint64_t> next;
        for (int e = 0; e < 4; ++e) {
            const std::uint8_t* raw = sector + 446 + 16 * e;
            LayoutEntry entry;
            entry.type = raw[4];
            if (entry.type) {
                const std::uint32_t relative = get32(raw + 8);
                // An ordinary entry counts from the record that holds it, a link from the start of
                // the extended partition. With that partition at 10000 and a record at 15000, a
                // data entry of 63 starts at 15063, but a link of 9000 leads to 19000, not 24000.
                std::uint64_t start = relative + table;
                if (isExtended(entry.type)) {
                    start = group == 0 ? relative : extendedStart + relative;
                    if (group == 0 && !extendedStart) extendedStart = relative;
                    if (!next) next = start;
                }
                entry.start = start;
                entry.length = get32(raw + 12);
                entry.hidden = relative;
                entry.boot = raw[0] == 0x80;
                entry.recognized = isRecognizedPartition(entry.type);
                // Numbers run on across the records and skip empty, extended and unrecognized
                // entries, so they can differ from the entry's place in the list.
                if (entry.recognized) entry.number = ++number;
            }
            entries.push_back(entry);
        }
        if (!next) break;
        table = *next;
    }
    return entries;
}

Result<DWORD> encodeLayout(const std::vector<LayoutEntry>& entries, std::uint32_t signature, void* out,
                           DWORD outSize) {
    // One group of four entries takes 8 + 4 * 32 = 136 bytes. A smaller buffer is refused before
    // anything is written to it.
    const std::size_t bytes = kHeaderBytes + entries.size() * kEntryBytes;
    if (!out || outSize < bytes) return failure<DWORD>(ERROR_INSUFFICIENT_BUFFER);
    auto* p = static_cast<std::uint8_t*>(out);
    std::memset(p, 0, bytes);
    put32(p, std::uint32_t(entries.size()));
    put32(p + 4, signature);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = p + kHeaderBytes + i * kEntryBytes;
        const LayoutEntry& l = entries[i];
        put64(e, l.start * 512);
        put64(e + 8, l.length * 512);
        put32(e + 16, l.hidden);
        put32(e + 20, l.number);
        e[24] = l.type;
        e[25] = l.boot;
        e[26] = l.recognized;
        e[27] = 0;
    }
    return DWORD(bytes);
}

Status writeLayout(SectorIo& io, const void* in, DWORD inSize) {
    const auto* p = static_cast<const std::uint8_t*>(in);
    if (!p || inSize < kHeaderBytes) return fail(ERROR_INVALID_PARAMETER);
    const std::uint32_t count = get32(p), signature = get32(p + 4);
    // The limit of 256 entries matches the 64 records readLayout() follows. The product is made in
    // 64 bits so that a large count cannot wrap.
    if (count > kMaxGroups * 4 || inSize < kHeaderBytes + std::uint64_t(count) * kEntryBytes)
        return fail(ERROR_INVALID_PARAMETER);
    struct Table {
        std::uint64_t sector;
        std::uint8_t bytes[512];
    };
    // Entries are taken in fours, rounded up: 5 entries need two records. A count of 0 still gets
    // the master record, with an empty table.
    std::vector<Table> tables((count + 3) / 4);
    if (tables.empty()) tables.resize(1);
    if (!io.read(0, tables[0].bytes)) return fail(ERROR_IO_DEVICE);
    // The master boot record keeps its code; its table and signature are the layout's.
    std::memset(tables[0].bytes + 440, 0, 72);
    put32(tables[0].bytes + 440, signature);
    std::uint64_t extendedStart = 0;
    for (std::size_t g = 0; g < tables.size(); ++g) {
        Table& t = tables[g];
        if (g > 0) std::memset(t.bytes, 0, sizeof t.bytes);
        t.bytes[510] = 0x55;
        t.bytes[511] = 0xAA;
        std::optional<std::uint64_t> next;
        for (std::uint32_t e = 0; e < 4 && g * 4 + e < count; ++e) {
            const std::uint8_t* src = p + kHeaderBytes + (g * 4 + e) * kEntryBytes;
            const std::uint8_t type = src[24];
            if (!type) continue;
            const std::uint64_t offset = get64(src), length = get64(src + 8);
            if (offset % 512 || length % 512 || !length || (offset + length) / 512 > io.sectors)
                return fail(ERROR_INVALID_PARAMETER);
            const std::uint64_t start = offset / 512, sectors = length / 512;
            std::uint64_t relative;
            if (isExtended(type)) {
                if (g == 0 && !extendedStart) extendedStart = start;
                // The reverse of readLayout(): a link to 19000 is stored as 9000 when the extended
                // partition starts at 10000. A link that lies before that start wraps to a huge
                // value, which the 32-bit check below refuses.
                relative = g == 0 ? start : start - extendedStart;
                if (!next) next = start;
            } else {
                // A partition must start after the record that describes it, which also keeps the
                // subtraction from wrapping.
                if (start <= t.sector) return fail(ERROR_INVALID_PARAMETER);
                relative = start - t.sector;
            }
            if (relative > 0xFFFFFFFFu || sectors > 0xFFFFFFFFu) return fail(ERROR_INVALID_PARAMETER);
            std::uint8_t* raw = t.bytes + 446 + 16 * e;
            raw[0] = src[25] ? 0x80 : 0;
            putChs(raw + 1, start);
            raw[4] = type;
            putChs(raw + 5, start + sectors - 1);
            put32(raw + 8, std::uint32_t(relative));
            put32(raw + 12, std::uint32_t(sectors));
        }
        if (g + 1 < tables.size()) {
            // A later group is the boot record its extended entry points at.
            if (!next) return fail(ERROR_INVALID_PARAMETER);
            tables[g + 1].sector = *next;
        } else if (next) {
            // An extended entry with no group after it points at an empty record.
            tables.push_back(Table{*next, {}});
            tables.back().bytes[510] = 0x55;
            tables.back().bytes[511] = 0xAA;
            // The new record is complete as it stands. push_back may also have moved the vector's
            // contents, so t must not be used after it.
            break;
        }
    }
    // Extended records first, the master boot record last.
    for (std::size_t g = tables.size(); g-- > 0;)
        if (!io.write(tables[g].sector, tables[g].bytes)) return fail(ERROR_IO_DEVICE);
    return ok();
}

}  // namespace win::devices_detail
