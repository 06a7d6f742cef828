/*
 * Converts between tick counts, calendar fields and local time with integer arithmetic alone.
 * Calendar fields pass through a day count from 1601 and then become 100 ns ticks, the unit in
 * which zone transitions are compared as well. A zone conversion finds the year, places that
 * year's two transitions in it, picks the daylight or standard bias and applies it. The entry
 * points that take a SYSTEMTIME validate it first, because the internal helpers rely on fields in
 * range. Nothing is kept between calls.
 */
#include "win/base/time.h"

#include <array>

#include "win/base/strings.h"

namespace win {

namespace {

constexpr std::int64_t kTicksPerMinute = 60 * std::int64_t(kTicksPerSecond);
constexpr std::int64_t kTicksPerDay = 24 * 60 * kTicksPerMinute;
// The last year that fits whole below 2^63 ticks, which run out during 30828.
constexpr int kMaxYear = 30827;

// Days from 1601-01-01 to y-m-d (proleptic Gregorian).
std::int64_t daysFrom1601(int y, int m, int d) {
    // Howard Hinnant's days_from_civil, shifted from 1970 to 1601.
    y -= m <= 2;
    // Years are counted from March, so a leap day comes last and one formula covers the month
    // lengths. 1601-01-01 becomes year 1600 with month index 10: era 4, yoe 0, doy 306, and 4 *
    // 146097 + 306 - 719468 = -134774, which the final shift turns into day 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t from1970 = era * 146097 + std::int64_t(doe) - 719468;
    return from1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// Undoes daysFrom1601 with the same March-based year. Day 0 gives z = 584694, era 4, doe 306 and
// mp 10, hence 1601-01-01; January and February get their calendar year back at the end.
void civilFromDays1601(std::int64_t days, int& y, int& m, int& d) {
    std::int64_t z = days - 134774 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections remove leap days before dividing, so the last day of a cycle stays in its
    // year: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, where leaving out the last term
    // would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(std::int64_t(yoe) + era * 400 + (m <= 2));
}

// Expects fields in range and ignores wDayOfWeek. Up to kMaxYear the sum fits a signed 64-bit
// count.
std::int64_t ticksOf(const SYSTEMTIME& st) {
    return daysFrom1601(st.wYear, st.wMonth, st.wDay) * kTicksPerDay +
           ((std::int64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * std::int64_t(kTicksPerSecond) +
           std::int64_t(st.wMilliseconds) * std::int64_t(kTicksPerMillisecond);
}

// The local instant (as ticks) at which a recurring transition falls in a year.
std::optional<std::int64_t> transitionTicks(const SYSTEMTIME& rule, int year) {
    // Without a transition, both daylight tests report standard time for the whole year.
    if (rule.wMonth < 1 || rule.wMonth > 12) return std::nullopt;
    int day;
    // A rule that names a year is a single date: wDay is then the day of the month, and other
    // years have no transition.
    if (rule.wYear != 0) {
        if (rule.wYear != year) return std::nullopt;
        day = rule.wDay;
    } else {
        const int first = dayOfWeek(year, rule.wMonth, 1);
        // Finds the first matching weekday, then adds whole weeks. The second Sunday of March 2024
        // (the 1st is a Friday) is 1 + 2 + 7 = 10. For the last Sunday of October 2024 the sum is
        // 1 + 5 + 28 = 34, which the loop brings back to 27.
        day = 1 + (int(rule.wDayOfWeek) - first + 7) % 7 + 7 * (std::max<int>(rule.wDay, 1) - 1);
        while (day > daysInMonth(year, rule.wMonth)) day -= 7;
    }
    SYSTEMTIME at{};
    at.wYear = WORD(year);
    at.wMonth = rule.wMonth;
    at.wDay = WORD(day);
    at.wHour = rule.wHour;
    at.wMinute = rule.wMinute;
    at.wSecond = rule.wSecond;
    return ticksOf(at);
}

int yearOfTicks(std::int64_t ticks) {
    int y, m, d;
    civilFromDays1601(ticks / kTicksPerDay, y, m, d);
    return y;
}

bool hasDaylight(const TIME_ZONE_INFORMATION& tz) { return tz.DaylightDate.wMonth != 0 && tz.StandardDate.wMonth != 0; }

// Daylight test on a UTC instant, in ticks.
bool daylightAtUtc(const TIME_ZONE_INFORMATION& tz, std::int64_t utc) {
    if (!hasDaylight(tz)) return false;
    // Whether daylight time applies is not known yet, so the year comes from the base bias alone.
    const int year = yearOfTicks(utc - std::int64_t(tz.Bias) * kTicksPerMinute);
    auto start = transitionTicks(tz.DaylightDate, year);  // in standard local time
    auto end = transitionTicks(tz.StandardDate, year);    // in daylight local time
    if (!start || !end) return false;
    // Each transition is written in the clock time in force just before it, so the start takes the
    // standard bias and the end the daylight bias. For Eastern time in 2024, 02:00 on March 10 is
    // 07:00 UTC and 02:00 on November 3 is 06:00 UTC.
    const std::int64_t startUtc = *start + std::int64_t(tz.Bias + tz.StandardBias) * kTicksPerMinute;
    const std::int64_t endUtc = *end + std::int64_t(tz.Bias + tz.DaylightBias) * kTicksPerMinute;
    if (startUtc < endUtc) return utc >= startUtc && utc < endUtc;
    return !(utc >= endUtc && utc < startUtc);  // southern hemisphere
}

// Daylight test on a local clock reading. An hour that occurs twice is taken
// as daylight time; an hour that is skipped counts as daylight time too.
bool daylightAtLocal(const TIME_ZONE_INFORMATION& tz, std::int64_t local) {
    if (!hasDaylight(tz)) return false;
    const int year = yearOfTicks(local);
    auto start = transitionTicks(tz.DaylightDate, year);
    auto end = transitionTicks(tz.StandardDate, year);
    if (!start || !end) return false;
    // The rule's clock readings are compared directly, without a bias. That is what puts 01:30 on
    // an autumn change day, before the 02:00 end, in daylight time.
    if (*start < *end) return local >= *start && local < *end;
    return !(local >= *end && local < *start);
}

bool fromTicks(std::int64_t ticks, SYSTEMTIME& out) {
    // An instant before 1601 has no FILETIME; out is left untouched.
    if (ticks < 0) return false;
    return fileTimeToSystemTime(toFileTime(std::uint64_t(ticks)), out);
}

}  // namespace

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Expects a date from 1601 on, since the remainder of a negative day count can be negative.
int dayOfWeek(int year, int month, int day) {
    // 1601-01-01 was a Monday.
    return int((daysFrom1601(year, month, day) + 1) % 7);
}

bool isValidSystemTime(const SYSTEMTIME& st) {
    return st.wYear >= 1601 && st.wYear <= kMaxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= daysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

bool fileTimeToSystemTime(FILETIME ft, SYSTEMTIME& out) {
    const std::uint64_t v = toU64(ft);
    // Values with the top bit set are refused before out is touched, so the day count below stays
    // positive as a signed number.
    if (v >= 0x8000000000000000ULL) return false;
    const std::int64_t days = std::int64_t(v / kTicksPerDay);
    std::uint64_t rest = v % kTicksPerDay;
    int y, m, d;
    civilFromDays1601(days, y, m, d);
    out.wYear = WORD(y);
    out.wMonth = WORD(m);
    out.wDay = WORD(d);
    out.wDayOfWeek = WORD((days + 1) % 7);
    out.wHour = WORD(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    out.wMinute = WORD(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    out.wSecond = WORD(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    // Ticks below a millisecond are dropped: 15,999 left over gives 1 ms, so a round trip through
    // SYSTEMTIME can lose up to 9,999 ticks.
    out.wMilliseconds = WORD(rest / kTicksPerMillisecond);
    return true;
}

bool systemTimeToFileTime(const SYSTEMTIME& st, FILETIME& out) {
    if (!isValidSystemTime(st)) return false;
    out = toFileTime(std::uint64_t(ticksOf(st)));
    return true;
}

FILETIME fileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
    const std::int64_t ticks =
        std::int64_t(kUnixEpochFileTime) + seconds * std::int64_t(kTicksPerSecond) + nanoseconds / 100;
    // Instants before 1601 are clamped to 0, as an unsigned cast would turn them into a far future
    // time.
    return toFileTime(std::uint64_t(ticks < 0 ? 0 : ticks));
}

std::int64_t unixSeconds(FILETIME ft) {
    const std::int64_t rel = std::int64_t(toU64(ft)) - std::int64_t(kUnixEpochFileTime);
    const std::int64_t s = std::int64_t(kTicksPerSecond);
    // Plain division would round toward zero. One tick before 1970 gives -((1 + 9999999) /
    // 10000000) = -1, and a full second before gives -1 as well.
    return rel >= 0 ? rel / s : -((-rel + s - 1) / s);
}

bool isDaylightTime(const TIME_ZONE_INFORMATION& tz, FILETIME utc) {
    return daylightAtUtc(tz, std::int64_t(toU64(utc)));
}

FILETIME utcToLocal(const TIME_ZONE_INFORMATION& tz, FILETIME utc) {
    const std::int64_t t = std::int64_t(toU64(utc));
    // The daylight and standard biases are added to the base one: Eastern time has 300 - 60 = 240
    // minutes in summer.
    const LONG bias = tz.Bias + (daylightAtUtc(tz, t) ? tz.DaylightBias : tz.StandardBias);
    const std::int64_t local = t - std::int64_t(bias) * kTicksPerMinute;
    return toFileTime(std::uint64_t(local < 0 ? 0 : local));
}

FILETIME localToUtc(const TIME_ZONE_INFORMATION& tz, FILETIME local) {
    const std::int64_t t = std::int64_t(toU64(local));
    // A skipped reading does not survive the round trip: Eastern 02:30 on 2024-03-10 takes 240
    // minutes and becomes 06:30 UTC, which utcToLocal shows as 01:30.
    const LONG bias = tz.Bias + (daylightAtLocal(tz, t) ? tz.DaylightBias : tz.StandardBias);
    const std::int64_t utc = t + std::int64_t(bias) * kTicksPerMinute;
    return toFileTime(std::uint64_t(utc < 0 ? 0 : utc));
}

bool utcToLocal(const TIME_ZONE_INFORMATION& tz, const SYSTEMTIME& utc, SYSTEMTIME& local) {
    if (!isValidSystemTime(utc)) return false;
    const std::int64_t t = ticksOf(utc);
    const LONG bias = tz.Bias + (daylightAtUtc(tz, t) ? tz.DaylightBias : tz.StandardBias);
    // Unlike the FILETIME overload, a result before 1601 is a failure, not a clamp. The input is
    // fully read into t by now, so utc and local may be the same object.
    return fromTicks(t - std::int64_t(bias) * kTicksPerMinute, local);
}

bool localToUtc(const TIME_ZONE_INFORMATION& tz, const SYSTEMTIME& local, SYSTEMTIME& utc) {
    if (!isValidSystemTime(local)) return false;
    const std::int64_t t = ticksOf(local);
    const LONG bias = tz.Bias + (daylightAtLocal(tz, t) ? tz.DaylightBias : tz.StandardBias);
    return fromTicks(t + std::int64_t(bias) * kTicksPerMinute, utc);
}

std::optional<TIME_ZONE_INFORMATION> findTimeZone(std::string_view name) {
    // month, day-of-week, occurrence, hour
    auto rule = [](WORD month, WORD dow, WORD nth, WORD hour) {
        SYSTEMTIME st{};
        st.wMonth = month;
        st.wDayOfWeek = dow;
        st.wDay = nth;
        st.wHour = hour;
        return st;
    };
    struct Zone {
        const char* key;
        LONG bias;
        const char* daylightName;
        SYSTEMTIME standardDate;
        SYSTEMTIME daylightDate;
    };
    // The standard date stands before the daylight date. Hours are local readings just before the
    // change: the GMT and W. Europe rows differ by an hour, yet both end daylight time at 01:00
    // UTC.
    const Zone zones[] = {
        {"UTC", 0, "", {}, {}},
        {"GMT Standard Time", 0, "GMT Daylight Time", rule(10, 0, 5, 2), rule(3, 0, 5, 1)},
        {"W. Europe Standard Time", -60, "W. Europe Daylight Time", rule(10, 0, 5, 3), rule(3, 0, 5, 2)},
        {"Eastern Standard Time", 300, "Eastern Daylight Time", rule(11, 0, 1, 2), rule(3, 0, 2, 2)},
        {"Central Standard Time", 360, "Central Daylight Time", rule(11, 0, 1, 2), rule(3, 0, 2, 2)},
        {"Pacific Standard Time", 480, "Pacific Daylight Time", rule(11, 0, 1, 2), rule(3, 0, 2, 2)},
        {"AUS Eastern Standard Time", -600, "AUS Eastern Daylight Time", rule(4, 0, 1, 3), rule(10, 0, 1, 2)},
        {"Tokyo Standard Time", -540, "", {}, {}},
    };
    for (const Zone& z : zones) {
        if (!equalsNoCase(name, z.key)) continue;
        TIME_ZONE_INFORMATION tz;
        tz.Bias = z.bias;
        tz.StandardName = z.key;
        tz.StandardDate = z.standardDate;
        tz.DaylightName = z.daylightName;
        tz.DaylightDate = z.daylightDate;
        // StandardBias keeps its default 0, so the whole daylight shift is here; zones without a
        // daylight rule get none.
        tz.DaylightBias = z.daylightDate.wMonth ? -60 : 0;
        return tz;
    }
    return std::nullopt;
}

}  // namespace win
