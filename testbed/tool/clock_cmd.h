#pragma once
// quillet-machine clock: the machine's real or virtual time.

#include <CLI/CLI.hpp>

#include "machine/machine.h"

namespace machine::tool {

// Adds `clock virtual|advance|real|show` to the tool's command line.
CLI::App* addClockCommand(CLI::App& app);
// Runs the clock command that was parsed; the tool's exit code.
int runClockCommand(Machine& m);

}  // namespace machine::tool
