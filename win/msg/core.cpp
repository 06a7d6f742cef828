#include "win/msg/core.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "win/base/clock.h"
#include "win/msg/table.h"
#include "win/msg/window.h"

namespace win::msgdetail {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

thread_local std::unique_ptr<ThreadQueue> tQueue;
thread_local bool tInterThread = false;

// A wait on the machine's shared clock looks at it this often (real time).
constexpr int kSharedSliceMs = 1;

// Windows' limit on a thread's posted messages.
constexpr std::size_t kPostedLimit = 10'000;

std::atomic<std::uint64_t> gEndpoints{0};

bool inRange(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

void advanceVirtual(Clock& c, std::uint64_t ms) {
    while (ms > 0) {
        const auto step = std::uint32_t(std::min<std::uint64_t>(ms, 0xFFFFFFFFu));
        c.sleep(step);
        ms -= step;
    }
}

}  // namespace

Registry& registry() {
    static auto* r = new Registry;  // outlives every thread's queue
    return *r;
}

std::shared_ptr<Window> findLocal(HWND h) {
    if (!h) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    const auto it = r.windows.find(h);
    return it == r.windows.end() ? nullptr : it->second;
}

Status publish(const Window& w) {
    WindowRecord rec;
    fs::path dir;
    {
        std::lock_guard lock(registry().mu);
        if (!w.topLevel() || w.destroying) return ok();
        rec.hwnd = w.hwnd;
        rec.endpoint = w.endpoint;
        rec.visible = w.visible;
        rec.className = w.className;
        rec.title = w.title;
        dir = w.dir;
    }
    auto mark = processMark(dir);
    if (!mark) return fail(mark.error());
    rec.owner = *mark;
    rec.pid = std::uint32_t(::getpid());
    return writeRecord(dir, rec);
}

LRESULT invoke(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam, bool interThread) {
    WindowProc proc;
    {
        std::lock_guard lock(registry().mu);
        proc = w->proc;
    }
    struct Restore {
        bool saved = tInterThread;
        ~Restore() { tInterThread = saved; }
    } restore;
    tInterThread = interThread;
    return proc ? proc(w->hwnd, message, wParam, lParam) : defWindowProc(w->hwnd, message, wParam, lParam);
}

bool interThreadNow() { return tInterThread; }

Result<Route> route(HWND h) {
    if (auto w = findLocal(h)) {
        std::lock_guard lock(registry().mu);
        return Route{w, w->dir, w->endpoint, std::uint32_t(::getpid())};
    }
    if (!h) return failure<Route>(ERROR_INVALID_WINDOW_HANDLE);
    const fs::path dir = msgDir();
    if (dir.empty()) return failure<Route>(ERROR_INVALID_WINDOW_HANDLE);
    auto rec = readRecord(dir, h);
    if (!rec) return failure<Route>(ERROR_INVALID_WINDOW_HANDLE);
    if (!ownerAlive(dir, rec->owner)) {
        forgetOwner(dir, rec->owner);
        return failure<Route>(ERROR_INVALID_WINDOW_HANDLE);
    }
    return Route{nullptr, dir, rec->endpoint, rec->pid};
}

ThreadQueue& queue() {
    if (!tQueue) tQueue = std::make_unique<ThreadQueue>();
    return *tQueue;
}

ThreadQueue* queueIfAny() { return tQueue.get(); }

// ---------------------------------------------------------------------------

ThreadQueue::ThreadQueue() = default;

// A thread's windows end with it, silently, as on Windows.
ThreadQueue::~ThreadQueue() {
    Registry& r = registry();
    for (HWND h : owned_) {
        std::shared_ptr<Window> w;
        {
            std::lock_guard lock(r.mu);
            const auto it = r.windows.find(h);
            if (it == r.windows.end()) continue;
            w = it->second;
            r.windows.erase(it);
        }
        if (w->topLevel()) removeRecord(w->dir, h);
    }
    if (listener_) ::unlink((dir_ / endpoint_).c_str());
}

Status ThreadQueue::ensureEndpoint(const fs::path& dir) {
    if (listener_ && dir_ == dir) return ok();
    auto mark = processMark(dir);
    if (!mark) return fail(mark.error());
    const std::string name = *mark + "-" + std::to_string(++gEndpoints) + ".sock";
    auto listener = listenAt(dir, name);
    if (!listener) return fail(listener.error());
    if (listener_) ::unlink((dir_ / endpoint_).c_str());
    listener_ = *listener;
    accepted_.clear();
    dir_ = dir;
    endpoint_ = name;
    return ok();
}

void ThreadQueue::pump() {
    drain();
    deliverSent();
}

void ThreadQueue::drain() {
    if (!listener_) return;
    while (auto conn = acceptFrom(*listener_)) accepted_.push_back(std::move(conn));
    for (std::size_t i = 0; i < accepted_.size();) {
        const auto conn = accepted_[i];
        Wire w;
        RecvResult got;
        while ((got = recvWire(conn->fd(), w)) == RecvResult::Got) receive(conn, w);
        if (got != RecvResult::Closed) {
            ++i;
            continue;
        }
        // The sender ended (or broke the protocol): nobody waits for its sends.
        conn->broken = true;
        std::erase_if(sent_, [&](const IncomingSend& s) { return s.conn == conn; });
        accepted_.erase(accepted_.begin() + std::ptrdiff_t(i));
    }
}

void ThreadQueue::receive(const std::shared_ptr<Socket>& conn, const Wire& w) {
    const HWND h{w.hwnd};
    if (WireKind(w.kind) == WireKind::Post || WireKind(w.kind) == WireKind::Send) {
        // Busy before the message stops counting, so a shared clock never
        // sees the machine quiet in between.
        clock().work();
        clock().messageTaken(std::uint32_t(::getpid()));
    }
    switch (WireKind(w.kind)) {
        case WireKind::Post: {
            const auto win = findLocal(h);
            if (!win || win->queue != this || carriesPointer(w.message)) return;
            posted_.push_back(MSG{h, w.message, w.wParam, w.lParam, clock().tickCount(), {}});
            return;
        }
        case WireKind::Send: sent_.push_back(IncomingSend{conn, w.seq, h, w.message, w.wParam, w.lParam}); return;
        case WireKind::Cancel:
            // Withdrawn before we took it, as SendMessageTimeout's message is.
            std::erase_if(sent_, [&](const IncomingSend& s) { return s.conn == conn && s.seq == w.seq; });
            return;
        case WireKind::Reply: return;  // replies travel on the sender's own connections
    }
}

void ThreadQueue::deliverSent() {
    while (!sent_.empty()) {
        const IncomingSend s = std::move(sent_.front());
        sent_.pop_front();
        deliver(s);
    }
}

void ThreadQueue::deliver(const IncomingSend& s) {
    Wire reply;
    reply.kind = std::uint16_t(WireKind::Reply);
    reply.seq = s.seq;
    reply.hwnd = s.hwnd.value;
    reply.message = s.message;
    const auto w = findLocal(s.hwnd);
    if (!w || w->queue != this) reply.error = ERROR_INVALID_WINDOW_HANDLE;
    else if (carriesPointer(s.message)) reply.error = ERROR_MESSAGE_SYNC_ONLY;
    else reply.result = invoke(w, s.message, s.wParam, s.lParam, true);
    if (!s.conn->broken) (void)sendWire(s.conn->fd(), reply);
}

bool ThreadQueue::peek(MSG& out, HWND filter, UINT first, UINT last, UINT remove) {
    serveSource();
    pump();
    const bool take = remove & PM_REMOVE;
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if ((filter && it->hwnd != filter) || !inRange(it->message, first, last)) continue;
        out = *it;
        if (take) posted_.erase(it);
        return true;
    }
    const std::uint64_t now = clock().tickCount64();
    if (quitPending_) {
        out = MSG{};
        out.message = WM_QUIT;
        out.wParam = WPARAM(std::int64_t(quitCode_));
        out.time = DWORD(now);
        if (take) quitPending_ = false;
        return true;
    }
    if (inRange(WM_PAINT, first, last)) {
        for (HWND h : owned_) {
            if (filter && h != filter) continue;
            const auto w = findLocal(h);
            if (!w) continue;
            std::lock_guard lock(registry().mu);
            if (!w->visible || !w->needsPaint) continue;
            out = MSG{h, WM_PAINT, 0, 0, DWORD(now), {}};
            return true;  // stays until the window is validated
        }
    }
    if (inRange(WM_TIMER, first, last)) {
        Timer* best = nullptr;
        for (Timer& t : timers_) {
            if (t.due > now || (filter && t.hwnd != filter)) continue;
            if (!best || t.due < best->due || (t.due == best->due && t.serial < best->serial)) best = &t;
        }
        if (best) {
            out = MSG{best->hwnd, WM_TIMER, best->id, best->proc ? best->token : 0, DWORD(now), {}};
            // Coalesced: the ticks missed meanwhile are one.
            if (take) best->due += ((now - best->due) / best->interval + 1) * best->interval;
            return true;
        }
    }
    return false;
}

