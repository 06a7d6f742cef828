#pragma once
// A fresh machine for one test, in a line:
//
//   machine::testing::TempMachine pc;            // "xp" unless told otherwise
//   pc.clock().advance(60'000);                  // the process runs on its virtual clock
//   auto host = pc.host("C:\\WINDOWS");          // where a Windows path lives on the host
//
// It becomes the process's current machine, QUILLET_MACHINE names it for
// child processes, and the process clock is a virtual one, until the fixture
// goes out of scope; then the folder is removed.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "win/base/clock.h"

namespace machine::testing {

class TempMachine {
public:
    explicit TempMachine(std::string_view templateName = "xp");
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    Machine& machine() { return *machine_; }
    const std::filesystem::path& folder() const { return machine_->folder(); }
    win::VirtualClock& clock() { return clock_; }
    std::filesystem::path host(std::string_view windowsPath) const;

private:
    std::filesystem::path base_;
    std::shared_ptr<Machine> machine_;
    win::VirtualClock clock_;
    win::ScopedClock useClock_;
    std::string previousEnv_;
    bool hadEnv_ = false;
};

}  // namespace machine::testing
