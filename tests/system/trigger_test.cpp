// The launcher's triggers at the edges: a press with nothing due, sets at
// midnight and on the night the clocks go back, an arrival while the
// launcher is always available, and sets that can never fall due.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/backup_sets.h"
#include "tests/system/system_fixture.h"
#include "win/process/process.h"

namespace quillet::system {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr char kReminder[] = "No backup set has run in the last 1 days.";
constexpr char kNothingDue[] = "box: No backup set is due now.";

BackupSetRecord scheduledSet(std::string name, std::string to, win::DWORD type, std::uint16_t hour,
                             std::uint16_t minute) {
    BackupSetRecord set = documentsSet(std::move(name), std::move(to));
    set.Schedule.ScheduleType = type;
    set.Schedule.Hour = hour;
    set.Schedule.Minute = minute;
    return set;
}

long count(const Lines& lines, std::string_view prefix) {
    return long(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

class TriggerEdgeTest : public SystemTest {
protected:
    explicit TriggerEdgeTest(std::string_view templateName, std::string_view virtualAt)
        : SystemTest(templateName, 0, virtualAt) {
        answers_ = pc.folder() / "answers.txt";
        answer("");
        ::setenv("QUILLET_UI_ANSWERS", answers_.c_str(), 1);
    }
    ~TriggerEdgeTest() override { ::unsetenv("QUILLET_UI_ANSWERS"); }

    void answer(std::string_view rules) { std::ofstream(answers_) << rules; }
    // The missed-set prompt's questions.
    Lines prompts() { return boxes("Remindo", "question"); }
    long reminders() { return count(shown(), std::string("box: ") + kReminder); }
    long nothingDue() { return count(shown(), kNothingDue); }
    bool running(std::string_view program) {
        const auto all = win::suiteProcesses();
        return std::any_of(all.begin(), all.end(),
                           [&](const win::SuiteProcess& p) { return p.program.ends_with(program); });
    }
    [[nodiscard]] bool settled() {
        return advanceUntil(
            [&] { return !running("\\Bakova.exe") && !running("\\Remindo.exe") && !running("\\Settavo.exe"); });
    }

    fs::path answers_;
};

// ---- a press with nothing due

class NothingDueTest : public TriggerEdgeTest {
protected:
    // Monday morning; the only set runs on Tuesdays.
    NothingDueTest() : TriggerEdgeTest("xp", "2026-03-02 08:59:30") {
        BackupSetRecord tuesday = scheduledSet("Tuesdays", "E:\\My Backup\\", SCHEDULE_WEEKLY, 9, 0);
        tuesday.Schedule.DayofWeek = 1 << 2;
        saveSets({tuesday});
        // The check program says so when no set ran yesterday or today.
        setText("Settings", "Reminder", "YES");
        setDword("Settings", "ReminderDays", 1);
    }
};

TEST_F(NothingDueTest, OnePressStartsTheBackupProgramOnceAndTheCheckProgramOnceAndIsTaken) {
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(settled());
    EXPECT_EQ(reminders(), 1) << "the launcher's start";
    const machine::ButtonView before = button();

    ASSERT_EQ(press(), machine::EventResult::Done);
    EXPECT_FALSE(advanceUntil([&] { return nothingDue() > 1 || reminders() > 2; }, minutes(10)))
        << "started again at " << localTime();
    ASSERT_TRUE(settled());
    EXPECT_EQ(nothingDue(), 1) << transcript();
    EXPECT_EQ(reminders(), 2) << transcript();
    const machine::ButtonView after = button();
    EXPECT_EQ(after.latch, 0);
    EXPECT_TRUE(after.armed);
    EXPECT_EQ(after.taken, before.taken + 1);

    // The next press is a press of its own.
    ASSERT_EQ(press(), machine::EventResult::Done);
    advance(minutes(1));
    ASSERT_TRUE(settled());
    EXPECT_EQ(nothingDue(), 2);
    EXPECT_EQ(reminders(), 3);
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(closeLauncher(), 0u);
    expectGolden("nothing_due.log", log());
    // The check program and the run go side by side: their windows in any order.
    Lines seen = shown();
    std::sort(seen.begin(), seen.end());
    const std::string nothingDueBox =
        std::string(kNothingDue) + " Do you want to open the settings to choose what to back up and when?";
    const std::string reminderBox = std::string("box: ") + kReminder;
    EXPECT_EQ(seen,
              (Lines{reminderBox, reminderBox, reminderBox, nothingDueBox, nothingDueBox,
                     // Yes to "open the settings" (the unattended answer) opens the sheet.
                     "dialog 0 \"Quillet Maxiro Settings\"", "dialog 0 \"Quillet Maxiro Settings\"",
                     "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\"", "dialog 1510 \"Quillet Maxiro\"",
                     "dialog 1510 \"Quillet Maxiro\"", "dialog 2512 \"Backup Sets\"", "dialog 2512 \"Backup Sets\""}));
}

// ---- one run per scheduled occurrence

class OccurrenceTest : public TriggerEdgeTest {
protected:
    explicit OccurrenceTest(std::string_view virtualAt) : TriggerEdgeTest("xp", virtualAt) {
        setText("Settings", "YRTAlwaysAvail", "YES");
    }
    // The launcher's polling paused: it starts nothing here, and hours of it
    // cost minutes.
    void pausePolling() { ASSERT_TRUE(win::sendMessageTimeout(launcherWindow, win::WM_COMMAND, 40605, 0, 60'000)); }
};

class MidnightSetsTest : public OccurrenceTest {
protected:
    // Monday 2 March, half a minute before midnight.
    MidnightSetsTest() : OccurrenceTest("2026-03-02 23:59:30") {
        BackupSetRecord weekly = scheduledSet("Weekly", "E:\\Weekly\\", SCHEDULE_WEEKLY, 0, 0);
        weekly.Schedule.DayofWeek = 1 << 2;  // Tuesdays
        BackupSetRecord monthly = scheduledSet("Monthly", "E:\\Monthly\\", SCHEDULE_MONTHLY, 0, 0);
        monthly.Schedule.Day = monthly.Schedule.DayofMonth = 3;
        BackupSetRecord once = scheduledSet("Once", "E:\\Once\\", SCHEDULE_ONCE, 0, 0);
        once.Schedule.Year = 2026;
        once.Schedule.Month = 3;
        once.Schedule.Day = 3;
        saveSets({weekly, monthly, once});
    }
};

TEST_F(MidnightSetsTest, SetsAtMidnightRunOnceThoughTheMinuteAndTheDayChangeBothSeeThem) {
    ASSERT_TRUE(startLauncher());
    pausePolling();
    advance(minutes(5));
    ASSERT_TRUE(settled());
    EXPECT_EQ(runsStarted(), 1) << log();
    EXPECT_EQ(prompts(), Lines{});
    for (const char* copy : {"E:\\Weekly", "E:\\Monthly", "E:\\Once"}) EXPECT_FALSE(tree(copy).empty()) << copy;
    EXPECT_EQ(closeLauncher(), 0u);
    expectGolden("midnight_sets.log", log());
}

class ClocksGoBackTest : public OccurrenceTest {
protected:
    // Sunday 25 October 2026 at 01:59 summer time; at 03:00 the clocks go
    // back to 02:00.
    ClocksGoBackTest() : OccurrenceTest("2026-10-25 01:59:00") {
        BackupSetRecord daily = scheduledSet("Daily", "E:\\Daily\\", SCHEDULE_WEEKLY, 2, 30);
        daily.Schedule.DayofWeek = 0x7F;
        saveSets({daily});
    }
};

TEST_F(ClocksGoBackTest, ASetAtHalfPastTwoRunsOnceOnTheNightTheClocksGoBack) {
    ASSERT_TRUE(startLauncher());
    pausePolling();
    advance(minutes(60));
    ASSERT_TRUE(settled());
    EXPECT_EQ(runsStarted(), 1) << "02:30 summer time";
    advance(minutes(90));
    ASSERT_TRUE(settled());
    EXPECT_EQ(localTime().substr(0, 16), "2026-10-25 03:29");
    EXPECT_EQ(runsStarted(), 1) << "02:30 winter time is the same occurrence\n" << log();
    EXPECT_EQ(closeLauncher(), 0u);
    expectGolden("clocks_go_back.log", log());
}

// ---- an arrival while always available

class ArrivalAlwaysAvailableTest : public TriggerEdgeTest {
protected:
    // The reference machine whose backup drive is a 1394 disk without a button.
    ArrivalAlwaysAvailableTest() : TriggerEdgeTest("m2", "2026-03-02 08:59:30") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
        setText("Settings", "YRTAlwaysAvail", "YES");
    }
};

TEST_F(ArrivalAlwaysAvailableTest, AnArrivalLeavesBackgroundSetsAloneAndShowsItsRun) {
    runBackupProgram();
    const std::string drive = deviceKey("IEEE 1394");
    ASSERT_NE(drive, "");
    setDword(drive, "OptAutoLaunch", 1);
    addSet(2, "Background", "C:\\Documents and Settings\\alice\\*.*", "E:\\Background\\", true);
    setDword("Settings", "BackgroundMinutes", 30);
    ASSERT_TRUE(startLauncher());
    advance(seconds(8));
    EXPECT_EQ(runsStarted(), 1) << "attached since the start: no arrival";

    const long splashes = count(shown(), "dialog 1510");
    ASSERT_EQ(detach(), machine::EventResult::Done);
    advance(seconds(4));
    writeFile(std::string(kDocuments) + "\\arrival.txt", "new before the arrival");
    ASSERT_EQ(attach(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return runsStarted() == 2; }, seconds(10)));
    ASSERT_TRUE(waitForRuns(2)) << log();
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_TRUE(tree("E:\\Background").empty());
    EXPECT_EQ(value("Set 2\\LastBackup", "Year"), "<none>");
    EXPECT_EQ(closeLauncher(), 0u);
    // The run shows its windows, the splash first: it is no background run.
    EXPECT_EQ(count(shown(), "dialog 1510"), splashes + 1);
    expectGolden("arrival_always_available.log", withoutTimesOfDay(log()));
}

// ---- sets that can never fall due

class NeverDueTest : public TriggerEdgeTest {
protected:
    NeverDueTest() : TriggerEdgeTest("xp", "2026-03-02 08:59:30") { setText("Settings", "YRTAlwaysAvail", "YES"); }
};

TEST_F(NeverDueTest, SetsThatCanNeverFallDueAreNeverOfferedAsMissed) {
    // Each last ran years ago.
    const auto longAgo = [](BackupSetRecord set) {
        set.LastBackup = {2020, 1, 1, 6, 9, 0};
        return set;
    };
    BackupSetRecord noDay = scheduledSet("No day", "E:\\No day\\", SCHEDULE_WEEKLY, 8, 0);
    BackupSetRecord leapDay = scheduledSet("Leap day", "E:\\Leap day\\", SCHEDULE_ONCE, 8, 0);
    leapDay.Schedule.Year = 2025;  // no 29 February that year
    leapDay.Schedule.Month = 2;
    leapDay.Schedule.Day = 29;
    BackupSetRecord daily = scheduledSet("Daily", "E:\\Daily\\", SCHEDULE_WEEKLY, 8, 0);
    daily.Schedule.DayofWeek = 0x7F;
    saveSets({longAgo(noDay), longAgo(leapDay), longAgo(daily)});
    answer("box \"Remindo\": IDYES\n");

    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(waitForRuns(1)) << log();
    EXPECT_EQ(prompts(), Lines{"These backup sets are due:||    Daily||Run them now?"});
    EXPECT_FALSE(tree("E:\\Daily").empty());
    EXPECT_TRUE(tree("E:\\No day").empty());
    EXPECT_TRUE(tree("E:\\Leap day").empty());
    EXPECT_EQ(closeLauncher(), 0u);
    expectGolden("never_due.log", log());
}

}  // namespace
}  // namespace quillet::system
