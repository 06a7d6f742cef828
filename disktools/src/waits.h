#pragma once
// The disk utility's message-aware sleeps: messages sent to the thread are
// delivered meanwhile, and the whole time passes (virtual time under a
// virtual clock).

#include <cstdint>

namespace disktools {

void WaitPumping(std::uint32_t milliseconds);

}  // namespace disktools
