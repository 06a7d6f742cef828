#pragma once
// A machine made from a template in a temporary folder, for a benchmark's
// length; the folder goes with it.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "testbed/setup.h"

namespace bench {

class ScratchMachine {
public:
    // Null machine() when it cannot be made; the reason is on stderr.
    explicit ScratchMachine(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return;
        base_ = pattern;
        std::string error;
        machine_ = machine::createMachine(base_ / "pc", "xp", &error);
        if (!machine_) std::fprintf(stderr, "%s\n", error.c_str());
    }
    ~ScratchMachine() {
        machine_.reset();
        std::error_code ec;
        if (!base_.empty()) std::filesystem::remove_all(base_, ec);
    }
    ScratchMachine(const ScratchMachine&) = delete;
    ScratchMachine& operator=(const ScratchMachine&) = delete;

    const std::shared_ptr<machine::Machine>& machine() const { return machine_; }

private:
    std::filesystem::path base_;
    std::shared_ptr<machine::Machine> machine_;
};

}  // namespace bench
