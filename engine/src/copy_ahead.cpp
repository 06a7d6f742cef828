#include "engine/src/copy_ahead.h"

#include <algorithm>
#include <cstdlib>

namespace savelane {

namespace {

// Files a helper takes at once: with a verify, those whose data is written
// out together before each is read back.
constexpr std::size_t kBatch = 1;
constexpr std::size_t kVerifyBatch = 8;

}  // namespace

unsigned CopyAhead::defaultThreads(bool verify) {
    if (const char* env = std::getenv("QUILLET_COPY_THREADS"); env && *env)
        return unsigned(std::clamp(std::atoi(env), 0, 16));
    // A copy alone is system calls on the file's metadata: more helpers than
    // one only wait for each other in the kernel (the lock file, the work
    // folder, the journal). A verify waits for the drive at every file:
    // several helpers keep several of those waits in flight.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores > 1 ? cores - 1 : 0u, verify ? 3u : 1u);
}

CopyAhead::CopyAhead(unsigned threads, bool verify) : threads_(threads), verify_(verify) {}

CopyAhead::~CopyAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
    // On this thread, now that no helper holds any.
    slots_.clear();
    for (auto& t : finishing_) t->finish();
    finishing_.clear();
}

void CopyAhead::start() {
    for (unsigned i = 0; i < threads_; ++i)
        helpers_.emplace_back([this] {
            Buffers buffers;
            // Without memory for its blocks a helper does no verify: the turn does.
            if (verify_ && !buffers.allocate(kProgressChunk)) return;
            work(buffers);
        });
}

void CopyAhead::push(std::unique_ptr<FileTransfer> transfer, bool ahead) {
    auto slot = std::make_unique<Slot>();
    slot->transfer = std::move(transfer);
    slot->ahead = ahead && threads_ > 0;
    {
        std::lock_guard lock(mutex_);
        slots_.push_back(std::move(slot));
        ++queued_;
        if (slots_.back()->ahead) {
            if (helpers_.empty()) start();
            ++unwoken_;
        }
    }
}

void CopyAhead::wake() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        wake = unwoken_ > 0 && idle_ > 0;
        unwoken_ = 0;
    }
    if (wake) wake_.notify_all();
}

void CopyAhead::finish(std::unique_ptr<FileTransfer> transfer) {
    if (threads_ == 0) {
        transfer->finish();
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (helpers_.empty()) start();
        finishing_.push_back(std::move(transfer));
        wake = idle_ > 0 && finishing_.size() >= kBatch;
    }
    if (wake) wake_.notify_one();
}

std::unique_ptr<FileTransfer> CopyAhead::pop() {
    std::unique_lock lock(mutex_);
    if (slots_.empty()) return nullptr;
    Slot& slot = *slots_.front();
    if (slot.state == State::Queued) slot.state = State::Taken;  // no helper will start it now
    while (slot.state == State::Running) {
        waiting_ = true;
        done_.wait(lock);
    }
    waiting_ = false;
    std::unique_ptr<FileTransfer> out = std::move(slot.transfer);
    slots_.pop_front();
    ++front_;
    --queued_;
    return out;
}

void CopyAhead::clear() {
    std::unique_lock lock(mutex_);
    for (auto& slot : slots_)
        if (slot->state == State::Queued) slot->state = State::Taken;
    for (;;) {
        const bool running =
            std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->state == State::Running; });
        if (!running) break;
        waiting_ = true;
        done_.wait(lock);
    }
    waiting_ = false;
    std::deque<std::unique_ptr<Slot>> gone = std::move(slots_);
    slots_.clear();
    front_ += gone.size();
    next_ = std::max(next_, front_);
    queued_ = 0;
    lock.unlock();
    gone.clear();  // deletes their temporary copies, outside the lock
}

void CopyAhead::work(Buffers& buffers) {
    std::vector<Slot*> batch;
    std::vector<std::unique_ptr<FileTransfer>> done;
    const std::size_t most = verify_ ? kVerifyBatch : kBatch;
    for (;;) {
        batch.clear();
        done.clear();
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // Committed files first: their sources are still held.
                while (!finishing_.empty() && done.size() < most) {
                    done.push_back(std::move(finishing_.front()));
                    finishing_.pop_front();
                }
                if (!done.empty()) break;
                if (stopping_) return;
                next_ = std::max(next_, front_);
                while (next_ - front_ < slots_.size() && batch.size() < most) {
                    Slot& s = *slots_[next_ - front_];
                    if (s.state == State::Queued && s.ahead) {
                        s.state = State::Running;
                        batch.push_back(&s);
                    } else if (!batch.empty()) {
                        break;  // a batch is files next to each other
                    }
                    ++next_;
                }
                if (!batch.empty()) break;
                ++idle_;
                wake_.wait(lock);
                --idle_;
            }
        }
        if (!done.empty()) {
            for (auto& t : done) t->finish();
            done.clear();  // closed here, off the run's thread
            continue;
        }
        // What a preparation that throws did is undone; its turn starts afresh.
        try {
            for (Slot* s : batch) s->transfer->prepareCopy();
            if (verify_) {
                for (Slot* s : batch) s->transfer->startWriteOut();
                for (Slot* s : batch) s->transfer->prepareVerify(buffers);
            }
            for (Slot* s : batch) s->transfer->prepareCommit();
        } catch (...) {
            for (Slot* s : batch) s->transfer->abandon();
        }
        bool notify = false;
        {
            std::lock_guard lock(mutex_);
            for (Slot* s : batch) s->state = State::Done;
            notify = waiting_;
        }
        if (notify) done_.notify_all();
    }
}

}  // namespace savelane
