/*
 * Serves the public message calls from the calling thread's ThreadQueue, which holds the messages,
 * timers and stack of running loops. The pumping functions share one shape: look at the queue,
 * call idle() only when nothing was there, then look again. msgWaitForMultipleObjects waits on its
 * own instead, because it must also poll objects and leaves delivery to its caller. A MessageLoop
 * adds its own exit flag and code, so ending an inner loop leaves the outer ones running.
 */
#include "win/msg/loop.h"

#include <algorithm>

#include "win/base/clock.h"
#include "win/msg/core.h"
#include "win/sync/waitable.h"

namespace win {

using namespace msgdetail;

namespace {
// How often a wait on objects and input looks at the objects (real time).
constexpr std::uint64_t kObjectPollMs = 2;
// On a test's virtual clock: virtual time per look.
constexpr std::uint64_t kVirtualSliceMs = 10;
}  // namespace

bool getMessage(MSG& msg, HWND filter, UINT first, UINT last) {
    ThreadQueue& q = queue();
    if (filter) {
        const auto w = findLocal(filter);
        if (!w || w->queue != &q) {
            // Clearing msg lets a caller tell this false from WM_QUIT: message is WM_NULL here.
            msg = MSG{};
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
    }
    for (;;) {
        if (q.peek(msg, filter, first, last, PM_REMOVE)) return msg.message != WM_QUIT;
        q.idle(std::nullopt, nullptr);
    }
}

// Unlike getMessage, WM_QUIT gives true here, so callers must check msg.message themselves.
bool peekMessage(MSG& msg, HWND filter, UINT first, UINT last, UINT remove) {
    return queue().peek(msg, filter, first, last, remove);
}

bool translateMessage(const MSG&) { return false; }

LRESULT dispatchMessage(const MSG& msg) {
    if (msg.message == WM_TIMER && msg.lParam != 0) {
        // A tick of a timer with a procedure; unknown ones are dropped.
        ThreadQueue* q = queueIfAny();
        // timerProcFor returns the procedure by value, so it stays alive even if the call kills or
        // resets its own timer.
        if (const TimerProc proc = q ? q->timerProcFor(msg) : TimerProc{})
            proc(msg.hwnd, WM_TIMER, msg.wParam, clock().tickCount());
        return 0;
    }
    if (!msg.hwnd) return 0;
    const auto w = findLocal(msg.hwnd);
    if (!w || w->queue != queueIfAny()) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return invoke(w, msg.message, msg.wParam, msg.lParam, false);
}

void postQuitMessage(int exitCode) { queue().postQuit(exitCode); }

DWORD getQueueStatus(DWORD flags) {
    const DWORD s = queue().status() & flags & 0xFFFF;
    // The 0xFFFF mask keeps the two halves apart: QS_TIMER | QS_PAINT is 0x30 and gives
    // 0x00300030.
    return (s << 16) | s;
}

Result<UINT_PTR> setTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TimerProc proc) {
    auto r = queue().setTimer(hwnd, id, elapseMs, std::move(proc));
    if (!r) setLastError(r.error());
    return r;
}

Status killTimer(HWND hwnd, UINT_PTR id) {
    Status s = queue().killTimer(hwnd, id);
    if (!s) setLastError(s.error());
    return s;
}

std::vector<TimerEntry> windowTimers(HWND hwnd) { return queue().timersOf(hwnd); }

bool msgWaitForInput(DWORD timeoutMs, DWORD wakeMask) {
    ThreadQueue& q = queue();
    std::optional<std::uint64_t> deadline;
    if (timeoutMs != kWaitForever) deadline = clock().tickCount64() + timeoutMs;
    for (;;) {
        q.serveSource();
        // Sampled before pump(), which delivers the sends; asking only afterwards would miss input
        // that was already handled.
        const bool sent = q.status() & QS_SENDMESSAGE;
        q.pump();
        if (sent && (wakeMask & QS_SENDMESSAGE)) return true;
        if (q.status() & wakeMask) return true;
        // Tested after the queue, so a timeout of 0 still looks once.
        if (deadline && clock().tickCount64() >= *deadline) return false;
        q.idle(deadline, nullptr);
    }
}

DWORD msgWaitForMultipleObjects(std::span<const WaitObject* const> handles, DWORD timeoutMs, DWORD wakeMask) {
    std::vector<detail::Waitable*> objects;
    if (const DWORD e = detail::waitablesOf(handles, false, MAXIMUM_WAIT_OBJECTS - 1, objects)) {
        setLastError(e);
        return WAIT_FAILED;
    }
    ThreadQueue& q = queue();
    Clock& c = clock();
    const std::uint64_t start = c.tickCount64();
    std::optional<std::uint64_t> end;
    if (timeoutMs != INFINITE) end = start + timeoutMs;
    // The destructor runs c.work() on every way out of the loop below, exceptions included.
    struct Working {
        Clock& c;
        ~Working() { c.work(); }
    } working{c};
    for (;;) {
        if (const int i = detail::tryOnce(objects, false); i >= 0) return WAIT_OBJECT_0 + DWORD(i);
        q.serveSource();
        // Only asks and never pumps, so a sent message stays for the caller. With two objects,
        // input returns WAIT_OBJECT_0 + 2.
        if (q.status() & wakeMask) return WAIT_OBJECT_0 + DWORD(objects.size());
        const std::uint64_t now = c.tickCount64();
        if (end && now >= *end) return WAIT_TIMEOUT;
        // Until the deadline, or a timer's tick when ticks wake this wait.
        std::optional<std::uint64_t> due = end;
        // With an end at 5000 and a timer at 1200, due becomes 1200; without QS_TIMER in the mask
        // it stays 5000.
        if (const auto timer = q.earliestTimer(); (wakeMask & QS_TIMER) && timer && (!due || *timer < *due))
            due = timer;
        if (c.isShared()) {
            c.waitUntil(due.value_or(Clock::kNoDeadline));
            q.waitForEvents(kObjectPollMs);
        } else if (c.isVirtual()) {
            // As a plain wait: other threads get real time while ours moves on.
            q.waitForEvents(kObjectPollMs);
            // With 25 ms left the steps are 10, 10 and 5, so this wait does not step past due.
            // Without a due time it leaves the clock alone.
            if (due && *due > now) c.sleep(std::uint32_t(std::min<std::uint64_t>(*due - now, kVirtualSliceMs)));
        } else {
            // An object's signal cannot wake the poll: look again this often.
            const std::uint64_t left = due ? (*due > now ? *due - now : 0) : kObjectPollMs;
            // A due time already reached gives 0, so the wait does not block; the cap also keeps
            // the value within int.
            q.waitForEvents(int(std::min<std::uint64_t>(left, kObjectPollMs)));
        }
    }
}

// No filter is passed, so getMessage can return false only for WM_QUIT, and wParam is the exit
// code.
int runMessageLoop() {
    MSG msg;
    while (getMessage(msg)) {
        translateMessage(msg);
        dispatchMessage(msg);
    }
    return int(msg.wParam);
}

MessageLoop::MessageLoop() = default;
MessageLoop::MessageLoop(Options options) : options_(std::move(options)) {}
MessageLoop::~MessageLoop() = default;

int MessageLoop::run() {
    ThreadQueue& q = queue();
    q.loops.push_back(this);
    running_ = true;
    // Removes this loop by value even when a handler throws, so the stack keeps no dangling
    // pointer.
    struct Unstack {
        ThreadQueue& q;
        MessageLoop* self;
        ~Unstack() {
            std::erase(q.loops, self);
            self->running_ = false;
        }
    } unstack{q, this};
    // Tested between messages, so a handler that calls exit() finishes first. The flag is never
    // reset: exit() before run() skips the loop, and a second run() ends at once.
    while (!exitRequested_) {
        MSG msg;
        if (!q.peek(msg, {}, 0, 0, PM_REMOVE)) {
            q.idle(std::nullopt, &options_.onIdle);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // The loops below this one end too, as after a modal dialog.
            q.postQuit(int(msg.wParam));
            endedByQuit_ = true;
            exitRequested_ = true;
            code_ = int(msg.wParam);
            break;
        }
        // Runs after the WM_QUIT test, so the hook never sees that message; it may change msg
        // before dispatch.
        if (options_.preTranslate && options_.preTranslate(msg)) continue;
        translateMessage(msg);
        dispatchMessage(msg);
    }
    return code_;
}

void MessageLoop::exit(int code) {
    // Once WM_QUIT ended the loop its code stands; otherwise the last exit() before run() returns
    // decides.
    if (endedByQuit_) return;
    exitRequested_ = true;
    code_ = code;
}

// Returns the live list, which changes as loops start and end; copy it before running handlers
// while iterating.
const std::vector<MessageLoop*>& MessageLoop::stack() { return queue().loops; }

IdleHook setIdleHook(IdleHook hook) { return std::exchange(queue().idleHook, std::move(hook)); }

EventSource setEventSource(EventSource source) { return queue().setSource(std::move(source)); }

}  // namespace win
