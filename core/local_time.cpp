// Local time under the machine's time zone.
#include "core/local_time.h"

#include "win/base/clock.h"
#include "win/system/system.h"

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 3000;
constexpr std::int64_t kSecondsPerDay = 86400;

// UTC without a machine.
win::TIME_ZONE_INFORMATION zone() {
    win::TIME_ZONE_INFORMATION z;
    (void)win::getTimeZoneInformation(z);
    return z;
}

}  // namespace

std::int64_t TimeNow() { return win::unixSeconds(win::clock().systemTime()); }

bool LocalTimeNow(win::SYSTEMTIME& out) {
    return win::fileTimeToSystemTime(win::utcToLocal(zone(), win::clock().systemTime()), out);
}

bool LocalTimeOf(std::int64_t time, win::SYSTEMTIME& out) {
    if (time < 0) return false;
    return win::fileTimeToSystemTime(win::utcToLocal(zone(), win::fileTimeFromUnix(time)), out);
}

bool ComposeLocalTime(int year, int month, int day, int hour, int minute, int second, std::int64_t& out) {
    if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    win::SYSTEMTIME first{};
    first.wYear = win::WORD(year);
    first.wMonth = win::WORD(month);
    first.wDay = 1;
    first.wHour = win::WORD(hour);
    first.wMinute = win::WORD(minute);
    first.wSecond = win::WORD(second);
    win::FILETIME local;
    if (!win::systemTimeToFileTime(first, local)) return false;
    // Days past the first of the month, carried over its end.
    const std::int64_t localSeconds = win::unixSeconds(local) + (day - 1) * kSecondsPerDay;
    const std::int64_t utc = win::unixSeconds(win::localToUtc(zone(), win::fileTimeFromUnix(localSeconds)));
    if (utc < 0) return false;
    out = utc;
    return true;
}
