/*
 * Turns a steady-clock start point and an iteration count into average nanoseconds per iteration.
 */
#pragma once
// The benchmarks' clock.

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double nanosecondsPer(Clock::time_point start, long count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(count);
}

}  // namespace bench
