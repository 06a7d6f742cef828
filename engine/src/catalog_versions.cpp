// Version folder names, the records the catalog makes of them, and the walk
// over a set's records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/catalog.h"
#include "engine/src/catalog_internal.h"

// ---- names ----

std::uint32_t VersionValue(std::uint32_t setNumber, int year, int month, int day, int hour, int dayOfWeek) {
    // Packs the fields from the low end: day of week 3 bits, hour 5, day 5, month 4, years since
    // 2000 7, set 8. Set 1 on 2024-03-15, hour 14, day of week 5 gives 0x01306F75. A field too
    // large for its bits would spill into the next one; a set number above 255 loses its high bits
    // to the 32-bit wrap.
    const std::uint32_t y = year < 2000 ? 0u : std::uint32_t(year - 2000);
    return std::uint32_t(dayOfWeek) + std::uint32_t(hour) * 8u + std::uint32_t(day) * 256u +
           std::uint32_t(month) * 8'192u + y * 131'072u + setNumber * 16'777'216u;
}

std::string FormatHex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(value));
    return text;
}

std::string MakeVersionName(std::uint32_t setNumber, int year, int month, int day, int hour, int dayOfWeek,
                            char driveLetter) {
    char flag = '%';
    // The set as the name keeps it: its low eight bits.
    if (const CSetVersions* set = CVersionCatalog::Instance().FindSet(int(setNumber & 0xFF))) {
        const CVersionRecord* newest = set->FindVersion(-1);
        const int years = year < 2000 ? 0 : year - 2000;
        const bool sameHour = newest && newest->GetHour() == hour && newest->GetDay() == day &&
                              newest->GetMonth() == month && newest->GetYear() == years;
        // '%' stays for a set the catalog does not know, and for one whose single version is of
        // this very hour; otherwise the name gets '^'. ParseName reads '%' back as a base version.
        if (!(set->VersionCount() == 1 && sameHour)) flag = '^';
    }
    return flag + FormatHex8(VersionValue(setNumber, year, month, day, hour, dayOfWeek)) + driveLetter;
}

// ---- records ----

CVersionRecord::CVersionRecord(std::string_view name, const CPathEntry& backupDrive, int index)
    : backupDrive_(backupDrive), index_(index) {
    // The list of deleted files is found through name_ and filtered by sourceDrive_, so it can be
    // read only after a name that parsed.
    if (ParseName(name)) readDeletedFiles();
}

bool CVersionRecord::ParseName(std::string_view name) {
    // A refused name leaves the record not valid but still holding the text in name_.
    valid_ = 0;
    name_ = std::string(name);
    if (name.size() != 10 || std::string_view("^%+-").find(name[0]) == std::string_view::npos) return false;
    base_ = (name[0] == '%' || name[0] == '+') ? 1 : 0;
    std::uint32_t value = 0;
    for (std::size_t i = 1; i <= 8; ++i) {
        const char c = name[i];
        // 'A' is 65, so 65 - 55 gives 10. A character that is neither a digit nor an upper-case
        // letter counts as 0 and does not refuse the name.
        const std::uint32_t digit = (c >= '0' && c <= '9')   ? std::uint32_t(c - '0')
                                    : (c >= 'A' && c <= 'Z') ? std::uint32_t(c - 55)
                                                             : 0u;
        value = value * 16u + digit;
    }
    setNumber_ = int(value >> 24);
    year_ = int((value >> 17) & 0x7F);
    month_ = int((value >> 13) & 0xF);
    // Dates out of range are replaced, not refused: months 0 and 13 to 15 become 1, day 0 becomes
    // 1, and hours 25 to 31 become 0.
    if (month_ == 0 || month_ > 12) month_ = 1;
    day_ = int((value >> 8) & 0x1F);
    if (day_ == 0) day_ = 1;
    hour_ = int((value >> 3) & 0x1F);
    if (hour_ > 24) hour_ = 0;
    dayOfWeek_ = int(value & 0x7);
    const char drive = (name[9] >= 'C' && name[9] <= 'Z') ? name[9] : 'C';
    sourceDrive_ = CPathEntry::FromText(std::string(1, drive) + ":\\");
    valid_ = 1;
    return true;
}

