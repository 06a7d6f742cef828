#pragma once
// One backup set's schedule, last backup time and last modification time, as
// the backup program and the launcher read them from the set's registry keys.
//
// A plain record: Load(n) presets every field, then fills what set n's keys
// hold (backup_sets.h). The times are seconds since 1970 (UTC) composed from
// the stored local dates under the machine's time zone; the schedule's own
// date fields are never overwritten by the last-backup or modification
// dates. A stored date that cannot be converted (a month of 13, a year before
// 1970) ends the load where it stands: the fields filled so far stay, and Load
// answers 0. Nothing in here throws.
//
//   CBackupSetSchedule s;
//   s.Load(2);
//   bool due = s.GetScheduleType() == 0 || (s.IsDueToday() && !s.IsToday(s.LastBackup));

#include <cstdint>
#include <string_view>

class CBackupSetSchedule {
public:
    CBackupSetSchedule() { Preset(); }

    // From the product registry root of the current resource library. 1 when
    // the whole record was read; 0 when the set has no ItemCount (the presets
    // stay) or a stored date stopped the load.
    int Load(int setNumber);
    int Load(std::string_view productRoot, int setNumber);

    int GetScheduleType() const { return ScheduleType; }
    // 1 when the set has no schedule; 0 when it was backed up on its own date
    // (Year, Month, Day); else a weekly set's flag for today's weekday, 1 for a
    // monthly set whose Day is today, 0 for the rest (once-only sets too).
    int IsDueToday() const;
    // 1 when the time falls on today's local date.
    int IsToday(std::int64_t time) const;

    // The launcher's timing methods; defined by the launcher, which alone uses them.
    int IsEnabled() const { return Enabled; }
    int LastOccurrence(std::int64_t* out) const;
    int TodayOccurrence(std::int64_t* out) const;
    int IsMissed() const;
    int IsScheduledNow() const;
    // 0 for a schedule that names no day it could fall on (weekly with no
    // day, a date that does not exist, a day of the month past 31): such a
    // set is never due, so it is never missed either.
    int CanFallDue() const;

    std::int64_t LastBackup;    // 0: never
    std::int64_t Modification;  // 0: never
    std::int32_t ScheduleType;  // SCHEDULE_NONE .. SCHEDULE_MONTHLY
    std::int16_t Year, Month, Day, Hour, Minute;
    std::int16_t DayofWeek;  // bit 0 Sunday .. bit 6 Saturday
    std::int32_t Monday, Tuesday, Wednesday, Thursday, Friday, Saturday;
    std::int32_t Sunday;
    std::int16_t DayOfMonth;
    std::int32_t Enabled;  // ItemCount non-zero and Enable "YES"

private:
    void Preset();
    // The day field of a weekday, 0 Sunday .. 6 Saturday.
    std::int32_t DayFlag(int weekday) const;
};
