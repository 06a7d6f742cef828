#pragma once
// The message queue of a thread: getting, peeking, dispatching, quitting,
// timers, message-aware waits and stacked (modal) loops.
//
// Each thread has its own queue. getMessage/peekMessage first deliver
// messages sent to the thread's windows by other threads and processes, then
// return, in this order: posted messages (oldest first), WM_QUIT once
// postQuitMessage was called, WM_PAINT for an invalid visible window, and
// WM_TIMER of a due timer (earliest due first). A timer's ticks coalesce: it
// is due at most once however long the thread was busy, and is due again one
// interval after the tick that was taken.
//
// All time is read from win::clock(). Under a VirtualClock a pump with nothing
// to do moves the clock straight to the next due timer or the end of its wait,
// so an hour of one-second timers runs at once and always the same way. It
// waits in real time only for other threads and processes (a pump with no
// timer and no deadline), and those are not ordered with virtual time. On
// the machine's virtual clock, shared by its processes, a pump with nothing
// to do says until when it waits, and an advance moves time for all of them
// in order (machine/clock.h).
//
// A modal loop is another MessageLoop run on the same thread: the innermost
// loop pumps every message of the thread, and exit() ends its own loop once
// the handler that called it returns.
//
//   win::MessageLoop modal;
//   win::setTimer(dlg, 12345, 1000, [&](win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { modal.exit(win::IDOK); });
//   int result = modal.run();

#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "win/base/error.h"
#include "win/msg/messages.h"
#include "win/sync/sync.h"

namespace win {

// Blocks until a message is there; false when it is WM_QUIT (its wParam is
// the exit code) or on failure (a filter window not of this thread; the
// message is then WM_NULL and lastError() says why). A filter window limits
// the messages returned to that window; first..last to that range (0, 0: all);
// WM_QUIT is returned whatever the filter.
bool getMessage(MSG& msg, HWND filter = {}, UINT first = 0, UINT last = 0);
// Does not block. PM_NOREMOVE leaves the message (and a timer's tick) in place.
bool peekMessage(MSG& msg, HWND filter, UINT first, UINT last, UINT remove);
// There is no keyboard layout: nothing to translate; returns false.
bool translateMessage(const MSG& msg);
// Calls the window's procedure, or the timer procedure of a timer's WM_TIMER.
// A WM_TIMER with lParam 0 (also one posted by another program) goes to the
// window procedure.
LRESULT dispatchMessage(const MSG& msg);
void postQuitMessage(int exitCode);
// The QS_ bits (of flags) of what waits in the queue now, in both words;
// nothing is delivered.
DWORD getQueueStatus(DWORD flags);

// A timer of a window of this thread (or of the thread itself: no window, and
// the id is chosen when it is 0 or unknown). Setting an existing id restarts
// it with the new interval and procedure. The interval is clamped to
// USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. Returns the timer's id.
Result<UINT_PTR> setTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TimerProc proc = {});
// Also drops a tick that is due but not yet taken.
Status killTimer(HWND hwnd, UINT_PTR id);
// The running timers of a window of this thread (or the thread's own), by
// id, with their intervals: what a test or a debugger asks.
struct TimerEntry {
    UINT_PTR id = 0;
    UINT interval = 0;
    bool operator==(const TimerEntry&) const = default;
};
std::vector<TimerEntry> windowTimers(HWND hwnd);

// MsgWaitForMultipleObjects with no handles: waits until input of wakeMask is
// in the queue (true) or the time is up (false). Messages sent by other
// threads and processes are delivered while it waits, and count as input.
inline constexpr DWORD kWaitForever = 0xFFFFFFFF;
bool msgWaitForInput(DWORD timeoutMs, DWORD wakeMask = QS_ALLINPUT);

// MsgWaitForMultipleObjects: waits until one of the objects is signaled
// (WAIT_OBJECT_0 + its index; objects are looked at before the queue), input
// of wakeMask waits in the queue (WAIT_OBJECT_0 + the number of objects), or
// the time is up (WAIT_TIMEOUT); WAIT_FAILED with the last error as
// waitForMultipleObjects gives it (at most MAXIMUM_WAIT_OBJECTS - 1 objects;
// none is allowed). It delivers nothing itself: a message another thread or
// process sent (QS_SENDMESSAGE) is delivered by the caller's next
// peekMessage or getMessage, as on Windows.
//
//   for (;;) {   // wait for a process; answer what others send meanwhile, leave posted messages
//       if (win::msgWaitForMultipleObjects({&process}, win::INFINITE, win::QS_SENDMESSAGE) != win::WAIT_OBJECT_0 + 1)
//           break;
//       win::peekMessage(msg, {}, 0, 0, win::PM_NOREMOVE);
//   }
DWORD msgWaitForMultipleObjects(std::span<const WaitObject* const> objects, DWORD timeoutMs, DWORD wakeMask);
inline DWORD msgWaitForMultipleObjects(std::initializer_list<const WaitObject*> objects, DWORD timeoutMs,
                                       DWORD wakeMask) {
    return msgWaitForMultipleObjects(std::span<const WaitObject* const>(objects.begin(), objects.size()), timeoutMs,
                                     wakeMask);
}

// The program's main loop: get, translate, dispatch until WM_QUIT; returns
// its exit code.
int runMessageLoop();

// A modal loop stacked on the calling thread. run() pumps until exit() is
// called (from any handler on this thread, also before run()) or WM_QUIT
// arrives, which it posts again for the loops below and then ends. One run
// per object.
class MessageLoop {
public:
    struct Options {
        // Sees each message first; true when it took it (no dispatch).
        std::function<bool(MSG&)> preTranslate;
        // Called when the loop has nothing to do; true when it did something.
        std::function<bool()> onIdle;
    };
    MessageLoop();
    explicit MessageLoop(Options options);
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    int run();
    void exit(int code);
    bool running() const { return running_; }
    bool endedByQuit() const { return endedByQuit_; }

    // The loops running on this thread, outermost first.
    static const std::vector<MessageLoop*>& stack();

private:
    Options options_;
    bool exitRequested_ = false;
    bool running_ = false;
    bool endedByQuit_ = false;
    int code_ = 0;
};

// Called on this thread whenever one of its pumps (getMessage, a MessageLoop,
// msgWaitForInput) has nothing to do, before it waits or moves a virtual
// clock; return true when it did something, so the pump looks again. It may
// pump itself (a headless test acting on a dialog). Returns the previous hook.
using IdleHook = std::function<bool()>;
IdleHook setIdleHook(IdleHook hook);

// Another source of input served by this thread's pumps, such as a toolkit's
// connection to a display, so one thread serves both without a second loop.
// Whenever getMessage, peekMessage, a MessageLoop or msgWaitForInput looks
// for messages, dispatch runs if fd is readable or the time it asked for has
// come; their waits also wake for fd. dispatch returns how many milliseconds
// may pass before it must run again (negative: only when fd is readable), is
// never run inside itself, and typically posts what it read as messages.
// Time here is real time, also under a virtual clock.
//
//   win::setEventSource({.fd = displayFd, .dispatch = [] { return toolkit.dispatchPending(); }});
//   ...
//   win::setEventSource({});                           // no source
struct EventSource {
    int fd = -1;
    std::function<int()> dispatch;
};
// Installs the calling thread's source (an empty dispatch: none) and returns
// the previous one.
EventSource setEventSource(EventSource source);

}  // namespace win
