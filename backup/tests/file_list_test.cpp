// The compare run's file list, filled by the real engine's compare scan and
// purge list over a small source tree and backup drive: what each row shows,
// sorting, filters and the menu, and what backing up, restoring and deleting
// a selection do to the drive, the list and the counters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "backup/backup_app.h"
#include "backup/engine_link.h"
#include "backup/file_list_dlg.h"
#include "backup/resource_ids.h"
#include "backup/tests/support.h"
#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/registry_tree.h"
#include "machine/faults.h"
#include "win/base/time.h"
#include "win/files/files.h"
#include "win/ui/menu.h"
#include "win/ui/window_ex.h"

namespace {

using win::testing::DialogView;

// Sets up a source tree on C: and a backup on E:, fills a compare list from them and works the
// list's dialog by script. Most tests call collect(), which makes the link, scans and builds the
// purge list, and then show(), which runs the script inside the modal dialog and returns its
// answer. The link's list and the counters in job.Stats change together, so tests compare rows,
// counters and files on the drive. Some tests skip the engine and feed AddListItem directly, and
// the last fixture repeats the setup with a versioned set.
constexpr char kChanged[] = "C:\\Data\\changed.txt";
constexpr char kNew[] = "C:\\Data\\new.txt";
// Exists on the backup drive only; the list names an orphan by the source path it would have had.
constexpr char kGone[] = "C:\\Data\\gone.txt";
constexpr char kOld[] = "C:\\Data\\Old";
constexpr char kOldA[] = "C:\\Data\\Old\\a.txt";
constexpr char kOldB[] = "C:\\Data\\Old\\b.txt";
// Begins with the same text as Old without lying inside it. Since '-' sorts before '\\', name
// order is Old, Old-2, Old-2\c.txt, Old\a.txt, which parts Old from its own files.
constexpr char kOld2[] = "C:\\Data\\Old-2";
constexpr char kOld2C[] = "C:\\Data\\Old-2\\c.txt";

// 2003-07-04 12:00 and 2003-07-05 12:00 UTC.
const win::FILETIME kBefore = win::fileTimeFromUnix(1057320000);
// One day (86,400 seconds) after kBefore, which makes the source of changed.txt newer than its
// backup.
const win::FILETIME kAfter = win::fileTimeFromUnix(1057406400);

class FileListTest : public BackupProgramTest {
protected:
    FileListTest() {
        GetLogFilePath(options(), 0, log.Path, sizeof log.Path);
        // Has to be set before a CEngineLink is made, because the link makes its FileList on
        // construction in compare mode.
        options()->RunCompare = 1;
        // The item's last folder is kept below the backup root: C:\Data\new.txt belongs at
        // E:\Backup\Data\new.txt.
        writeSet(1, {.name = "Data", .items = {{"C:\\Data\\*.*", "E:\\Backup\\"}}});
        writeSetCount(1);
        at("E:\\Backup\\Data\\changed.txt", "old", kBefore);
        at(kChanged, "newer text", kAfter);
        at(kNew, "brand new", kAfter);
        // Same content and time on both sides, so this file must not be listed; the other files
        // and folders give eight entries.
        at("C:\\Data\\same.txt", "same", kBefore);
        at("E:\\Backup\\Data\\same.txt", "same", kBefore);
        at("E:\\Backup\\Data\\gone.txt", "gone!", kBefore);
        at("E:\\Backup\\Data\\Old\\a.txt", "a", kBefore);
        at("E:\\Backup\\Data\\Old\\b.txt", "bb", kBefore);
        at("E:\\Backup\\Data\\Old-2\\c.txt", "ccc", kBefore);
    }

    // Writes the file first and sets its last-write time afterwards, because writing content would
    // stamp it with the current time. The two null arguments leave the creation and access times
    // alone.
    void at(const std::string& path, const std::string& content, win::FILETIME written) {
        file(path, content);
        auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
        ASSERT_TRUE(f) << path;
        ASSERT_TRUE(f->setTimes(nullptr, nullptr, &written));
    }

