// The launcher's outside programs, in process on an installed machine whose
// boxes the test driver answers.
#include <gtest/gtest.h>

#include <string>

#include "core/backup_sets.h"
#include "core/local_time.h"
#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "core/tests/set_tree_fixture.h"
#include "outside/tools/tools.h"
#include "win/files/files.h"
#include "win/ui/testing/driver.h"

namespace {

// The program's path is quoted because it contains spaces. Tests append the switches to form a
// full command line.
constexpr char kRemindo[] = "\"C:\\Program Files\\Varnlee\\Quillet Maxiro\\Remindo.exe\"";

// Gives each test a freshly installed machine, with helpers that write the registry values
// RemindoMain works from, and a driver that answers and records the message boxes.
class RemindoTest : public ::testing::Test {
protected:
    void addSet(int n, const char* name) {
        const std::string key = SetKeyPath(pc.productKey(), n);
        setText(key, kSetNameValue, name);
        setDword(key, kItemCountValue, 1);
    }
    // Set n last ran `daysAgo` days ago (local date and time).
    void ranDaysAgo(int n, int daysAgo) {
        win::SYSTEMTIME t{};
        // A day is 86400 seconds. Only the date, hour and minute are stored below, so the recorded
        // run can lie up to 59 seconds earlier than the exact moment.
        ASSERT_TRUE(LocalTimeOf(TimeNow() - std::int64_t(daysAgo) * 86400, t));
        const std::string key = SetSubkeyPath(pc.productKey(), n, kLastBackupKey);
        setDword(key, kYearValue, t.wYear);
        setDword(key, kMonthValue, t.wMonth);
        setDword(key, kDayValue, t.wDay);
        setDword(key, kHourValue, t.wHour);
        setDword(key, kMinuteValue, t.wMinute);
    }
    void setReminder(const char* yesNo, win::DWORD days) {
        setText(pc.key(kSettingsKey), kReminderValue, yesNo);
        setDword(pc.key(kSettingsKey), kReminderDaysValue, days);
    }

