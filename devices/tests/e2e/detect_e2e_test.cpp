// The device library end to end: a program in the program folder of a
// temporary M1 binds the built "Unitor.dll" and runs one step per process,
// while the machine's drive is attached, locked, rebooted and pressed.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/tests/installed_machine.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"

namespace {

// Runs the step program (it inherits the machine and its place in the
// program folder) and returns its output.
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

TEST(UnitorEndToEnd, TheDriveIsFoundLockedUnlockedAndPressedThroughTheLibrary) {
    InstalledMachine pc("m1");
    machine::Hardware& hw = pc.pc().machine().hardware();
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("detect"), "present=0 letters= model=\n");  // the system disk alone

    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("detect"), "present=1 letters=E model=ST3200822A\n");
    EXPECT_EQ(step("set Secret1"), "present=1 letters=E model=ST3200822A\nstatus=2\n");

    hw.reboot();
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("check"), "present=1 letters= model=ST3200822A\nstatus=3\n");  // locked: no volume
    EXPECT_EQ(step("remove Secret1"), "present=1 letters= model=ST3200822A\nstatus=1\n");

    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("detect"), "present=1 letters=E model=ST3200822A\n");

    ASSERT_EQ(hw.press("backup"), machine::EventResult::Done);
    EXPECT_EQ(step("inquiry"), "present=1 letters=E model=ST3200822A\nbutton=1\nstatus=1\n");
}

}  // namespace
