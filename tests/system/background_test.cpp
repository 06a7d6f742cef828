// Background runs: every `BackgroundMinutes` the launcher runs the sets
// marked for the background, without a window, its icon blinking meanwhile.
#include <algorithm>
#include <chrono>

#include "core/launcher_commands.h"
#include "tests/system/system_fixture.h"
#include "win/process/process.h"

namespace quillet::system {
namespace {

using std::chrono::minutes;

// The line is the same whichever state the icon changes to, so the tests can count changes but not
// tell them apart.
constexpr char kTip[] = "tray icon 0 changed: tip \"Quillet Maxiro\"";

// Set 1 is imported and not marked for the background; Set 2 is, and copies the same documents to
// a folder of its own, so the copies show which set ran.
class BackgroundTest : public SystemTest {
protected:
    BackgroundTest() : SystemTest("xp", 0, "2026-03-02 10:00:00") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
        addSet(2, "Background", "C:\\Documents and Settings\\alice\\My Documents\\*.*", "E:\\Background\\", true);
    }

    Tree backgroundCopy() { return tree("E:\\Background\\Documents and Settings\\alice\\My Documents"); }
    [[nodiscard]] bool advanceToRuns(int runs) {
        // Waiting for "at least" lets one run too many end the wait, and the exact comparison then
        // fails it.
        return advanceUntil([&] { return runsStarted() >= runs && !backupRunning(); }) && runsStarted() == runs;
    }
    long changes() {
        const Lines lines = tray();
        return long(std::count(lines.begin(), lines.end(), kTip));
    }
};

TEST_F(BackgroundTest, EveryHalfHourARunWithoutAWindowUntilTheLastBackgroundSetIsTurnedOff) {
    setDword("Settings", "BackgroundMinutes", 30);
    ASSERT_TRUE(startLauncher());
    advance(minutes(29));
    EXPECT_EQ(runsStarted(), 0);
    EXPECT_EQ(value("Set 1", "Scheduled"), "<none>");
    // Taken before the first run, so that the icon's changes during the run can be told from those
    // of the start.
    const long beforeRun = changes();

    ASSERT_TRUE(advanceToRuns(1)) << log();
    EXPECT_EQ(localTime().substr(0, 16), "2026-03-02 10:30");
    EXPECT_EQ(backgroundCopy(), tree(kDocuments));
    EXPECT_TRUE(tree("E:\\My Backup").empty());
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO") << "written by the background scan";
    EXPECT_EQ(value("Set 2", "Scheduled"), "NO") << "marked by the launcher, taken by the run";
    EXPECT_NE(value("Set 2\\LastBackup", "Year"), "<none>");
    EXPECT_EQ(value("Set 1\\LastBackup", "Year"), "0");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("", "Status"), "Success");
    // Busy from the start, blinking, normal once the program has ended; then
    // the icon rests.
    ASSERT_TRUE(advanceUntil([&] {
        const auto running = win::suiteProcesses();
        // The backslash makes the whole file name match, not just the end of a longer one.
        return std::none_of(running.begin(), running.end(),
                            [](const win::SuiteProcess& p) { return p.program.ends_with("\\Bakova.exe"); });
    }));
    advance(std::chrono::seconds(1));
    const long afterRun = changes();
    // Two changes are the least, busy and back to normal; the number of blinks between them is
    // left open.
    EXPECT_GE(afterRun, beforeRun + 2);
    advance(minutes(1));
    EXPECT_EQ(changes(), afterRun);

    // The timer goes on: a file changed meanwhile is copied half an hour on.
    writeFile(std::string(kDocuments) + "\\changed.txt", "after the first background run");
    // From shortly after 10:31 this leads to about 10:56, still short of the second run at 11:00.
    advance(minutes(25));
    EXPECT_EQ(runsStarted(), 1);
    ASSERT_TRUE(advanceToRuns(2)) << log();
    EXPECT_EQ(localTime().substr(0, 16), "2026-03-02 11:00");
    EXPECT_EQ(backgroundCopy(), tree(kDocuments));

    // The person turns the last background set off; the settings program's
    // save tells the launcher.
    setText("Set 2", "BackgroundBackup", "NO");
    EXPECT_EQ(NotifyLauncher(nullptr, LAUNCHER_RELOAD_BACKGROUND), 1);
    EXPECT_EQ(NotifyLauncher(nullptr, LAUNCHER_RELOAD_MENU), 1);
    // From 11:00 to 12:05, long enough for the runs of 11:30 and 12:00 had the set stayed on.
    advance(minutes(65));
    EXPECT_EQ(runsStarted(), 2);
    EXPECT_FALSE(backupRunning());

    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(shown(), Lines{}) << "no window, no box";
    const Lines states = tray();
    // Makes front and back valid, and leaves at least one change between the icon's adding and its
    // removal, the two lines subtracted below.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), "tray icon 0 added: tip \"Quillet Maxiro\"");
    EXPECT_EQ(states.back(), "tray icon 0 removed");
    EXPECT_EQ(std::count(states.begin(), states.end(), kTip), long(states.size()) - 2);
    const machine::ButtonView b = button();
    EXPECT_EQ(b.presses, 0u);
}

TEST_F(BackgroundTest, AnIntervalOfNoMinutesNeverRuns) {
    setDword("Settings", "BackgroundMinutes", 0);
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(win::sendMessageTimeout(launcherWindow, win::WM_COMMAND, ID_TRAY_PAUSE_POLLING, 0, 60'000));
    // Three runs would fit in this time at the other test's interval of 30 minutes.
    advance(minutes(90));
    EXPECT_EQ(runsStarted(), 0);
    EXPECT_FALSE(backupRunning());
    // The background scan writes NO here even for a set it does not run, as the test above shows,
    // so a missing value means that not even the scan took place.
    EXPECT_EQ(value("Set 1", "Scheduled"), "<none>");
    EXPECT_EQ(value("Set 2", "Scheduled"), "<none>");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(closeLauncher(), 0u);
}

}  // namespace
}  // namespace quillet::system
