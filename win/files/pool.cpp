#include "win/files/pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace win::files_detail {

namespace {

struct Job {
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    std::size_t n = 0;
    std::size_t chunk = 1;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
};

void work(Job& job) {
    for (;;) {
        const std::size_t begin = job.next.fetch_add(job.chunk);
        if (begin >= job.n) return;
        const std::size_t end = std::min(begin + job.chunk, job.n);
        (*job.body)(begin, end);
        if (job.done.fetch_add(end - begin) + (end - begin) == job.n) job.done.notify_all();
    }
}

// Waiting threads spin a little before they sleep (std::atomic::wait). A
// helper is then often still awake when the next folder's listing comes, and
// the lister finds a slow helper done sooner: a hand-off that sleeps at once
// (a condition variable) listed twice as slowly under a build-like load.
class Pool {
public:
    explicit Pool(unsigned helpers) : helpers_(helpers) {
        for (unsigned i = 0; i < helpers; ++i) std::thread([this] { loop(); }).detach();
    }
    unsigned helpers() const { return helpers_; }

    // False when another listing has the helpers; the caller then works alone.
    bool run(Job& job) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy) return false;
        job_.store(&job);
        generation_.fetch_add(1);
        generation_.notify_all();
        work(job);
        for (std::size_t d = job.done.load(); d < job.n; d = job.done.load()) job.done.wait(d);
        // No helper may still hold the job once we return: it lives on our stack.
        job_.store(nullptr);
        for (int in = inside_.load(); in != 0; in = inside_.load()) inside_.wait(in);
        return true;
    }

private:
    void loop() {
        std::uint32_t seen = generation_.load();
        for (;;) {
            generation_.wait(seen);
            seen = generation_.load();
            inside_.fetch_add(1);  // before looking at the job, so run() waits for us
            if (Job* job = job_.load()) work(*job);
            if (inside_.fetch_sub(1) == 1) inside_.notify_all();
        }
    }

    const unsigned helpers_;
    std::mutex busy_;
    std::atomic<Job*> job_{nullptr};
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<int> inside_{0};
};

unsigned helperCount() {
    if (const char* env = std::getenv("QUILLET_SCAN_THREADS"); env && *env)
        return unsigned(std::clamp(std::atoi(env), 0, 64));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores - 1, 7u);
}

std::mutex gPoolMutex;
Pool* gPool = nullptr;  // never destroyed: helpers may be waiting in it at exit
pid_t gPoolOwner = 0;

Pool* pool() {
    std::lock_guard lock(gPoolMutex);
    // A forked child has none of its parent's threads: it starts its own.
    if (!gPool || gPoolOwner != ::getpid()) {
        const unsigned helpers = helperCount();
        gPool = helpers ? new Pool(helpers) : nullptr;
        gPoolOwner = ::getpid();
    }
    return gPool;
}

}  // namespace

void forEachChunk(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) {
    constexpr std::size_t kInline = 24;  // below this, waking helpers costs more than it saves
    Pool* helpers = n < kInline ? nullptr : pool();
    if (!helpers) {
        body(0, n);
        return;
    }
    Job job;
    job.body = &body;
    job.n = n;
    // A few chunks a thread, so that a slow one does not hold the rest up.
    job.chunk = std::clamp<std::size_t>(n / (4 * (helpers->helpers() + 1)), 4, 64);
    if (!helpers->run(job)) work(job);
}

}  // namespace win::files_detail
