// The browser on its own: what each kind of caller gets back for a choice,
// what it lists, and drives told apart by their letter, never their label.
#include <gtest/gtest.h>

#include "settings/browse_dlg.h"
#include "settings/resource_ids.h"
#include "settings/tests/sheet_support.h"

namespace {

enum Kind { Source, Destination, Exclusion };

// Each test gets a fresh machine with these extra drives and files. Tests name rows by their text
// and leave the row numbers to rowOf.
class BrowseTest : public SheetTest {
protected:
    BrowseTest() {
        // A CD-ROM, a floppy, and a backup volume whose label names another drive.
        machine::Profile p = pc.pc().machine().profile();
        // "(C:)" and "x:" inside E:'s label would mislead code that takes the drive letter from
        // the entry's text.
        for (machine::Volume& v : p.volumes)
            if (v.letter == 'E') v.label = "Copy of (C:) x:y";
        auto add = [&](char letter, machine::DriveType type) {
            machine::Volume v;
            v.letter = letter;
            v.path = std::string("volumes/") + letter;
            v.type = type;
            // The list grows with each add, so A: and D: get different device numbers.
            v.ntDevice = "\\Device\\HarddiskVolume" + std::to_string(p.volumes.size() + 1);
            std::filesystem::create_directories(pc.pc().folder() / v.path);
            p.volumes.push_back(v);
        };
        add('A', machine::DriveType::Removable);
        add('D', machine::DriveType::CdRom);
        std::string error;
        // An ASSERT cannot be used in a constructor, as it returns from the function.
        EXPECT_TRUE(pc.pc().machine().saveProfile(p, &error)) << error;
        // The dot name must never be listed, and the capitals of x.TXT test that masks ignore
        // case.
        file("C:\\Data\\.hidden", "h");
        file("C:\\Data\\Zeta\\z.txt", "z");
        file("C:\\Data\\x.TXT", "x");
        file("C:\\Temp\\Cache\\c.tmp", "c");
        file("E:\\Backup\\keep.txt", "k");
    }
    // Runs a browser of that kind with the script; the full paths it gives.
    std::vector<std::string> run(Kind kind, const std::function<void(DialogView&)>& script) {
        // Source passes false, false, true; Destination true, true, true; Exclusion false, false,
        // false.
        CBrowseDlg browse(kind == Destination, 0, kind == Destination, kind != Exclusion, "Browse", {});
        // Registered first, because doModal returns only after the script has ended the dialog.
        ui.on(IDD_BROWSE, script);
        // A text that no path can equal, so a cancelled dialog differs from one that gave no
        // results.
        if (browse.doModal() != win::IDOK) return {"<cancelled>"};
        std::vector<std::string> paths;
        // Joined as the callers join them; how the dialog splits a path between the two is not
        // tested.
        for (const std::string& r : browse.Results) paths.push_back(browse.ResultFolder + r);
        return paths;
    }
    static void open(DialogView& b, std::string_view name) {
        // Looked up at each call, since opening an entry refills the list.
        b.doubleClickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, name));
    }
    static std::vector<std::string> rows(const DialogView& b) {
        std::vector<std::string> out;
        for (int r = 0; r < b.rowCount(IDC_BROWSE_LIST); ++r) out.push_back(b.cell(IDC_BROWSE_LIST, r, 0));
        return out;
    }
};

using Paths = std::vector<std::string>;

