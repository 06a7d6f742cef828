// The wait functions: poll the objects, block in short real slices between
// polls, and measure the timeout on the process clock.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "win/base/clock.h"
#include "win/sync/sync.h"

namespace win {

namespace detail {

void Waitable::block(std::uint32_t, std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint32_t waitablesOf(std::span<const WaitObject* const> handles, bool waitAll, std::size_t most,
                          std::vector<Waitable*>& out) {
    out.clear();
    if (handles.size() > most) return ERROR_INVALID_PARAMETER;
    for (const WaitObject* h : handles) {
        if (!h || !h->valid()) return ERROR_INVALID_HANDLE;
        if (!(h->access() & SYNCHRONIZE)) return ERROR_ACCESS_DENIED;
        if (waitAll && std::find(out.begin(), out.end(), h->waitable()) != out.end())
            return ERROR_INVALID_PARAMETER;  // as Windows: the same object twice in a wait for all
        out.push_back(h->waitable());
    }
    return 0;
}

int tryOnce(const std::vector<Waitable*>& objects, bool waitAll) {
    if (!waitAll) {
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i]->tryAcquire()) return int(i);
        return -1;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->tryAcquire()) continue;
        while (i-- > 0) objects[i]->giveBack();
        return -1;
    }
    return 0;
}

}  // namespace detail

Status WaitObject::close() {
    if (!impl_) return fail(ERROR_INVALID_HANDLE);
    impl_.reset();
    access_ = 0;
    return ok();
}

namespace {

// Longest real block between two looks at the objects and the clock.
constexpr std::uint32_t kSliceMs = 10;
// Several objects cannot share one blocking call; poll them this often.
constexpr std::uint32_t kPollMs = 2;
// On a virtual clock: real time given to other processes per slice.
constexpr std::uint32_t kVirtualRealMs = 1;

DWORD failWith(DWORD error) {
    setLastError(error);
    return WAIT_FAILED;
}

void blockReal(const std::vector<detail::Waitable*>& objects, std::uint32_t seen, std::uint32_t ms) {
    if (objects.size() == 1) objects[0]->block(seen, ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kPollMs)));
}

}  // namespace

DWORD waitForMultipleObjects(std::span<const WaitObject* const> handles, bool waitAll, DWORD milliseconds) {
    if (handles.empty()) return failWith(ERROR_INVALID_PARAMETER);
    std::vector<detail::Waitable*> objects;
    if (DWORD e = detail::waitablesOf(handles, waitAll, MAXIMUM_WAIT_OBJECTS, objects)) return failWith(e);

    Clock& c = clock();
    const std::uint64_t start = c.tickCount64();
    // On the machine's shared clock the wait ends as work (or its deadline
    // holds time up for the whole machine).
    struct Working {
        Clock& c;
        ~Working() { c.work(); }
    } working{c};
    for (;;) {
        const std::uint32_t seen = objects.size() == 1 ? objects[0]->stamp() : 0;
        if (int i = detail::tryOnce(objects, waitAll); i >= 0) return WAIT_OBJECT_0 + DWORD(i);
        const std::uint64_t elapsed = c.tickCount64() - start;
        if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
        const std::uint64_t left = milliseconds == INFINITE ? kSliceMs : milliseconds - elapsed;
        const std::uint32_t slice = std::uint32_t(std::min<std::uint64_t>(kSliceMs, left));
        if (c.isShared()) {
            c.waitUntilTakingNoMessages(milliseconds == INFINITE ? Clock::kNoDeadline : start + milliseconds);
            blockReal(objects, seen, kVirtualRealMs);
        } else if (c.isVirtual()) {
            blockReal(objects, seen, kVirtualRealMs);
            if (milliseconds != INFINITE) c.sleep(slice);
        } else {
            blockReal(objects, seen, slice);
        }
    }
}

DWORD waitForSingleObject(const WaitObject& object, DWORD milliseconds) {
    const WaitObject* one[] = {&object};
    return waitForMultipleObjects(one, false, milliseconds);
}

}  // namespace win
