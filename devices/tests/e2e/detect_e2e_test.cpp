// The device library end to end: a program in the program folder of a
// temporary M1 binds the built "Unitor.dll" and runs one step per process,
// while the machine's drive is attached, locked, rebooted and pressed.
#include <gtest/gtest.h>

#include <string>

#include "core/tests/installed_machine.h"
#include "devices/tests/e2e/step.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"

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

TEST(UnitorEndToEnd, ALetterChangedThroughTheLibraryIsSeenByAProgramAlreadyRunning) {
    InstalledMachine pc("m1");
    ASSERT_TRUE(win::catchUpHardware());
    RunningStep watcher("watch");
    EXPECT_EQ(watcher.line(), "present=1 letters=E model=ST3200822A\n");

    EXPECT_EQ(step("change EF"), "present=1 letters=E model=ST3200822A\nstatus=1\n");
    watcher.say("look");
    EXPECT_EQ(watcher.line(), "letters=F got=1 E=- F=QUILLET\n");
    EXPECT_EQ(step("detect"), "present=1 letters=F model=ST3200822A\n");
}