// The cases share one machine but each runs its own dialog. Sources and exclusions come back as a
// file or with a mask, destinations as a folder ending in a backslash.
TEST_F(BrowseTest, ChoicesGiveThePathsTheCallersJoin) {
    struct Case {
        const char* what;
        Kind kind;
        std::function<void(DialogView&)> script;
        Paths paths;
    } cases[] = {
        {"a file and a folder",
         Source,
         [](DialogView& b) {
             open(b, "(C:)");
             open(b, "Data");
             b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "a.txt"));
             // The last argument adds to the selection. Mail is clicked second but expected first,
             // so the results do not follow the order of the clicks.
             b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "Mail"), true);
             b.click(win::IDOK);
         },
         {"C:\\Data\\Mail\\*.*", "C:\\Data\\a.txt"}},
        {"a drive",
         Source,
         [](DialogView& b) {
             b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "(C:)"));
             // A whole drive turns into its root with *.* added.
             b.click(win::IDOK);
         },
         {"C:\\*.*"}},
        {"a mask for the open folder",
         Source,
         [](DialogView& b) {
             open(b, "(C:)");
             open(b, "Data");
             b.setText(IDC_MASK, "*.txt");
             b.click(win::IDOK);  // refilters only
             EXPECT_FALSE(b.ended());
             // The mask filters files only, so both folders stay.
             EXPECT_EQ(rows(b), (Paths{"Mail", "Zeta", "a.txt", "b.txt", "x.TXT"}));
             // With the focus on the mask, the same button now ends the dialog and gives the open
             // folder joined with the mask.
             b.focus(IDC_MASK);
             b.click(win::IDOK);
         },
         {"C:\\Data\\*.txt"}},
        {"a new folder in a folder",
         Destination,
         [](DialogView& b) {
             open(b, "(E:)");
             b.type(IDC_MASK, "Docs");
             // Selecting a row after typing must not wipe the typed name. "Docs" then goes under
             // the selected Backup and not under the open E:\.
             b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "Backup"));
             b.click(win::IDOK);
         },
         {"E:\\Backup\\Docs\\"}},
        {"a drive, nothing typed",
         Destination,
         [](DialogView& b) {
             b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "(E:)"));
             b.click(win::IDOK);
         },
         {"E:\\"}},
        {"a folder to exclude",
         Exclusion,
         [](DialogView& b) {
             // An exclusion has no mask to type, yet its result still ends in *.*.
             EXPECT_FALSE(b.visible(IDC_MASK));
             open(b, "(C:)");
             open(b, "Temp");
             b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "Cache"));
             b.click(win::IDOK);
         },
         {"C:\\Temp\\Cache\\*.*"}},
    };
    // EXPECT lets the remaining cases run after a failure, and the label tells which one failed.
    for (Case& c : cases) EXPECT_EQ(run(c.kind, c.script), c.paths) << c.what;
}

TEST_F(BrowseTest, ListsFoldersBeforeFilesWithoutDotNamesAndGoesUp) {
    // The result is ignored, as the checks are all inside the script.
    run(Source, [](DialogView& b) {
        open(b, "(C:)");
        open(b, "Data");
        EXPECT_EQ(b.caption(), " C:\\Data");
        EXPECT_EQ(rows(b), (Paths{"Mail", "Zeta", "a.txt", "b.txt", "x.TXT"}));
        b.click(IDC_UP);
        EXPECT_EQ(b.caption(), " C:\\");
        // Above a drive's root comes the drive list, where the caption is again the title given to
        // the constructor.
        b.click(IDC_UP);
        EXPECT_EQ(b.caption(), "Browse");
        b.click(win::IDOK);  // nothing chosen on the drive list: stays
        EXPECT_FALSE(b.ended());
        b.click(win::IDCANCEL);
    });
}

TEST_F(BrowseTest, FloppiesAreLeftOutAndCdRomsTooForADestination) {
    // Kept outside the scripts so that both lists can be compared after the dialogs have closed.
    Paths sources, destinations;
    run(Source, [&](DialogView& b) {
        sources = rows(b);
        b.click(win::IDCANCEL);
    });
    run(Destination, [&](DialogView& b) {
        destinations = rows(b);
        // With C: and E: listed the size is 2, so row 1 must be selected.
        EXPECT_EQ(b.selectedRows(IDC_BROWSE_LIST), std::vector<int>{int(destinations.size()) - 1})
            << "no selected drive: the last entry";
        b.click(win::IDCANCEL);
    });
    // D: has no label, which leaves the space in front of "(D:)". A: is in neither list, and D: is
    // missing only from the second.
    EXPECT_EQ(sources, (Paths{"SYSTEM (C:)", " (D:)", "Copy of (C:) x:y (E:)"}));
    EXPECT_EQ(destinations, (Paths{"SYSTEM (C:)", "Copy of (C:) x:y (E:)"}));
}

// E:'s label reads "Copy of (C:) x:y": its entry still opens E:.
TEST_F(BrowseTest, ADriveIsOpenedByItsLetterWhateverItsLabelSays) {
    EXPECT_EQ(run(Source,
                  [](DialogView& b) {
                      open(b, "(E:)");
                      // Checks the opened drive itself, before the path is built from it.
                      EXPECT_EQ(b.caption(), " E:\\");
                      b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "Backup"));
                      b.click(win::IDOK);
                  }),
              Paths{"E:\\Backup\\*.*"});
    // The same for a drive that is selected but never opened.
    EXPECT_EQ(run(Destination,
                  [](DialogView& b) {
                      b.clickRow(IDC_BROWSE_LIST, rowOf(b, IDC_BROWSE_LIST, "(E:)"));
                      b.click(win::IDOK);
                  }),
              Paths{"E:\\"});
}

}  // namespace
