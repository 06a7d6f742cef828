// The set editor opened from the page: its checks on OK, in the order that
// asks every question before anything is deleted.
#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "settings/resource_ids.h"
#include "settings/set_model.h"
#include "settings/tests/sheet_support.h"
#include "win/help/help.h"

namespace {

// Each test writes its sets to the registry, drives the editor through the sheet and its page, and
// then reads back what was stored. Checks inside a script see the open editor; checks after it see
// the saved result.
class EditorTest : public SheetTest {
protected:
    // Only the common fields are filled; a test adds the kind and the version number before it
    // calls writeSets.
    BackupSetRecord set(std::string name, std::vector<BackupSetItemRecord> items) {
        BackupSetRecord r;
        r.SetName = std::move(name);
        r.Enable = true;
        r.Items = std::move(items);
        return r;
    }
    // Opens the editor on set 1 and runs the script in it; then the sheet's OK.
    void editFirstSet(const std::function<void(DialogView&)>& script) {
        // The script runs inside the double click, so the sheet's OK, which stores the sets, comes
        // after the editor has closed.
        ui.on(IDD_SET_EDITOR, script);
        runSheet([&](DialogView& sheet, DialogView& page) {
            page.doubleClickRow(IDC_SETS_LIST, 0);
            sheet.click(win::IDOK);
        });
    }
    // In the order shown, so one comparison checks which questions came, how often and in what
    // sequence.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : ui.messageBoxes()) texts.push_back(box.text);
        return texts;
    }
    // The 3 has to equal the VersionNumber of the tests' sets, or the folder would not count as
    // theirs.
    std::string versionFolder() { return "E:\\@\\^" + FormatHex8(VersionValue(3, 2026, 2, 2, 10, 1)) + "C"; }
};

TEST_F(EditorTest, VersionDestinationsAreCutToOneDrivesRootAndShownBeforeTheSecondOK) {
    auto versioned = set("V", {{"C:\\Data\\*.*", "E:\\Backup\\"}, {"C:\\Mail\\*.*", "F:\\Data\\"}});
    versioned.Versions = true;
    versioned.VersionNumber = 3;
    writeSets({versioned});
    // One answer for each question, used in the order asked. Both questions come at the first OK,
    // and the second OK asks nothing more.
    ui.answerMessageBoxes({win::IDYES, win::IDYES});
    // Checks in a script that never ran cannot fail; the count shows that it reached its end.
    int oks = 0;
    editFirstSet([&](DialogView& e) {
        EXPECT_EQ(e.checked(IDC_VERSIONS), 1u);
        EXPECT_FALSE(e.enabled(IDC_VERSIONS)) << "only Normal can be chosen";
        e.click(win::IDOK);
        ++oks;
        EXPECT_FALSE(e.ended()) << "the corrected destinations are shown first";
        EXPECT_EQ(e.cell(IDC_SETS_LIST, 0, 1), "E:\\");
        EXPECT_EQ(e.cell(IDC_SETS_LIST, 1, 1), "E:\\");
        e.click(win::IDOK);
        ++oks;
        EXPECT_TRUE(e.ended());
    });
    EXPECT_EQ(oks, 2);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{LoadText(IDS_NOT_DRIVE_ROOT), LoadText(IDS_NOT_ONE_DRIVE)}));
    EXPECT_EQ(text(root() + "\\Set 1\\Item 2", "BackupPath"), "E:\\");
    EXPECT_EQ(text(root() + "\\Set 1", "Versions"), "YES");
}

TEST_F(EditorTest, AnsweringNoToACorrectionKeepsTheEditorOpenAndTheDestinations) {
    auto versioned = set("V", {{"C:\\Data\\*.*", "E:\\Backup\\"}});
    versioned.Versions = true;
    versioned.VersionNumber = 3;
    writeSets({versioned});
    ui.answerMessageBoxes({win::IDNO});
    editFirstSet([&](DialogView& e) {
        e.click(win::IDOK);
        EXPECT_FALSE(e.ended());
        // A No must leave the text as it was, not half corrected.
        EXPECT_EQ(e.cell(IDC_SETS_LIST, 0, 1), "E:\\Backup\\");
        e.click(win::IDCANCEL);
    });
    EXPECT_EQ(text(root() + "\\Set 1\\Item 1", "BackupPath"), "E:\\Backup\\");
}

