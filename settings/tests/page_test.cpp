// The Backup Sets page in its sheet: each flow ends with the sheet's OK and
// the product key compared with a golden export; the launcher's commands,
// the menus, Run now and the splitter.
#include <gtest/gtest.h>

#include "core/launcher_commands.h"
#include "engine/catalog.h"
#include "settings/backup_sets_page.h"
#include "settings/resource_ids.h"
#include "settings/set_model.h"
#include "settings/settings_sheet.h"
#include "settings/tests/sheet_support.h"
#include "win/help/help.h"
#include "win/registry/regfile.h"
#include "win/ui/control_messages.h"
#include "win/ui/window_ex.h"

namespace {

// Drives the sheet through scripted dialogs, then reads the registry, the files on E: and the
// recorded calls to see what each button really did. A test stores its sets first, with threeSets
// or writeSets, and registers dialog scripts and message box answers before runSheet, because the
// dialogs open while runSheet is running. The script receives the sheet and the page as views and
// closes the sheet itself with OK or Cancel. List rows count from 0 but stored sets from 1, so row
// 2 is the key "Set 3".
class PageTest : public SheetTest {
protected:
    // Builds an enabled set with one item. Fields not named here keep the record's defaults, so a
    // test sets just the ones it is about.
    BackupSetRecord set(std::string name, std::string source, std::string destination = "E:\\My Backup\\") {
        BackupSetRecord r;
        r.SetName = std::move(name);
        r.Enable = true;
        r.Items.push_back({std::move(source), std::move(destination)});
        return r;
    }
    // The version numbers 5 and 2 differ on purpose from the positions 2 and 3: a test that mixed
    // up a set's place and its VersionNumber would look for the wrong folders.
    void threeSets() {
        auto second = set("Mail", "C:\\Data\\Mail\\*.*", "E:\\");
        second.Versions = true;
        second.VersionNumber = 5;
        auto third = set("Letters", "C:\\Data\\*.txt", "E:\\");
        third.Versions = true;
        third.VersionNumber = 2;
        third.Schedule.ScheduleType = SCHEDULE_MONTHLY;
        third.Schedule.DayofMonth = 15;
        writeSets({set("Documents", "C:\\Data\\*.*"), second, third});
    }
    // A version folder's name as the engine makes it (never through the
    // catalog, which would be built before the folders exist).
    static std::string versionName(std::uint32_t setNumber, int day) {
        // Year, month and time are fixed, so within these tests the set number and the day alone
        // tell two folders apart.
        return "^" + FormatHex8(VersionValue(setNumber, 2026, 2, day, 10, 1)) + "C";
    }
    // Writing one file inside the folder is what brings the version folder, and E:\@ above it,
    // into being.
    void version(std::uint32_t setNumber, int day) {
        file("E:\\@\\" + versionName(setNumber, day) + "\\Data\\a.txt", "old");
    }
    // Counts just the days 2, 9 and 16, the ones the tests create. A version made on another day
    // has to be added to this list or it goes unnoticed.
    int versionFolders(std::uint32_t setNumber) {
        int n = 0;
        for (int day : {2, 9, 16}) n += fileExists("E:\\@\\" + versionName(setNumber, day));
        return n;
    }
};

// Three dialogs are nested here: New opens the set editor, whose Schedule button opens the simple
// schedule editor. Each script runs when its dialog appears, so the order in the source is not the
// order of execution.
TEST_F(PageTest, ANewSetWithTwoBrowsedItemsAndAWeeklyScheduleIsSavedByOK) {
    threeSets();
    // The browse answer names two entries in one go, which is why a single click on New gives the
    // editor two rows.
    browse({"a.txt", "Mail"}, "Docs");
    ui.on(IDD_SET_EDITOR, [](DialogView& e) {
        EXPECT_EQ(e.text(IDC_SET_NAME), "Backup Set 4");
        EXPECT_EQ(e.caption(), "Backup Set - Backup Set 4");
        EXPECT_EQ(e.cell(IDC_SETS_LIST, 0, 0), LoadText(IDS_ITEM_PLACEHOLDER));
        EXPECT_FALSE(e.enabled(IDC_EDIT));
        e.setText(IDC_SET_NAME, "Papers");
        e.click(IDC_NEW);
        EXPECT_EQ(e.rowCount(IDC_SETS_LIST), 2);
        EXPECT_EQ(e.selectedRows(IDC_SETS_LIST), std::vector<int>{1}) << "the last new row";
        e.click(IDC_SCHEDULE);
        EXPECT_EQ(e.text(IDC_SCHEDULE_TEXT), " Every Monday, Wednesday, Saturday");
        e.click(IDC_VERIFY);
        e.click(win::IDOK);
    });
    ui.on(IDD_SIMPLE_SCHEDULE, [](DialogView& s) {
        EXPECT_EQ(s.caption(), "Schedule - Backup Set 4") << "the name is the set's once OK takes it";
        s.click(IDC_WEEKLY);
        // The weekly choice starts with Monday to Friday checked and each click toggles a box.
        // Tuesday, Thursday and Friday go off and Saturday goes on, which leaves Monday, Wednesday
        // and Saturday, the text the editor's script expects.
        for (int day : {IDC_TUESDAY, IDC_THURSDAY, IDC_FRIDAY, IDC_SATURDAY}) s.click(day);
        s.click(win::IDOK);
    });
    LauncherRecorder launcher;
    EXPECT_EQ(runSheet([&](DialogView& sheet, DialogView& page) {
                  page.click(IDC_NEW);
                  EXPECT_EQ(page.rowCount(IDC_SETS_LIST), 4);
                  EXPECT_EQ(page.cell(IDC_SETS_LIST, 3, 0), "Papers");
                  EXPECT_EQ(page.cell(IDC_SETS_LIST, 3, 2), "Verify");
                  sheet.click(win::IDOK);
              }),
              win::IDOK);
    EXPECT_EQ(exported(), golden("new_set.reg", exported()));
    EXPECT_TRUE(CheckSetTree(root()).empty());
    EXPECT_EQ(text(root(), "SetupPathsChanged"), "YES");
    // The comparison is exact, so a second apply during the same OK would fail here as well as a
    // missing one.
    EXPECT_EQ(launcher.lines(), (Lines{"WM_COMMAND 40613 1", "WM_COMMAND 40610 1", "WM_COMMAND 40613 1"}))
        << "the sheet's OK applies";
}

// Row 1 is Mail with version number 5. Once it is gone, Letters moves from Set 3 to Set 2 but
// keeps version number 2, so its stored folder still belongs to it.
TEST_F(PageTest, DeletingAVersionedSetRenumbersTheOthersAndDeletesOnlyItsVersions) {
    threeSets();
    for (int day : {2, 9}) version(5, day);
    // This folder belongs to Letters and must survive.
    version(2, 16);
    ui.answerMessageBoxes({win::IDYES});
    EXPECT_EQ(runSheet([&](DialogView& sheet, DialogView& page) {
                  page.clickRow(IDC_SETS_LIST, 1);
                  page.click(IDC_DELETE);
                  EXPECT_EQ(page.rowCount(IDC_SETS_LIST), 2);
                  EXPECT_EQ(page.selectedRows(IDC_SETS_LIST), std::vector<int>{1});
                  // The selection stays on row 1, which now holds Letters, and the items list has
                  // to follow to the new set's source.
                  EXPECT_EQ(page.cell(IDC_ITEMS_LIST, 0, 0), "C:\\Data\\*.txt");
                  sheet.click(win::IDOK);
              }),
              win::IDOK);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, LoadText(IDS_DELETE_VERSIONS));
    EXPECT_EQ(versionFolders(5), 0);
    EXPECT_EQ(versionFolders(2), 1);
    EXPECT_TRUE(fileExists("E:\\@")) << "another set's versions are stored there";
    EXPECT_EQ(exported(), golden("deleted_set.reg", exported()));
    EXPECT_TRUE(CheckSetTree(root()).empty());
    EXPECT_EQ(text(root(), "SetupPathsChanged"), "YES");
}

