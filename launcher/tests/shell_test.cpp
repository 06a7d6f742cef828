// The launcher's window in process: its start, tray icon, menu and commands.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "launcher/launcher.h"
#include "launcher/tests/shell_support.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"
#include "win/ui/dialog.h"

namespace {

// The expected texts and numbers are spelled out as literals here, so a changed text, picture or
// menu item in the launcher fails these tests until both places agree.
constexpr char kTip[] = "Quillet Maxiro";
constexpr char kLockedTip[] = "Quillet Maxiro - the backup drive is locked with its password";
// TrayShown compares picture, tip and callback together, so each check against kNormal also proves
// that the tip and the callback message are right.
const TrayShown kNormal{6604, kTip, kTrayCallbackMessage};

// The menus by what tells them apart.
Lines fullMenu(const char* restoreText) {
    // The order counts as well as the text: tests below reach into the list by index, with the
    // restore item at 3 and the pause item at 7. An item added above those means changing the
    // indexes too.
    return {"*40602 &Backup Now",
            "40600 &Compare Backup",
            "-",
            std::string("40611 ") + restoreText,
            "40612 &Test Backup Drive...",
            "40603 &Settings...",
            "-",
            "40605 &Pause Drive Polling",
            "-",
            "6602 E&xit"};
}
Lines withoutRestoreItem() {
    Lines menu = fullMenu("");
    // Erasing index 3 moves the later items up by one, so the pause item sits at 6 in this menu,
    // not at 7. The empty restore text passed in disappears with the erased line.
    menu.erase(menu.begin() + 3);
    return menu;
}
const Lines kMenuNoTool = withoutRestoreItem();
const Lines kMenuPlain = fullMenu("R&estore Files...");
const Lines kMenuVersions = fullMenu("R&estore Files and Versions...");

// Adds short ways to the two registry places most tests here vary: the key that holds the polling
// value, and the versions value of a set. Sets are numbered from 1. The launcher reads these at
// its start or on a reload command, so a test writes them first and then restarts or sends the
// command.
class ShellTest : public LauncherShellTest {
protected:
    std::string mendwise() const { return pc.key(kMendwiseKey); }
    void writeVersions(int set, const std::string& value) { setText(SetKeyPath(root(), set), kVersionsValue, value); }
};

TEST_F(ShellTest, StartShowsTheIconAndMenuAndSetsItsTimers) {
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(win::findWindow(kLauncherClass, {}), LauncherWindow);
    EXPECT_EQ(win::getWindowText(LauncherWindow).valueOr(""), "Quillet Maxiro Launcher");
    EXPECT_FALSE(win::isWindowVisible(LauncherWindow));
    EXPECT_EQ(tray(), kNormal);
    EXPECT_EQ(menu(), kMenuNoTool);  // the restore program is not installed
    // The retry timer is set even though the icon has just been added. That is why many tests pump
    // 250 ms right after start(): it lets timer 2 go away before exact timer maps are compared.
    EXPECT_EQ(timers(), (Timers{{TIMER_POLL, 4000}, {TIMER_TRAY_RETRY, 250}, {TIMER_DAY_CHANGE, 60000}}));
    // Timer 2 stops itself at its first tick.
    ui.pump(250);
    EXPECT_EQ(timers(), (Timers{{TIMER_POLL, 4000}, {TIMER_DAY_CHANGE, 60000}}));
    EXPECT_EQ(tray(), kNormal);
    EXPECT_EQ(dword(mendwise(), kPollingValue), 4u);
}

TEST_F(ShellTest, ASecondLauncherEndsAtOnceAndTheFirstKeepsItsIcon) {
    ASSERT_EQ(start(), 1);
    // Kept in a local because the second LauncherStart runs in this same process and may replace
    // the global LauncherWindow.
    const win::HWND first = LauncherWindow;
    // The second's state is its own process's; here it would overwrite the
    // first's, so only what it must not touch is looked at.
    EXPECT_EQ(LauncherStart(), 0);
    EXPECT_EQ(win::findWindow(kLauncherClass, {}), first);
    EXPECT_EQ(win::trayIcons().size(), 1u);
    // The instance semaphore must still open by name: the second start, on its way out, must not
    // have ended the first one's claim.
    EXPECT_TRUE(win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "LAUNCHER99"));
}

