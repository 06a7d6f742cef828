// Missed sets: a scheduled set whose time passed without a backup is offered
// to the prompt program (Remindo.exe) when the launcher starts; the person's
// answer decides whether it runs.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/backup_sets.h"
#include "tests/system/system_fixture.h"
#include "win/base/time.h"
#include "win/process/process.h"

namespace quillet::system {
namespace {

namespace fs = std::filesystem;

constexpr char kPromptCaption[] = "Remindo";

// Every day at `hour`, last run years ago: missed whenever `hour` is not the
// current one.
BackupSetRecord missedWeekly(std::string name, std::string to, std::uint16_t hour) {
    BackupSetRecord set = documentsSet(std::move(name), std::move(to));
    set.Schedule.ScheduleType = SCHEDULE_WEEKLY;
    set.Schedule.DayofWeek = 0x7F;
    set.Schedule.Hour = hour;
    set.LastBackup = {2020, 1, 1, 6, 9, 0};
    return set;
}

class MissedSetsTest : public SystemTest {
protected:
    // Monday morning on the machine's clock.
    explicit MissedSetsTest(std::string_view virtualAt = "2026-03-02 08:59:30") : SystemTest("xp", 0, virtualAt) {
        answers_ = pc.folder() / "answers.txt";
        answer("");
        ::setenv("QUILLET_UI_ANSWERS", answers_.c_str(), 1);
        setText("Settings", "YRTAlwaysAvail", "YES");
        // The check program (" /Launcher") says so when no set ran yesterday or today.
        setText("Settings", "Reminder", "YES");
        setDword("Settings", "ReminderDays", 1);
    }
    ~MissedSetsTest() override { ::unsetenv("QUILLET_UI_ANSWERS"); }

    void answer(std::string_view rules) { std::ofstream(answers_) << rules; }

    // The texts of the prompt program's questions.
    Lines prompts() { return boxes(kPromptCaption, "question"); }
    // The day of set n's LastBackup.
    std::string lastBackup(int n) {
        std::string at;
        for (const char* field : {"Year", "Month", "Day"})
            at += (at.empty() ? "" : " ") + value("Set " + std::to_string(n) + "\\LastBackup", field);
        return at;
    }
    std::string scheduled() {
        std::string marks;
        for (int n = 1; n <= 5; ++n) marks += (n > 1 ? " " : "") + value("Set " + std::to_string(n), "Scheduled");
        return marks;
    }

    fs::path answers_;
};

TEST_F(MissedSetsTest, AtTheLaunchersStartMissedSetsAreOfferedTogetherAndRunOnlyWhenThePersonSaysYes) {
    // Every evening at 20:00: last missed on Sunday.
    constexpr std::uint16_t hour = 20;
    BackupSetRecord later = documentsSet("Three", "E:\\Three\\");
    later.Schedule = {SCHEDULE_ONCE, 2099, 1, 0, 0, 1, 9, 0};
    BackupSetRecord off = missedWeekly("Four", "E:\\Four\\", hour);
    off.Enable = false;
    saveSets({documentsSet("My Documents", "E:\\My Backup\\"), missedWeekly("Two", "E:\\Two\\", hour), later, off,
              missedWeekly("Five", "E:\\Five\\", hour)});
    const std::string prompt = "These backup sets are due:||    Two|    Five||Run them now?";

    // Without the prompt program nothing is offered, nothing marked.
    const fs::path remindo = pc.host(suite.programFolder + "Remindo.exe");
    fs::rename(remindo, remindo.string() + ".away");
    ASSERT_TRUE(startLauncher());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(value("", "BackupLaunch"), "<none>") << "no run started";
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(scheduled(), "<none> <none> <none> <none> <none>");
    EXPECT_EQ(prompts(), Lines{});
    fs::rename(remindo.string() + ".away", remindo);

    // "No": the launcher goes on with nothing marked, and no reminder
    // follows the prompt.
    answer("box \"Remindo\": IDNO\n");
    ASSERT_TRUE(startLauncher());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(prompts(), Lines{prompt});
    EXPECT_EQ(scheduled(), "<none> <none> <none> <none> <none>");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(log(), "") << "no run so far";

    answer("box \"Remindo\": IDYES\n");
    ASSERT_TRUE(startLauncher());
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitForRuns(1)) << log();
    EXPECT_EQ(prompts(), (Lines{prompt, prompt})) << transcript();
    // Only the offered sets ran; the run's end leaves no set marked.
    EXPECT_EQ(scheduled(), "NO NO NO NO NO");
    EXPECT_EQ(tree("E:\\Two\\Documents and Settings\\alice\\My Documents"), tree(kDocuments));
    EXPECT_EQ(tree("E:\\Five\\Documents and Settings\\alice\\My Documents"), tree(kDocuments));
    for (const char* untouched : {"E:\\My Backup", "E:\\Three", "E:\\Four"}) EXPECT_TRUE(tree(untouched).empty());
    EXPECT_EQ(lastBackup(2), "2026 3 2");
    EXPECT_EQ(lastBackup(5), "2026 3 2");
    EXPECT_EQ(value("Set 4\\LastBackup", "Year"), "2020");
    EXPECT_EQ(value("Set 1\\LastBackup", "Year"), "0");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_EQ(closeLauncher(), 0u);

