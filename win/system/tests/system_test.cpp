/*
 * Checks version, time zone, local time and system identity against temporary machines whose
 * profile and clock the tests set. What is asked follows the TempMachine alive at that moment, so
 * the scopes of these objects are part of the tests.
 */
#include "win/system/system.h"

#include <gtest/gtest.h>

#include <string>

#include "testbed/testing/temp_machine.h"
#include "win/base/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value.
FILETIME utc(int year, int month, int day, int hour) {
    FILETIME ft;
    EXPECT_TRUE(systemTimeToFileTime(testing::st(year, month, day, hour), ft));
    return ft;
}

TEST(SystemInformation, TheVersionIsTheMachinesAsGetVersionExReportsIt) {
    const struct {
        const char* templateName;
        DWORD platform, major, minor, build;
        const char* servicePack;
    } cases[] = {
        {"xp", VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 2"},
        {"nt4", VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6"},
        {"98se", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, " A "},
    };
    for (const auto& c : cases) {
        TempMachine pc(c.templateName);
        OSVERSIONINFO v;
        ASSERT_TRUE(getVersionEx(v)) << c.templateName;
        EXPECT_EQ(v.dwPlatformId, c.platform) << c.templateName;
        EXPECT_EQ(v.dwMajorVersion, c.major) << c.templateName;
        EXPECT_EQ(v.dwMinorVersion, c.minor) << c.templateName;
        // The build is compared whole: for 98se, 0x040A08AE holds 4 and 10 in the high word and
        // 2222 in the low one.
        EXPECT_EQ(v.dwBuildNumber, c.build) << c.templateName;
        EXPECT_STREQ(v.szCSDVersion, c.servicePack) << c.templateName;
    }
}

TEST(SystemInformation, LocalTimeIsTheMachinesZoneOnTheProcessClock) {
    TempMachine pc;  // W. Europe: UTC+1, daylight time UTC+2 from the last Sunday of March
    TIME_ZONE_INFORMATION zone;

    pc.clock().setSystemTime(utc(2026, 1, 15, 12));
    EXPECT_EQ(getTimeZoneInformation(zone), TIME_ZONE_ID_STANDARD);
    // Bias is the minutes to add to local time to reach UTC, hence negative east of Greenwich:
    // 12:00 UTC reads as 13:00.
    EXPECT_EQ(zone.Bias, -60);
    SYSTEMTIME now;
    getLocalTime(now);
    EXPECT_EQ(now.wHour, 13);

    pc.clock().setSystemTime(utc(2026, 7, 15, 23));
    EXPECT_EQ(getTimeZoneInformation(zone), TIME_ZONE_ID_DAYLIGHT);
    getLocalTime(now);
    EXPECT_EQ(now.wDay, 16);  // past midnight there
    EXPECT_EQ(now.wHour, 1);

    // The clock still stands at 23:00 UTC on 15 July, so hour 23 below shows that the saved zone
    // took effect on the running machine.
    machine::Profile p = pc.machine().profile();
    p.timeZoneName = "UTC";
    ASSERT_TRUE(pc.machine().saveProfile(p));
    EXPECT_EQ(getTimeZoneInformation(zone), TIME_ZONE_ID_UNKNOWN);
    getLocalTime(now);
    EXPECT_EQ(now.wHour, 23);
}

TEST(SystemInformation, EachMachineIsItsOwnSystemAndNoMachineAnswersSafely) {
    std::string first;
    {
        TempMachine pc;
        first = systemInstance();
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(systemInstance(), first);
        TempMachine other;
        EXPECT_NE(systemInstance(), first);
    }
    // Both machines went out of scope at the brace above, which leaves the process without one.
    EXPECT_EQ(systemInstance(), "");
    OSVERSIONINFO v;
    EXPECT_EQ(getVersionEx(v).error(), ERROR_NOT_READY);
    TIME_ZONE_INFORMATION zone;
    EXPECT_EQ(getTimeZoneInformation(zone), TIME_ZONE_ID_INVALID);
    // The zone held no set value before, so the 0 shows that the failing call fills it.
    EXPECT_EQ(zone.Bias, 0);
}

}  // namespace
}  // namespace win
