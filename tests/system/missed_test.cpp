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
#include "core/local_time.h"
#include "tests/system/system_fixture.h"
#include "win/process/process.h"

namespace quillet::system {
namespace {

namespace fs = std::filesystem;

constexpr char kDocumentsItem[] = "C:\\Documents and Settings\\alice\\My Documents\\*.*";
constexpr char kPromptCaption[] = "Remindo";

BackupSetRecord documentsSet(std::string name, std::string to) {
    BackupSetRecord set;
    set.SetName = std::move(name);
    set.Enable = true;
    set.Items.push_back({kDocumentsItem, std::move(to)});
    return set;
}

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
    explicit MissedSetsTest(std::string_view virtualAt = {}) : SystemTest("xp", 0, virtualAt) {
        answers_ = pc.folder() / "answers.txt";
        answer("");
        ::setenv("QUILLET_UI_ANSWERS", answers_.c_str(), 1);
        setText("Settings", "YRTAlwaysAvail", "YES");
        // The check program (" /Launcher") says so when no set ran yesterday or today.
        setText("Settings", "Reminder", "YES");
        setDword("Settings", "ReminderDays", 1);
    }
    ~MissedSetsTest() override { ::unsetenv("QUILLET_UI_ANSWERS"); }

    void saveSets(std::vector<BackupSetRecord> sets) {
        win::SYSTEMTIME now;
        ASSERT_TRUE(LocalTimeNow(now));
        SaveBackupSets(suite.productKey, sets, now);
        ASSERT_EQ(CheckSetTree(suite.productKey), std::vector<std::string>{});
    }
    void answer(std::string_view rules) { std::ofstream(answers_) << rules; }

    // The texts of the prompt program's boxes, in order, their lines joined
    // by "|".
    Lines prompts() {
        Lines texts;
        const std::string text = transcript();
        const std::string box = "[ui] message box \"" + std::string(kPromptCaption) + "\" (question)\n";
        for (std::size_t at = 0; (at = text.find(box, at)) != std::string::npos;) {
            std::string lines;
            for (at += box.size(); text.compare(at, 7, "[ui]   ") == 0 && text.compare(at + 7, 1, "[") != 0;) {
                const std::size_t end = text.find('\n', at);
                lines += (lines.empty() ? "" : "|") + text.substr(at + 7, end - at - 7);
                at = end + 1;
            }
            texts.push_back(lines);
        }
        return texts;
    }
    // startLauncher() for a launcher after the first: its start is done once
    // it added its own icon.
    void restartLauncher() {
        const auto icons = [&] {
            const Lines lines = tray();
            return std::count(lines.begin(), lines.end(), "tray icon 0 added: tip \"Quillet Maxiro\"");
        };
        const auto before = icons();
        ASSERT_TRUE(startLauncher());
        ASSERT_TRUE(waitFor([&] { return icons() > before; }));
    }
    std::string scheduled() {
        std::string marks;
        for (int n = 1; n <= 5; ++n) marks += (n > 1 ? " " : "") + value("Set " + std::to_string(n), "Scheduled");
        return marks;
    }

    fs::path answers_;
};

TEST_F(MissedSetsTest, AtTheLaunchersStartMissedSetsAreOfferedTogetherAndRunOnlyWhenThePersonSaysYes) {
    win::SYSTEMTIME now;
    ASSERT_TRUE(LocalTimeNow(now));
    const auto hour = std::uint16_t((now.wHour + 12) % 24);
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
    EXPECT_EQ(value("", "BackupLaunch"), "<none>") << "no run started";
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(scheduled(), "<none> <none> <none> <none> <none>");
    EXPECT_EQ(prompts(), Lines{});
    fs::rename(remindo.string() + ".away", remindo);

    // "No": the launcher goes on with nothing marked, and no reminder
    // follows the prompt.
    answer("box \"Remindo\": IDNO\n");
    restartLauncher();
    EXPECT_EQ(prompts(), Lines{prompt});
    EXPECT_EQ(scheduled(), "<none> <none> <none> <none> <none>");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(closeLauncher(), 0u);

    answer("box \"Remindo\": IDYES\n");
    restartLauncher();
    ASSERT_TRUE(waitForRuns(1)) << log();
    EXPECT_EQ(prompts(), (Lines{prompt, prompt})) << transcript();
    // Only the offered sets ran; the run's end leaves no set marked.
    EXPECT_EQ(scheduled(), "NO NO NO NO NO");
    EXPECT_EQ(tree("E:\\Two\\Documents and Settings\\alice\\My Documents"), tree(kDocuments));
    EXPECT_EQ(tree("E:\\Five\\Documents and Settings\\alice\\My Documents"), tree(kDocuments));
    for (const char* untouched : {"E:\\My Backup", "E:\\Three", "E:\\Four"}) EXPECT_TRUE(tree(untouched).empty());
    EXPECT_NE(value("Set 2\\LastBackup", "Year"), "2020");
    EXPECT_NE(value("Set 5\\LastBackup", "Year"), "2020");
    EXPECT_EQ(value("Set 4\\LastBackup", "Year"), "2020");
    EXPECT_EQ(value("Set 1\\LastBackup", "Year"), "0");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_EQ(closeLauncher(), 0u);

    const std::string said = transcript();
    EXPECT_NE(said.find("message box \"Remindo\" -> IDNO (answers, line 1)"), std::string::npos) << said;
    EXPECT_NE(said.find("message box \"Remindo\" -> IDYES (answers, line 1)"), std::string::npos) << said;
    EXPECT_EQ(said.find("No backup set has run"), std::string::npos) << "no check program after the prompt";
    const Lines seen = shown();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "box: These backup sets are due:");
    EXPECT_EQ(seen[1], "box: These backup sets are due:");
    EXPECT_EQ(seen[2], "dialog 1510 \"Quillet Maxiro\"") << "the run follows the yes";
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
