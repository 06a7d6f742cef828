#include "win/base/datefmt.h"

#include <cstdio>

namespace win {

namespace {

constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string number(int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

enum class Kind { Date, Time };

// Applies one run of a picture letter (e.g. "MMM") to out. Returns false when
// the letter is not a picture of this kind, so the caller copies it.
bool applyPicture(Kind kind, char letter, std::size_t run, const SYSTEMTIME& st, std::string& out) {
    if (kind == Kind::Date) {
        switch (letter) {
            case 'd':
                if (run == 1) out += number(st.wDay, 1);
                else if (run == 2) out += number(st.wDay, 2);
                else if (run == 3) out += std::string(kDays[dayOfWeek(st.wYear, st.wMonth, st.wDay)], 3);
                else out += kDays[dayOfWeek(st.wYear, st.wMonth, st.wDay)];
                return true;
            case 'M':
                if (run == 1) out += number(st.wMonth, 1);
                else if (run == 2) out += number(st.wMonth, 2);
                else if (run == 3) out += std::string(kMonths[st.wMonth - 1], 3);
                else out += kMonths[st.wMonth - 1];
                return true;
            case 'y':
                if (run == 1) out += number(st.wYear % 10, 1);
                else if (run == 2) out += number(st.wYear % 100, 2);
                else out += number(st.wYear, 1);
                return true;
            case 'g': return true;  // no era in the Gregorian calendar
            default: return false;
        }
    }
    const int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    switch (letter) {
        case 'h': out += number(hour12, run >= 2 ? 2 : 1); return true;
        case 'H': out += number(st.wHour, run >= 2 ? 2 : 1); return true;
        case 'm': out += number(st.wMinute, run >= 2 ? 2 : 1); return true;
        case 's': out += number(st.wSecond, run >= 2 ? 2 : 1); return true;
        case 't': out += st.wHour < 12 ? (run >= 2 ? "AM" : "A") : (run >= 2 ? "PM" : "P"); return true;
        default: return false;
    }
}

std::string format(Kind kind, const SYSTEMTIME& st, std::string_view picture) {
    std::string out;
    std::size_t i = 0;
    while (i < picture.size()) {
        const char c = picture[i];
        if (c == '\'') {
            ++i;
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        if (applyPicture(kind, c, run, st, out)) {
            i += run;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> formatDate(const SYSTEMTIME& st, std::string_view picture) {
    if (st.wYear < 1601 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > daysInMonth(st.wYear, st.wMonth))
        return std::nullopt;
    return format(Kind::Date, st, picture);
}

std::optional<std::string> formatTime(const SYSTEMTIME& st, std::string_view picture) {
    if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) return std::nullopt;
    return format(Kind::Time, st, picture);
}

}  // namespace win