// The Windows folder is on C:; only a whole drive of it is refused.
TEST_F(EditorTest, AWholeWindowsDriveCannotBeSynchronised) {
    // C:\*.* is the one case that is both on the Windows drive and the whole of it: D: is another
    // drive, C:\Data is only a folder, and *.txt is only part of the root.
    struct Case {
        const char* source;
        bool refused;
    } cases[] = {{"C:\\*.*", true}, {"D:\\*.*", false}, {"C:\\Data\\*.*", false}, {"C:\\*.txt", false}};
    for (const Case& c : cases) {
        auto synchro = set("S", {{c.source, "E:\\S\\"}});
        synchro.Synchro = true;
        writeSets({synchro});
        // Drops the sets held in memory from the round before, so that this round reads the ones
        // just written.
        FreeBackupSets();
        bool ended = false;
        editFirstSet([&](DialogView& e) {
            e.click(win::IDOK);
            ended = e.ended();
            // A refused editor is still open and has to be closed before the sheet can go on.
            if (!ended) e.click(win::IDCANCEL);
        });
        EXPECT_EQ(!ended, c.refused) << c.source;
        if (c.refused) {
            // The boxes of all rounds pile up in one list, so only the last belongs to this case.
            EXPECT_EQ(ui.messageBoxes().back().text, LoadText(IDS_WHOLE_SYSTEM_DRIVE)) << c.source;
        }
    }
    // No answers were queued for the refusals, and that is intended here.
    ui.allowUnanswered();
}

TEST_F(EditorTest, TurningVersionsOffAsksAndNoRestoresTheVersionsKind) {
    auto versioned = set("V", {{"C:\\Data\\*.*", "E:\\"}});
    versioned.Versions = true;
    versioned.VersionNumber = 3;
    writeSets({versioned});
    file(versionFolder() + "\\Data\\a.txt", "old");
    // The first OK gets No, the second gets Yes.
    ui.answerMessageBoxes({win::IDNO, win::IDYES});
    editFirstSet([&](DialogView& e) {
        e.click(IDC_NORMAL);
        e.click(win::IDOK);
        EXPECT_FALSE(e.ended());
        // No does more than stay open: it selects the Versions kind again, which is why the script
        // has to click Normal once more.
        EXPECT_EQ(e.checked(IDC_VERSIONS), 1u);
        EXPECT_EQ(e.checked(IDC_NORMAL), 0u);
        EXPECT_TRUE(fileExists(versionFolder()));
        e.click(IDC_NORMAL);
        e.click(win::IDOK);
        EXPECT_TRUE(e.ended());
        EXPECT_FALSE(fileExists(versionFolder())) << "deleted before the editor closed";
    });
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{LoadText(IDS_VERSIONS_OFF), LoadText(IDS_VERSIONS_OFF)}));
    EXPECT_EQ(text(root() + "\\Set 1", "Versions"), "NO");
}

// A set whose items were all deleted is refused before any question: its
// versions stay, and no item of the empty set is read.
TEST_F(EditorTest, ASetWithoutItemsIsRefusedBeforeItsVersionsAreTouched) {
    auto versioned = set("V", {{"C:\\Data\\*.*", "E:\\"}});
    versioned.Versions = true;
    versioned.VersionNumber = 3;
    writeSets({versioned});
    file(versionFolder() + "\\Data\\a.txt", "old");
    // With Normal chosen, the question about turning versions off would also be due; with the kind
    // unchanged it would not. The refusal must come first in both rounds.
    for (bool normal : {true, false}) {
        // The second round must start from the stored set, which still has its item because the
        // first round was cancelled.
        FreeBackupSets();
        editFirstSet([&](DialogView& e) {
            e.clickRow(IDC_SETS_LIST, 0);
            e.click(IDC_DELETE);
            if (normal) e.click(IDC_NORMAL);
            e.click(win::IDOK);
            EXPECT_FALSE(e.ended());
            e.click(win::IDCANCEL);
        });
        EXPECT_EQ(ui.messageBoxes().back().text, LoadText(IDS_NO_ITEMS));
    }
    // Exactly one refusal per round, so the versions question was never asked.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{LoadText(IDS_NO_ITEMS), LoadText(IDS_NO_ITEMS)}));
    EXPECT_TRUE(fileExists(versionFolder()));
    EXPECT_EQ(text(root() + "\\Set 1", "Versions"), "YES");
    ui.allowUnanswered();
}

