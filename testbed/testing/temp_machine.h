#pragma once
// A fresh machine for one test, in a line:
//
//   machine::testing::TempMachine pc;            // "xp" unless told otherwise
//   pc.clock().advance(60'000);                  // the process runs on its virtual clock
//   auto host = pc.host("C:\\WINDOWS");          // where a Windows path lives on the host
//   auto id = pc.addFault(machine::FaultKind::ReadError, "C:\\data.bin", 65'536);
//   EXPECT_EQ(pc.fired(id), 1u);
//
// It becomes the process's current machine, QUILLET_MACHINE names it for
// child processes, and the process clock is a virtual one, until the fixture
// goes out of scope; then the folder is removed.

#include <cstdint>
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

    // A fault of the machine's plan (see machine/faults.h for what offset and
    // access mean to each kind), persistent unless `remaining` says; its id.
    std::uint32_t addFault(FaultKind kind, std::string path, std::uint64_t offset = 0, std::int32_t remaining = -1,
                           std::uint32_t access = 0);
    // How often the fault took effect (0 once it is gone).
    std::uint32_t fired(std::uint32_t id);

private:
    std::filesystem::path base_;
    std::shared_ptr<Machine> machine_;
    win::VirtualClock clock_;
    win::ScopedClock useClock_;
    std::string previousEnv_;
    bool hadEnv_ = false;
};

}  // namespace machine::testing
