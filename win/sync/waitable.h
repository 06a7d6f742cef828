#pragma once
// What the wait functions need of an object they wait on. For platform
// modules that add waitable objects (processes, and later others); the suite
// itself uses sync.h.
//
//   class Thing final : public win::detail::Waitable {
//       bool tryAcquire() override { return done_.load(); }   // looks, takes nothing
//   };

#include <cstdint>
#include <span>
#include <vector>

namespace win {
class WaitObject;
}

namespace win::detail {

class Waitable {
public:
    virtual ~Waitable() = default;
    // Takes the object's signal when it has one: a semaphore's count, an
    // auto-reset event's state. An object whose signal stays (a process that
    // ended, a manual-reset event) only looks.
    virtual bool tryAcquire() = 0;
    // Gives back what tryAcquire took, when a wait for all objects backs out.
    virtual void giveBack() {}
    // A number that changes whenever the object may have become signaled.
    virtual std::uint32_t stamp() { return 0; }
    // Blocks for at most `ms` real milliseconds, or less once stamp() moves
    // on from `seen`. The default just sleeps.
    virtual void block(std::uint32_t seen, std::uint32_t ms);
};

// The objects of a wait, checked as WaitForMultipleObjects checks them: 0,
// or the error to fail with (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED
// without SYNCHRONIZE, ERROR_INVALID_PARAMETER for more than `most` or, in a
// wait for all, one object twice).
std::uint32_t waitablesOf(std::span<const WaitObject* const> handles, bool waitAll, std::size_t most,
                          std::vector<Waitable*>& out);
// One look at every object: the index of the one taken (any), 0 (all), or -1.
int tryOnce(const std::vector<Waitable*>& objects, bool waitAll);

}  // namespace win::detail
