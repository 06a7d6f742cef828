// The launcher's schedule timing methods as tables, asked at set local times
// on the machine's virtual clock, once in a daylight-saving zone (the xp
// machine's W. Europe) and once in UTC.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/backup_set_schedule.h"
#include "core/backup_sets.h"
#include "core/local_time.h"
#include "launcher/tests/local_times.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/time.h"

namespace {

constexpr std::int64_t kDay = 86400;

struct Schedule {
    int type = SCHEDULE_NONE;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    int dayOfMonth = 1;
    std::int16_t dayofWeek = -1;  // -1: the presets (Monday to Friday)
};

CBackupSetSchedule record(const Schedule& s) {
    CBackupSetSchedule r;
    r.ScheduleType = s.type;
    r.Year = std::int16_t(s.year);
    r.Month = std::int16_t(s.month);
    r.Day = std::int16_t(s.day);
    r.Hour = std::int16_t(s.hour);
    r.Minute = std::int16_t(s.minute);
    r.DayOfMonth = std::int16_t(s.dayOfMonth);
    if (s.dayofWeek >= 0) {
        std::int32_t* const days[] = {&r.Sunday,   &r.Monday, &r.Tuesday, &r.Wednesday,
                                      &r.Thursday, &r.Friday, &r.Saturday};
        for (int bit = 0; bit < 7; ++bit) *days[bit] = (s.dayofWeek >> bit) & 1;
    }
    r.Enabled = 1;
    return r;
}

// One question: the record asked at `now`. last: the expected last
// occurrence as a local time less `daysBack` whole days (0 answer: none).
struct Case {
    const char* name;
    Schedule schedule;
    Local now;
    int lastAnswer;
    Local last;
    int daysBack;
    int todayAnswer;
    int scheduledNow;
};

// 2026-05-04 and 2026-03-30 are Mondays; W. Europe's summer time began on
// 2026-03-29 at 02:00.
constexpr int kOnce = SCHEDULE_ONCE, kWeekly = SCHEDULE_WEEKLY, kMonthly = SCHEDULE_MONTHLY;
constexpr std::int16_t kMon = 0x02, kFri = 0x20, kEveryDay = 0x7F;
const std::vector<Case> kCases = {
    {"once 10:00 at 10:00:30", {kOnce, 2026, 5, 4, 10, 0}, {2026, 5, 4, 10, 0, 30}, 1, {2026, 5, 4, 10, 0}, 0, 1, 1},
    {"once 10:00 at 10:01", {kOnce, 2026, 5, 4, 10, 0}, {2026, 5, 4, 10, 1}, 1, {2026, 5, 4, 10, 0}, 0, 1, 0},
    {"once in the future", {kOnce, 2026, 6, 1, 10, 0}, {2026, 5, 4, 10, 0}, 0, {}, 0, 0, 0},
    {"once, summer", {kOnce, 2026, 3, 29, 3, 30}, {2026, 3, 29, 3, 30, 10}, 1, {2026, 3, 29, 3, 30}, 0, 1, 1},
    {"Mon 09:00 at 08:00", {kWeekly, 0, 0, 0, 9, 0, 1, kMon}, {2026, 5, 4, 8, 0}, 1, {2026, 5, 4, 9, 0}, 7, 1, 0},
    {"Mon 09:00 at 09:00", {kWeekly, 0, 0, 0, 9, 0, 1, kMon}, {2026, 5, 4, 9, 0}, 1, {2026, 5, 4, 9, 0}, 7, 1, 1},
    {"Mon 09:00 at :01", {kWeekly, 0, 0, 0, 9, 0, 1, kMon}, {2026, 5, 4, 9, 0, 1}, 1, {2026, 5, 4, 9, 0}, 0, 1, 1},
    {"Fri, on Mon", {kWeekly, 0, 0, 0, 18, 30, 1, kFri}, {2026, 5, 4, 12, 0}, 1, {2026, 5, 4, 18, 30}, 3, 0, 0},
    // Whole days back from today's time, across the change to summer time.
    {"Mon, summer", {kWeekly, 0, 0, 0, 9, 0, 1, kMon}, {2026, 3, 30, 8, 0}, 1, {2026, 3, 30, 9, 0}, 7, 1, 0},
    {"weekly, no day", {kWeekly, 0, 0, 0, 9, 0, 1, 0}, {2026, 5, 4, 12, 0}, 1, {2026, 5, 4, 9, 0}, 7, 0, 0},
    {"weekly presets", {kWeekly, 0, 0, 0, 9, 0}, {2026, 5, 4, 12, 0}, 1, {2026, 5, 4, 9, 0}, 0, 1, 0},
    {"15th 20:00 at 19:00", {kMonthly, 0, 0, 15, 20, 0, 15}, {2026, 5, 15, 19, 0}, 1, {2026, 4, 15, 20, 0}, 0, 1, 0},
    {"15th 20:00 at 20:00", {kMonthly, 0, 0, 15, 20, 0, 15}, {2026, 5, 15, 20, 0}, 1, {2026, 5, 15, 20, 0}, 0, 1, 1},
    {"15th, on the 20th", {kMonthly, 0, 0, 15, 20, 0, 15}, {2026, 5, 20, 8, 0}, 1, {2026, 5, 15, 20, 0}, 0, 0, 0},
    {"15th, on 3 January", {kMonthly, 0, 0, 15, 20, 0, 15}, {2026, 1, 3, 8, 0}, 1, {2025, 12, 15, 20, 0}, 0, 0, 0},
    // Composed in winter time although asked in summer time.
    {"15th, in April", {kMonthly, 0, 0, 15, 20, 0, 15}, {2026, 4, 10, 8, 0}, 1, {2026, 3, 15, 20, 0}, 0, 0, 0},
    // April 31 is May 1.
    {"31st after 30 days", {kMonthly, 0, 0, 31, 20, 0, 31}, {2026, 5, 10, 8, 0}, 1, {2026, 5, 1, 20, 0}, 0, 0, 0},
    // The last occurrence follows Day, today's follows DayOfMonth.
    {"Day and DayOfMonth", {kMonthly, 0, 0, 15, 7, 0, 4}, {2026, 5, 4, 7, 0, 5}, 1, {2026, 4, 15, 7, 0}, 0, 1, 1},
    {"no schedule", {SCHEDULE_NONE}, {2026, 5, 4, 12, 0}, 0, {}, 0, 0, 0},
    {"an unknown type", {4, 2026, 5, 4, 10, 0}, {2026, 5, 4, 10, 0}, 0, {}, 0, 0, 0},
    // Impossible dates and times compose to nothing.
    {"once in month 13", {kOnce, 2026, 13, 4, 10, 0}, {2026, 5, 4, 10, 0}, 0, {}, 0, 0, 0},
    {"once today at hour 25", {kOnce, 2026, 5, 4, 25, 0}, {2026, 5, 4, 10, 0}, 0, {}, 0, 0, 0},
    {"weekly at minute 60", {kWeekly, 0, 0, 0, 9, 60, 1, kEveryDay}, {2026, 5, 4, 10, 0}, 0, {}, 0, 0, 0},
    {"monthly on day 0", {kMonthly, 0, 0, 0, 9, 0, 4}, {2026, 5, 4, 10, 0}, 0, {}, 0, 1, 0},
    {"monthly on day 32", {kMonthly, 0, 0, 32, 9, 0, 4}, {2026, 5, 4, 10, 0}, 0, {}, 0, 1, 0},
};

class ScheduleTimingTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        machine::Profile p = pc.machine().profile();
        p.timeZoneName = GetParam();
        ASSERT_TRUE(pc.machine().saveProfile(p));
    }
    void setNow(Local t) { pc.clock().setSystemTime(win::fileTimeFromUnix(at(t))); }
    machine::testing::TempMachine pc;
};

