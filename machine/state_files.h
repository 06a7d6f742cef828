#pragma once
// Internal: the files of a machine's state folder, as every process finds them.
//
// Each file is the machine's own. One whose content is damaged (truncated,
// garbage, a layout mark it does not carry) is made anew where it is read,
// from the profile, with one line on standard error saying so. One that
// cannot be made anew without undoing what a person did (a folder, a device
// or a read-only file in its place) stops the process with one line naming
// the file and what to do: never a hang, never an abort.
//
//   if (std::string bad = machine::detail::stateFolderProblem(stateDir); !bad.empty()) return error(bad);
//   machine::detail::noteRemade(file, "no layout mark");
//   machine::detail::stopOnStateFile(file, "cannot be written (" + reason + ")");

#include <filesystem>
#include <string>

namespace machine::detail {

// Why a file of the state folder cannot be used as one ("" when it can, or
// is missing): "<file>: <what>; <what to do>".
std::string stateFileProblem(const std::filesystem::path& file);
// The first such problem among the files a machine keeps in `stateDir`.
std::string stateFolderProblem(const std::filesystem::path& stateDir);

// One line on standard error: the file was damaged (why), and what now holds.
void noteRemade(const std::filesystem::path& file, const std::string& why,
                const std::string& now = "made anew from the machine's profile");

// One line on standard error naming the file, then the process ends with
// kStateStopExit (no destructors run: another thread may hold anything).
[[noreturn]] void stopOnStateFile(const std::filesystem::path& file, const std::string& what);
// The same with a problem that names its file (stateFileProblem's).
[[noreturn]] void stopWith(const std::string& problem);
constexpr int kStateStopExit = 3;

}  // namespace machine::detail
