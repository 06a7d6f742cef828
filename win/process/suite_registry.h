#pragma once
// Internal: the machine's register of running suite processes, kept in
// run/processes/ (one small file per process, written by its starter).
// Entries of processes that have ended are dropped as they are found.
// A process is known by its id and its start time, so a reused id is
// never mistaken for it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "win/process/process.h"

namespace win::detail {

// The file that registers pid, or "" when there is no machine.
std::filesystem::path registerSuiteProcess(pid_t pid, const std::string& program);
// Live entries; stale ones are removed on the way.
std::vector<SuiteProcess> liveSuiteProcesses();
// Kills every registered process but the caller; returns how many.
std::size_t endSuiteProcesses();

}  // namespace win::detail
