#pragma once
// Host processes as /proc shows them, for the machine's own bookkeeping (the
// clock's slots, the register of running programs). A process may end and be
// reaped at any moment, also between the open of its /proc file and the read;
// it is then gone, never an error: nothing here throws.
//
// A process id is reused once its process is reaped; a process (or thread)
// is known by its id and its start time, so a later one with the same id is
// never taken for it.
//
//   const auto p = win::hostProcess(pid);                 // nullopt: gone
//   if (p && !p->ended()) remember(pid, p->startTime);
//   ...
//   if (!win::hostProcessAlive(pid, remembered)) freeSlot();   // gone, a zombie, or its id reused

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace win {

struct HostProcess {
    char state = 0;               // R, S, D, T, Z, X, ...
    std::uint64_t startTime = 0;  // clock ticks after boot
    std::uint64_t cpuTicks = 0;   // user and system time, clock ticks
    // Ended: a zombie its parent has yet to reap does nothing more.
    bool ended() const { return state == 'Z' || state == 'X'; }
};

// /proc/<pid>/stat, or /proc/<pid>/task/<tid>/stat for a thread; nullopt when
// it is gone or cannot be read.
std::optional<HostProcess> hostProcess(std::uint32_t pid, std::uint32_t tid = 0);

// There and not ended; with a nonzero `startTime`, also the process (thread)
// that started then.
bool hostProcessAlive(std::uint32_t pid, std::uint64_t startTime = 0, std::uint32_t tid = 0);

// Clock ticks per second, the unit of startTime and cpuTicks.
std::uint64_t hostClockTicksPerSecond();

namespace detail {
// The reading itself; `afterOpen` runs between the open and the read (tests
// end the process there).
std::optional<HostProcess> readHostProcessStat(const std::string& file, const std::function<void()>& afterOpen);
}  // namespace detail

}  // namespace win
