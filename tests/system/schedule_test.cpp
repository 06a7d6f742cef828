// A weekly set with the launcher always available: its minute's tick marks
// and runs it, once.
#include "tests/system/system_fixture.h"

#include "core/launcher_commands.h"

namespace quillet::system {
namespace {

class ScheduleTest : public SystemTest {
protected:
    // Monday, half a minute before the set's time.
    ScheduleTest() : SystemTest("xp", 0, "2026-03-02 08:59:30") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
        setText("Settings", "YRTAlwaysAvail", "YES");
        // Weekly, Mondays (bit 1) at 09:00.
        for (auto [name, v] : {std::pair{"ScheduleType", 2}, {"DayofWeek", 1 << 1}, {"Hour", 9}, {"Minute", 0}})
            setDword("Set 1\\Schedule", name, std::uint32_t(v));
    }

    std::string lastBackup() {
        std::string at;
        for (const char* field : {"Year", "Month", "Day", "Hour", "Minute", "DayofWeek"})
            at += value("Set 1\\LastBackup", field) + " ";
        return at;
    }
};

TEST_F(ScheduleTest, TheSetsMinuteTickRunsItOnMondayAndTuesdayRunsNothing) {
    ASSERT_TRUE(startLauncher());
    EXPECT_EQ(localTime(), "2026-03-02 08:59:30") << "the start takes under a second of the machine's time";
    advance(std::chrono::seconds(30));
    EXPECT_EQ(localTime(), "2026-03-02 09:00:00");
    EXPECT_EQ(runsStarted(), 0) << "due at 09:00, marked at the tick after";
    EXPECT_FALSE(backupRunning());
    EXPECT_NE(value("Set 1", "Scheduled"), "YES");

    ASSERT_TRUE(advanceUntil([&] { return backupRunning(); }));
    EXPECT_EQ(localTime(), "2026-03-02 09:00:01");
    ASSERT_TRUE(waitForRuns(1)) << log();
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO") << "marked by the launcher, taken by the run";
    EXPECT_EQ(lastBackup(), "2026 3 2 9 0 1 ");

    // A day of minute ticks; the drive's polling paused from the tray (it
    // starts nothing here, and a day of it costs minutes).
    ASSERT_TRUE(win::sendMessageTimeout(launcherWindow, win::WM_COMMAND, ID_TRAY_PAUSE_POLLING, 0, 60'000));
    advance(std::chrono::hours(24));
    EXPECT_EQ(localTime().substr(0, 16), "2026-03-03 09:00");
    EXPECT_EQ(runsStarted(), 1);
    EXPECT_FALSE(backupRunning());
    EXPECT_EQ(lastBackup(), "2026 3 2 9 0 1 ");
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO");
    EXPECT_EQ(closeLauncher(), 0u);

    expectGolden("schedule.log", log());
    EXPECT_EQ(shown(),
              (Lines{"dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\"",
                     "dialog 1513 \"Quillet Maxiro Backup\"", "dialog 1503 \"Quillet Maxiro Backup\"",
                     "dialog 1502 \"Quillet Maxiro Backup\"", "dialog 1504 \"Quillet Maxiro Backup\""}));
    EXPECT_EQ(tray(), (Lines{"tray icon 0 added: tip \"Quillet Maxiro\"", "tray icon 0 changed: tip \"Quillet Maxiro\"",
                             "tray icon 0 removed"}));
    // Taken by the run, re-armed at its end; the launcher never saw a press.
    const machine::ButtonView b = button();
    EXPECT_TRUE(b.armed);
    EXPECT_EQ(b.presses, 0u);
    EXPECT_EQ(b.rearmed, 2u);
}

}  // namespace
}  // namespace quillet::system