// A set carrying two kinds (a setup file may write both) keeps them through
// an OK that changed nothing, without a question about its versions.
TEST_F(EditorTest, AnUnchangedKindKeepsTheSetsOtherKinds) {
    auto both = set("B", {{"C:\\Data\\*.*", "E:\\"}});
    both.Versions = true;
    both.BackgroundBackup = true;
    both.VersionNumber = 3;
    writeSets({both});
    file(versionFolder() + "\\Data\\a.txt", "old");
    editFirstSet([&](DialogView& e) {
        // The set has two kinds, but the editor shows Background as the chosen one. Saving only
        // what is shown would turn Versions off.
        EXPECT_EQ(e.checked(IDC_BACKGROUND), 1u);
        e.click(win::IDOK);
        EXPECT_TRUE(e.ended());
    });
    // A question here would mean that OK took the hidden Versions kind for one that was just
    // switched off.
    EXPECT_TRUE(ui.messageBoxes().empty());
    EXPECT_EQ(text(root() + "\\Set 1", "Versions"), "YES");
    EXPECT_EQ(text(root() + "\\Set 1", "BackgroundBackup"), "YES");
    EXPECT_TRUE(fileExists(versionFolder()));
}

TEST_F(EditorTest, UncheckingUnattendedClearsAndDisablesShutdown) {
    auto unattended = set("U", {{"C:\\Data\\*.*", "E:\\U\\"}});
    unattended.Unattended = true;
    unattended.Shutdown = true;
    writeSets({unattended});
    editFirstSet([&](DialogView& e) {
        EXPECT_EQ(e.checked(IDC_SHUTDOWN), 1u);
        // The box starts checked, so this click clears it, and Shutdown has to follow at once,
        // before OK.
        e.click(IDC_UNATTENDED);
        EXPECT_EQ(e.checked(IDC_SHUTDOWN), 0u);
        EXPECT_FALSE(e.enabled(IDC_SHUTDOWN));
        e.click(win::IDOK);
    });
    EXPECT_EQ(text(root() + "\\Set 1", "Shutdown"), "NO");
    EXPECT_EQ(text(root(), "SetupPathsChanged"), "YES") << "an option changed";
}

TEST_F(EditorTest, EditingAnItemWithTwoSourcesReplacesItByTwoAtTheEnd) {
    writeSets({set("E", {{"C:\\One\\*.*", "E:\\1\\"}, {"C:\\Two\\*.*", "E:\\2\\"}})});
    // Sets up what the browsers will return: two sources, then the destination folder.
    browse({"a.txt", "b.txt"}, "New");
    editFirstSet([&](DialogView& e) {
        e.clickRow(IDC_SETS_LIST, 0);
        e.click(IDC_EDIT);
        // Two items, less the edited one, plus two new ones makes 3. The last new one, row 2, is
        // left selected.
        EXPECT_EQ(e.rowCount(IDC_SETS_LIST), 3);
        EXPECT_EQ(e.selectedRows(IDC_SETS_LIST), std::vector<int>{2});
        e.click(win::IDOK);
    });
    const std::string set1 = root() + "\\Set 1";
    // The untouched item moves up from 2 to 1, and the new ones follow in the order they were
    // chosen.
    EXPECT_EQ(text(set1 + "\\Item 1", "PathName"), "C:\\Two\\*.*");
    EXPECT_EQ(text(set1 + "\\Item 2", "PathName"), "C:\\Data\\a.txt");
    EXPECT_EQ(text(set1 + "\\Item 3", "PathName"), "C:\\Data\\b.txt");
    // Both new items share the one destination; the last is checked for it.
    EXPECT_EQ(text(set1 + "\\Item 3", "BackupPath"), "E:\\New\\");
}

TEST_F(EditorTest, HelpOpensTheSetOptionsTopicOnce) {
    writeSets({set("H", {{"C:\\Data\\*.*", "E:\\H\\"}})});
    // The list of calls outlives a single test, so earlier entries have to go first.
    win::clearHelpCalls();
    editFirstSet([&](DialogView& e) {
        e.pressF1();
        e.click(IDC_HELP_BUTTON);
        e.click(win::IDCANCEL);
    });
    std::vector<std::string> topics;
    // Opening a topic can also ask for and set the window type, so only the display calls are
    // counted.
    for (const win::HelpCall& call : win::helpCalls())
        if (call.command == win::HH_DISPLAY_TOPIC) topics.push_back(call.page + "#" + call.anchor);
    // One entry for F1 and one for the button; a key or click handled twice would add a third.
    EXPECT_EQ(topics, (std::vector<std::string>{"Chapter3.htm#bSetOptions", "Chapter3.htm#bSetOptions"}));
}

}  // namespace