TEST_F(ShellTest, PollingOutsideTwoToSevenBecomesFourInTheRegistry) {
    struct Case {
        std::optional<std::uint32_t> stored;
        std::uint32_t seconds;
    };
    // 2 and 7 are the ends of the accepted range and stay as stored; 1 and 8 lie just outside and
    // become 4. 0xFFFFFFFF covers a value that would be -1 if read as signed.
    for (const Case& c :
         {Case{std::nullopt, 4}, Case{1, 4}, Case{8, 4}, Case{0, 4}, Case{2, 2}, Case{7, 7}, Case{0xFFFFFFFF, 4}}) {
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "missing");
        // The result of the delete is dropped because a value that is already missing is just what
        // this case wants.
        if (c.stored) setDword(mendwise(), kPollingValue, *c.stored);
        else if (auto k = win::openKey(win::HKEY_CURRENT_USER, mendwise())) (void)k->deleteValue(kPollingValue);
        // The range is applied at the launcher's start, so each stored value needs a fresh one.
        // restart() also works in the first round, when nothing has been started yet.
        restart();
        EXPECT_EQ(dword(mendwise(), kPollingValue), c.seconds);
        // The registry holds seconds while the variable and the timer hold milliseconds: a stored
        // 7 gives 7000, a stored 8 gives 4 and so 4000.
        EXPECT_EQ(PollInterval, c.seconds * 1000);
        EXPECT_EQ(timers()[TIMER_POLL], c.seconds * 1000);
    }
}

