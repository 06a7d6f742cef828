/*
 * Sleeps for a given time in slices of at most 10 ms, while messages sent to the thread are let
 * in.
 */
#include "disktools/src/waits.h"

#include <algorithm>

#include "win/base/clock.h"
#include "win/msg/loop.h"

namespace disktools {

void WaitPumping(std::uint32_t milliseconds) {
    win::Clock& c = win::clock();
    const std::uint64_t deadline = c.tickCount64() + milliseconds;
    // The clock is read once per turn, so now stays below deadline throughout the body and
    // deadline - now cannot wrap around.
    for (std::uint64_t now = c.tickCount64(); now < deadline; now = c.tickCount64())
        if (win::msgWaitForInput(win::DWORD(deadline - now), win::QS_SENDMESSAGE))
            c.sleep(std::uint32_t(std::min<std::uint64_t>(deadline - now, 10)));
}

}  // namespace disktools