    // The run's compare scan and purge list, as the backup session makes them.
    void collect() {
        link = std::make_unique<CEngineLink>(&job);
        ASSERT_NE(link->FileList, nullptr) << "compare mode makes the list";
        ASSERT_EQ(link->PreScan(), 1);
        ASSERT_EQ(link->ScanSources(&log, 0), 1);
        // Success is 0 here, unlike the two calls before it, which answer 1.
        ASSERT_EQ(link->BuildPurgeList(&log), 0);
    }

    // The list, reached through the choice dialog's "show the list".
    int show(std::function<void(DialogView&)> script) {
        // The same id has two meanings: in the choice dialog it is the button that opens the list,
        // while as the answer of ShowFileList it asks for everything to be backed up.
        ui.on(IDD_LIST_CHOICE, [](DialogView& d) { d.click(kFileListBackUpAll); });
        ui.on(IDD_FILE_LIST, [script](DialogView& d) {
            script(d);
            // Ends the modal dialog when the script left it open, also after a failed ASSERT,
            // which only leaves the script. A script whose click already closed the dialog must
            // not be followed by a second answer.
            if (!d.ended()) d.click(win::IDCANCEL);
        });
        return link->ShowFileList();
    }

    // Reads the first column from top to bottom, so the result also tells the sort order.
    static Lines paths(DialogView& d) {
        Lines out;
        for (int r = 0; r < d.rowCount(IDC_FILE_LIST); ++r) out.push_back(d.cell(IDC_FILE_LIST, r, 0));
        return out;
    }
    // Looks the row up by its path each time, because sorting, filtering and deleting move rows.
    // Answers -1 when the path is not shown.
    static int rowOf(DialogView& d, const std::string& path) {
        for (int r = 0; r < d.rowCount(IDC_FILE_LIST); ++r)
            if (d.cell(IDC_FILE_LIST, r, 0) == path) return r;
        return -1;
    }
    // The first click replaces the old selection and the later ones add to it, so earlier
    // selections in the same script do not linger.
    static void select(DialogView& d, std::initializer_list<const char*> which) {
        bool first = true;
        for (const char* path : which) {
            ASSERT_GE(rowOf(d, path), 0) << path;
            ASSERT_TRUE(d.clickRow(IDC_FILE_LIST, rowOf(d, path), !first));
            first = false;
        }
    }
    // The shown entries' sizes, as the list's ListedBytes must add up.
    static double shownBytes(DialogView& d) {
        // Works from the entries behind the rows instead of the size texts. A SourceSize of -1
        // marks an entry without a source file and is left out; with all eight rows shown the sum
        // is 10 + 9 = 19.
        double sum = 0;
        for (int r = 0; r < d.rowCount(IDC_FILE_LIST); ++r) {
            const auto* e = reinterpret_cast<const FileListEntry*>(d.rowData(IDC_FILE_LIST, r));
            if (e->SourceSize != -1) sum += e->SourceSize;
        }
        return sum;
    }
    BackupStats& stats() { return job.Stats; }

