#pragma once
// quillet-machine clock: the machine's real or virtual time.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>

#include "machine/machine.h"

namespace machine::tool {

// Adds `clock virtual|advance|real|show` to the tool's command line.
CLI::App* addClockCommand(CLI::App& app);
// Runs the clock command that was parsed; the tool's exit code.
int runClockCommand(Machine& m);

// Moves the machine's virtual time on by `milliseconds` as
// MachineClock::advance does, but to one due point at a time, each once every
// program of the machine has joined the clock: a program just started is not
// seen until it opens the machine, and time must not run on past its start
// meanwhile. Stops early once `done` holds (looked at whenever the machine is
// quiet); returns whether it held. The calling thread leaves the clock.
bool stepClock(Machine& m, std::uint64_t milliseconds, const std::function<bool()>& done = {});

}  // namespace machine::tool