int CVersionRecord::Compare(const CVersionRecord& a, const CVersionRecord& b, bool ignoreHour, bool ignoreDrive) {
    const auto order = [](int x, int y) { return x < y ? -1 : x > y ? 1 : 0; };
    for (const auto& [x, y] : {std::pair{a.setNumber_, b.setNumber_}, std::pair{a.year_, b.year_},
                               std::pair{a.month_, b.month_}, std::pair{a.day_, b.day_}})
        if (int c = order(x, y)) return c;
    // Ignoring the hour ends the comparison here, so the drive is then ignored as well, whatever
    // ignoreDrive says.
    if (ignoreHour) return 0;
    if (int c = order(a.hour_, b.hour_)) return c;
    if (ignoreDrive || a.sourceDrive_.Path.empty()) return 0;
    const char x = b.sourceDrive_.Path.empty() ? 0 : b.sourceDrive_.Path[0];
    return order(a.sourceDrive_.Path[0], x);
}

CPathEntry CVersionRecord::GetDeleted(int i) const {
    if (i < 0 || std::size_t(i) >= deleted_.size()) throw std::out_of_range("CVersionRecord::GetDeleted");
    return CPathEntry::FromText(deletedLine(std::size_t(i)));
}

CPathEntry CVersionRecord::FolderEntry() const {
    // This constructor looks the folder up on the disk, so each call gives its present state.
    return CPathEntry(backupDrive_.Path.substr(0, 2) + "\\@\\" + name_ + "\\", CPathEntry::kFolder);
}

void CVersionRecord::readDeletedFiles() {
    if (backupDrive_.Path.size() < 2) return;
    const std::string path = backupDrive_.Path.substr(0, 2) + "\\@\\" + name_ + "\\Deleted Files";
    const char drive = sourceDrive_.Path[0];
    // The first block as large as the list (most are small), the others 1 MiB.
    constexpr std::size_t kBlock = 1 << 20;
    // Each line is stored with a zero in place of its line feed. The extra byte is for a last line
    // without one: a file holding just "C:\a" has 4 bytes and needs 5.
    std::size_t next = std::size_t(
        std::min<std::uint64_t>(kBlock, win::getFileAttributesEx(path).valueOr(win::FileAttributeData{}).size + 1));
    std::size_t used = 0, room = 0;
    // Room for blanks around a path, which a line's trim takes away.
    constexpr std::size_t kLongestLine = 4096;
    savelane::ForEachLine(path, kLongestLine, [&](std::string_view text) {
        const std::string_view line = savelane::TrimLine(text);
        // A line that is no full path of this version's source drive is
        // skipped; the others still count.
        if (line.empty() || !savelane::IsSourcePathOn(line, drive) || deleted_.size() == UINT32_MAX) return;
        // A full block is left as it is and a new one begun, never enlarged, because deleted_
        // points into the blocks.
        if (room - used < line.size() + 1) {
            room = std::max(next, line.size() + 1);
            next = kBlock;
            deletedText_.push_back(std::make_unique<char[]>(room));
            used = 0;
        }
        char* at = deletedText_.back().get() + used;
        std::memcpy(at, line.data(), line.size());
        at[line.size()] = 0;
        used += line.size() + 1;
        deleted_.push_back(at);
        // "C:\Data\a.txt" is filed under "DATA\" as its index in deleted_. The push above must
        // come first, since the index is taken from the new size.
        const std::string below = CPathEntry::FromText(line).PathBelowVersion();
        deletedByFolder_[savelane::FolderKeyOf(below)].push_back(std::uint32_t(deleted_.size() - 1));
    });
}

// ---- the walk ----

CVersionIterator::CVersionIterator(const VersionRecords& records, bool ignoreHour, bool ignoreDrive, int limit)
    : records_(records), limit_(limit), ignoreHour_(ignoreHour), ignoreDrive_(ignoreDrive) {}

// Counts on records sorted from high to low. Records that compare equal under the ignore flags
// form one group, and the first of it is returned. With ignoreHour, day 15 hour 14, day 15 hour 9
// and day 14 give the first and the third. A negative limit means no limit.
const CVersionRecord* CVersionIterator::Next() {
    if ((limit_ >= 0 && count_ >= limit_) || position_ >= records_.size()) return nullptr;
    if (!ignoreHour_ && !ignoreDrive_) {
        ++count_;
        return records_[position_++].get();
    }
    std::size_t current = position_;
    for (std::size_t look = position_ + 1; look < records_.size(); ++look) {
        const int c = CVersionRecord::Compare(*records_[current], *records_[look], ignoreHour_, ignoreDrive_);
        // The first lower record starts the next group, so the next call begins there.
        if (c > 0) {
            position_ = look;
            ++count_;
            return records_[current].get();
        }
        if (c < 0) current = look;
    }
    // No lower record followed, so this group is the last and the next call returns null.
    position_ = records_.size();
    ++count_;
    return records_[current].get();
}
