#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/process/process.h"

namespace win {
namespace {

TEST(ProgramExports, AStartedProgramFindsItsOwnCallbackByName) {
    machine::testing::TempMachine pc;
    const char* program = "C:\\Program Files\\Varnlee Test\\ModulePeer.exe";
    ASSERT_TRUE(writeProgramPointer(program, QUILLET_MODULE_PEER));
    auto p = createProcess(program, nullptr);
    ASSERT_TRUE(p) << errorName(p.error());
    ASSERT_EQ(waitForSingleObject(*p, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(p->exitCode().valueOr(~0u), 0u) << "the step that failed (see module_peer.cpp)";
}

}  // namespace
}  // namespace win
