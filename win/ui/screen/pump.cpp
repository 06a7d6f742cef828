#include "win/ui/screen/pump.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "win/msg/loop.h"

namespace win::screen {

namespace {

// A turn runs at most this many of the toolkit's dispatches, so a flood of
// its events cannot starve the thread's messages.
constexpr int kDispatchesPerTurn = 64;

unsigned epollEvents(gushort events) {
    unsigned e = 0;
    if (events & G_IO_IN) e |= EPOLLIN;
    if (events & G_IO_OUT) e |= EPOLLOUT;
    if (events & G_IO_PRI) e |= EPOLLPRI;
    return e;
}

}  // namespace

Pump::Pump(std::function<int()> work) : work_(std::move(work)) {
    context_ = g_main_context_default();
    g_main_context_acquire(context_);  // this thread owns it for good
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

Pump::~Pump() {
    if (epoll_ >= 0) ::close(epoll_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    g_main_context_release(context_);
}

void Pump::install() {
    (void)setEventSource({.fd = epoll_, .dispatch = [this] { return turn(); }});
}

void Pump::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

int Pump::turn() {
    std::uint64_t count;
    while (::read(wakeFd_, &count, sizeof count) == sizeof count) {
    }
    for (int i = 0; i < kDispatchesPerTurn && g_main_context_iteration(context_, FALSE); ++i) {
    }
    const int most = work_();

    // One prepare-query-check round without blocking: what is ready now is
    // dispatched next turn (at once); otherwise sleep on the descriptors.
    gint priority = 0;
    const bool ready = g_main_context_prepare(context_, &priority);
    gint timeout = -1;
    for (;;) {
        const gint n = g_main_context_query(context_, priority, &timeout, fds_.data(), gint(fds_.size()));
        if (std::size_t(n) <= fds_.size()) {
            fds_.resize(std::size_t(n));
            break;
        }
        fds_.resize(std::size_t(n));
    }
    for (GPollFD& f : fds_) f.revents = 0;
    std::vector<pollfd> polled;
    for (const GPollFD& f : fds_) polled.push_back({f.fd, short(f.events), 0});
    (void)::poll(polled.data(), polled.size(), 0);
    for (std::size_t i = 0; i < fds_.size(); ++i) fds_[i].revents = gushort(polled[i].revents);
    const bool due = g_main_context_check(context_, priority, fds_.data(), gint(fds_.size()));
    watch(fds_);
    if (ready || due) return 0;
    if (most >= 0 && (timeout < 0 || most < timeout)) return most;
    return timeout;
}

void Pump::watch(const std::vector<GPollFD>& fds) {
    std::map<int, unsigned> wanted;
    for (const GPollFD& f : fds) wanted[f.fd] |= epollEvents(f.events);
    for (const auto& [fd, events] : watched_)
        if (!wanted.contains(fd)) (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    for (const auto& [fd, events] : wanted) {
        const auto it = watched_.find(fd);
        if (it != watched_.end() && it->second == events) continue;
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        // A descriptor GLib closed and reopened under the same number has
        // left the epoll set meanwhile: add it again.
        if (it == watched_.end() || ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) != 0)
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST)
                (void)::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }
    watched_ = std::move(wanted);
}

}  // namespace win::screen
