// The schedule record: what Load takes from the registry, and the day tests
// on the machine's virtual clock and time zone (the xp machine's is W. Europe).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/backup_set_schedule.h"
#include "core/backup_sets.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "core/tests/set_tree_fixture.h"
#include "testbed/testing/temp_machine.h"
#include "win/registry/registry.h"

namespace {

constexpr const char* kRoot = kSetTreeRoot;
const win::HKEY kCU = win::HKEY_CURRENT_USER;

struct Date {
    int year, month, day, hour = 12, minute = 0;
};

void writeDate(int set, const char* subkey, Date d) {
    const std::string key = SetSubkeyPath(kRoot, set, subkey);
    setDword(key, kYearValue, win::DWORD(d.year));
    setDword(key, kMonthValue, win::DWORD(d.month));
    setDword(key, kDayValue, win::DWORD(d.day));
    setDword(key, kHourValue, win::DWORD(d.hour));
    setDword(key, kMinuteValue, win::DWORD(d.minute));
}

// An enabled set with one item and the given schedule.
void writeSet(int set, int type, Date date = {2026, 1, 1}, win::DWORD dayofWeek = 0) {
    setDword(SetKeyPath(kRoot, set), kItemCountValue, 1);
    setText(SetKeyPath(kRoot, set), kEnableValue, "YES");
    const std::string schedule = SetSubkeyPath(kRoot, set, kScheduleKey);
    setDword(schedule, kScheduleTypeValue, win::DWORD(type));
    setDword(schedule, kYearValue, win::DWORD(date.year));
    setDword(schedule, kMonthValue, win::DWORD(date.month));
    setDword(schedule, kDayValue, win::DWORD(date.day));
    setDword(schedule, kDayofMonthValue, win::DWORD(date.day));
    setDword(schedule, kHourValue, win::DWORD(date.hour));
    setDword(schedule, kMinuteValue, win::DWORD(date.minute));
    if (dayofWeek) setDword(schedule, kDayofWeekValue, dayofWeek);
}

std::int64_t localTime(Date d) {
    std::int64_t t = -1;
    EXPECT_TRUE(ComposeLocalTime(d.year, d.month, d.day, d.hour, d.minute, 0, t));
    return t;
}

class ScheduleTest : public ::testing::Test {
protected:
    void setToday(Date d) { pc.clock().setSystemTime(win::fileTimeFromUnix(localTime(d))); }
    CBackupSetSchedule load(int set) {
        CBackupSetSchedule s;
        s.Load(kRoot, set);
        return s;
    }
    machine::testing::TempMachine pc;
};

TEST_F(ScheduleTest, WithoutItemCountTheLoadEndsWithThePresets) {
    writeSet(1, SCHEDULE_WEEKLY, {2026, 5, 4}, 0x41);
    (void)win::createKey(kCU, SetKeyPath(kRoot, 1))->deleteValue(kItemCountValue);
    CBackupSetSchedule s;
    s.Year = 1999;
    EXPECT_EQ(s.Load(kRoot, 1), 0);
    EXPECT_EQ(s.ScheduleType, 0);
    EXPECT_EQ(s.Year, 0);
    EXPECT_EQ(s.Enabled, 0);
    EXPECT_EQ(s.DayOfMonth, 1);
    EXPECT_EQ((std::array{s.Sunday, s.Monday, s.Tuesday, s.Wednesday, s.Thursday, s.Friday, s.Saturday}),
              (std::array{0, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(s.IsDueToday(), 1);  // no schedule: due on every trigger
}

TEST_F(ScheduleTest, EnabledNeedsItemsAndAnExactYes) {
    struct Case {
        win::DWORD itemCount;
        std::string enable;  // "-": missing
        int enabled;
    };
    const Case cases[] = {
        {1, "YES", 1},  {3, std::string("YES\0", 4), 1},
        {0, "YES", 0},  {1, "yes", 0},
        {1, "YESX", 0}, {1, "NO", 0},
        {1, "-", 0},    {1, "YES" + std::string(130, '\0'), 0},  // more than the 128 bytes read: missing
    };
    for (const Case& c : cases) {
        writeSet(1, SCHEDULE_NONE);
        setDword(SetKeyPath(kRoot, 1), kItemCountValue, c.itemCount);
        (void)win::createKey(kCU, SetKeyPath(kRoot, 1))->deleteValue(kEnableValue);
        if (c.enable != "-") setText(SetKeyPath(kRoot, 1), kEnableValue, c.enable);
        EXPECT_EQ(load(1).Enabled, c.enabled) << c.itemCount << " \"" << c.enable << "\"";
    }
}

TEST_F(ScheduleTest, ReadsTheScheduleUnderBothSpellings) {
    writeSet(1, SCHEDULE_WEEKLY, {2026, 5, 20, 21, 45}, 0x41);
    CBackupSetSchedule s = load(1);
    EXPECT_EQ(s.ScheduleType, SCHEDULE_WEEKLY);
    EXPECT_EQ(s.Year, 2026);
    EXPECT_EQ(s.Month, 5);
    EXPECT_EQ(s.Day, 20);
    EXPECT_EQ(s.Hour, 21);
    EXPECT_EQ(s.Minute, 45);
    EXPECT_EQ(s.DayOfMonth, 20);  // written as DayofMonth by the settings program
    EXPECT_EQ(s.DayofWeek, 0x41);
    EXPECT_EQ((std::array{s.Sunday, s.Monday, s.Tuesday, s.Wednesday, s.Thursday, s.Friday, s.Saturday}),
              (std::array{1, 0, 0, 0, 0, 0, 1}));
    // Fields are the low 16 bits of their DWORD.
    setDword(SetSubkeyPath(kRoot, 1, kScheduleKey), kHourValue, 0x10007);
    EXPECT_EQ(load(1).Hour, 7);
}

TEST_F(ScheduleTest, LastBackupAndModificationGoIntoTheirOwnTimes) {
    writeSet(1, SCHEDULE_ONCE, {2026, 8, 1, 9, 30});
    writeDate(1, kLastBackupKey, {2026, 7, 1, 12, 0});
    writeDate(1, kModificationKey, {2026, 1, 15, 8, 5});
    CBackupSetSchedule s = load(1);
    // W. Europe: summer time is two hours ahead of UTC, winter time one.
    EXPECT_EQ(s.LastBackup, 1782900000);    // 2026-07-01 10:00 UTC
    EXPECT_EQ(s.Modification, 1768460700);  // 2026-01-15 07:05 UTC
    EXPECT_EQ(s.Year, 2026);
    EXPECT_EQ(s.Month, 8);
    EXPECT_EQ(s.Day, 1);
    EXPECT_EQ(s.Hour, 9);

    // A year of 0 means never.
    setDword(SetSubkeyPath(kRoot, 1, kLastBackupKey), kYearValue, 0);
    EXPECT_EQ(load(1).LastBackup, 0);
    EXPECT_EQ(load(1).Modification, 1768460700);
}

TEST_F(ScheduleTest, AnUnconvertibleDateStopsTheLoadWhereItStands) {
    struct Case {
        const char* what;
        Date lastBackup;
        Date modification;
        bool lastKept, modificationKept;
    };
    const Case cases[] = {
        {"month 13 in LastBackup", {2026, 13, 1}, {2026, 1, 15}, false, false},
        {"before 1970 in LastBackup", {1969, 12, 31}, {2026, 1, 15}, false, false},
        {"minute 60 in Modification", {2026, 7, 1}, {2026, 1, 15, 12, 60}, true, false},
        {"day 0 in Modification", {2026, 7, 1}, {2026, 1, 0}, true, false},
        {"year 0xFFFF (an INI's missing value)", {0xFFFF, 1, 1}, {2026, 1, 15}, false, false},
    };
    for (const Case& c : cases) {
        writeSet(1, SCHEDULE_MONTHLY, {2026, 3, 31}, 0x22);
        writeDate(1, kLastBackupKey, c.lastBackup);
        writeDate(1, kModificationKey, c.modification);
        CBackupSetSchedule s;
        EXPECT_EQ(s.Load(kRoot, 1), 0) << c.what;
        EXPECT_EQ(s.LastBackup != 0, c.lastKept) << c.what;
        EXPECT_EQ(s.Modification != 0, c.modificationKept) << c.what;
        // What came before the date stays loaded.
        EXPECT_EQ(s.Enabled, 1) << c.what;
        EXPECT_EQ(s.ScheduleType, SCHEDULE_MONTHLY) << c.what;
        EXPECT_EQ(s.Monday, 1) << c.what;
        EXPECT_EQ(s.Day, 31) << c.what;
    }
    // A day past the month's end is carried into the next month, as it always was.
    writeDate(1, kLastBackupKey, {2026, 4, 31, 12, 0});
    writeDate(1, kModificationKey, {2026, 1, 15});
    EXPECT_EQ(load(1).LastBackup, localTime({2026, 5, 1, 12, 0}));
}

TEST_F(ScheduleTest, AWeeklySetOnSundaysAndSaturdaysIsDueOnThoseDaysOnly) {
    writeSet(1, SCHEDULE_WEEKLY, {2026, 1, 1}, 0x41);
    // 2026-05-03 is a Sunday.
    const int due[] = {1, 0, 0, 0, 0, 0, 1};
    for (int d = 0; d < 7; ++d) {
        setToday({2026, 5, 3 + d, 23, 59});
        EXPECT_EQ(load(1).IsDueToday(), due[d]) << "May " << 3 + d;
    }
}

TEST_F(ScheduleTest, DueTodayByScheduleType) {
    struct Case {
        const char* what;
        int type;
        Date schedule;
        Date today;
        int due;
    };
    const Case cases[] = {
        {"none", SCHEDULE_NONE, {2026, 1, 1}, {2026, 6, 10}, 1},
        {"once, on its date", SCHEDULE_ONCE, {2026, 6, 10}, {2026, 6, 10}, 0},
        {"once, another day", SCHEDULE_ONCE, {2026, 6, 10}, {2026, 6, 11}, 0},
        {"monthly on the 31st, March 31", SCHEDULE_MONTHLY, {2026, 1, 31}, {2026, 3, 31}, 1},
        {"monthly on the 31st, April 30", SCHEDULE_MONTHLY, {2026, 1, 31}, {2026, 4, 30}, 0},
        {"monthly on the 29th, February 28", SCHEDULE_MONTHLY, {2026, 1, 29}, {2026, 2, 28}, 0},
        {"monthly on the 29th, leap February", SCHEDULE_MONTHLY, {2028, 1, 29}, {2028, 2, 29}, 1},
        {"an unknown type", 7, {2026, 6, 10}, {2026, 6, 10}, 0},
    };
    for (const Case& c : cases) {
        writeSet(1, c.type, c.schedule, 0x7F);
        setToday(c.today);
        EXPECT_EQ(load(1).IsDueToday(), c.due) << c.what;
    }
}

TEST_F(ScheduleTest, ASetBackedUpOnItsOwnDateIsNotDue) {
    writeSet(1, SCHEDULE_MONTHLY, {2026, 6, 10}, 0x7F);
    setToday({2026, 7, 10});
    EXPECT_EQ(load(1).IsDueToday(), 1);
    writeDate(1, kLastBackupKey, {2026, 6, 10, 23, 0});
    EXPECT_EQ(load(1).IsDueToday(), 0);
}

TEST_F(ScheduleTest, TodayIsTheLocalDate) {
    setToday({2026, 7, 1, 0, 30});  // 2026-06-30 22:30 UTC
    CBackupSetSchedule s;
    EXPECT_EQ(s.IsToday(localTime({2026, 7, 1, 0, 0})), 1);
    EXPECT_EQ(s.IsToday(localTime({2026, 7, 1, 23, 59})), 1);
    EXPECT_EQ(s.IsToday(localTime({2026, 6, 30, 23, 59})), 0);
    EXPECT_EQ(s.IsToday(0), 0);
    EXPECT_EQ(s.IsToday(-5), 0);
    // Across the change to summer time (2026-03-29 02:00 becomes 03:00).
    setToday({2026, 3, 29, 23, 0});
    EXPECT_EQ(s.IsToday(localTime({2026, 3, 29, 0, 30})), 1);
    EXPECT_EQ(s.IsToday(localTime({2026, 3, 28, 23, 30})), 0);
}

// Load(n) finds the product registry root through the resource library.
TEST(Schedule, LoadFindsTheProductRoot) {
    InstalledMachine pc;
    CYRTOptions options;
    setDword(pc.key("\\Set 1"), kItemCountValue, 2);
    setText(pc.key("\\Set 1"), kEnableValue, "YES");
    setDword(pc.key("\\Set 1\\Schedule"), kScheduleTypeValue, SCHEDULE_WEEKLY);
    CBackupSetSchedule s;
    EXPECT_EQ(s.Load(1), 1);
    EXPECT_EQ(s.Enabled, 1);
    EXPECT_EQ(s.GetScheduleType(), SCHEDULE_WEEKLY);
    EXPECT_EQ(s.Load(2), 0);
}

}  // namespace
