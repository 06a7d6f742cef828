#pragma once
// Internal: an exclusive lock on a lock file of the machine's state folder,
// held while in scope (win::FileLock); the kernel drops it when the process
// dies. Throws std::runtime_error when the file cannot be opened.
//
//   machine::detail::FileLock lock(stateDir / "faults.lock");

#include <filesystem>
#include <stdexcept>

#include "win/base/host_file.h"

namespace machine::detail {

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& p) : lock_(p) {
        if (!lock_.ok()) throw std::runtime_error("cannot open " + p.string());
    }

private:
    win::FileLock lock_;
};

}  // namespace machine::detail
