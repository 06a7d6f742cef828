/*
 * Inspects the files of a machine's state folder and words what is wrong with them. The checks
 * change nothing and hand back text, empty when all is well, so the caller chooses whether to
 * stop; only the stop functions end the process, both through one exit.
 */
#include "machine/state_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace machine::detail {

namespace fs = std::filesystem;

namespace {

// Every file a process of the machine keeps in state/, locks and counters included.
constexpr const char* kStateFiles[] = {
    "hardware.state", "hardware.key", "hardware.lock", "hardware.log",    "letters",       "letters.gen",
    "letters.lock",   "clock",        "clock.lock",    "clock.make.lock", "faults.json",   "faults.gen",
    "faults.ids",     "faults.lock",  "devices.sync",  "devices.lock",    "shutdown.json", "shutdown.lock",
};

// Ends a sentence after "; " or "or ", hence the small letter and no full stop.
constexpr const char* kRemoveIt = "remove it (the machine makes it anew)";

}  // namespace

std::string stateFileProblem(const fs::path& file) {
    struct stat st {};
    // lstat judges a symbolic link itself, so even a link to a good file is refused below as not
    // regular. Any lstat failure, not just a missing file, counts as no problem.
    if (::lstat(file.c_str(), &st) != 0) return {};
    const std::string name = file.string() + ": ";
    if (S_ISDIR(st.st_mode)) return name + "a folder where the machine keeps a file; " + kRemoveIt;
    if (!S_ISREG(st.st_mode)) return name + "not a regular file; " + kRemoveIt;
    // Read-only for everyone is a person's word, whoever runs the machine (root included).
    if ((st.st_mode & 0222) == 0 || ::access(file.c_str(), R_OK | W_OK) != 0)
        return name + "read-only; make it writable (chmod u+w) or " + kRemoveIt;
    return {};
}

std::string stateFolderProblem(const fs::path& stateDir) {
    for (const char* name : kStateFiles)
        if (std::string bad = stateFileProblem(stateDir / name); !bad.empty()) return bad;
    return {};
}

void noteRemade(const fs::path& file, const std::string& why, const std::string& now) {
    std::fprintf(stderr, "quillet: %s: damaged (%s); %s\n", file.c_str(), why.c_str(), now.c_str());
}

void stopOnStateFile(const fs::path& file, const std::string& what) { stopWith(file.string() + ": " + what); }

void stopWith(const std::string& problem) {
    std::fprintf(stderr, "quillet: %s\n", problem.c_str());
    // _Exit need not flush stdio buffers, so the message goes out first.
    std::fflush(stderr);
    std::_Exit(kStateStopExit);
}

}  // namespace machine::detail