bool ThreadQueue::timerDue(std::uint64_t now, HWND filter) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.due <= now && (!filter || t.hwnd == filter); });
}

DWORD ThreadQueue::status() {
    drain();
    DWORD s = 0;
    if (!sent_.empty()) s |= QS_SENDMESSAGE;
    if (!posted_.empty() || quitPending_) s |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    for (HWND h : owned_) {
        const auto w = findLocal(h);
        if (!w) continue;
        std::lock_guard lock(registry().mu);
        if (w->visible && w->needsPaint) s |= QS_PAINT;
    }
    if (timerDue(clock().tickCount64(), {})) s |= QS_TIMER;
    return s;
}

std::optional<std::uint64_t> ThreadQueue::nextTimerDue(std::uint64_t now) const {
    std::optional<std::uint64_t> next;
    for (const Timer& t : timers_)
        if (t.due > now && (!next || t.due < *next)) next = t.due;
    return next;
}

std::optional<std::uint64_t> ThreadQueue::earliestTimer() const {
    std::optional<std::uint64_t> first;
    for (const Timer& t : timers_)
        if (!first || t.due < *first) first = t.due;
    return first;
}

void ThreadQueue::idle(std::optional<std::uint64_t> deadlineTick, const std::function<bool()>* loopIdle) {
    if (loopIdle && *loopIdle && (*loopIdle)()) return;
    if (idleHook) {
        const IdleHook hook = idleHook;  // it may replace itself
        if (hook()) return;
    }
    Clock& c = clock();
    const std::uint64_t now = c.tickCount64();
    std::optional<std::uint64_t> target = nextTimerDue(now);
    if (deadlineTick && (!target || *deadlineTick < *target)) target = deadlineTick;
    // The source runs in real time: its next turn bounds every real wait.
    int sourceMs = -1;
    if (sourceDue_) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*sourceDue_ - Steady::now()).count();
        sourceMs = int(std::clamp<std::int64_t>(ms, 0, INT_MAX));
    }
    const auto realWait = [&](int ms) { return sourceMs >= 0 && (ms < 0 || sourceMs < ms) ? sourceMs : ms; };
    if (c.isShared()) {
        // The machine's time moves when every process waits: say until when,
        // then look again after a short real slice. A timer already due
        // (time moved since the peek) is work now.
        if (const auto first = earliestTimer(); first && *first <= now) return;
        if (target && *target <= now) return;
        c.waitUntil(target ? *target : Clock::kNoDeadline);
        return waitForEvents(realWait(kSharedSliceMs));
    }
    if (c.isVirtual()) {
        if (!target) return waitForEvents(realWait(-1));  // only another thread, process or the source can help
        if (*target > now) advanceVirtual(c, *target - now);
        return;
    }
    if (!target) return waitForEvents(realWait(-1));
    waitForEvents(realWait(int(std::min<std::uint64_t>(*target > now ? *target - now : 0, INT_MAX))));
}