TEST_F(ShellTest, MenuFollowsTheRestoreProgramAndTheSetsVersions) {
    struct Case {
        const char* what;
        bool restoreProgram;
        std::vector<std::string> versions;  // of sets 1, 2, ...; "" leaves the value out
        const Lines& menu;
    };
    // 3 + 61 characters make exactly 64, the longest value that is still read; one more "S" makes
    // 65, which ends the scan.
    const std::string full = "YES" + std::string(61, 'S');  // the reader's 64 bytes, no room for a zero
    const std::string tooLong = full + "S";
    // The scan goes through the sets from 1 upward and stops at the first one whose value is
    // missing or can't be read. One value beginning with upper-case "YES" before that point is
    // enough. So {"NO", "YES"} gives the versions text, while {"NO", "", "YES"} stops at set 2 and
    // never gets to the third.
    const Case cases[] = {
        {"no restore program, versions kept", false, {"YES"}, kMenuNoTool},
        {"no set", true, {}, kMenuPlain},
        {"no set keeps versions", true, {"NO", "NO"}, kMenuPlain},
        {"the second set keeps versions", true, {"NO", "YES"}, kMenuVersions},
        {"a value that begins with YES", true, {"YESX"}, kMenuVersions},
        {"lower case", true, {"yes"}, kMenuPlain},
        {"the scan ends at a set without the value", true, {"NO", "", "YES"}, kMenuPlain},
        {"a value that fills the reader's buffer", true, {full}, kMenuVersions},
        {"the scan ends at a value too long to read", true, {tooLong, "YES"}, kMenuPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind. Three is the largest number of sets in the
        // table, so a case with more sets needs a higher bound here. A key that doesn't exist is
        // no error for the test.
        for (int n = 1; n <= 3; ++n) (void)DeleteRegistryTree(win::HKEY_CURRENT_USER, SetKeyPath(root(), n).c_str(), 0);
        for (std::size_t i = 0; i < c.versions.size(); ++i) {
            // The name is written for every set in the case, so an empty versions entry means a
            // set that is there but lacks the versions value, not a missing set.
            setText(SetKeyPath(root(), int(i + 1)), kSetNameValue, "Set");
            if (!c.versions[i].empty()) writeVersions(int(i + 1), c.versions[i]);
        }
        if (c.restoreProgram) placeProgram("Restora.exe");
        else removeProgram("Restora.exe");
        restart();
        EXPECT_EQ(menu(), c.menu);
    }
}

TEST_F(ShellTest, ReloadMenuChangesTheMenuOnlyWhenVersionsChange) {
    placeProgram("Restora.exe");
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(menu(), kMenuPlain);
    // Comparing handles shows whether the menu was rebuilt; equal text alone would not tell a kept
    // menu from a new one with the same items.
    const win::HMENU before = TrayMenu;
    EXPECT_EQ(command(ID_TRAY_RELOAD_MENU, 1), 0);
    EXPECT_EQ(TrayMenu, before);  // nothing changed: the same menu
    writeVersions(1, "YES");
    command(ID_TRAY_RELOAD_MENU, 1);
    EXPECT_EQ(menu(), kMenuVersions);
    // Paused, a rebuilt menu offers the resume item.
    command(ID_TRAY_PAUSE_POLLING);
    // The value has to change from YES to NO here, because a reload without a change keeps the old
    // menu and the paused state of a rebuilt one would go untested.
    writeVersions(1, "NO");
    command(ID_TRAY_RELOAD_MENU, 1);
    Lines paused = kMenuPlain;
    paused[7] = "40604 &Resume Drive Polling";
    EXPECT_EQ(menu(), paused);
}

TEST_F(ShellTest, PauseAndResumeChangeTheTimerAndItemOnce) {
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    const Timers running{{TIMER_POLL, 4000}, {TIMER_DAY_CHANGE, 60000}};
    const Timers paused{{TIMER_DAY_CHANGE, 60000}};
    Lines pausedMenu = kMenuNoTool;
    pausedMenu[6] = "40604 &Resume Drive Polling";
    struct Step {
        win::UINT id;
        std::uint8_t paused;
        const Timers& timers;
        const Lines& menu;
    };
    // The steps build on each other: each starts from the state the one before left, so their
    // order can't be changed freely. The repeated commands check that a second pause or resume
    // neither sets a timer again nor swaps the item twice.
    const Step steps[] = {
        {ID_TRAY_RESUME_POLLING, 0, running, kMenuNoTool},  // resuming while running changes nothing
        {ID_TRAY_PAUSE_POLLING, 1, paused, pausedMenu},
        {ID_TRAY_PAUSE_POLLING, 1, paused, pausedMenu},  // nor does pausing twice
        {ID_TRAY_RESUME_POLLING, 0, running, kMenuNoTool},
        {ID_TRAY_RESUME_POLLING, 0, running, kMenuNoTool},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(command(steps[i].id), 0);
        EXPECT_EQ(PollingPaused, steps[i].paused);
        EXPECT_EQ(timers(), steps[i].timers);
        EXPECT_EQ(menu(), steps[i].menu);
    }
}

TEST_F(ShellTest, AProgramsPauseEndsWhenNoProcessHoldsItAndTheMenusLastsUntilResumed) {
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    // The menu's pause has no holder: it lasts.
    command(ID_TRAY_PAUSE_POLLING);
    EXPECT_EQ(timers().count(TIMER_PAUSE_WATCH), 0u);
    // Sixty virtual seconds is fifteen poll intervals of 4 seconds, long enough for a wrongly
    // started watch to have ended the pause.
    ui.pump(60'000);
    EXPECT_EQ(PollingPaused, 1);
    command(ID_TRAY_RESUME_POLLING);

    // A program's pause lasts while it holds the name, also past many ticks.
    auto holder = win::createSemaphore(kLauncherPauseHolder, 0, 1);
    ASSERT_TRUE(holder);
    command(ID_TRAY_PAUSE_POLLING);
    EXPECT_EQ(timers()[TIMER_PAUSE_WATCH], 4000u) << "looked at every poll interval";
    ui.pump(60'000);
    EXPECT_EQ(PollingPaused, 1);
    // Its resume ends the watch with the pause.
    command(ID_TRAY_RESUME_POLLING);
    EXPECT_EQ(timers(), (Timers{{TIMER_POLL, 4000}, {TIMER_DAY_CHANGE, 60000}}));

    // A holder gone without its resume (killed): polling resumes by itself.
    command(ID_TRAY_PAUSE_POLLING);
    // A named semaphore goes away with its last open handle, so closing this one has the same
    // effect as the end of the process that held it. Any other handle left open would keep the
    // pause alive.
    ASSERT_TRUE(holder->close());
    // One watch interval is enough: the first tick after the holder is gone resumes polling and
    // stops the watch.
    ui.pump(4'000);
    EXPECT_EQ(PollingPaused, 0);
    EXPECT_EQ(timers(), (Timers{{TIMER_POLL, 4000}, {TIMER_DAY_CHANGE, 60000}}));
    EXPECT_EQ(menu(), kMenuNoTool);
}

TEST_F(ShellTest, NoSettingsAccessKeepsTheSettingsItemOutAfterAReload) {
    struct Case {
        const char* value;
        bool removed;
    };
    placeProgram("Restora.exe");
    // Only the exact text "YES" removes the item. "YESX" does not, unlike the versions value of a
    // set, where beginning with YES is enough.
    for (const Case& c : {Case{"YES", true}, Case{"YESX", false}, Case{"yes", false}, Case{"NO", false}}) {
        SCOPED_TRACE(c.value);
        setText(pc.key(kSettingsSetupKey), kNoSettingsAccessValue, c.value);
        // Puts the versions back to NO, which the round before left at YES, so that the later
        // change to YES really makes the reload build another menu.
        writeVersions(1, "NO");
        restart();
        win::MenuItem item;
        EXPECT_EQ(win::findMenuCommand(TrayPopup, ID_TRAY_SETTINGS, item), !c.removed);
        // Another template after the reload: the item stays out all the same.
        writeVersions(1, "YES");
        command(ID_TRAY_RELOAD_MENU, 1);
        // Proves that the menu was in fact replaced; otherwise the check on the settings item
        // below could pass on the old menu.
        ASSERT_TRUE(win::findMenuCommand(TrayPopup, 40611, item));
        EXPECT_EQ(item.text, "R&estore Files and Versions...");
        EXPECT_EQ(win::findMenuCommand(TrayPopup, ID_TRAY_SETTINGS, item), !c.removed);
    }
}

TEST_F(ShellTest, IconStatesByCommand) {
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    struct Step {
        win::LPARAM state;
        std::optional<TrayShown> shown;
    };
    // Each row shows what is left after the rows before it. State 1 sets the locked tip, and
    // states 2 and 3 change only the picture, so 3 shows the normal picture 6604 with the locked
    // tip still on it. -1 takes the icon away, which must come before 0, because 0 adds an icon
    // and would be refused while one is there.
    const Step steps[] = {
        {1, TrayShown{6606, kLockedTip, kTrayCallbackMessage}},
        {2, TrayShown{6607, kLockedTip, kTrayCallbackMessage}},  // the icon alone changes
        {3, TrayShown{6604, kLockedTip, kTrayCallbackMessage}},
        {7, TrayShown{6604, kLockedTip, kTrayCallbackMessage}},  // no such state: nothing sent
        {-1, std::nullopt},
        {0, kNormal},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        EXPECT_EQ(command(ID_TRAY_SET_ICON_STATE, s.state), 0);
        EXPECT_EQ(tray(), s.shown);
        // No retry timer means that the area accepted the request, or that none was sent.
        EXPECT_EQ(timers().count(TIMER_TRAY_RETRY), 0u);
    }
    // A request the area refuses is tried again by timer 2 in two seconds:
    // adding an icon that is there, and a change the area turns down.
    command(ID_TRAY_SET_ICON_STATE, 0);
    EXPECT_EQ(timers()[TIMER_TRAY_RETRY], 2000u);
    ui.pump(2000);
    EXPECT_EQ(timers().count(TIMER_TRAY_RETRY), 0u);
    ui.refuseTrayRequests(1);
    command(ID_TRAY_SET_ICON_STATE, 7);  // sends nothing, so the refusal waits for the next request
    EXPECT_EQ(timers().count(TIMER_TRAY_RETRY), 0u);
    command(ID_TRAY_SET_ICON_STATE, 2);
    EXPECT_EQ(timers()[TIMER_TRAY_RETRY], 2000u);
    // The refused change leaves the icon as it was; the busy picture 6607 never appears.
    EXPECT_EQ(tray(), kNormal);
    ui.pump(2000);  // the retry shows the normal icon
    EXPECT_EQ(tray(), kNormal);
}

TEST_F(ShellTest, ARefusedAddIsTriedAgainUntilTheAreaTakesTheIcon) {
    // The refusals are used up at the start, at 250 ms and at 2250 ms, so the fourth request, at
    // 4250 ms, succeeds. The first wait is the short one set at the start; each failed retry then
    // waits two seconds.
    ui.refuseTrayRequests(3);  // the start's add and two retries
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(tray(), std::nullopt);
    EXPECT_EQ(timers()[TIMER_TRAY_RETRY], 250u);
    ui.pump(250);
    EXPECT_EQ(tray(), std::nullopt);
    EXPECT_EQ(timers()[TIMER_TRAY_RETRY], 2000u);
    ui.pump(2000);
    EXPECT_EQ(tray(), std::nullopt);
    EXPECT_EQ(timers()[TIMER_TRAY_RETRY], 2000u);
    ui.pump(2000);
    EXPECT_EQ(tray(), kNormal);
    EXPECT_EQ(timers().count(TIMER_TRAY_RETRY), 0u);
    // The icon answers the mouse as one added at the start does.
    ui.choosePopupItems({ID_TRAY_PAUSE_POLLING});
    EXPECT_TRUE(ui.clickTrayIcon(LauncherWindow, 0));
    ui.pump(0);
    EXPECT_EQ(PollingPaused, 1);
}

TEST_F(ShellTest, TheTrayMenuOpensOnButtonDownAndSendsTheChoice) {
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    // Moving over the icon or letting a button go must open nothing; pressing the left or the
    // right button does.
    EXPECT_TRUE(ui.clickTrayIcon(LauncherWindow, 0, win::WM_MOUSEMOVE));
    EXPECT_TRUE(ui.clickTrayIcon(LauncherWindow, 0, win::WM_LBUTTONUP));
    ui.pump(0);
    EXPECT_TRUE(ui.popups().empty());
    // The answers are used in order, one for each popup: 0 dismisses the first menu, and the
    // second gets the pause item.
    ui.choosePopupItems({0, ID_TRAY_PAUSE_POLLING});
    EXPECT_TRUE(ui.clickTrayIcon(LauncherWindow, 0, win::WM_LBUTTONDOWN));
    ui.pump(0);
    EXPECT_EQ(PollingPaused, 0);  // dismissed
    EXPECT_TRUE(ui.clickTrayIcon(LauncherWindow, 0, win::WM_RBUTTONDOWN));
    ui.pump(0);
    // Two records show that the dismissed menu had really opened, so the unchanged pause state
    // above was not just a missed click.
    ASSERT_EQ(ui.popups().size(), 2u);
    EXPECT_EQ(ui.popups()[1].items.at(0).id, ID_TRAY_BACKUP_NOW);
    EXPECT_EQ(PollingPaused, 1);
}

TEST_F(ShellTest, MenuStartsRunTheirProgramsWithHighPriority) {
    struct Case {
        win::UINT id;
        const char* program;
    };
    const std::string high = std::to_string(win::HIGH_PRIORITY_CLASS);
    for (const char* p : {"Bakova.exe", "Settavo.exe", "Restora.exe", "Drivetest.exe"}) placeProgram(p);
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    const Timers timersBefore = timers();
    const auto status = text(root(), kStatusValue);
    // Counting begins from what has been started so far, so a program run by the launcher's own
    // start would not upset the numbers below.
    std::size_t count = started().size();
    for (const Case& c : {Case{ID_TRAY_BACKUP_NOW, "Bakova.exe"}, Case{ID_TRAY_SETTINGS, "Settavo.exe"},
                          Case{ID_TRAY_RUN_TOOL1, "Restora.exe"}, Case{ID_TRAY_RUN_TOOL2, "Drivetest.exe"}}) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(command(c.id), 0);
        // The started program writes its line from its own process, some time after the command
        // returns. Waiting for it before the next command keeps the order fixed, so that back() is
        // the line of this case.
        const Lines lines = started(++count);
        ASSERT_EQ(lines.size(), count);
        // No command line: the program's own name is its command line.
        EXPECT_EQ(lines.back(), std::string(c.program) + "|" + c.program + "|" + high);
    }
    // A start from the menu is not watched: no process handle is kept, no launch value is written,
    // and Status stays as it was. Only the compare command below writes Status.
    EXPECT_FALSE(StartedBackup);
    EXPECT_EQ(text(root(), kBackupLaunchValue), std::nullopt);
    EXPECT_EQ(text(root(), kStatusValue), status);
    // Compare: Status first, then the backup program as above.
    command(ID_TRAY_COMPARE_BACKUP);
    EXPECT_EQ(started(++count).back(), "Bakova.exe|Bakova.exe|" + high);
    // Read directly rather than through text(), because the value's type and its exact bytes are
    // checked here.
    auto compare = win::openKey(win::HKEY_CURRENT_USER, root())->readValue(kStatusValue);
    ASSERT_TRUE(compare);
    EXPECT_EQ(compare->type, win::REG_SZ);
    EXPECT_EQ(std::string(win::textOf(compare->data)), "Compare");  // 7 bytes, no zero
    EXPECT_EQ(timers(), timersBefore);
    EXPECT_TRUE(ui.messageBoxes().empty());
}

TEST_F(ShellTest, AMissingProgramShowsItsErrorBoxAndChangesNothingElse) {
    struct Case {
        win::UINT id;
        const char* program;
        const char* text;
    };
    placeProgram("Restora.exe");  // so that the menu holds its item
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    const Case cases[] = {
        {ID_TRAY_BACKUP_NOW, "Bakova.exe", "The backup program could not be started. Please reinstall Quillet Maxiro."},
        {ID_TRAY_SETTINGS, "Settavo.exe",
         "The settings program could not be started. Please reinstall Quillet Maxiro."},
        {ID_TRAY_RUN_TOOL1, "Restora.exe", "The restore program could not be started."},
        {ID_TRAY_RUN_TOOL2, "Drivetest.exe", "The drive test program could not be started."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Removed only after the start, so the menu built then still has the restore item and the
        // command meets a program that has gone missing since.
        removeProgram(c.program);
        const std::string hive = userHive();
        const Timers timersBefore = timers();
        const Lines menuBefore = menu();
        // The answer has to be waiting before the command is sent, because the box opens while the
        // command is being handled.
        ui.answerMessageBoxes({win::IDOK});
        command(c.id);
        ASSERT_FALSE(ui.messageBoxes().empty());
        const win::testing::MessageBoxRecord box = ui.messageBoxes().back();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, "Quillet Maxiro");
        // 0xF0 picks out the icon bits of the box type, so the buttons and other flags are not
        // part of this check.
        EXPECT_EQ(box.type & 0xF0, unsigned(win::MB_ICONERROR));
        EXPECT_EQ(userHive(), hive);
        EXPECT_EQ(timers(), timersBefore);
        EXPECT_EQ(menu(), menuBefore);
        EXPECT_EQ(tray(), kNormal);
    }
    // One box for each of the four cases: no failure shows a second one.
    EXPECT_EQ(ui.messageBoxes().size(), 4u);
    EXPECT_TRUE(started().empty());
}

TEST_F(ShellTest, TimerCommandsSetAndStopTheirTimers) {
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    CYRTOptions* options = GetOptions();
    // Taken after the start, which may itself write values such as the polling seconds. It is
    // compared again at the end, so no command in this test may touch the registry.
    const std::string hive = userHive();
    command(ID_TRAY_ALWAYS_AVAILABLE, 1);
    EXPECT_EQ(options->YRTAlwaysAvail, 1);
    EXPECT_EQ(timers()[TIMER_SCHEDULE_MINUTE], 5000u);
    command(ID_TRAY_ALWAYS_AVAILABLE, 0);
    EXPECT_EQ(options->YRTAlwaysAvail, 0);
    EXPECT_EQ(timers().count(TIMER_SCHEDULE_MINUTE), 0u);
    EXPECT_EQ(userHive(), hive);  // not written to the registry

    // The hold-off ends with the backup program's word.
    ButtonLatched = 1;
    ASSERT_TRUE(win::setTimer(LauncherWindow, TIMER_BUTTON_HOLD_OFF, 15000, OnButtonHoldOffTimer));
    command(ID_TRAY_BUTTON_REARMED);
    EXPECT_EQ(ButtonLatched, 0);
    EXPECT_EQ(timers().count(TIMER_BUTTON_HOLD_OFF), 0u);

    // No set runs in the background any more: timer 4 stops.
    BackgroundTimerOn = 1;
    ASSERT_TRUE(win::setTimer(LauncherWindow, TIMER_BACKGROUND, 60000, OnBackgroundTimer));
    command(ID_TRAY_RELOAD_BACKGROUND, 1);
    EXPECT_EQ(BackgroundTimerOn, 0);
    EXPECT_EQ(timers(), (Timers{{TIMER_POLL, 4000}, {TIMER_DAY_CHANGE, 60000}}));
    // Unknown commands are ignored.
    for (win::UINT id : {0u, 40607u, 40608u, 40616u, 6603u}) EXPECT_EQ(command(id, 1), 0);
    EXPECT_EQ(timers(), (Timers{{TIMER_POLL, 4000}, {TIMER_DAY_CHANGE, 60000}}));
    EXPECT_EQ(userHive(), hive);
}

class BlinkTest : public ShellTest {
protected:
    std::filesystem::path hold() { return pc.pc().folder() / "hold"; }
    // A backup run watched with blinking, on the selected drive.
    void startWatchedRun(bool driveLocked) {
        placeProgram("Bakova.exe");
        ASSERT_EQ(start(), 1);
        ui.pump(250);
        CYRTOptions* options = GetOptions();
        DeviceRecord* record = NewDeviceRecord("USBSTOR\\TEST");
        ASSERT_TRUE(AppendDeviceRecord(options, record));
        // The count is raised by hand to go with the appended record, before that record is made
        // the selected one.
        options->DeviceCount = options->DeviceCount + 1;
        options->SelectedDeviceRecord = record;
        // This flag of the selected record decides which icon the run ends on: 1 gives the locked
        // one, 0 the normal one.
        record->IDE_Enabled = driveLocked ? 1 : 0;
        std::ofstream(hold()).put('1');
        auto run = win::createProcess((pc.programFolder() + "Bakova.exe").c_str(), nullptr);
        ASSERT_TRUE(run);
        // The launcher's variable takes over the process handle. The blink handler looks at it on
        // each tick and empties it once the run has ended.
        StartedBackup = std::move(*run);
        // With phase 1 the first tick shows the normal picture 6604 and the second the busy one
        // 6607.
        BlinkPhase = 1;
        ASSERT_TRUE(win::setTimer(LauncherWindow, TIMER_BUSY_BLINK, 500, OnBusyBlinkTimer));
    }
    // Calls the timer procedure directly, so a tick happens without moving the virtual clock and
    // no other timer fires in between.
    void blink() { OnBusyBlinkTimer(LauncherWindow, win::WM_TIMER, TIMER_BUSY_BLINK, 0); }
    // Waiting for the process makes sure that the next tick finds it ended; removing the file
    // alone would leave a race. StartedBackup still holds the handle here, since no tick has run
    // since.
    void endRun() {
        std::filesystem::remove(hold());
        ASSERT_EQ(win::waitForSingleObject(*StartedBackup, win::INFINITE), win::WAIT_OBJECT_0);
    }
};

TEST_F(BlinkTest, TheIconBlinksWhileTheRunLastsAndEndsNormal) {
    startWatchedRun(false);
    command(ID_TRAY_SET_ICON_STATE, TRAY_ICON_BUSY);
    blink();
    EXPECT_EQ(tray()->icon, 6604);
    blink();
    EXPECT_EQ(tray()->icon, 6607);
    EXPECT_EQ(timers()[TIMER_BUSY_BLINK], 500u);
    EXPECT_TRUE(StartedBackup);
    endRun();
    // A single tick after the end does all the clearing up: it restores the icon, drops the handle
    // and stops the timer.
    blink();
    EXPECT_EQ(tray(), kNormal);
    EXPECT_FALSE(StartedBackup);
    EXPECT_EQ(timers().count(TIMER_BUSY_BLINK), 0u);
}

TEST_F(BlinkTest, ARunOnALockedDriveEndsOnTheLockedIcon) {
    startWatchedRun(true);
    endRun();
    blink();
    EXPECT_EQ(tray(), (TrayShown{6606, kLockedTip, kTrayCallbackMessage}));
    EXPECT_FALSE(StartedBackup);
    EXPECT_EQ(timers().count(TIMER_BUSY_BLINK), 0u);
    // Timer 2 keeps the drive's state too.
    command(ID_TRAY_SET_ICON_STATE, TRAY_ICON_NORMAL);
    // The retry goes by the selected drive's flag and not by the state last commanded, so the
    // locked picture comes back although normal was asked for.
    OnTrayRetryTimer(LauncherWindow, win::WM_TIMER, TIMER_TRAY_RETRY, 0);
    EXPECT_EQ(tray()->icon, 6606);
}

}  // namespace
