// The uninstaller closes the launcher while a run goes on.
#include "tests/system/system_fixture.h"

#include "core/launcher_commands.h"
#include "win/sync/sync.h"

namespace quillet::system {
namespace {

// Each question waits a second and a half of the machine's time before its
// default: the closes come while the run is at its first question.
class UninstallCloseTest : public SystemTest {
protected:
    UninstallCloseTest() : SystemTest("xp", 1500, "2026-03-02 08:59:30") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
    }
};

TEST_F(UninstallCloseTest, EightClosesMidRunEndTheLauncherAndTheRunFinishesWithNothingLost) {
    ASSERT_TRUE(startLauncher());
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return runAsking(); }));

    EXPECT_EQ(closeLauncher(8), 0u);
    EXPECT_FALSE(win::findWindow(kLauncherClass, {}));
    EXPECT_FALSE(win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "LAUNCHER99"));
    ASSERT_TRUE(waitForRuns(1)) << log();

    const std::string shown = transcript();
    ASSERT_LT(shown.find("tray icon 0 removed"), shown.find("dialog 1504")) << "closed before the run's results";
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO");
    EXPECT_NE(value("Set 1\\LastBackup", "Year"), "0");
    // The run re-armed the button though nobody was left to hold it off.
    const machine::ButtonView b = button();
    EXPECT_TRUE(b.armed);
    EXPECT_EQ(b.taken, 2u);
    EXPECT_EQ(b.rearmed, 2u);
    // Both programs saved the drives' records; neither lost the other's.
    const std::string drive = deviceKey("USB");
    ASSERT_NE(drive, "");
    EXPECT_NE(value(drive, "DeviceString"), "<none>");
    EXPECT_NE(deviceKey("IDE"), "");
    EXPECT_EQ(shown.find("[ui] tray icon 0 added", shown.find("tray icon 0 removed")), std::string::npos);
    expectGolden("close.log", withoutTimesOfDay(log()));
}

}  // namespace
}  // namespace quillet::system