void ThreadQueue::serveSource() {
    if (!source_.dispatch || inSource_) return;
    bool due = sourceDue_ && Steady::now() >= *sourceDue_;
    if (!due && source_.fd >= 0) {
        pollfd p{source_.fd, POLLIN, 0};
        due = ::poll(&p, 1, 0) > 0;
    }
    if (!due) return;
    inSource_ = true;
    const auto dispatch = source_.dispatch;  // it may replace the source
    const int next = dispatch();
    inSource_ = false;
    if (next < 0) sourceDue_.reset();
    else sourceDue_ = Steady::now() + std::chrono::milliseconds(next);
}

EventSource ThreadQueue::setSource(EventSource source) {
    sourceDue_.reset();
    if (source.dispatch) sourceDue_ = Steady::now();  // its first turn comes at once
    else source = {};
    return std::exchange(source_, std::move(source));
}

void ThreadQueue::waitForEvents(int timeoutMs, const std::shared_ptr<Socket>& also) {
    std::vector<pollfd> fds;
    if (listener_) fds.push_back({listener_->fd(), POLLIN, 0});
    for (const auto& c : accepted_) fds.push_back({c->fd(), POLLIN, 0});
    if (also) fds.push_back({also->fd(), POLLIN, 0});
    // A thread waiting for its own send serves no source (as Windows takes no
    // input then); every other wait also wakes for it.
    if (!also && source_.dispatch && source_.fd >= 0) fds.push_back({source_.fd, POLLIN, 0});
    (void)::poll(fds.data(), fds.size(), timeoutMs);
}

