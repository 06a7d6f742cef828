#pragma once
// Windows time: FILETIME (100 ns since 1601-01-01 UTC), SYSTEMTIME, and
// local time under a Windows time-zone rule.
//
// The machine's time zone is a TIME_ZONE_INFORMATION like Windows keeps it
// (bias in minutes, and recurring "nth weekday of month" rules for the change
// to daylight time and back), so conversions never depend on the host's own
// zone database.
//
//   win::SYSTEMTIME local;
//   win::utcToLocal(tz, utcSystemTime, local);        // false for a bad date
//
// Unlike FileTimeToLocalFileTime, which applies today's bias to every date,
// these conversions use the bias in force at the date converted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win/base/error.h"

namespace win {

using WORD = std::uint16_t;
using LONG = std::int32_t;

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

constexpr std::uint64_t toU64(FILETIME ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
constexpr FILETIME toFileTime(std::uint64_t v) { return FILETIME{DWORD(v & 0xFFFFFFFFu), DWORD(v >> 32)}; }
constexpr bool operator==(FILETIME a, FILETIME b) { return toU64(a) == toU64(b); }
constexpr auto operator<=>(FILETIME a, FILETIME b) { return toU64(a) <=> toU64(b); }

constexpr std::uint64_t kTicksPerMillisecond = 10'000;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// 1970-01-01 as a FILETIME.
constexpr std::uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ULL;

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;      // 1..12
    WORD wDayOfWeek = 0;  // 0 Sunday .. 6 Saturday
    WORD wDay = 0;        // 1..31
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

// A Windows time-zone rule. A transition date with wYear 0 recurs every year:
// wMonth, wDayOfWeek, and wDay as the occurrence (1..4, 5 = last), at
// wHour:wMinute local time. wMonth 0 in DaylightDate means no daylight time.
struct TIME_ZONE_INFORMATION {
    LONG Bias = 0;  // minutes: UTC = local + Bias
    std::string StandardName;
    SYSTEMTIME StandardDate;
    LONG StandardBias = 0;
    std::string DaylightName;
    SYSTEMTIME DaylightDate;
    LONG DaylightBias = 0;
};

bool isLeapYear(int year);
int daysInMonth(int year, int month);         // 0 for a month outside 1..12
int dayOfWeek(int year, int month, int day);  // 0 Sunday

// Field ranges as Windows checks them (wDayOfWeek is not checked).
bool isValidSystemTime(const SYSTEMTIME& st);

bool fileTimeToSystemTime(FILETIME ft, SYSTEMTIME& out);
bool systemTimeToFileTime(const SYSTEMTIME& st, FILETIME& out);

FILETIME fileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds = 0);
// Whole seconds since 1970 (negative before), rounding toward minus infinity.
std::int64_t unixSeconds(FILETIME ft);

// True when daylight time is in force at the given UTC instant.
bool isDaylightTime(const TIME_ZONE_INFORMATION& tz, FILETIME utc);

bool utcToLocal(const TIME_ZONE_INFORMATION& tz, const SYSTEMTIME& utc, SYSTEMTIME& local);
bool localToUtc(const TIME_ZONE_INFORMATION& tz, const SYSTEMTIME& local, SYSTEMTIME& utc);
FILETIME utcToLocal(const TIME_ZONE_INFORMATION& tz, FILETIME utc);
FILETIME localToUtc(const TIME_ZONE_INFORMATION& tz, FILETIME local);

// Zones by their Windows key name ("W. Europe Standard Time", "UTC", ...);
// the rules are today's for every year.
std::optional<TIME_ZONE_INFORMATION> findTimeZone(std::string_view name);

}  // namespace win
