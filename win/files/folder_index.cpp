#include "win/files/folder_index.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "win/base/strings.h"
#include "win/files/meta.h"
#include "win/files/names.h"

namespace win::files_detail {

namespace {

// Windows compares names without regard to ASCII case.
struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = 1469598103934665603ULL;
        for (char c : s) {
            h ^= static_cast<unsigned char>(toUpperAscii(c));
            h *= 1099511628211ULL;
        }
        return h;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return equalsNoCase(a, b); }
};

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

struct FolderIndex::State {
    bool stale = true;  // read the folder before answering
    bool dead = false;  // the watch is gone: answer nothing
    // Host names that are ASCII (their Windows spelling is the same), and the
    // others under their upper-cased Windows spelling.
    std::unordered_multiset<std::string, NoCaseHash, NoCaseEqual> ascii;
    std::multimap<std::string, std::string> other;

    void add(const std::string& host) {
        std::string spelled;
        if (!fromHostName(host, spelled) || nameProblem(spelled)) return;  // never listed, never found
        if (isAscii(host)) {
            auto [first, last] = ascii.equal_range(host);
            for (auto it = first; it != last; ++it)
                if (*it == host) return;
            ascii.insert(host);
            return;
        }
        std::string key = toUpper(spelled);
        auto [first, last] = other.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (it->second == host) return;
        other.emplace(std::move(key), host);
    }

    void remove(const std::string& host) {
        if (isAscii(host)) {
            auto [first, last] = ascii.equal_range(host);
            for (auto it = first; it != last; ++it)
                if (*it == host) return (void)ascii.erase(it);
            return;
        }
        std::string spelled;
        if (!fromHostName(host, spelled)) return;
        auto [first, last] = other.equal_range(toUpper(spelled));
        for (auto it = first; it != last; ++it)
            if (it->second == host) return (void)other.erase(it);
    }

    // The exact spelling when present, else the least of the others.
    std::string find(std::string_view windowsName, std::string_view exact) const {
        std::string best;
        bool exactFound = false;
        const auto consider = [&](const std::string& host) {
            if (host == exact) exactFound = true;
            else if (best.empty() || host < best) best = host;
        };
        if (isAscii(windowsName)) {
            auto [first, last] = ascii.equal_range(windowsName);
            for (auto it = first; it != last; ++it) consider(*it);
        } else {
            auto [first, last] = other.equal_range(toUpper(windowsName));
            for (auto it = first; it != last; ++it) consider(it->second);
        }
        return exactFound ? std::string(exact) : best;
    }
};

namespace {

// The process's one notification queue and the indexes it feeds.
struct Notifier {
    std::mutex mutex;
    int fd = -1;
    bool failed = false;
    std::uint64_t generation = 1;                               // a forked child starts another
    std::unordered_multimap<int, FolderIndex::State*> byWatch;  // two handles of one folder share a watch
    // Drains begun and finished. A lookup that finds a drain begun after it
    // arrived already finished needs none of its own: what happened before it
    // arrived is in the indexes. So threads looking up at once read the
    // queue once between them.
    std::atomic<std::uint64_t> drainsBegun{0};
    std::uint64_t drainsDone = 0;

    // Drains unless one begun after `arrived` (drainsBegun when the caller
    // arrived) has finished. Under the mutex.
    void catchUp(std::uint64_t arrived) {
        if (drainsDone > arrived) return;
        const std::uint64_t mine = drainsBegun.fetch_add(1) + 1;
        drain();
        drainsDone = mine;
    }

    // Applies what happened since the last call to every index.
    void drain() {
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // Room left for another event: the queue was empty when read.
            const bool emptied = std::size_t(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer;
            for (ssize_t at = 0; at < n;) {
                struct inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                at += ssize_t(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    for (auto& [wd, state] : byWatch) state->stale = true;
                    continue;
                }
                auto [first, last] = byWatch.equal_range(event.wd);
                for (auto it = first; it != last; ++it) {
                    FolderIndex::State& state = *it->second;
                    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                        state.dead = true;
                    } else if (!state.stale && event.len) {
                        const std::string host(name);
                        if (event.mask & (IN_CREATE | IN_MOVED_TO)) state.add(host);
                        else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) state.remove(host);
                    }
                }
            }
            if (emptied) return;
        }
    }
};

Notifier& notifier() {
    static Notifier* const n = [] {
        auto* made = new Notifier;  // lives as long as the process: no order of destruction to mind
        // A child shares the queue with its parent: it must not read it.
        ::pthread_atfork([] { notifier().mutex.lock(); }, [] { notifier().mutex.unlock(); },
                         [] {
                             Notifier& self = notifier();
                             if (self.fd >= 0) ::close(self.fd);
                             self.fd = -1;
                             self.failed = false;
                             self.byWatch.clear();
                             ++self.generation;
                             self.mutex.unlock();
                         });
        return made;
    }();
    return *n;
}

}  // namespace

FolderIndex::FolderIndex(std::shared_ptr<FolderNode> folder)
    : folder_(std::move(folder)), state_(std::make_unique<State>()) {}

FolderIndex::~FolderIndex() {
    if (watch_ < 0) return;
    Notifier& n = notifier();
    std::lock_guard lock(n.mutex);
    if (generation_ != n.generation) return;
    auto [first, last] = n.byWatch.equal_range(watch_);
    bool shared = false;
    for (auto it = first; it != last;) {
        if (it->second == state_.get()) it = n.byWatch.erase(it);
        else shared = true, ++it;
    }
    if (!shared) ::inotify_rm_watch(n.fd, watch_);
}

std::optional<std::string> FolderIndex::find(std::string_view windowsName) {
    Notifier& n = notifier();
    const std::uint64_t arrived = n.drainsBegun.load();
    std::lock_guard lock(n.mutex);
    if (state_->dead) return std::nullopt;
    if (watch_ < 0) {
        // The first lookup: watch the folder, then read it.
        if (n.failed || (n.fd < 0 && (n.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) < 0)) {
            n.failed = true;
            state_->dead = true;
            return std::nullopt;
        }
        watch_ = ::inotify_add_watch(n.fd, descriptorPath(folder_->fd.get()).c_str(), kWatchMask);
        if (watch_ < 0) {
            state_->dead = true;
            return std::nullopt;
        }
        generation_ = n.generation;
        n.byWatch.emplace(watch_, state_.get());
        built_.store(true);
    }
    if (generation_ != n.generation) return std::nullopt;
    n.catchUp(arrived);
    if (state_->dead) return std::nullopt;
    if (state_->stale) {
        state_->ascii.clear();
        state_->other.clear();
        std::string host;
        const Status read = forEachFolderName(folder_->fd.get(), [&](std::string_view name) {
            host.assign(name);
            state_->add(host);
        });
        if (!read) return std::nullopt;
        state_->stale = false;
        n.catchUp(n.drainsBegun.load());  // what changed while the folder was read
        if (state_->dead) return std::nullopt;
    }
    return state_->find(windowsName, toHostName(windowsName));
}

bool FolderIndex::built() const {
    // A dead index only answers nothing, which its lookups find out.
    return built_.load(std::memory_order_relaxed);
}

}  // namespace win::files_detail