Status ThreadQueue::postLocal(const MSG& m) {
    if (posted_.size() >= kPostedLimit) return fail(ERROR_NOT_ENOUGH_QUOTA);
    posted_.push_back(m);
    return ok();
}

void ThreadQueue::postQuit(int code) {
    quitPending_ = true;
    quitCode_ = code;
}

Result<std::shared_ptr<Socket>> ThreadQueue::connection(const Route& r, Steady::time_point deadline) {
    const std::string key = (r.dir / r.endpoint).string();
    if (const auto it = outgoing_.find(key); it != outgoing_.end()) {
        if (!it->second->broken) return it->second;
        outgoing_.erase(it);
    }
    for (;;) {
        auto conn = connectTo(r.dir, r.endpoint);
        if (conn) {
            outgoing_[key] = *conn;
            return conn;
        }
        // A full backlog means a receiver that is not pumping; wait while we may.
        if (conn.error() != ERROR_NOT_ENOUGH_QUOTA || Steady::now() >= deadline) return conn;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ThreadQueue::dropConnection(const Route& r) { outgoing_.erase((r.dir / r.endpoint).string()); }

Status ThreadQueue::postRemote(const Route& r, HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Wire w;
    w.kind = std::uint16_t(WireKind::Post);
    w.hwnd = h.value;
    w.message = message;
    w.wParam = wParam;
    w.lParam = lParam;
    // A kept connection may have outlived its receiver: one fresh try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto conn = connection(r, Steady::now());
        if (!conn) return fail(conn.error());
        // Counted before it goes: the receiver may take it at once.
        clock().messageSent(r.pid);
        const SendResult sent = sendWire((*conn)->fd(), w);
        if (sent == SendResult::Sent) return ok();
        clock().messageTaken(r.pid);
        if (sent == SendResult::Full) return fail(ERROR_NOT_ENOUGH_QUOTA);
        (*conn)->broken = true;
    }
    return fail(ERROR_INVALID_WINDOW_HANDLE);
}

void ThreadQueue::readReplies(const std::shared_ptr<Socket>& conn) {
    Wire w;
    RecvResult got;
    while ((got = recvWire(conn->fd(), w)) == RecvResult::Got)
        if (WireKind(w.kind) == WireKind::Reply && awaiting_.contains(w.seq)) replies_[w.seq] = w;
    if (got == RecvResult::Closed) conn->broken = true;
}

Result<LRESULT> ThreadQueue::sendRemote(const Route& r, HWND h, UINT message, WPARAM wParam, LPARAM lParam,
                                        DWORD timeoutMs) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
        return int(std::clamp<std::int64_t>(ms, 0, INT_MAX));
    };
    Wire w;
    w.kind = std::uint16_t(WireKind::Send);
    w.seq = ++nextSeq_;
    w.hwnd = h.value;
    w.message = message;
    w.wParam = wParam;
    w.lParam = lParam;

    std::shared_ptr<Socket> conn;
    for (int attempt = 0;; ++attempt) {
        auto c = connection(r, deadline);
        if (!c) return failure<LRESULT>(c.error() == ERROR_NOT_ENOUGH_QUOTA ? ERROR_TIMEOUT : c.error());
        conn = *c;
        clock().messageSent(r.pid);
        SendResult sent = sendWire(conn->fd(), w);
        while (sent == SendResult::Full && left() > 0) {
            (void)waitWritable(conn->fd(), left());
            sent = sendWire(conn->fd(), w);
        }
        if (sent == SendResult::Sent) break;
        clock().messageTaken(r.pid);
        if (sent == SendResult::Full) return failure<LRESULT>(ERROR_TIMEOUT);
        conn->broken = true;
        if (attempt == 1) return failure<LRESULT>(ERROR_INVALID_WINDOW_HANDLE);
    }

    awaiting_.insert(w.seq);
    struct Forget {
        ThreadQueue& q;
        std::uint64_t seq;
        ~Forget() {
            q.awaiting_.erase(seq);
            q.replies_.erase(seq);
        }
    } forget{*this, w.seq};
    for (;;) {
        if (const auto it = replies_.find(w.seq); it != replies_.end()) {
            if (it->second.error) return failure<LRESULT>(it->second.error);
            return LRESULT(it->second.result);
        }
        if (conn->broken) return failure<LRESULT>(ERROR_INVALID_WINDOW_HANDLE);  // the receiver ended
        if (left() == 0) {
            Wire cancel = w;
            cancel.kind = std::uint16_t(WireKind::Cancel);
            (void)sendWire(conn->fd(), cancel);
            return failure<LRESULT>(ERROR_TIMEOUT);
        }
        waitForEvents(left(), conn);
        readReplies(conn);
        pump();  // what others send us meanwhile is delivered, so two senders cannot deadlock
    }
}