// With no other set's versions in the store, deleting Mail's one folder leaves E:\@ empty, and it
// is removed too.
TEST_F(PageTest, TheLastStoredVersionsTakeTheEmptyStoreFolderWithThem) {
    threeSets();
    version(5, 2);
    ui.answerMessageBoxes({win::IDYES});
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 1);
        page.click(IDC_DELETE);
        // Cancel does not bring the folders back: they are deleted when the question is answered
        // Yes, not when the sheet is saved.
        sheet.click(win::IDCANCEL);
    });
    EXPECT_EQ(versionFolders(5), 0);
    EXPECT_FALSE(fileExists("E:\\@"));
}

// Answering No stops the whole deletion, not just that of the version files. The OK that follows
// therefore finds no changed path and must not write SetupPathsChanged.
TEST_F(PageTest, RefusingTheVersionsQuestionKeepsTheSetAndTheFlag) {
    threeSets();
    version(5, 2);
    ui.answerMessageBoxes({win::IDNO});
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 1);
        page.click(IDC_DELETE);
        EXPECT_EQ(page.rowCount(IDC_SETS_LIST), 3);
        sheet.click(win::IDOK);
    });
    EXPECT_EQ(versionFolders(5), 1);
    EXPECT_EQ(text(root() + "\\Set 2", "SetName"), "Mail");
    EXPECT_FALSE(exists(root(), "SetupPathsChanged"));
}

