// The hardware state's lock as a crash leaves it and as damage does: a
// process that died holding it hands the state on; a lock no process could
// have left makes the state anew.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/hardware_state.h"
#include "machine/machine.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

using testing::TempMachine;

// The state file mapped as every process maps it.
struct Mapped {
    explicit Mapped(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDWR);
        void* p = ::mmap(nullptr, sizeof(hw::SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        s = static_cast<hw::SharedState*>(p);
    }
    ~Mapped() { ::munmap(s, sizeof(hw::SharedState)); }
    hw::SharedState* s;
};

pid_t goneProcess(const std::function<void()>& before = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (before) before();
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// The presses another process (a fresh open of the machine) sees after one more.
unsigned pressesSeenAfterAPress(const std::filesystem::path& folder, std::string* said) {
    ::testing::internal::CaptureStderr();
    unsigned presses = 0;
    {
        auto other = Machine::open(folder);
        EXPECT_TRUE(other.machine) << other.error;
        EXPECT_EQ(other.machine->hardware().press("backup"), EventResult::Done);
        presses = other.machine->hardware().disk("backup")->button.presses;
    }
    *said = ::testing::internal::GetCapturedStderr();
    return presses;
}

TEST(HardwareStateLock, AProcessThatDiedHoldingItHandsTheStateOn) {
    TempMachine pc;
    ASSERT_EQ(pc.machine().hardware().press("backup"), EventResult::Done);
    Mapped state(pc.machine().stateDir() / "hardware.state");
    goneProcess([&] { pthread_mutex_lock(&state.s->mutex); });
    std::string said;
    EXPECT_EQ(pressesSeenAfterAPress(pc.folder(), &said), 2u);
    EXPECT_EQ(said, "");
}

#ifdef __GLIBC__
TEST(HardwareStateLock, OneNoProcessCouldHaveLeftMakesTheStateAnew) {
    TempMachine pc;
    ASSERT_EQ(pc.machine().hardware().press("backup"), EventResult::Done);
    {
        Mapped state(pc.machine().stateDir() / "hardware.state");
        // Held by a thread that is gone, without the mark the kernel leaves when a holder dies.
        state.s->mutex.__data.__lock = goneProcess();
    }
    std::string said;
    EXPECT_EQ(pressesSeenAfterAPress(pc.folder(), &said), 1u);
    EXPECT_NE(said.find("hardware.state: damaged (its lock held by thread "), std::string::npos) << said;
    EXPECT_NE(said.find(", which is gone); made anew from the machine's profile"), std::string::npos) << said;
}
#endif

}  // namespace
}  // namespace machine