Result<UINT_PTR> ThreadQueue::setTimer(HWND h, UINT_PTR id, UINT elapse, TimerProc proc) {
    if (h) {
        const auto w = findLocal(h);
        if (!w) return failure<UINT_PTR>(route(h) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        if (w->queue != this) return failure<UINT_PTR>(ERROR_ACCESS_DENIED);
    }
    const auto find = [&](UINT_PTR i) {
        return std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == h && t.id == i; });
    };
    if (!h && (id == 0 || find(id) == timers_.end())) {
        do id = ++nextThreadTimer_;
        while (id == 0 || find(id) != timers_.end());
    }
    auto it = find(id);
    if (it == timers_.end()) {
        timers_.push_back(Timer{h, id});
        it = timers_.end() - 1;
        it->serial = ++timerSerial_;
    }
    it->interval = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    it->due = clock().tickCount64() + it->interval;
    it->proc = std::move(proc);
    it->token = it->proc ? ++nextToken_ : 0;
    return id != 0 ? id : UINT_PTR(1);
}

Status ThreadQueue::killTimer(HWND h, UINT_PTR id) {
    const auto n = std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == h && t.id == id; });
    return n ? ok() : fail(ERROR_INVALID_PARAMETER);
}

std::vector<TimerEntry> ThreadQueue::timersOf(HWND h) const {
    std::vector<TimerEntry> out;
    for (const Timer& t : timers_)
        if (t.hwnd == h) out.push_back({t.id, t.interval});
    std::sort(out.begin(), out.end(), [](const TimerEntry& a, const TimerEntry& b) { return a.id < b.id; });
    return out;
}

TimerProc ThreadQueue::timerProcFor(const MSG& m) const {
    for (const Timer& t : timers_)
        if (t.hwnd == m.hwnd && t.id == m.wParam && t.proc && t.token == m.lParam) return t.proc;
    return {};
}

void ThreadQueue::release(HWND h) {
    std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == h; });
    std::erase_if(posted_, [&](const MSG& m) { return m.hwnd == h; });
    std::erase(owned_, h);
}

}  // namespace win::msgdetail
