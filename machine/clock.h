#pragma once
// The machine's clock: real, or virtual for every process of the machine at
// once, as a PC whose clock a person stops and moves on by hand.
//
// `state/clock` is a small file every process maps. Real, a process reads
// the host's clocks (one atomic read more). Virtual, time moves only by
// advance(), and an advance moves it to each due point of any process in
// turn: every thread that waits on the clock (message loops, timed waits,
// sleeps) publishes when it is due next, and advance() moves time to the
// earliest one, then waits until every thread of the machine waits again and
// no message between threads is left untaken, before it looks for the next.
// Threads that never wait are not seen. A process started by createProcess
// holds advances up until its first thread takes part, however loaded the
// host (only one that never opens the machine is let go, after seconds of
// its own processor time). One whose main thread took part and ended holds
// them up likewise until it is gone, so the work of its exit never lets
// time run on. A process that died (or a thread that ended) is dropped from
// the table, so it never holds an advance up; slots are known by id and
// start time, so a reused id holds nothing up either.
//
//   auto& mc = machine::machineClock(m);        // also installed as win::clock()
//   mc.setVirtual(utcStart);                    // every process now reads utcStart
//   mc.advance(90'000);                         // every timer due within 90 s fires, in order
//   mc.setReal();
//
// Real-time bounds (the bound of a cross-process send) stay real.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "win/base/clock.h"

namespace machine {

namespace detail {
struct ClockFile;
}

class MachineClock final : public win::Clock {
public:
    // Maps `stateDir`/clock (made when missing, real). Throws
    // std::runtime_error when it cannot.
    explicit MachineClock(const std::filesystem::path& stateDir);
    ~MachineClock() override;
    MachineClock(const MachineClock&) = delete;
    MachineClock& operator=(const MachineClock&) = delete;

    std::uint64_t tickCount64() override;
    win::FILETIME systemTime() override;
    void sleep(std::uint32_t milliseconds) override;
    void spinPass() override;
    bool isVirtual() const override;
    bool isShared() const override { return isVirtual(); }
    void waitUntil(std::uint64_t tick) override;
    void waitUntilTakingNoMessages(std::uint64_t tick) override;
    void work() override;
    void messageSent(std::uint32_t receiverPid) override;
    void messageTaken(std::uint32_t receiverPid) override;

    // Virtual from now on, at this time of day (already virtual: the time of
    // day changes, tick counts go on).
    void setVirtual(win::FILETIME utc);
    // Real from now on; tick counts never go back.
    void setReal();
    // Moves virtual time on by `milliseconds`, stopping at every due point
    // (see above). Only one advance runs on a machine at a time.
    void advance(std::uint64_t milliseconds);
    // The calling thread takes no part in advances (the tool that makes them).
    void leave();
    // A process just started (by id) is work, until its first thread takes
    // part: else time could move on before it reads the clock.
    void processStarted(std::uint32_t pid);

    struct Waiter {
        std::uint32_t pid = 0;
        std::uint32_t tid = 0;
        bool waiting = false;
        std::uint64_t due = kNoDeadline;  // tick
    };
    std::vector<Waiter> waiters();

private:
    void waitFor(std::uint64_t tick, bool takesMessages);

    detail::ClockFile* file_;
    std::filesystem::path lockFile_;
};

}  // namespace machine
