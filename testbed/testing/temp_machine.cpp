/*
 * Gives a test a new machine in its own temporary folder, makes it current and names it in the
 * environment. The destructor drops the current machine and puts the variable back before the
 * folder is deleted.
 */
#include "testbed/testing/temp_machine.h"

#include <cstdlib>
#include <stdexcept>

#include "testbed/setup.h"

namespace machine::testing {

namespace fs = std::filesystem;

TempMachine::TempMachine(std::string_view templateName) : useClock_(clock_) {
    // mkdtemp overwrites the X's in place, so the pattern is a writable string and holds the real
    // folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "quillet-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    std::string error;
    machine_ = createMachine(base_ / "pc", templateName, &error);
    if (!machine_) throw std::runtime_error("TempMachine: " + error);
    // The old value is copied first, because setenv may invalidate the pointer from getenv.
    if (const char* env = std::getenv(kMachineEnv)) {
        hadEnv_ = true;
        previousEnv_ = env;
    }
    ::setenv(kMachineEnv, machine_->folder().c_str(), 1);
    setCurrent(machine_);
}

TempMachine::~TempMachine() {
    setCurrent(nullptr);
    if (hadEnv_) ::setenv(kMachineEnv, previousEnv_.c_str(), 1);
    else ::unsetenv(kMachineEnv);
    machine_.reset();
    // With an error_code a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(base_, ec);
}

fs::path TempMachine::host(std::string_view windowsPath) const { return hostPathOf(*machine_, windowsPath); }

std::uint32_t TempMachine::addFault(FaultKind kind, std::string path, std::uint64_t offset, std::int32_t remaining,
                                    std::uint32_t access) {
    Fault f;
    f.kind = kind;
    f.path = std::move(path);
    f.offset = offset;
    f.remaining = remaining;
    f.access = access;
    return machine_->faults().add(f);
}

std::uint32_t TempMachine::fired(std::uint32_t id) {
    for (const Fault& f : machine_->faults().list())
        if (f.id == id) return f.fired;
    return 0;
}

}  // namespace machine::testing
