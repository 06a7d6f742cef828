// The push button: a press runs the backup program once, the run ends the
// hold-off and re-arms the button, a press with nothing new says so.
#include "tests/system/system_fixture.h"

namespace quillet::system {
namespace {

class ButtonTest : public SystemTest {
protected:
    // Each question waits a second and a half of the machine's time before
    // its default: the test presses during the run's first question.
    ButtonTest() : SystemTest("xp", 1500, "2026-03-02 08:59:30") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
        // Set 2 runs once, in years to come: neither due nor missed.
        addSet(2, "Later", "C:\\Documents and Settings\\alice\\*.*", "E:\\Later\\", false);
        for (auto [name, v] : {std::pair{"ScheduleType", 1}, {"Year", 2099}, {"Month", 1}, {"Day", 1}, {"Hour", 9}})
            setDword("Set 2\\Schedule", name, std::uint32_t(v));
    }
};

TEST_F(ButtonTest, APressRunsOnceTheRunsEndReArmsTheButtonAndAPressWithNothingNewSaysSo) {
    ASSERT_TRUE(startLauncher());
    const machine::ButtonView atStart = button();
    EXPECT_TRUE(atStart.armed);
    EXPECT_EQ(atStart.rearmed, 1u) << "armed by the launcher's start";

    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return runAsking(); })) << transcript();
    // Taken by the launcher and again by the run: the button holds off.
    EXPECT_EQ(press(), machine::EventResult::PressIgnored);
    ASSERT_TRUE(waitForRuns(1)) << log();

    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_TRUE(tree("E:\\Later").empty());
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO") << "marked by the launcher, taken by the run";
    EXPECT_NE(value("Set 1\\LastBackup", "Year"), "0");
    EXPECT_EQ(value("Set 2\\LastBackup", "Year"), "<none>");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("", "Status"), "Success");
    machine::ButtonView afterRun = button();
    EXPECT_TRUE(afterRun.armed);
    EXPECT_EQ(afterRun.presses, 1u);
    EXPECT_EQ(afterRun.ignoredPresses, 1u);
    EXPECT_EQ(afterRun.taken, 2u);
    EXPECT_EQ(afterRun.rearmed, 2u) << "re-armed once, by the run's end";

    // The run's 40614 ended the hold-off: this press is taken at once, and
    // the hold-off timer never re-arms the button on top of the run.
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(waitForRuns(2)) << log();
    const machine::ButtonView afterSecond = button();
    EXPECT_TRUE(afterSecond.armed);
    EXPECT_EQ(afterSecond.taken, 4u);
    EXPECT_EQ(afterSecond.rearmed, 3u);
    EXPECT_NE(log().find("USER MESSAGE: There are no new or changed files to back up"), std::string::npos) << log();
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");

    EXPECT_EQ(closeLauncher(), 0u);
    expectGolden("button.log", withoutTimesOfDay(log()));
    const Lines run = {"dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\""};
    Lines both = run;
    both.insert(both.end(), {"dialog 1513 \"Quillet Maxiro Backup\"", "dialog 1503 \"Quillet Maxiro Backup\"",
                             "dialog 1502 \"Quillet Maxiro Backup\"", "dialog 1504 \"Quillet Maxiro Backup\""});
    both.insert(both.end(), run.begin(), run.end());
    both.insert(both.end(), {"dialog 1503 \"Quillet Maxiro Backup\"",
                             "box: There are no new or changed files to back up: your backup is up to date."});
    EXPECT_EQ(shown(), both);
    EXPECT_EQ(tray(), (Lines{"tray icon 0 added: tip \"Quillet Maxiro\"", "tray icon 0 changed: tip \"Quillet Maxiro\"",
                             "tray icon 0 removed"}));
}

}  // namespace
}  // namespace quillet::system
