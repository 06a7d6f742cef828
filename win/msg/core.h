#pragma once
// Private: the process's windows and classes, and each thread's queue.

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "win/msg/loop.h"
#include "win/msg/messages.h"
#include "win/msg/transport.h"

namespace win::msgdetail {

class ThreadQueue;

// Fields other threads may read are guarded by Registry::mu.
struct Window {
    HWND hwnd{};
    std::string className{};
    WindowProc proc{};
    std::string title{};
    DWORD style = 0;
    HWND parent{};
    UINT_PTR id = 0;
    bool visible = false;
    bool enabled = true;
    bool needsPaint = false;
    bool destroying = false;
    LONG_PTR userData = 0;
    ThreadQueue* queue = nullptr;  // the owning thread's
    std::filesystem::path dir{};   // run/msg it is announced in
    std::string endpoint{};        // the owning thread's socket name

    bool topLevel() const { return !(style & WS_CHILD); }
};

struct ClassEntry {
    std::string name{};
    WindowProc proc{};
};

struct Registry {
    std::mutex mu;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::vector<ClassEntry> classes;
};
Registry& registry();

std::shared_ptr<Window> findLocal(HWND h);
// Rewrites a top-level window's machine record from its current fields.
Status publish(const Window& w);

// Calls the window's procedure. interThread marks a message sent by another
// thread (inSendMessage).
LRESULT invoke(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam, bool interThread);
bool interThreadNow();

struct Timer {
    HWND hwnd{};
    UINT_PTR id = 0;
    UINT interval = 0;
    std::uint64_t due = 0;  // clock tick
    TimerProc proc{};
    LPARAM token = 0;  // WM_TIMER's lParam when proc is set
    std::uint64_t serial = 0;
};

struct IncomingSend {
    std::shared_ptr<Socket> conn{};
    std::uint64_t seq = 0;
    HWND hwnd{};
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Where a message for a window goes.
struct Route {
    std::shared_ptr<Window> local{};  // set for windows of this process
    std::filesystem::path dir{};
    std::string endpoint{};
    std::uint32_t pid = 0;  // the receiving process
};
Result<Route> route(HWND h);

class ThreadQueue {
public:
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // Listens in dir (again, when the machine changed).
    Status ensureEndpoint(const std::filesystem::path& dir);
    const std::string& endpointName() const { return endpoint_; }

    // Reads what arrived at the endpoint and delivers incoming sends.
    void pump();
    bool peek(MSG& out, HWND filter, UINT first, UINT last, UINT remove);
    DWORD status();
    // Nothing to do: idle hooks, then wait for another thread or process, or
    // move time to the next timer or the deadline (whichever is first).
    void idle(std::optional<std::uint64_t> deadlineTick, const std::function<bool()>* loopIdle);

    Status postLocal(const MSG& m);
    Status postRemote(const Route& r, HWND h, UINT message, WPARAM wParam, LPARAM lParam);
    Result<LRESULT> sendRemote(const Route& r, HWND h, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs);
    void postQuit(int code);

    Result<UINT_PTR> setTimer(HWND h, UINT_PTR id, UINT elapse, TimerProc proc);
    Status killTimer(HWND h, UINT_PTR id);
    std::vector<TimerEntry> timersOf(HWND h) const;
    // The procedure of the timer a WM_TIMER came from, if it is still there.
    TimerProc timerProcFor(const MSG& m) const;

    void adopt(HWND h) { owned_.push_back(h); }
    // Forgets a destroyed window: its timers, queued messages and place.
    void release(HWND h);
    std::vector<HWND> owned() const { return owned_; }

    // Waits in real time for at most timeoutMs (-1: no limit) until another
    // thread or process (or the event source) may have given us something.
    void waitForEvents(int timeoutMs, const std::shared_ptr<Socket>& also = nullptr);
    // When the earliest timer is due (also when it is due already).
    std::optional<std::uint64_t> earliestTimer() const;

    // Runs the event source when its descriptor is readable or its time came.
    void serveSource();
    EventSource setSource(EventSource source);

    std::vector<MessageLoop*> loops;
    IdleHook idleHook;

private:
    void drain();
    void deliverSent();
    void deliver(const IncomingSend& s);
    void receive(const std::shared_ptr<Socket>& conn, const Wire& w);
    void readReplies(const std::shared_ptr<Socket>& conn);
    Result<std::shared_ptr<Socket>> connection(const Route& r, std::chrono::steady_clock::time_point deadline);
    void dropConnection(const Route& r);
    std::optional<std::uint64_t> nextTimerDue(std::uint64_t now) const;
    bool timerDue(std::uint64_t now, HWND filter) const;

    // The endpoint.
    std::filesystem::path dir_;
    std::string endpoint_;
    std::shared_ptr<Socket> listener_;
    std::vector<std::shared_ptr<Socket>> accepted_;

    std::deque<MSG> posted_;
    std::deque<IncomingSend> sent_;
    bool quitPending_ = false;
    int quitCode_ = 0;

    std::vector<Timer> timers_;
    std::uint64_t timerSerial_ = 0;
    LPARAM nextToken_ = 0;
    UINT_PTR nextThreadTimer_ = 0;

    std::map<std::string, std::shared_ptr<Socket>> outgoing_;  // by dir/endpoint
    std::uint64_t nextSeq_ = 0;
    std::unordered_set<std::uint64_t> awaiting_;
    std::unordered_map<std::uint64_t, Wire> replies_;

    std::vector<HWND> owned_;

    EventSource source_;
    std::optional<std::chrono::steady_clock::time_point> sourceDue_;
    bool inSource_ = false;
};

ThreadQueue& queue();
// The calling thread's queue if it has one (windows need not make one).
ThreadQueue* queueIfAny();

}  // namespace win::msgdetail