    InstalledMachine pc;
    win::testing::UiDriver ui;
};

// Both chosen sets must appear in one box, and the set that isn't on the command line must not.
// Yes gives 1 and No gives 0.
TEST_F(RemindoTest, SetAsksOnceNamingEverySetAndAnswersWithTheChoice) {
    addSet(1, "Documents");
    addSet(2, "Mail");
    addSet(5, "Photos 2026");
    const std::string line = std::string(kRemindo) + " /Set 2 5";

    ui.answerMessageBoxes({win::IDYES});
    EXPECT_EQ(RemindoMain(line.c_str()), 1);
    ui.answerMessageBoxes({win::IDNO});
    EXPECT_EQ(RemindoMain(line.c_str()), 0);

    ASSERT_EQ(ui.messageBoxes().size(), 2u);
    const auto& box = ui.messageBoxes()[0];
    EXPECT_NE(box.text.find("Mail"), std::string::npos);
    EXPECT_NE(box.text.find("Photos 2026"), std::string::npos);
    EXPECT_EQ(box.text.find("Documents"), std::string::npos);
    // The type also carries icon and default-button bits, so it is masked down to the button set
    // before comparing.
    EXPECT_EQ(box.type & win::MB_TYPEMASK, win::MB_YESNO);
}

// One bad argument spoils the whole line: "/Set 1 3" is refused although set 1 exists. The switch
// must also match in case, as "/set 1" shows.
TEST_F(RemindoTest, ABadCommandLineShowsNothingAndAnswersNo) {
    addSet(1, "Documents");
    const char* tails[] = {
        "",        " /Set",    " /Set x", " /Set 0", " /Set 1 -2", " /Set 1 3" /* no set 3 */, " /Launcher extra",
        " /set 1", " /Other 1"};
    for (const char* tail : tails) EXPECT_EQ(RemindoMain((std::string(kRemindo) + tail).c_str()), 0) << tail;
    EXPECT_EQ(RemindoMain("Remindo.exe"), 0);
    // Checked once after all the calls, so a box from any of the lines above fails the test.
    EXPECT_TRUE(ui.messageBoxes().empty());
}

// A single recent set is enough to keep the reminder away, and sets that never ran don't count as
// recent.
TEST_F(RemindoTest, LauncherRemindsOnlyWhenOnAndNoSetRanWithinTheDays) {
    addSet(1, "Documents");
    addSet(2, "Mail");
    struct Case {
        const char* what;
        const char* reminder;
        int set1DaysAgo, set2DaysAgo;  // -1: never ran
        bool box;
    };
    // The limit is 7 days throughout. A run 7 days ago still counts as within it and shows
    // nothing, while 8 days ago brings the box.
    const Case cases[] = {
        {"both old", "YES", 20, 30, true},
        {"never ran", "YES", -1, -1, true},
        {"one recent", "YES", 30, 2, false},
        {"reminder off", "NO", 30, 30, false},
        {"exactly the days ago", "YES", 7, -1, false},
        {"one day past", "YES", 8, -1, true},
    };
    const std::string line = std::string(kRemindo) + " /Launcher";
    for (const Case& c : cases) {
        (void)win::deleteKey(win::HKEY_CURRENT_USER, SetSubkeyPath(pc.productKey(), 1, kLastBackupKey));
        (void)win::deleteKey(win::HKEY_CURRENT_USER, SetSubkeyPath(pc.productKey(), 2, kLastBackupKey));
        // Both last-run keys were deleted above, so a set with -1 has no record at all and nothing
        // is left over from the case before.
        if (c.set1DaysAgo >= 0) ranDaysAgo(1, c.set1DaysAgo);
        if (c.set2DaysAgo >= 0) ranDaysAgo(2, c.set2DaysAgo);
        setReminder(c.reminder, 7);
        // The driver keeps every box since the test began, so each case compares with the count
        // before its own call.
        const std::size_t before = ui.messageBoxes().size();
        if (c.box) ui.answerMessageBoxes({win::IDOK});
        // The reminder only informs: the result is 0 whether or not a box was shown.
        EXPECT_EQ(RemindoMain(line.c_str()), 0) << c.what;
        EXPECT_EQ(ui.messageBoxes().size(), before + (c.box ? 1 : 0)) << c.what;
    }
}

// Between them the two checks below cover text and caption, and both programs return 0.
TEST_F(RemindoTest, TheOtherProgramsNameThemselves) {
    ui.answerMessageBoxes({win::IDOK, win::IDOK});
    EXPECT_EQ(NamingBoxMain("Restora"), 0);
    EXPECT_EQ(NamingBoxMain("Drivetest"), 0);
    ASSERT_EQ(ui.messageBoxes().size(), 2u);
    EXPECT_EQ(ui.messageBoxes()[0].text, "Restora");
    EXPECT_EQ(ui.messageBoxes()[1].caption, "Drivetest");
}

// Not part of the fixture, because each case installs its own machine.
TEST(OutsideToolsInstall, OnlyMachinesWithTheComponentsGetThem) {
    // A failed lookup is turned into INVALID_FILE_ATTRIBUTES, so a missing file gives false and
    // not an error.
    const auto exists = [](const std::string& path) {
        return win::getFileAttributes(path).valueOr(win::INVALID_FILE_ATTRIBUTES) != win::INVALID_FILE_ATTRIBUTES;
    };
    struct Case {
        const char* machine;
        bool restora, drivetest, remindo;
    };
    for (const Case& c :
         {Case{"m1", true, true, true}, Case{"xp", false, true, true}, Case{"nt4", false, false, false}}) {
        InstalledMachine pc(c.machine);
        // Shows that the installation itself took place, so that a missing tool below really means
        // it was left out.
        ASSERT_TRUE(exists(pc.programFolder() + "resources.dll")) << c.machine;
        EXPECT_EQ(exists(pc.programFolder() + "Restora.exe"), c.restora) << c.machine;
        EXPECT_EQ(exists(pc.programFolder() + "Drivetest.exe"), c.drivetest) << c.machine;
        EXPECT_EQ(exists(pc.programFolder() + "Remindo.exe"), c.remindo) << c.machine;
    }
}

}  // namespace
