#pragma once
// quillet-machine's session commands: a person's session on the machine.
//
//   start PATH [ARGS...]  a program by its Windows path, as a Startup shortcut starts it; returns once it
//                         shows a window and answers a message sent to it
//   logoff                WM_CLOSE to every top-level window; programs still running after the bound are ended
//   tree PATH             a folder's tree (X: for a drive), through the machine's file layer
//   type PATH             a file's bytes, through the machine's file layer
//   wait NAME             a program of the machine (by file name) to start, then to end, each within a bound
//
// Their waits are a person's: real seconds on the real clock; on a virtual
// clock, seconds of the machine's time, which moves on while they wait.

#include <CLI/CLI.hpp>

#include "machine/machine.h"

namespace machine::tool {

// Windows' view of the drives brought up to date at once, as plug and play
// would after an event; the tool's exit code (2 when it failed).
int catchUp();

// press NAME: presses the drive's button, then waits up to waitSeconds (0: not
// at all) for a program of the machine to take the press, and says so when
// none did (exit code 1). A press a re-arm cleared first is pressed again.
int pressButton(Machine& m, const std::string& disk, double waitSeconds);

class SessionCommands {
public:
    explicit SessionCommands(CLI::App& app);
    bool chosen() const;
    // On the current machine; the tool's exit code.
    int run() const;

private:
    CLI::App* start_;
    CLI::App* logoff_;
    CLI::App* tree_;
    CLI::App* type_;
    CLI::App* wait_;
    std::string path_;
    std::vector<std::string> args_;
    double waitSeconds_ = 30;
    double logoffSeconds_ = 20;
    double startSeconds_ = 60;
    double endSeconds_ = 300;
};

}  // namespace machine::tool
