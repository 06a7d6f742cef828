// A backup run killed in the middle (as `kill -9` does): nothing it leaves
// behind steers the next run, keeps the launcher from polling the drive's
// button, or keeps the next run from starting.
#include "core/launcher_commands.h"
#include "tests/system/system_fixture.h"

namespace quillet::system {
namespace {

class KilledRunTest : public SystemTest {
protected:
    // Each question waits a second and a half of the machine's time before
    // its default; the test kills the run at its first.
    KilledRunTest() : SystemTest("xp", 1500, "2026-03-02 09:00:00") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
    }

    // A press, and the run it starts killed at its first question.
    void pressAndKill() {
        ASSERT_EQ(press(), machine::EventResult::Done);
        ASSERT_TRUE(advanceUntil([&] { return runAsking(); })) << transcript();
        ASSERT_TRUE(killBackupProgram());
    }
    [[nodiscard]] bool backupNowFromTheMenu() {
        return bool(win::sendMessageTimeout(launcherWindow, win::WM_COMMAND, ID_TRAY_BACKUP_NOW, 0, 60'000));
    }
};

TEST_F(KilledRunTest, APressAfterAKilledRunStartsARun) {
    ASSERT_TRUE(startLauncher());
    pressAndKill();
    // The launcher's hold-off finds the run gone and re-arms the button.
    ASSERT_TRUE(advanceUntil([&] { return button().armed; })) << transcript();
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(waitForRuns(1)) << "polling stayed paused: " << transcript();
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_TRUE(button().armed);
    EXPECT_EQ(closeLauncher(), 0u);
}

TEST_F(KilledRunTest, ARunAPersonStartsAfterAKilledLauncherRunBacksUpAsOne) {
    ASSERT_TRUE(startLauncher());
    pressAndKill();
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO");
    ASSERT_TRUE(backupNowFromTheMenu());
    ASSERT_TRUE(waitForRuns(1)) << log() << transcript();
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(value("", "Status"), "Success");
    for (const std::string& line : shown()) EXPECT_EQ(line.find("No backup set is due"), std::string::npos) << line;
    EXPECT_EQ(closeLauncher(), 0u);
}

}  // namespace
}  // namespace quillet::system
