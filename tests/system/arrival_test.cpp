// A drive without a button, `OptAutoLaunch` on: its arrival runs the backup
// program once.
#include "tests/system/system_fixture.h"

namespace quillet::system {
namespace {

// The reference machine whose backup drive is a 1394 disk without a button.
class ArrivalTest : public SystemTest {
protected:
    ArrivalTest() : SystemTest("m2", 0, "2026-03-02 08:59:30") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
    }

    // The launcher's poll ticks, each handled before the next; one that
    // started a run has written the hand-off value, which only the run's end
    // removes.
    void ticksStartNothing(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            SCOPED_TRACE(i);
            advance(kPoll);
            EXPECT_EQ(value("", "BackupLaunch"), "<none>");
            EXPECT_FALSE(backupRunning());
        }
    }

    // The launcher's default, which it writes at its start.
    static constexpr std::chrono::seconds kPoll{4};
};

TEST_F(ArrivalTest, EachArrivalRunsOnceAndBackgroundSetsAreLeftAlone) {
    // A first backup by hand saves the drive's record; then the person turns
    // automatic start on for it and adds a set that runs in the background.
    runBackupProgram();
    const std::string drive = deviceKey("IEEE 1394");
    ASSERT_NE(drive, "");
    setDword(drive, "OptAutoLaunch", 1);
    addSet(2, "Background", "C:\\Documents and Settings\\alice\\*.*", "E:\\Background\\", true);
    setDword("Settings", "BackgroundMinutes", 30);

    ASSERT_TRUE(startLauncher());
    ASSERT_EQ(value("Mendwise", "Polling"), "4");
    // Attached since the start: no arrival.
    ticksStartNothing(2);
    EXPECT_EQ(runsStarted(), 1);

    for (int arrival = 1; arrival <= 2; ++arrival) {
        SCOPED_TRACE(arrival);
        ASSERT_EQ(detach(), machine::EventResult::Done);
        ticksStartNothing(1);
        writeFile(std::string(kDocuments) + "\\arrival " + std::to_string(arrival) + ".txt", "new before the arrival");
        ASSERT_EQ(attach(), machine::EventResult::Done);
        // The next poll tick sees the drive come and hands the run its sets
        // (the period runs from the last tick's end: a little over kPoll).
        EXPECT_TRUE(advanceUntil([&] { return value("", "BackupLaunch") != "<none>" || runsStarted() == 1 + arrival; },
                                 kPoll + std::chrono::seconds(1)));
        ASSERT_TRUE(waitForRuns(1 + arrival)) << log();
        EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
        EXPECT_EQ(value("", "Status"), "Success");
        ticksStartNothing(arrival == 1 ? 10 : 1);
    }

    EXPECT_EQ(runsStarted(), 3);
    EXPECT_TRUE(tree("E:\\Background").empty());
    EXPECT_EQ(value("Set 2\\LastBackup", "Year"), "<none>");
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO");
    const machine::ButtonView b = button();
    EXPECT_EQ(b.taken + b.rearmed, 0u) << "no button command to a drive without one";
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(value(drive, "OptAutoLaunch"), "1");
    expectGolden("arrival.log", withoutTimesOfDay(log()));
    EXPECT_EQ(tray(), (Lines{"tray icon 0 added: tip \"Quillet Maxiro\"", "tray icon 0 changed: tip \"Quillet Maxiro\"",
                             "tray icon 0 removed"}));
}

}  // namespace
}  // namespace quillet::system
