#pragma once
// Local time as the suite's programs read it: under the machine's time zone,
// through the process clock, in seconds since 1970 (UTC) for stored times.
//
// Stands in for time(), localtime() and mktime() with the daylight-saving
// state left to the system. The zone is the machine's (its profile), never
// the host's; with no machine, UTC. A composition checks its fields as the
// suite's time class did (month 1-12, day 1-31, hour 0-23, minute and second
// 0-59, years 1970 to 3000) and carries a day past the month's end into the
// next month (April 31 is May 1). Nothing here throws.
//
//   std::int64_t t;
//   if (ComposeLocalTime(2026, 3, 29, 2, 30, 0, t)) ...;   // in a DST gap: the zone decides
//   win::SYSTEMTIME now;
//   LocalTimeNow(now);

#include <cstdint>

#include "win/base/time.h"

// Seconds since 1970 UTC, now.
std::int64_t TimeNow();
// The local date and time now (GetLocalTime); false only without a usable clock.
bool LocalTimeNow(win::SYSTEMTIME& out);
// The local date and time of a stored time; false for a negative time.
bool LocalTimeOf(std::int64_t time, win::SYSTEMTIME& out);
// The time of a local date and time; false when it cannot be converted.
bool ComposeLocalTime(int year, int month, int day, int hour, int minute, int second, std::int64_t& out);
// Whether two local dates are the same day.
inline bool SameLocalDate(const win::SYSTEMTIME& a, const win::SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}
