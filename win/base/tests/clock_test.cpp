#include "win/base/clock.h"

#include <gtest/gtest.h>

namespace win {
namespace {

TEST(Clock, VirtualClockMovesOnlyWhenTold) {
    VirtualClock vc(fileTimeFromUnix(1'000'000), 0xFFFFFF00ULL);
    ScopedClock use(vc);
    Clock& c = clock();
    EXPECT_TRUE(c.isVirtual());
    const auto t0 = c.tickCount64();
    const auto w0 = toU64(c.systemTime());
    c.sleep(60'000);
    EXPECT_EQ(c.tickCount64() - t0, 60'000u);
    EXPECT_EQ(toU64(c.systemTime()) - w0, 60'000 * kTicksPerMillisecond);
    // GetTickCount wraps after 49.7 days.
    EXPECT_EQ(c.tickCount(), std::uint32_t(0xFFFFFF00ULL + 60'000));

    vc.setSystemTime(fileTimeFromUnix(5));
    EXPECT_EQ(unixSeconds(c.systemTime()), 5);
    EXPECT_EQ(c.tickCount64() - t0, 60'000u);
}

TEST(Clock, ASpinOfNMillisecondsTakesNMillisecondsOfVirtualTime) {
    VirtualClock vc;
    ScopedClock use(vc);
    for (std::uint64_t n : {0u, 1u, 500u, 1000u}) {
        const auto t0 = clock().tickCount64();
        std::uint64_t passes = 0;
        while (clock().tickCount64() - t0 < n) {
            clock().spinPass();
            ++passes;
        }
        EXPECT_EQ(passes, n);
        EXPECT_EQ(clock().tickCount64() - t0, n);
    }
}

TEST(Clock, ScopedClockRestoresThePrevious) {
    EXPECT_FALSE(clock().isVirtual());
    {
        VirtualClock outer;
        ScopedClock a(outer);
        {
            VirtualClock inner;
            ScopedClock b(inner);
            EXPECT_EQ(&clock(), &inner);
        }
        EXPECT_EQ(&clock(), &outer);
    }
    EXPECT_FALSE(clock().isVirtual());
    const auto a = clock().tickCount64();
    EXPECT_GE(clock().tickCount64(), a);
}

}  // namespace
}  // namespace win
