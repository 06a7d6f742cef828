// Detection as the programs reach it, whatever the I/O half does: the step
// program binds a library of detection and the fake I/O half placed as
// "Unitor.dll" in the program folder of a temporary M1, one process per step.
#include <gtest/gtest.h>

#include <string>

#include "core/tests/installed_machine.h"
#include "devices/tests/e2e/step.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"
#include "win/process/process.h"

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