// The button and the menu item name the action, not the state: an enabled set offers Disable, and
// after the click Enable.
TEST_F(PageTest, EnableTogglesTheSetItsButtonItsMenuItemAndIsSavedByOK) {
    threeSets();
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 0);
        EXPECT_EQ(page.text(IDC_ENABLE), LoadText(IDS_DISABLE));
        EXPECT_EQ(sheet.menuText(IDC_ENABLE), LoadText(IDS_MENU_DISABLE));
        sheet.chooseMenu(IDC_ENABLE);  // the page menu acts as the button
        EXPECT_EQ(page.text(IDC_ENABLE), LoadText(IDS_ENABLE));
        EXPECT_EQ(sheet.menuText(IDC_ENABLE), LoadText(IDS_MENU_ENABLE));
        sheet.click(win::IDOK);
    });
    EXPECT_EQ(text(root() + "\\Set 1", "Enable"), "NO");
    EXPECT_EQ(exported(), golden("disabled_set.reg", exported()));
    EXPECT_FALSE(exists(root(), "SetupPathsChanged")) << "no path changed";
}

// Compares the export of the whole product key, so a value written early by Enable or Delete shows
// up wherever it lands.
TEST_F(PageTest, CancelLeavesTheRegistryAsItWas) {
    threeSets();
    const std::string before = win::exportRegistry("HKEY_CURRENT_USER\\" + root()).valueOr("");
    ui.answerMessageBoxes({win::IDYES});
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 0);
        page.click(IDC_ENABLE);
        page.click(IDC_DELETE);
        sheet.click(win::IDCANCEL);
    });
    EXPECT_EQ(win::exportRegistry("HKEY_CURRENT_USER\\" + root()).valueOr(""), before);
}

// Enable alone makes the change here, with no other dialog involved, so the three commands come
// from Apply.
TEST_F(PageTest, ApplyReloadsTheMenuBeforeTheSaveAndBothAfterIt) {
    threeSets();
    LauncherRecorder launcher;
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 0);
        page.click(IDC_ENABLE);
        sheet.click(win::ID_APPLY_NOW);
        // Read while the sheet is still open, which proves that Apply wrote the value and not the
        // closing of the sheet. The Cancel after it must neither undo the save nor send a further
        // command.
        EXPECT_EQ(text(root() + "\\Set 1", "Enable"), "NO");
        sheet.click(win::IDCANCEL);
    });
    EXPECT_EQ(launcher.lines(), (Lines{"WM_COMMAND 40613 1", "WM_COMMAND 40610 1", "WM_COMMAND 40613 1"}));
}

// Run now has to save before the backup program starts, since the marks it leaves for that program
// are stored in the same registry tree as the sets.
TEST_F(PageTest, RunNowSavesMarksTheSetAndStartsTheBackupProgramAtHighPriority) {
    threeSets();
    ui.answerMessageBoxes({win::IDYES});
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 2);
        // The set was enabled, so this click disables it. The NO found below, after a Cancel, can
        // only have come from the save made by Run now.
        page.click(IDC_ENABLE);  // saved by Run now
        page.click(IDC_RUN_NOW);
        sheet.click(win::IDCANCEL);
    });
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    // The second button is the default, so pressing Enter at the question answers No.
    EXPECT_EQ(ui.messageBoxes()[0].type, win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_DEFBUTTON2);
    EXPECT_EQ(text(root() + "\\Set 3", "Scheduled"), "YES");
    EXPECT_EQ(text(root() + "\\Set 3", "Enable"), "NO");
    EXPECT_EQ(text(root(), "BackupLaunch"), "Launcher");
    EXPECT_TRUE(CheckSetTree(root()).empty());
}