TEST_P(ScheduleTimingTest, OccurrencesFollowTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setNow(c.now);
        const CBackupSetSchedule s = record(c.schedule);
        std::int64_t last = -1, today = -1;
        EXPECT_EQ(s.LastOccurrence(&last), c.lastAnswer);
        if (c.lastAnswer) {
            EXPECT_EQ(last, at(c.last) - c.daysBack * kDay);
        }
        EXPECT_EQ(s.TodayOccurrence(&today) != 0, c.todayAnswer != 0);
        if (c.todayAnswer) {
            EXPECT_EQ(today, at({c.now.year, c.now.month, c.now.day, c.schedule.hour, c.schedule.minute}));
        }
        EXPECT_EQ(s.IsScheduledNow(), c.scheduledNow);
    }
}

TEST_P(ScheduleTimingTest, AMissedSetPassedItsLastTimeWithoutABackup) {
    // Weekly on Mondays at 09:00, asked Wednesday 2026-05-06: the last time was
    // Monday 09:00.
    setNow({2026, 5, 6, 12, 0});
    const std::int64_t last = at({2026, 5, 4, 9, 0});
    struct Stamps {
        std::int64_t lastBackup, modification;
        int missed;
    };
    const Stamps cases[] = {
        {last - 60, 0, 1},            // backed up before it
        {last + 60, 0, 0},            // backed up after it
        {last, 0, 0},                 // at it: not before
        {0, last - 60, 1},            // never backed up, changed before it
        {0, last + 60, 0},            // changed after it
        {0, 0, 0},                    // never backed up, never changed
        {last - 60, last + 3600, 1},  // a backup wins over a change
        {0, last, 0},                 // changed at it: not before
        {last + 60, last - 60, 0},    // a backup after it wins over an earlier change
    };
    for (const Stamps& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastBackup) + " " + std::to_string(c.modification));
        CBackupSetSchedule s = record({SCHEDULE_WEEKLY, 0, 0, 0, 9, 0, 1, 0x02});
        s.LastBackup = c.lastBackup;
        s.Modification = c.modification;
        EXPECT_EQ(s.IsMissed(), c.missed);
    }
    // A once schedule in the future, or one that cannot be composed, is never missed.
    CBackupSetSchedule future = record({SCHEDULE_ONCE, 2026, 6, 1, 10, 0});
    future.Modification = last;
    EXPECT_EQ(future.IsMissed(), 0);
    CBackupSetSchedule impossible = record({SCHEDULE_ONCE, 2026, 2, 40, 10, 0});
    impossible.Modification = last;
    EXPECT_EQ(impossible.IsMissed(), 0);
    // Once, in the past, never run since the change.
    CBackupSetSchedule once = record({SCHEDULE_ONCE, 2026, 5, 5, 10, 0});
    once.Modification = last;
    EXPECT_EQ(once.IsMissed(), 1);
}

