#pragma once
// Building times for tables of dates.

#include "win/base/time.h"

namespace win::testing {

// A SYSTEMTIME from its fields (the day of the week left 0).
inline SYSTEMTIME st(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int milliseconds = 0) {
    SYSTEMTIME t{};
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    t.wMilliseconds = WORD(milliseconds);
    return t;
}

}  // namespace win::testing