    const std::string said = transcript();
    EXPECT_NE(said.find("message box \"Remindo\" -> IDNO (answers, line 1)"), std::string::npos) << said;
    EXPECT_NE(said.find("message box \"Remindo\" -> IDYES (answers, line 1)"), std::string::npos) << said;
    EXPECT_EQ(said.find("No backup set has run"), std::string::npos) << "no check program after the prompt";
    // The run follows the yes; its sets do not verify (1501, not 1502).
    EXPECT_EQ(shown(),
              (Lines{"box: These backup sets are due:", "box: These backup sets are due:",
                     "dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\"",
                     "dialog 1513 \"Quillet Maxiro Backup\"", "dialog 1503 \"Quillet Maxiro Backup\"",
                     "dialog 1501 \"Quillet Maxiro Backup\"", "dialog 1504 \"Quillet Maxiro Backup\""}));
    // Each launcher's icon, shown a second (as its state is set after a
    // quarter of one), then removed.
    Lines icons;
    for (int start = 0; start < 3; ++start)
        icons.insert(icons.end(), {"tray icon 0 added: tip \"Quillet Maxiro\"",
                                   "tray icon 0 changed: tip \"Quillet Maxiro\"", "tray icon 0 removed"});
    EXPECT_EQ(tray(), icons);
    // Armed by each launcher's start, taken by the run and re-armed at its end.
    const machine::ButtonView b = button();
    EXPECT_TRUE(b.armed);
    EXPECT_EQ(b.presses, 0u);
    EXPECT_EQ(b.taken, 1u);
    EXPECT_EQ(b.rearmed, 4u);
    // How much of the machine's time the launchers' starts take before the
    // run varies a little (a started program's first moments may pass
    // unseen by the clock), and the run may begin at 8:59 or 9:00.
    expectGolden("missed.log", withoutTimesOfDay(log()));
}

// Just before midnight on the machine's clock, schedules left to the
// person: the day change runs the check program, and only that.
class MidnightTest : public MissedSetsTest {
protected:
    MidnightTest() : MissedSetsTest("2026-03-02 23:58:00") { setText("Settings", "YRTAlwaysAvail", "NO"); }

    long reminders() {
        const std::string text = transcript();
        long n = 0;
        for (std::size_t at = 0; (at = text.find("No backup set has run in the last 1 days.", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    }
    bool checkProgramRunning() {
        const auto running = win::suiteProcesses();
        return std::any_of(running.begin(), running.end(),
                           [](const win::SuiteProcess& p) { return p.program.ends_with("\\Remindo.exe"); });
    }
};

TEST_F(MidnightTest, TheDayChangeRunsTheCheckProgramOnceAndOffersNoMissedSet) {
    saveSets({documentsSet("My Documents", "E:\\My Backup\\"), missedWeekly("Two", "E:\\Two\\", 9)});
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(advanceUntil([&] { return reminders() == 1 && !checkProgramRunning(); })) << "at the launcher's start";

    advance(std::chrono::minutes(3));
    EXPECT_EQ(localTime().substr(0, 16), "2026-03-03 00:01");
    ASSERT_TRUE(advanceUntil([&] { return reminders() == 2 && !checkProgramRunning(); })) << transcript();
    // The minutes after change nothing.
    advance(std::chrono::minutes(5));
    EXPECT_TRUE(advanceUntil([&] { return !checkProgramRunning(); }));
    EXPECT_EQ(reminders(), 2);
    EXPECT_EQ(prompts(), Lines{}) << "no schedule is looked at";
    EXPECT_EQ(scheduled(), "<none> <none> <none> <none> <none>");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(shown(), (Lines{"box: No backup set has run in the last 1 days.",
                              "box: No backup set has run in the last 1 days."}));
}

}  // namespace
}  // namespace quillet::system