TEST_P(ScheduleTimingTest, ASetWhoseLastTimeIsNowIsNotMissedYet) {
    // Monthly on the 15th at 20:00, asked at 20:00:00 that day.
    setNow({2026, 5, 15, 20, 0});
    CBackupSetSchedule s = record({SCHEDULE_MONTHLY, 0, 0, 15, 20, 0, 15});
    s.LastBackup = at({2026, 4, 1, 12, 0});
    std::int64_t last = 0;
    ASSERT_EQ(s.LastOccurrence(&last), 1);
    EXPECT_EQ(last, at({2026, 5, 15, 20, 0}));
    EXPECT_EQ(s.IsMissed(), 0);
    setNow({2026, 5, 15, 20, 0, 1});
    EXPECT_EQ(s.IsMissed(), 1);
}

TEST_P(ScheduleTimingTest, ASetThatCanNeverFallDueIsNeverMissed) {
    setNow({2026, 5, 6, 12, 0});
    const std::int64_t longAgo = at({2020, 1, 1, 12, 0});
    struct NeverDue {
        const char* name;
        Schedule schedule;
        int canFallDue;
    };
    const NeverDue cases[] = {
        {"weekly with no day", {SCHEDULE_WEEKLY, 0, 0, 0, 9, 0, 1, 0}, 0},
        {"once on 29 February 2025", {SCHEDULE_ONCE, 2025, 2, 29, 9, 0}, 0},
        {"once on 31 April", {SCHEDULE_ONCE, 2026, 4, 31, 9, 0}, 0},
        {"monthly on day 0 of the month", {SCHEDULE_MONTHLY, 0, 0, 15, 9, 0, 0}, 0},
        {"monthly on day 32 of the month", {SCHEDULE_MONTHLY, 0, 0, 15, 9, 0, 32}, 0},
        // Their neighbours that can.
        {"weekly on Sundays", {SCHEDULE_WEEKLY, 0, 0, 0, 9, 0, 1, 0x01}, 1},
        {"once on 29 February 2024", {SCHEDULE_ONCE, 2024, 2, 29, 9, 0}, 1},
        {"monthly on the 31st", {SCHEDULE_MONTHLY, 0, 0, 31, 9, 0, 31}, 1},
    };
    for (const NeverDue& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool backedUp : {true, false}) {
            CBackupSetSchedule s = record(c.schedule);
            (backedUp ? s.LastBackup : s.Modification) = longAgo;
            EXPECT_EQ(s.CanFallDue(), c.canFallDue);
            EXPECT_EQ(s.IsMissed(), c.canFallDue);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ScheduleTimingTest, ::testing::Values("W. Europe Standard Time", "UTC"),
                         [](const auto& zone) { return std::string(zone.param[0] == 'U' ? "Utc" : "WEurope"); });

}  // namespace
