#pragma once
// Inside the engine: WRITE_BACKUP's small files prepared ahead of their turn
// on a few threads of the engine's own, so that the system calls of several
// files overlap while the run's thread takes each file at its turn, in list
// order, and makes its callbacks, log entries and commit there
// (FileTransfer::prepareCopy and what follows it).
//
// The run's thread queues files in list order and takes them back in the
// same order. A helper takes the next few queued files that may go ahead,
// copies them, writes their data out together, reads each back from the
// drive when the run verifies, and sets the copies' attributes. A file no
// helper has started when its turn comes is done by the run's thread as it
// is, so a busy machine slows the helpers without holding up the turns.
// Files queued and not taken when the queue goes (a cancel) are undone:
// their temporary copies deleted, nothing else of them having been changed.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/src/file_transfer.h"

namespace savelane {

class CopyAhead {
public:
    // `threads` helpers, made when the first file that may go ahead is queued
    // (0: none; every file waits for its turn).
    CopyAhead(unsigned threads, bool verify);
    ~CopyAhead();
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // Queues the next file of the list; `ahead`: a helper may prepare it.
    // The helpers hear of what was queued at wake().
    void push(std::unique_ptr<FileTransfer> transfer, bool ahead);
    void wake();
    // The oldest file queued, once no helper works on it.
    std::unique_ptr<FileTransfer> pop();
    std::size_t queued() const { return queued_; }
    // Undoes every file still queued (a cancel, a stop).
    void clear();
    // A committed file's last steps (FileTransfer::finish), by a helper when
    // there are helpers; all are done before the queue goes.
    void finish(std::unique_ptr<FileTransfer> transfer);

    // Helpers by default: QUILLET_COPY_THREADS, else below the processors
    // one for a copy and at most three with a verify.
    static unsigned defaultThreads(bool verify);

private:
    enum class State { Queued, Running, Done, Taken };
    struct Slot {
        std::unique_ptr<FileTransfer> transfer;
        bool ahead = false;
        State state = State::Queued;
    };

    void work(Buffers& buffers);
    void start();

    const unsigned threads_;
    const bool verify_;
    std::mutex mutex_;
    std::condition_variable wake_;  // helpers: files to take, or stop
    std::condition_variable done_;  // the run's thread: a file it waits for is done
    std::deque<std::unique_ptr<Slot>> slots_;
    std::deque<std::unique_ptr<FileTransfer>> finishing_;
    std::uint64_t front_ = 0;  // the sequence number of slots_.front()
    std::uint64_t next_ = 0;   // the next a helper looks at
    std::size_t queued_ = 0;
    bool stopping_ = false;
    int idle_ = 0;
    bool waiting_ = false;
    std::size_t unwoken_ = 0;  // files queued for the helpers since the last wake()
    std::vector<std::thread> helpers_;
};

}  // namespace savelane
