#pragma once
// The one clock every time read and wait of the suite goes through.
//
// Real programs use the machine's clock (machine/clock.h): the host's, or a
// virtual one shared by every process of the machine. Tests install a VirtualClock that only
// moves when told (or when a wait or an idle message loop moves it), so a
// 60-second countdown takes no real time and runs the same way every time.
//
//   win::VirtualClock vc(win::fileTimeFromUnix(1'700'000'000));
//   win::ScopedClock use(vc);
//   win::clock().sleep(60'000);                    // returns at once
//   assert(win::clock().tickCount64() == start + 60'000);
//
//   // A spin of 500 ms: 500 ms of virtual time, no real time.
//   for (auto t0 = win::clock().tickCount64(); win::clock().tickCount64() - t0 < 500;) win::clock().spinPass();

#include <atomic>
#include <cstdint>

#include "win/base/time.h"

namespace win {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; GetTickCount is its low 32 bits.
    virtual std::uint64_t tickCount64() = 0;
    std::uint32_t tickCount() { return std::uint32_t(tickCount64()); }
    // The current time of day, UTC.
    virtual FILETIME systemTime() = 0;
    // A plain wait that pumps nothing.
    virtual void sleep(std::uint32_t milliseconds) = 0;
    // One pass of a busy wait on tickCount64 (a loop that spins until the
    // clock has moved N ms): nothing on the host's clock; a virtual clock
    // moves 1 ms, so such a spin takes N passes and N ms of virtual time.
    virtual void spinPass() {}
    virtual bool isVirtual() const { return false; }

    // A clock shared by the processes of a machine (machine/clock.h) moves
    // only when every thread that waits on it waits. Such a wait announces
    // its deadline (kNoDeadline: none), waits in short real slices, reading
    // tickCount64 again, and says work() once it has something to do.
    // Messages between threads are work until taken: the sender counts one
    // for the receiving process (by id) before it goes, the receiver takes it
    // off as it reads it. All of these do nothing on an unshared clock.
    static constexpr std::uint64_t kNoDeadline = ~std::uint64_t(0);
    virtual bool isShared() const { return false; }
    virtual void waitUntil(std::uint64_t) {}
    // The same for a wait that takes no message sent to its thread (a wait
    // on objects, a sleep), as on Windows: the messages sent to its process
    // wait for it, and hold the machine's time up only while it is busy.
    virtual void waitUntilTakingNoMessages(std::uint64_t tick) { waitUntil(tick); }
    virtual void work() {}
    virtual void messageSent(std::uint32_t) {}
    virtual void messageTaken(std::uint32_t) {}
};

class RealClock final : public Clock {
public:
    std::uint64_t tickCount64() override;
    FILETIME systemTime() override;
    void sleep(std::uint32_t milliseconds) override;
};

// Time that moves only by advance(), setSystemTime() and sleep(). Safe to
// read from several threads.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(FILETIME start = fileTimeFromUnix(1'767'225'600),  // 2026-01-01
                          std::uint64_t startTick = 1'000'000);
    std::uint64_t tickCount64() override { return tick_.load(); }
    FILETIME systemTime() override { return toFileTime(time_.load()); }
    void sleep(std::uint32_t milliseconds) override { advance(milliseconds); }
    void spinPass() override { advance(1); }
    bool isVirtual() const override { return true; }

    void advance(std::uint64_t milliseconds);
    // Moves the time of day only; tick counts are unaffected, as on Windows.
    void setSystemTime(FILETIME utc) { time_.store(toU64(utc)); }

private:
    std::atomic<std::uint64_t> tick_;
    std::atomic<std::uint64_t> time_;
};

// The process's clock: the one a test installed, else the machine's
// (setMachineClock), else the real one.
Clock& clock();
// Installs a clock for the process (nullptr: none, back to the machine's or
// the real one). The caller keeps it alive while installed.
void setClock(Clock* c);
// The clock the process uses when no test installed one: the machine's,
// which follows the machine's real or virtual time (nullptr: the real clock).
void setMachineClock(Clock* c);

class ScopedClock {
public:
    explicit ScopedClock(Clock& c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace win
