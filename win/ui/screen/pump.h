#pragma once
// Private: the toolkit's main context served from the thread's message
// pumps. GLib's descriptors are gathered in one epoll descriptor, which is
// the thread's event source (win/msg/loop.h); a turn runs whatever is ready,
// then the renderer's work, then asks GLib how long it may sleep.

#include <glib.h>

#include <functional>
#include <map>
#include <vector>

namespace win::screen {

class Pump {
public:
    // work runs on every turn after the toolkit's own events and returns the
    // longest it may wait for its next turn (-1: any time).
    explicit Pump(std::function<int()> work);
    ~Pump();
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    // Installs the pump as the calling thread's event source.
    void install();
    // Asks for a turn soon; safe from any thread.
    void wake();
    // One turn: what the event source runs. Returns the milliseconds until
    // the next turn is needed (-1: only when a descriptor is ready).
    int turn();

private:
    void watch(const std::vector<GPollFD>& fds);

    std::function<int()> work_;
    GMainContext* context_ = nullptr;
    int epoll_ = -1;
    int wakeFd_ = -1;
    std::map<int, unsigned> watched_;  // descriptor -> epoll events
    std::vector<GPollFD> fds_;
};

}  // namespace win::screen