// The question comes before the save: refusing it must leave no Scheduled mark, no BackupLaunch
// and no rewritten sets.
TEST_F(PageTest, RunNowAnsweredNoWritesNothing) {
    threeSets();
    const std::string before = win::exportRegistry("HKEY_CURRENT_USER\\" + root()).valueOr("");
    ui.answerMessageBoxes({win::IDNO});
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 2);
        page.click(IDC_RUN_NOW);
        sheet.click(win::IDCANCEL);
    });
    EXPECT_EQ(win::exportRegistry("HKEY_CURRENT_USER\\" + root()).valueOr(""), before);
}

// Selection changes by keyboard leave the buttons as they were: a set
// deselected so still finds Schedule and Run now enabled.
TEST_F(PageTest, ScheduleAndRunNowDoNothingWithoutASelectedSet) {
    threeSets();
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 0);
        // Index -1 addresses all rows, and state 0 under the LVIS_SELECTED mask clears their
        // selection without a mouse click, so the buttons are not updated.
        win::ListView(page.item(IDC_SETS_LIST)).setItemState(-1, 0, win::LVIS_SELECTED);
        ASSERT_TRUE(page.enabled(IDC_SCHEDULE) && page.enabled(IDC_RUN_NOW));
        page.click(IDC_SCHEDULE);
        page.click(IDC_RUN_NOW);
        EXPECT_EQ(GetSetCount(), 3);
        sheet.click(win::IDCANCEL);
    });
    EXPECT_TRUE(ui.messageBoxes().empty());
    // The list of opened dialogs is searched because an editor opened for no set would leave no
    // other trace once closed.
    for (const auto& d : ui.dialogs()) EXPECT_NE(d.templateId, IDD_SIMPLE_SCHEDULE);
    // Sets count from 1, so a key "Set 0" would mean that the missing selection had been used as a
    // set number.
    EXPECT_FALSE(exists(root() + "\\Set 0"));
    EXPECT_FALSE(exists(root(), "BackupLaunch"));
}

// Each state is checked on the button and on its menu item, as the two can drift apart. A
// synchronizing set can be run but not scheduled, so Schedule is the one to go gray for it.
TEST_F(PageTest, ButtonsAndMenuFollowTheSelectedSet) {
    auto synchro = set("Sync", "C:\\Data\\*.*");
    synchro.Synchro = true;
    writeSets({set("Plain", "C:\\Data\\*.*"), synchro});
    runSheet([&](DialogView& sheet, DialogView& page) {
        const int ids[] = {IDC_EDIT, IDC_DELETE, IDC_ENABLE, IDC_SCHEDULE, IDC_RUN_NOW};
        // A click below the rows deselects, the way a user reaches the state with no set.
        page.clickListBackground(IDC_SETS_LIST);
        for (int id : ids) EXPECT_FALSE(page.enabled(id)) << id;
        for (int id : ids) EXPECT_TRUE(sheet.menuState(id) & win::MF_GRAYED) << id;
        EXPECT_EQ(page.cell(IDC_ITEMS_LIST, 0, 0), LoadText(IDS_NO_SET));
        page.clickRow(IDC_SETS_LIST, 1);
        EXPECT_FALSE(page.enabled(IDC_SCHEDULE));
        EXPECT_TRUE(sheet.menuState(IDC_SCHEDULE) & win::MF_GRAYED);
        EXPECT_TRUE(page.enabled(IDC_RUN_NOW));
        page.clickRow(IDC_SETS_LIST, 0);
        for (int id : ids) EXPECT_TRUE(page.enabled(id)) << id;
        for (int id : ids) EXPECT_FALSE(sheet.menuState(id) & win::MF_GRAYED) << id;
        EXPECT_EQ(page.cell(IDC_ITEMS_LIST, 0, 1), "E:\\My Backup\\");
        sheet.click(win::IDCANCEL);
    });
}