    CBackupLog log;
    CBackupJob job{};
    // Declared after job and so destroyed before it, which matters because the link is given a
    // pointer to job.
    std::unique_ptr<CEngineLink> link;
};

TEST_F(FileListTest, EachKindShowsItsTextsInTheSevenColumns) {
    collect();
    // The unary plus hands EXPECT_EQ a plain value, where it would otherwise bind a reference to
    // the field itself.
    EXPECT_EQ(+stats().ListEntries, 8u);
    EXPECT_EQ(+stats().ChangedEntries, 1u);
    EXPECT_EQ(+stats().NewEntries, 1u);
    EXPECT_EQ(+stats().OrphanEntries, 6u) << "gone.txt, two folders and their three files";
    show([&](DialogView& d) {
        EXPECT_EQ(d.columnHeadings(IDC_FILE_LIST), (Lines{"File", "Size", "Backup Size", "Modified", "Backup Modified",
                                                          "Backed Up To", "Backup Set Item"}));
        EXPECT_EQ(d.columnWidths(IDC_FILE_LIST), (std::vector<int>{277, 75, 75, 107, 107, 80, 80}));
        // Only the date and the length are fixed: nine characters of date and space, then eight
        // for the time of day.
        const std::string when = d.cell(IDC_FILE_LIST, rowOf(d, kChanged), 3);
        ASSERT_EQ(when.size(), 17u) << when;
        EXPECT_EQ(when.substr(0, 9), "07/05/03 ");
        // The two time cells are taken from the list itself, so this comparison really pins the
        // other five columns.
        EXPECT_EQ(d.row(IDC_FILE_LIST, rowOf(d, kChanged)),
                  (Lines{kChanged, "10", "3", when, d.cell(IDC_FILE_LIST, rowOf(d, kChanged), 4), "E:\\Backup\\",
                         "C:\\Data\\*.*"}));
        EXPECT_EQ(d.cell(IDC_FILE_LIST, rowOf(d, kChanged), 4).substr(0, 9), "07/04/03 ");
        EXPECT_EQ(d.row(IDC_FILE_LIST, rowOf(d, kNew)),
                  (Lines{kNew, "9", "(not backed up)", d.cell(IDC_FILE_LIST, rowOf(d, kNew), 3), "N/A", "E:\\Backup\\",
                         "C:\\Data\\*.*"}));
        const Lines gone = d.row(IDC_FILE_LIST, rowOf(d, kGone));
        EXPECT_EQ(Lines(gone.begin(), gone.begin() + 4), (Lines{kGone, "(deleted)", "5", "N/A"}));
        EXPECT_EQ(d.rowImage(IDC_FILE_LIST, rowOf(d, kOld)), 1) << "the shell's folder";
        EXPECT_EQ(d.rowImage(IDC_FILE_LIST, rowOf(d, kGone)), 7) << "the shell's text file";
        EXPECT_EQ(d.statusText(IDC_LIST_STATUS, 0), "Files: 8");
        // 10 bytes of changed.txt and 9 of new.txt; the six orphans have no source size and add
        // nothing.
        EXPECT_EQ(d.statusText(IDC_LIST_STATUS, 1), "Total: 19 bytes  (19 Bytes)");
        EXPECT_EQ(+stats().ListedBytes, 19);
    });
}

TEST_F(FileListTest, EveryColumnSortsBothWays) {
    collect();
    show([&](DialogView& d) {
        EXPECT_EQ(paths(d), (Lines{kOldB, kOldA, kOld2C, kOld2, kOld, kNew, kGone, kChanged}))
            << "by name, from the end";
        // The list opens in descending name order, so the first click on the name column turns it
        // to ascending.
        d.clickColumn(IDC_FILE_LIST, 0);
        EXPECT_EQ(paths(d), (Lines{kChanged, kGone, kNew, kOld, kOld2, kOld2C, kOldA, kOldB}));
        d.clickColumn(IDC_FILE_LIST, 0);
        EXPECT_EQ(paths(d).front(), kOldB);
        // Sizes: the two sources last ascending (orphans have none), then first.
        d.clickColumn(IDC_FILE_LIST, 1);
        Lines order = paths(d);
        EXPECT_EQ(Lines(order.end() - 2, order.end()), (Lines{kNew, kChanged}));
        d.clickColumn(IDC_FILE_LIST, 1);
        order = paths(d);
        EXPECT_EQ(Lines(order.begin(), order.begin() + 2), (Lines{kChanged, kNew}));
        d.clickColumn(IDC_FILE_LIST, 2);
        EXPECT_EQ(paths(d).front(), kNew) << "no backup copy sorts lowest";
        // The backup copies are 5 bytes for gone.txt, 3 for changed.txt and c.txt, 2 for b.txt and
        // 1 for a.txt.
        EXPECT_EQ(paths(d).back(), kGone) << "5 bytes, the largest";
        d.clickColumn(IDC_FILE_LIST, 2);
        EXPECT_EQ(paths(d).front(), kGone);
        d.clickColumn(IDC_FILE_LIST, 3);
        // Both sources were written at kAfter, so either may come last; the check accepts the tie.
        EXPECT_EQ(paths(d).back() == kNew || paths(d).back() == kChanged, true);
        d.clickColumn(IDC_FILE_LIST, 3);
        EXPECT_EQ(paths(d).front() == kNew || paths(d).front() == kChanged, true);
        // For the remaining columns the test asks only that sorting loses no row.
        for (int c = 4; c < 7; ++c) {
            d.clickColumn(IDC_FILE_LIST, c);
            EXPECT_EQ(d.rowCount(IDC_FILE_LIST), 8);
        }
    });
}

TEST_F(FileListTest, FiltersShowTheirKindAndTheMenuGraysAndChecks) {
    collect();
    constexpr win::UINT kGray = win::MF_GRAYED, kCheck = win::MF_CHECKED;
    // Gives the gray and check bits of the four filter commands in the order all, new, orphaned,
    // changed, with other state bits masked off.
    const auto states = [](DialogView& d) {
        std::vector<win::UINT> s;
        for (int c : {IDM_SHOW_ALL, IDM_SHOW_NEW, IDM_SHOW_ORPHANED, IDM_SHOW_CHANGED})
            s.push_back(d.menuState(win::UINT(c)) & (kGray | kCheck));
        return s;
    };
    show([&](DialogView& d) {
        // The filter in force is both checked and grayed, so it cannot be chosen again.
        EXPECT_EQ(states(d), (std::vector<win::UINT>{kGray | kCheck, 0, 0, 0}));
        struct Case {
            int command;
            Lines shown;
            std::vector<win::UINT> menu;
        };
        // The orphans come with each folder followed by its files, which is not name order; Show
        // All returns to the descending names the list opened with. That case has to stay last,
        // because the selection checks below need all eight rows.
        const Case cases[] = {
            {IDM_SHOW_NEW, {kNew}, {0, kGray | kCheck, 0, 0}},
            {IDM_SHOW_CHANGED, {kChanged}, {0, 0, 0, kGray | kCheck}},
            {IDM_SHOW_ORPHANED, {kGone, kOld, kOldA, kOldB, kOld2, kOld2C}, {0, 0, kGray | kCheck, 0}},
            {IDM_SHOW_ALL, {kOldB, kOldA, kOld2C, kOld2, kOld, kNew, kGone, kChanged}, {kGray | kCheck, 0, 0, 0}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            ASSERT_TRUE(d.chooseMenu(win::UINT(c.command)));
            EXPECT_EQ(paths(d), c.shown);
            EXPECT_EQ(states(d), c.menu);
            EXPECT_EQ(d.statusText(IDC_LIST_STATUS, 0), "Files: " + std::to_string(c.shown.size()));
        }
        // Only orphans can be deleted, only what has a backup copy restored.
        select(d, {kNew});
        EXPECT_EQ(
            std::vector<bool>({d.enabled(IDC_LIST_BACK_UP), d.enabled(IDC_LIST_RESTORE), d.enabled(IDC_LIST_DELETE)}),
            (std::vector<bool>{true, false, false}));
        select(d, {kGone});
        EXPECT_EQ(
            std::vector<bool>({d.enabled(IDC_LIST_BACK_UP), d.enabled(IDC_LIST_RESTORE), d.enabled(IDC_LIST_DELETE)}),
            (std::vector<bool>{false, true, true}));
        EXPECT_EQ(d.menuState(IDC_LIST_DELETE) & kGray, 0u);
        d.chooseMenu(IDM_INVERT_SELECTION);
        // One of the eight rows was selected, so inverting leaves seven.
        EXPECT_EQ(d.selectedRows(IDC_FILE_LIST).size(), 7u);
        d.chooseMenu(IDM_SELECT_ALL);
        EXPECT_EQ(d.selectedRows(IDC_FILE_LIST).size(), 8u);
    });
}

TEST_F(FileListTest, ResizingKeepsTheButtonsCentredAboveTheStatusBar) {
    collect();
    show([&](DialogView& d) {
        // Calls the handler directly with a client size of 800 by 600; the rectangles below follow
        // from these two numbers.
        d.as<CFileListDlg>()->OnSize(800, 600);
        // Each control's rectangle in the dialog's client coordinates.
        const auto at = [&](int id) {
            // Window rectangles are in screen coordinates and have to be converted before they can
            // be compared with the client size.
            win::RECT r = win::getWindowRect(d.item(id));
            win::POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
            (void)win::screenToClient(d.hwnd(), topLeft);
            (void)win::screenToClient(d.hwnd(), bottomRight);
            return std::vector<long>{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
        };
        // The list keeps 5 pixels free on either side and ends at 535, above the buttons at 543
        // and the 20-pixel status bar at 580.
        EXPECT_EQ(at(IDC_FILE_LIST), (std::vector<long>{5, 0, 795, 535}));
        EXPECT_EQ(at(IDC_LIST_STATUS), (std::vector<long>{0, 580, 800, 600}));
        const auto restore = at(IDC_LIST_RESTORE), backUp = at(IDC_LIST_BACK_UP);
        const auto cancel = at(win::IDCANCEL), remove = at(IDC_LIST_DELETE);
        // The middle of the 800 pixels is 400: Restore ends 5 before it and Back Up starts 5 after
        // it. Cancel and Delete follow outwards with the same gap of 10.
        EXPECT_EQ(restore[2], 395);
        EXPECT_EQ(backUp[0], 405);
        EXPECT_EQ(cancel[2], restore[0] - 10);
        EXPECT_EQ(remove[0], backUp[2] + 10);
        for (const auto& button : {restore, backUp, cancel, remove}) EXPECT_EQ(button[1], 543);
    });
}

TEST_F(FileListTest, AListOfMoreThan500EntriesLosesItsFilterMenu) {
    link = std::make_unique<CEngineLink>(&job);
    ASSERT_EQ(link->PreScan(), 1);
    // The two sides of the limit: 500 entries still have both menus, 501 have one.
    for (unsigned n : {500u, 501u}) {
        SCOPED_TRACE(n);
        CFileListDlg list(&job, &job.Stats);
        win::FILETIME written = kAfter;
        double size = 1;
        for (unsigned i = 0; i < n; ++i) {
            const std::string path = "C:\\Data\\f" + std::to_string(i) + ".txt";
            ASSERT_EQ(list.AddListItem(path.c_str(), "", 1, &written, &size, 0, 0, 1), 1);
        }
        // Matches neither expected count, so the test fails if the dialog's script does not run.
        int menus = -1;
        ui.on(IDD_LIST_CHOICE, [](DialogView& d) { d.click(kFileListBackUpAll); });
        ui.on(IDD_FILE_LIST, [&](DialogView& d) {
            menus = win::getMenuItemCount(win::getMenu(d.hwnd()));
            EXPECT_EQ(d.rowCount(IDC_FILE_LIST), int(n));
            d.click(win::IDCANCEL);
        });
        EXPECT_EQ(list.doModal(), win::IDCANCEL);
        EXPECT_EQ(menus, n > 500 ? 1 : 2);
    }
}

TEST_F(FileListTest, BackingUpASelectionCopiesItAndTakesItOffTheList) {
    collect();
    // Taken before the list copies anything, so the 9 bytes of new.txt can be checked as an
    // increase.
    const double done = stats().BytesDone;
    const int result = show([&](DialogView& d) {
        select(d, {kNew});
        d.click(IDC_LIST_BACK_UP);
        EXPECT_EQ(rowOf(d, kNew), -1);
        EXPECT_EQ(+stats().NewEntries, 0u);
        EXPECT_EQ(+stats().ListedBytes, shownBytes(d));
        // 19 bytes listed at first, less the 9 of new.txt.
        EXPECT_EQ(+stats().ListedBytes, 10);
        EXPECT_EQ(d.statusText(IDC_LIST_STATUS, 0), "Files: 7");
    });
    EXPECT_EQ(read("E:\\Backup\\Data\\new.txt"), "brand new");
    EXPECT_EQ(read("E:\\Backup\\Data\\changed.txt"), "old") << "only the selection";
    EXPECT_EQ(result, win::IDOK) << "something was done";
    // This value marks a run without a time to show, set once the list has been used.
    EXPECT_EQ(+stats().StartTicks, 0xFFFFFFFFu);
    EXPECT_EQ(+stats().BytesDone, done + 9);
    EXPECT_EQ(+stats().BytesToCopy, done + 9) << "the results show what the list backed up";
}

TEST_F(FileListTest, BackUpWithNothingSelectedAsksToBackUpEverything) {
    collect();
    // No keeps the list open, and show() then cancels it; that is why the answer is IDCANCEL.
    ui.answerMessageBoxes({win::IDNO});
    EXPECT_EQ(show([&](DialogView& d) { d.click(IDC_LIST_BACK_UP); }), win::IDCANCEL) << "No: nothing done";
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, "No file is selected. Do you want to back up every file in the list?");
    ui.answerMessageBoxes({win::IDYES});
    // Yes closes the dialog and passes the work to the caller. The list itself copies nothing.
    EXPECT_EQ(show([&](DialogView& d) { d.click(IDC_LIST_BACK_UP); }), kFileListBackUpAll);
    EXPECT_EQ(read("E:\\Backup\\Data\\new.txt"), "<missing>") << "the run's own copy does that";
}

TEST_F(FileListTest, DeletingAnOrphanedFolderTakesItsListedChildrenAlong) {
    collect();
    ui.answerMessageBoxes({win::IDYES});
    show([&](DialogView& d) {
        select(d, {kOld});
        d.click(IDC_LIST_DELETE);
        EXPECT_EQ(paths(d), (Lines{kOld2C, kOld2, kNew, kGone, kChanged}))
            << "Old-2 sorts between Old and its children and is not one of them";
        // Old, a.txt and b.txt leave together although only Old was selected: orphans go from 6 to
        // 3 and entries from 8 to 5.
        EXPECT_EQ(+stats().OrphanEntries, 3u);
        EXPECT_EQ(+stats().ListEntries, 5u);
        EXPECT_EQ(+stats().ListedBytes, shownBytes(d));
    });
    EXPECT_EQ(ui.messageBoxes()[0].text,
              "Do you want to delete the selected backup files from the backup drive? They "
              "cannot be brought back.");
    EXPECT_FALSE(win::getFileAttributes("E:\\Backup\\Data\\Old"));
    EXPECT_EQ(read("E:\\Backup\\Data\\Old-2\\c.txt"), "ccc");
    // The counters keep files and folders apart: a.txt and b.txt here, the folder Old below.
    EXPECT_EQ(+stats().FilesDeleted, 2u);
    EXPECT_EQ(+stats().FoldersRemoved, 1u);
}

TEST_F(FileListTest, AFileThatCannotBeDeletedStopsTheDeleteWithItsError) {
    collect();
    machine::Fault held;
    held.kind = machine::FaultKind::HeldOpen;
    held.path = "E:\\Backup\\Data\\Old-2\\c.txt";
    held.access = win::GENERIC_READ;
    pc.pc().machine().faults().add(held);
    // Yes to the question, then OK to the error box.
    ui.answerMessageBoxes({win::IDYES, win::IDOK});
    const int result = show([&](DialogView& d) {
        // In the list's descending name order Old-2\c.txt stands above gone.txt, so the held file
        // is met first and gone.txt is not reached.
        select(d, {kOld2C, kGone});
        d.click(IDC_LIST_DELETE);
        EXPECT_NE(rowOf(d, kOld2C), -1);
        EXPECT_NE(rowOf(d, kGone), -1) << "the files after it stay";
    });
    ASSERT_EQ(ui.messageBoxes().size(), 2u);
    EXPECT_EQ(ui.messageBoxes()[1].text,
              "A backup file could not be deleted. Error 32 The process cannot access the file "
              "because it is being used by another process.\n\nThe files after it were not "
              "deleted.");
    EXPECT_EQ(ui.messageBoxes()[1].caption, "Delete Backup Files");
    EXPECT_EQ(ui.messageBoxes()[1].type & win::MB_ICONMASK, unsigned(win::MB_ICONERROR));
    EXPECT_EQ(read("E:\\Backup\\Data\\gone.txt"), "gone!");
    EXPECT_EQ(result, win::IDCANCEL) << "nothing changed";
}

TEST_F(FileListTest, AFailedCopyKeepsTheSelectionListed) {
    collect();
    machine::Fault full;
    full.kind = machine::FaultKind::DiskFull;
    full.path = "E:\\";
    pc.pc().machine().faults().add(full);
    // Answers by the kind of box instead of from a queue, so the test does not depend on how many
    // boxes a full disk brings up. No to a question keeps the copy from going on.
    ui.onMessageBox([](const win::testing::MessageBoxRecord& box) {
        return (box.type & win::MB_TYPEMASK) == win::MB_YESNO ? win::IDNO : win::IDOK;
    });
    show([&](DialogView& d) {
        select(d, {kNew});
        d.click(IDC_LIST_BACK_UP);
        EXPECT_NE(rowOf(d, kNew), -1);
        EXPECT_EQ(+stats().NewEntries, 1u);
    });
    EXPECT_EQ(read("E:\\Backup\\Data\\new.txt"), "<missing>");
}

TEST_F(FileListTest, EngineReportsOutsideTheBackupRootAreLeftOut) {
    link = std::make_unique<CEngineLink>(&job);
    ASSERT_EQ(link->PreScan(), 1);
    CFileListDlg& list = *link->FileList;
    win::FILETIME written = kAfter;
    double size = 1;
    struct Case {
        const char* pathA;
        const char* pathB;
        bool source;
    };
    const Case cases[] = {
        {"C:\\", "E:\\Backup\\", true},                               // the root itself
        {"C:", "E:\\Backup\\", true},                                 // shorter than a drive root
        {"C:\\Data\\..\\..\\x.txt", "E:\\Backup\\x.txt", true},       // climbs out
        {"C:\\Data\\gone.txt", "E:\\Other\\gone.txt", false},         // elsewhere on the drive
        {"C:\\Data\\gone.txt", "E:\\Backup\\", false},                // the root itself
        {"C:\\Data\\lost.txt", "E:\\Backup\\Data\\lost.txt", false},  // no backup file either
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            list.AddListItem(c.pathA, c.pathB, 1, c.source ? &written : nullptr, c.source ? &size : nullptr, 0, 0, 0),
            1)
            << c.pathA;
    // AddListItem answers 1 for a report it leaves out too, so the counters have to show that
    // nothing was added.
    EXPECT_EQ(+job.Stats.ListEntries, 0u);
    EXPECT_EQ(+job.Stats.OrphanEntries + job.Stats.NewEntries + job.Stats.ChangedEntries, 0u);
    // The counterpart to the cases above: the same kind of report, but with an existing file below
    // the root, is listed as an orphan.
    EXPECT_EQ(list.AddListItem("C:\\Data\\gone.txt", "E:\\Backup\\Data\\gone.txt", 1, nullptr, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(+job.Stats.OrphanEntries, 1u);
}

TEST_F(FileListTest, CancelAnswersWhetherTheListWasUsed) {
    collect();
    // The empty script touches nothing and show() cancels. Further down the dialog is closed the
    // same way, but a delete came first, and so the answer is IDOK.
    EXPECT_EQ(show([](DialogView&) {}), win::IDCANCEL);
    EXPECT_NE(+stats().StartTicks, 0xFFFFFFFFu);
    ui.answerMessageBoxes({win::IDYES});
    EXPECT_EQ(show([&](DialogView& d) {
                  select(d, {kGone});
                  d.click(IDC_LIST_DELETE);
              }),
              win::IDOK);
    EXPECT_EQ(+stats().StartTicks, 0xFFFFFFFFu) << "the results show no time";
}

TEST_F(FileListTest, TheLastEntryGoneLeavesAPlaceholder) {
    link = std::make_unique<CEngineLink>(&job);
    ASSERT_EQ(link->PreScan(), 1);
    // Reported by hand so that the list holds a single entry; the backup file itself comes from
    // the fixture.
    ASSERT_EQ(link->FileList->AddListItem(kGone, "E:\\Backup\\Data\\gone.txt", 1, nullptr, nullptr, 0, 0, 0), 1);
    ui.answerMessageBoxes({win::IDYES});
    show([&](DialogView& d) {
        EXPECT_EQ(d.cell(IDC_FILE_LIST, 0, 1), "(deleted)");
        EXPECT_EQ(d.cell(IDC_FILE_LIST, 0, 3), "N/A");
        select(d, {kGone});
        d.click(IDC_LIST_DELETE);
        // The placeholder is a real row in the control, so the list view is not empty though no
        // entry is left.
        EXPECT_EQ(paths(d), Lines{"(no files listed)"});
        EXPECT_FALSE(d.enabled(IDC_LIST_BACK_UP));
        EXPECT_FALSE(d.enabled(IDC_LIST_DELETE));
    });
}

TEST_F(FileListTest, TheChoiceDialogCountsAndItsDontAskTurnsCompareModeOff) {
    collect();
    struct Case {
        bool restoreFiles;
        int button;
        bool dontAsk;
        int result;
        std::uint8_t restoreAfter;
    };
    // Cancel leaves the option at 1. OK with the box ticked clears it and still backs everything
    // up this time. With the option already off the box is disabled.
    const Case cases[] = {
        {true, win::IDCANCEL, false, win::IDCANCEL, 1},
        {true, win::IDOK, true, kFileListBackUpAll, 0},
        {false, win::IDCANCEL, false, win::IDCANCEL, 0},
    };
    for (const Case& c : cases) {
        options()->RestoreFiles = c.restoreFiles;
        bool enabled = false;
        std::string count;
        ui.on(IDD_LIST_CHOICE, [&](DialogView& d) {
            enabled = d.enabled(IDC_LIST_DONT_ASK);
            count = d.text(IDC_LIST_CHOICE_COUNT);
            if (c.dontAsk) d.click(IDC_LIST_DONT_ASK);
            d.click(c.button);
        });
        EXPECT_EQ(link->ShowFileList(), c.result);
        EXPECT_EQ(enabled, c.restoreFiles);
        // Nothing was backed up or deleted in between, so the same list gives the same count each
        // time.
        EXPECT_EQ(count, "8");
        EXPECT_EQ(options()->RestoreFiles, c.restoreAfter);
    }
}

// ---- a versioned set ----

class VersionedFileListTest : public FileListTest {
protected:
    // Runs after the base constructor and replaces its set 1, so collect() looks at C:\Photos
    // instead of C:\Data.
    VersionedFileListTest() {
        writeSet(1, {.name = "Photos", .versions = true, .items = {{"C:\\Photos\\*.*", "E:\\"}}});
    }
    // Makes an ordinary backup with a link and job of its own, so its counts stay out of the
    // compare job. RunCompare is off while that link is made and has to be on again before
    // collect(), which needs the list.
    void backUp() {
        options()->RunCompare = 0;
        CBackupJob run{};
        CEngineLink plain(&run);
        ASSERT_EQ(plain.PreScan(), 1);
        ASSERT_EQ(plain.ScanSources(&log, 0), 1);
        ASSERT_EQ(plain.CopyFiles(&log, 0, "Copying"), 1);
        options()->RunCompare = 1;
    }
};

TEST_F(VersionedFileListTest, RestoringAFileCopiesItBackFromItsVersionFolder) {
    file("C:\\Photos\\cat.txt", "first");
    backUp();
    // One hour in milliseconds, so that the two backups are made at different times.
    pc.pc().clock().advance(3'600'000);
    file("C:\\Photos\\cat.txt", "second!");
    backUp();
    // Within the hour of the second version, so that its folder holds the copy.
    at("C:\\Photos\\cat.txt", "third one", win::fileTimeFromUnix(1900000000));
    collect();
    std::string root;
    show([&](DialogView& d) {
        const int row = rowOf(d, "C:\\Photos\\cat.txt");
        ASSERT_GE(row, 0);
        EXPECT_EQ(d.cell(IDC_FILE_LIST, row, 5), "(dated versions)");
        // Copied out before the restore, which takes the row off the list.
        root = reinterpret_cast<const FileListEntry*>(d.rowData(IDC_FILE_LIST, row))->BackupRoot;
        select(d, {"C:\\Photos\\cat.txt"});
        d.click(IDC_LIST_RESTORE);
        EXPECT_EQ(rowOf(d, "C:\\Photos\\cat.txt"), -1);
    });
    ASSERT_EQ(root.size(), 16u);
    EXPECT_EQ(root.substr(0, 5), "E:\\@\\");
    EXPECT_EQ(read(root + "Photos\\cat.txt"), "second!") << "the newest version";
    // The source held "third one" before the restore, so this shows that it was overwritten.
    EXPECT_EQ(read("C:\\Photos\\cat.txt"), "second!");
}

}  // namespace
