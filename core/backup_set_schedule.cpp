// The schedule record's loader and its day tests.
#include "core/backup_set_schedule.h"

#include <string>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/resource_library.h"

namespace {

constexpr win::HKEY kCU = win::HKEY_CURRENT_USER;

bool readDword(const std::string& key, const char* name, std::uint32_t& out) {
    // The value is read into a local first, so a failed read leaves the caller's preset untouched.
    std::uint32_t value = 0;
    if (!ReadRegistryValue(kCU, key.c_str(), name, &value, sizeof value)) return false;
    out = value;
    return true;
}

// A 16-bit field from the low half of its DWORD; missing leaves the field.
bool readShort(const std::string& key, const char* name, std::int16_t& field) {
    std::uint32_t value;
    if (!readDword(key, name, value)) return false;
    // The upper half is dropped without a check: 0x10005 is stored as 5.
    field = std::int16_t(value & 0xFFFF);
    return true;
}

enum class Stamp { None, Time, Unconvertible };

// A \LastBackup or \Modification date into its own time, never into the
// schedule's date fields.
Stamp readStamp(const std::string& key, std::int64_t& out) {
    std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // The year decides whether there is a date at all. Other parts that are missing stay 0 and are
    // left for ComposeLocalTime to judge.
    if (!readShort(key, kYearValue, year)) return Stamp::None;
    readShort(key, kMonthValue, month);
    readShort(key, kDayValue, day);
    readShort(key, kHourValue, hour);
    readShort(key, kMinuteValue, minute);
    if (year == 0) return Stamp::None;
    std::int64_t t;
    // out is written only after a successful conversion, so the preset 0 stands in the other
    // cases.
    if (!ComposeLocalTime(year, month, day, hour, minute, 0, t)) return Stamp::Unconvertible;
    out = t;
    return Stamp::Time;
}

}  // namespace

void CBackupSetSchedule::Preset() {
    LastBackup = 0;
    Modification = 0;
    ScheduleType = SCHEDULE_NONE;
    Year = Month = Day = Hour = Minute = 0;
    DayofWeek = 0;
    // These flags start as a working week although DayofWeek starts at 0; the two agree only once
    // Load has read a stored mask.
    Monday = Tuesday = Wednesday = Thursday = Friday = 1;
    Saturday = 0;
    Sunday = 0;
    DayOfMonth = 1;
    Enabled = 0;
}

int CBackupSetSchedule::Load(int setNumber) {
    char root[win::MAX_PATH];
    if (!GetRegistryRoot(CurrentResourceHandle(), root, sizeof root)) {
        Preset();
        return 0;
    }
    return Load(root, setNumber);
}

int CBackupSetSchedule::Load(std::string_view productRoot, int setNumber) {
    // Presets come first, so a set without ItemCount answers 0 with no values left from an earlier
    // load.
    Preset();
    const std::string set = SetKeyPath(productRoot, setNumber);
    std::uint32_t itemCount;
    if (!readDword(set, kItemCountValue, itemCount)) return 0;
    Enabled = itemCount != 0 && ReadYesNo(kCU, set.c_str(), kEnableValue, kScheduleEnableYesNo);

    const std::string schedule = SetSubkeyPath(productRoot, setNumber, kScheduleKey);
    std::uint32_t type;
    if (readDword(schedule, kScheduleTypeValue, type)) ScheduleType = std::int32_t(type);
    readShort(schedule, kYearValue, Year);
    readShort(schedule, kMonthValue, Month);
    readShort(schedule, kDayOfMonthValue, DayOfMonth);
    readShort(schedule, kDayValue, Day);
    readShort(schedule, kHourValue, Hour);
    readShort(schedule, kMinuteValue, Minute);
    // The flags are replaced only when a mask is stored. A mask of 42 has bits 1, 3 and 5 set and
    // turns on Monday, Wednesday and Friday, with the rest off.
    if (readShort(schedule, kDayofWeekValue, DayofWeek)) {
        std::int32_t* const days[] = {&Sunday, &Monday, &Tuesday, &Wednesday, &Thursday, &Friday, &Saturday};
        for (int bit = 0; bit < 7; ++bit) *days[bit] = (DayofWeek >> bit) & 1;
    }

    // The order shows in a failed load: a bad last-backup date leaves Modification at 0, while a
    // bad modification date keeps the LastBackup already read.
    if (readStamp(SetSubkeyPath(productRoot, setNumber, kLastBackupKey), LastBackup) == Stamp::Unconvertible) return 0;
    if (readStamp(SetSubkeyPath(productRoot, setNumber, kModificationKey), Modification) == Stamp::Unconvertible)
        return 0;
    return 1;
}

std::int32_t CBackupSetSchedule::DayFlag(int weekday) const {
    // Sunday comes first to match wDayOfWeek, which counts from Sunday as 0.
    const std::int32_t days[] = {Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday};
    return weekday >= 0 && weekday < 7 ? days[weekday] : 0;
}

int CBackupSetSchedule::IsDueToday() const {
    if (ScheduleType == SCHEDULE_NONE) return 1;
    win::SYSTEMTIME last;
    // The last backup is compared with the schedule's own date, not with today; a caller that
    // wants to pass over a set already run today has to ask IsToday as well.
    if (LocalTimeOf(LastBackup, last) && last.wYear == Year && last.wMonth == Month && last.wDay == Day) return 0;
    win::SYSTEMTIME today;
    if (!LocalTimeNow(today)) return 0;
    switch (ScheduleType) {
        case SCHEDULE_WEEKLY: return DayFlag(today.wDayOfWeek);
        // A Day of 31 comes due only in months that have 31 days.
        case SCHEDULE_MONTHLY: return Day == today.wDay ? 1 : 0;
        default: return 0;
    }
}

int CBackupSetSchedule::IsToday(std::int64_t time) const {
    win::SYSTEMTIME then, today;
    // A time or clock that cannot be converted answers 0, the same as another day.
    return LocalTimeOf(time, then) && LocalTimeNow(today) && SameLocalDate(then, today) ? 1 : 0;
}
