// Detection as the programs reach it, before the I/O half is in Unitor: the
// step program binds a library of detection and the fake I/O half placed as
// "Unitor.dll" in the program folder of a temporary M1, one process per step.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/tests/installed_machine.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"
#include "win/process/process.h"

namespace {

std::string step(const std::string& args) {
    const std::string command = std::string(QUILLET_DETECT_STEP) + " " + args;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("popen");
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    const int rc = ::pclose(out);
    if (rc != 0) text += "exit=" + std::to_string(rc);
    return text;
}

TEST(DetectionThroughTheBinder, EachProgramRunFindsTheDriveAsItIsNow) {
    InstalledMachine pc("m1");
    ASSERT_TRUE(win::writeProgramPointer(pc.programFolder() + "Unitor.dll", QUILLET_UNITOR_STANDIN));
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("detect"), "present=1 letters=E model=ST3200822A\n");

    machine::Hardware& hw = pc.pc().machine().hardware();
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("detect"), "present=0 letters= model=\n");  // the system disk alone

    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("detect"), "present=1 letters=E model=ST3200822A\n");
}

}  // namespace
