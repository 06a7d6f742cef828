// The schedule timing methods only the launcher uses: is a set's time this
// minute, and did its last scheduled time pass without a backup. Times are
// composed in the machine's time zone; a date or time that cannot be
// composed (a month of 13, an hour of 25) answers 0, so such a set is neither
// due nor missed.
#include <cstdint>

#include "core/backup_set_schedule.h"
#include "core/backup_sets.h"
#include "core/local_time.h"
#include "win/base/time.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The local date of `day` at hour:minute, second 0.
bool at(const win::SYSTEMTIME& day, int hour, int minute, std::int64_t& out) {
    return ComposeLocalTime(day.wYear, day.wMonth, day.wDay, hour, minute, 0, out);
}

}  // namespace

// Answers 1 with the latest scheduled time in out, or 0 when there is none. For a once schedule
// still to come, out is written although the answer is 0, so callers must go by the answer.
int CBackupSetSchedule::LastOccurrence(std::int64_t* out) const {
    win::SYSTEMTIME today;
    if (!LocalTimeNow(today)) return 0;
    const std::int64_t now = TimeNow();
    std::int64_t t;
    switch (ScheduleType) {
        case SCHEDULE_ONCE:
            if (!ComposeLocalTime(Year, Month, Day, Hour, Minute, 0, t)) return 0;
            *out = t;
            // A time equal to now does not count as passed here, nor for a weekly schedule; a
            // monthly one does accept it.
            return t < now ? 1 : 0;
        case SCHEDULE_WEEKLY: {
            if (!at(today, Hour, Minute, t)) return 0;
            const int weekday = today.wDayOfWeek;
            if (DayFlag(weekday) && t < now) {
                *out = t;
                return 1;
            }
            // Counts back to the nearest marked day and stops at 7, which is today's weekday a
            // week ago. Monday only at 09:00, asked on Monday at 08:00, finds no other day and
            // gives last Monday. With no day marked k also ends at 7, so CanFallDue has to rule
            // that case out. The step is whole days of 86400 seconds, so the local hour shifts
            // across a daylight-saving change.
            int k = 1;
            while (k < 7 && !DayFlag((weekday - k + 7) % 7)) ++k;
            *out = t - k * kSecondsPerDay;
            return 1;
        }
        case SCHEDULE_MONTHLY: {
            // January looks back into December of the year before: Day 15 asked on 3 January 2026
            // gives 15 December 2025.
            const int previousYear = today.wMonth == 1 ? today.wYear - 1 : today.wYear;
            const int previousMonth = today.wMonth == 1 ? 12 : today.wMonth - 1;
            std::int64_t previous;
            // Both months are composed before one is chosen, so a failure in either answers 0.
            if (!ComposeLocalTime(today.wYear, today.wMonth, Day, Hour, Minute, 0, t) ||
                !ComposeLocalTime(previousYear, previousMonth, Day, Hour, Minute, 0, previous))
                return 0;
            if (today.wDay < Day) *out = previous;
            else if (today.wDay > Day) *out = t;
            else *out = t <= now ? t : previous;
            return 1;
        }
        default: return 0;
    }
}

// Gives today's scheduled time whether or not it has passed. The weekly case answers the day's
// flag itself, so callers test for nonzero rather than for 1.
int CBackupSetSchedule::TodayOccurrence(std::int64_t* out) const {
    win::SYSTEMTIME today;
    if (!LocalTimeNow(today)) return 0;
    std::int64_t t;
    switch (ScheduleType) {
        case SCHEDULE_ONCE:
            if (today.wYear != Year || today.wMonth != Month || today.wDay != Day) return 0;
            if (!at(today, Hour, Minute, t)) return 0;
            *out = t;
            return 1;
        case SCHEDULE_WEEKLY: {
            const std::int32_t flag = DayFlag(today.wDayOfWeek);
            if (!flag) return 0;
            if (!at(today, Hour, Minute, t)) return 0;
            *out = t;
            return flag;
        }
        case SCHEDULE_MONTHLY:
            if (DayOfMonth != today.wDay) return 0;
            if (!at(today, Hour, Minute, t)) return 0;
            *out = t;
            return 1;
        default: return 0;
    }
}

// Checks the once date against the length of its month, so 29 February 2025 answers 0 and 29
// February 2024 answers 1. Other schedule types answer 1 here and are turned away by
// LastOccurrence.
int CBackupSetSchedule::CanFallDue() const {
    switch (ScheduleType) {
        case SCHEDULE_ONCE: return Day >= 1 && Day <= win::daysInMonth(Year, Month) ? 1 : 0;
        case SCHEDULE_WEEKLY:
            for (int weekday = 0; weekday < 7; ++weekday)
                if (DayFlag(weekday)) return 1;
            return 0;
        case SCHEDULE_MONTHLY: return DayOfMonth >= 1 && DayOfMonth <= 31 ? 1 : 0;
        default: return 1;
    }
}

int CBackupSetSchedule::IsMissed() const {
    std::int64_t last;
    // CanFallDue comes first because LastOccurrence gives a time even for a weekly schedule with
    // no day marked.
    if (!CanFallDue() || !LastOccurrence(&last)) return 0;
    const std::int64_t now = TimeNow();
    // Once there is a backup, the time of the last change no longer counts. The test against now
    // matters for monthly schedules, whose last time may be this very second: due, but not missed
    // yet.
    if (LastBackup != 0) return LastBackup < last && last < now ? 1 : 0;
    // A set that was never backed up is missed only if it was last changed before the scheduled
    // time; without a change time it is never missed.
    return Modification > 0 && Modification < last && last < now ? 1 : 0;
}

// Drops the seconds from the current time before comparing, so a set due at 10:00 answers 1 from
// 10:00:00 to 10:00:59, however often it is asked.
int CBackupSetSchedule::IsScheduledNow() const {
    win::SYSTEMTIME now;
    std::int64_t minute, scheduled;
    if (!LocalTimeNow(now) || !at(now, now.wHour, now.wMinute, minute)) return 0;
    return TodayOccurrence(&scheduled) && scheduled == minute ? 1 : 0;
}
