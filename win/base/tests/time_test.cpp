#include "win/base/time.h"

#include <gtest/gtest.h>

#include "win/base/tests/helpers.h"

namespace win {
namespace {

using testing::st;

std::string text(const SYSTEMTIME& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return buf;
}

TEST(Time, FileTimeEpochsAndRoundTrip) {
    FILETIME ft;
    ASSERT_TRUE(systemTimeToFileTime(st(1601, 1, 1), ft));
    EXPECT_EQ(toU64(ft), 0u);
    ASSERT_TRUE(systemTimeToFileTime(st(1970, 1, 1), ft));
    EXPECT_EQ(toU64(ft), kUnixEpochFileTime);
    EXPECT_EQ(unixSeconds(ft), 0);
    EXPECT_EQ(unixSeconds(fileTimeFromUnix(-1, 500'000'000)), -1);

    SYSTEMTIME back;
    ASSERT_TRUE(systemTimeToFileTime(st(2004, 2, 29, 23, 59, 58, 999), ft));
    ASSERT_TRUE(fileTimeToSystemTime(ft, back));
    EXPECT_EQ(text(back), "2004-02-29 23:59:58.999");
    EXPECT_EQ(back.wDayOfWeek, 0);  // a Sunday

    EXPECT_FALSE(fileTimeToSystemTime(toFileTime(0x8000000000000000ULL), back));
}

TEST(Time, InvalidFieldsAreRefused) {
    FILETIME ft;
    for (const SYSTEMTIME& bad : {st(2003, 2, 29), st(2000, 13, 1), st(2000, 4, 31), st(1600, 12, 31),
                                  st(2000, 1, 1, 24), st(2000, 1, 1, 0, 60), st(2000, 0, 1)}) {
        EXPECT_FALSE(systemTimeToFileTime(bad, ft)) << text(bad);
    }
    EXPECT_TRUE(systemTimeToFileTime(st(2000, 2, 29), ft));
    EXPECT_EQ(daysInMonth(1900, 2), 28);
    EXPECT_EQ(daysInMonth(2000, 2), 29);
    EXPECT_EQ(dayOfWeek(2026, 12, 17), 4);  // Thursday
}

TEST(Time, LocalTimeFollowsTheZoneRules) {
    const TIME_ZONE_INFORMATION berlin = *findTimeZone("W. Europe Standard Time");
    const TIME_ZONE_INFORMATION sydney = *findTimeZone("AUS Eastern Standard Time");
    const TIME_ZONE_INFORMATION utc = *findTimeZone("utc");
    struct Case {
        const TIME_ZONE_INFORMATION* tz;
        SYSTEMTIME utc;
        const char* local;
    } cases[] = {
        {&berlin, st(2026, 1, 15, 12), "2026-01-15 13:00:00.000"},
        {&berlin, st(2026, 7, 15, 12), "2026-07-15 14:00:00.000"},
        // Last Sunday of March 2026 is the 29th; the change is at 02:00 local (01:00 UTC).
        {&berlin, st(2026, 3, 29, 0, 59, 59), "2026-03-29 01:59:59.000"},
        {&berlin, st(2026, 3, 29, 1, 0, 0), "2026-03-29 03:00:00.000"},
        // Back at 03:00 daylight (01:00 UTC) on the last Sunday of October (the 25th).
        {&berlin, st(2026, 10, 25, 0, 59), "2026-10-25 02:59:00.000"},
        {&berlin, st(2026, 10, 25, 1, 0), "2026-10-25 02:00:00.000"},
        // Southern hemisphere: daylight time over the new year.
        {&sydney, st(2026, 1, 1, 0), "2026-01-01 11:00:00.000"},
        {&sydney, st(2026, 7, 1, 0), "2026-07-01 10:00:00.000"},
        {&utc, st(2026, 7, 1, 0), "2026-07-01 00:00:00.000"},
    };
    for (const Case& c : cases) {
        SYSTEMTIME local;
        ASSERT_TRUE(utcToLocal(*c.tz, c.utc, local));
        EXPECT_EQ(text(local), c.local) << c.tz->StandardName << " " << text(c.utc);
    }
    EXPECT_FALSE(findTimeZone("Atlantis Standard Time"));
}

TEST(Time, LocalToUtcRoundTripsOutsideTheChangeHours) {
    const TIME_ZONE_INFORMATION ny = *findTimeZone("Eastern Standard Time");
    for (const SYSTEMTIME& local : {st(2026, 1, 10, 8, 30), st(2026, 6, 10, 8, 30), st(2026, 11, 1, 3)}) {
        SYSTEMTIME utc, back;
        ASSERT_TRUE(localToUtc(ny, local, utc));
        ASSERT_TRUE(utcToLocal(ny, utc, back));
        EXPECT_EQ(text(back), text(local));
    }
    SYSTEMTIME utc;
    ASSERT_TRUE(localToUtc(ny, st(2026, 6, 10, 8, 30), utc));
    EXPECT_EQ(text(utc), "2026-06-10 12:30:00.000");
    EXPECT_FALSE(localToUtc(ny, st(2026, 2, 30), utc));

    FILETIME summer;
    ASSERT_TRUE(systemTimeToFileTime(st(2026, 6, 10, 12), summer));
    EXPECT_TRUE(isDaylightTime(ny, summer));
    EXPECT_EQ(toU64(localToUtc(ny, utcToLocal(ny, summer))), toU64(summer));
}

}  // namespace
}  // namespace win
