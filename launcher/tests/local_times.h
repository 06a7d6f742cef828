#pragma once
// Local dates and times for the launcher's tests, in the machine's zone.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/local_time.h"

struct Local {
    int year, month, day, hour = 0, minute = 0, second = 0;
};

inline std::int64_t at(Local t) {
    std::int64_t out = -1;
    EXPECT_TRUE(ComposeLocalTime(t.year, t.month, t.day, t.hour, t.minute, t.second, out));
    return out;
}