// The items list tells two empty cases apart: no set selected shows IDS_NO_SET, a selected set
// without items shows IDS_SET_NO_ITEMS.
TEST_F(PageTest, ASetWithoutItemsShowsTheNoItemsRow) {
    BackupSetRecord empty;
    empty.SetName = "Empty";
    writeSets({empty});
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.clickRow(IDC_SETS_LIST, 0);
        EXPECT_EQ(page.rowCount(IDC_ITEMS_LIST), 1);
        EXPECT_EQ(page.cell(IDC_ITEMS_LIST, 0, 0), LoadText(IDS_SET_NO_ITEMS));
        sheet.click(win::IDCANCEL);
    });
}

// A drag to x 200 gives a client width of 187, 13 less. The limits 37 and 487 are the widths that
// x 50 and x 500 would give by the same rule, so 30 and 700 are held there.
TEST_F(PageTest, TheSplitterClampsAndOKStoresTheGeometry) {
    threeSets();
    struct Case {
        int x, width;
    } cases[] = {{30, 37}, {700, 487}, {200, 187}};
    for (const Case& c : cases) {
        CBackupSetsPage* shown = nullptr;
        runSheet([&](DialogView& sheet, DialogView& page) {
            shown = page.as<CBackupSetsPage>();
            const win::RECT client = win::getClientRect(page.item(IDC_SETS_LIST));
            // The grab point lies 15 pixels right of the list's client area, past its border and
            // on the bar.
            const win::POINT bar{client.right + 15, 40};
            page.mouseDown(0, bar);
            page.mouseMove(0, {c.x, 40});
            page.mouseUp(0, {c.x, 40});
            const int edge = 2 * win::getSystemMetrics(win::SM_CXEDGE);
            // SetWinLeft holds the window's width, which includes an edge on both sides of the
            // client area. With an edge of 2 pixels, 187 is stored as 191.
            EXPECT_EQ(shown->SetWinLeft, c.width + edge) << c.x;
            EXPECT_EQ(win::getClientRect(page.item(IDC_SETS_LIST)).right, c.width) << c.x;
            sheet.click(win::IDOK);
        });
        EXPECT_EQ(int(dword(root() + "\\Misc", "SetWinLeft")), c.width + 2 * win::getSystemMetrics(win::SM_CXEDGE));
        // Drops the loaded list so that the next case reads the sets from the registry again.
        FreeBackupSets();
    }
}

// Nothing is moved or resized before OK, so the column widths are the page's defaults and the four
// window values stay 0.
TEST_F(PageTest, AFirstOKWritesTheDefaultColumnsAndNoWindowGeometry) {
    threeSets();
    runSheet([&](DialogView& sheet, DialogView&) { sheet.click(win::IDOK); });
    const std::string misc = root() + "\\Misc";
    const std::pair<const char*, std::uint32_t> values[] = {
        {"SetNameWidth", 100}, {"SetSchedWidth", 166}, {"SetOptionWidth", 51},
        {"SetSrcWidth", 125},  {"SetDstWidth", 87},    {"SetWinLeft", 0},
        {"SetWinLength", 0},   {"ItemWinLeft", 0},     {"ItemWinLength", 0},
    };
    for (const auto& [name, value] : values) {
        // Four expected values are 0, so presence is checked apart from the value.
        EXPECT_TRUE(exists(misc, name)) << name;
        EXPECT_EQ(dword(misc, name), value) << name;
    }
}

// F1 and the menu command are two routes to the same topic, hence the same entry twice.
TEST_F(PageTest, HelpOpensTheTopicOfThePageWithTheHelpFilesFullPath) {
    threeSets();
    win::clearHelpCalls();
    runSheet([&](DialogView& sheet, DialogView& page) {
        page.pressF1();
        sheet.chooseMenu(IDC_HELP_BUTTON);
        sheet.click(win::IDCANCEL);
    });
    std::vector<std::string> topics;
    for (const win::HelpCall& call : win::helpCalls())
        if (call.command == win::HH_DISPLAY_TOPIC) topics.push_back(call.file);
    // HTML Help syntax: the file, "::", the topic inside it with its anchor, then ">" and the name
    // of the window to show it in.
    const std::string topic = pc.programFolder() + "Quillet.chm::/Chapter3.htm#b33>NavBar";
    EXPECT_EQ(topics, (std::vector<std::string>{topic, topic}));
}

}  // namespace
