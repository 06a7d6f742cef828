// The tray's Compare: the run lists what it would copy and what has lost its
// source, and copies on the person's word.
#include <fstream>
#include <sstream>
#include <thread>

#include "core/launcher_commands.h"
#include "tests/system/system_fixture.h"
#include "win/msg/messages.h"

namespace quillet::system {
namespace {

constexpr char kChanged[] = "\\changed by hand.txt";
constexpr char kDeleted[] = "\\deleted by hand.txt";

class CompareTest : public SystemTest {
protected:
    // Every question is answered by the answer file or ends itself; the
    // unattended policy's delay only ends what the file left open.
    CompareTest() : SystemTest("xp", 5000, "2026-03-02 08:59:30"), answers_(pc.folder() / "answers.txt") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
        writeFile(std::string(kDocuments) + kChanged, "as first backed up");
        writeFile(std::string(kDocuments) + kDeleted, "backed up, then deleted");
        ::setenv("QUILLET_UI_ANSWERS", answers_.c_str(), 1);
    }
    ~CompareTest() override { ::unsetenv("QUILLET_UI_ANSWERS"); }

    // What the person will answer, read by each program as it starts: the
    // launcher's tray menu chooses Compare each time it opens.
    void answer(std::string_view runRules) {
        std::ofstream(answers_) << "popup: 40600\npopup: 40600\npopup: 40600\n" << runRules;
    }

    // The tray menu opened with the right button (its choice is the answer
    // file's), and every value `Status` took until the run it started ended.
    // Polled often: the launcher's "Compare" lasts only until the run starts.
    Lines compare(int runs) {
        Lines trail{value("", "Status")};
        std::jthread watch([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (std::string now = value("", "Status"); now != trail.back()) trail.push_back(std::move(now));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_TRUE(win::postMessage(launcherWindow, kTrayCallbackMessage, 0, win::WM_RBUTTONDOWN));
        EXPECT_TRUE(waitForRuns(runs)) << log();
        watch.request_stop();
        watch.join();
        return trail;
    }

    // The file list's lines in the transcript: each time it opened, what it
    // showed, and what was done to it.
    Lines fileList() {
        Lines lines;
        bool open = false;
        std::istringstream in(transcript());
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("[ui] dialog 1500 ")) open = line.ends_with("(modal)");
            else if (!open || !line.starts_with("[ui]   ")) {
                open = false;
                continue;
            }
            lines.push_back(line.substr(5));
        }
        return lines;
    }

    std::filesystem::path answers_;
};

TEST_F(CompareTest, TheTraysCompareListsTheChangedAndTheOrphanedFileAndCopiesOnlyWhenAskedTo) {
    answer("1513: click IDOK\n1504: click IDOK\n");
    runBackupProgram();
    const Tree first = tree(kDocuments);
    ASSERT_EQ(tree(kDocumentsCopy), first);
    ASSERT_TRUE(startLauncher());

    // Nothing changed: the run says so, and there is no list.
    answer("");
    EXPECT_EQ(compare(2), (Lines{"Success", "Compare", "Normal", "Success"}));
    EXPECT_EQ(tree(kDocumentsCopy), first);

    writeFile(std::string(kDocuments) + kChanged, "changed since");
    // Edited well after its copy was made: the test's own writes come within
    // the two seconds in which a FAT drive's times count as the same.
    const std::filesystem::path edited = pc.host(std::string(kDocuments) + kChanged);
    std::filesystem::last_write_time(edited, std::filesystem::last_write_time(edited) + std::chrono::hours(1));
    ASSERT_TRUE(std::filesystem::remove(pc.host(std::string(kDocuments) + kDeleted)));
    Tree now = first;
    now.erase(std::string(kDeleted).substr(1));
    now[std::string(kChanged).substr(1)] = "changed since";
    ASSERT_EQ(tree(kDocuments), now);

    // Shown the changed files, then the orphaned ones, then closed: nothing
    // is copied.
    answer("1500: menu 1635; menu 1637; click IDCANCEL\n");
    EXPECT_EQ(compare(3), (Lines{"Success", "Compare", "Normal", "Cancel"}));
    EXPECT_EQ(tree(kDocumentsCopy), first);

    // Back Up with nothing selected asks to back up everything. (The run
    // marks the set as backed up again.)
    setDword("Set 1\\LastBackup", "Year", 0);
    answer("1500: click 1607\nbox \"Quillet Maxiro\": IDYES\n1504: click IDOK\n");
    EXPECT_EQ(compare(4), (Lines{"Cancel", "Compare", "Normal", "Success"}));
    Tree expected = now;
    expected[std::string(kDeleted).substr(1)] = "backed up, then deleted";  // kept: nobody deleted it
    EXPECT_EQ(tree(kDocumentsCopy), expected);

    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(value("Set 1", "Scheduled"), "NO");
    EXPECT_NE(value("Set 1\\LastBackup", "Year"), "0");
    const machine::ButtonView b = button();
    EXPECT_TRUE(b.armed);
    EXPECT_EQ(b.presses, 0u);
    EXPECT_EQ(b.taken, 4u) << "by each run";
    EXPECT_EQ(b.rearmed, 5u) << "by the launcher's start and each run's end";
    EXPECT_EQ(closeLauncher(), 0u);

    // 2 rows: one changed (its filter can be chosen), one orphaned (so can
    // its), none new; the orphaned file has no size to add.
    const Lines opened = {"dialog 1500 \"Quillet Maxiro - Compare\" (modal)", "  1605 list view: 2 rows, selected -1",
                          "  3610 status: \"Files: 2\" \"Total: 13 bytes  (13 Bytes)\"",
                          "  [Cancel]* [Restore](disabled) [Back Up] [Delete](disabled)"};
    Lines list = opened;
    list.insert(list.end(), {"dialog 1500 \"Quillet Maxiro - Compare\": menu 1635 (answers, line 4)",
                             "dialog 1500 \"Quillet Maxiro - Compare\": menu 1637 (answers, line 4)",
                             "dialog 1500 \"Quillet Maxiro - Compare\": click 2 (answers, line 4)",
                             "dialog 1500 \"Quillet Maxiro - Compare\" -> IDCANCEL (answers, line 4)"});
    list.insert(list.end(), opened.begin(), opened.end());
    list.insert(list.end(), {"dialog 1500 \"Quillet Maxiro - Compare\": click 1607 (answers, line 4)",
                             "dialog 1500 \"Quillet Maxiro - Compare\" -> 1500 (answers, line 4)"});
    EXPECT_EQ(fileList(), list);

    const Lines run = {"dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\""};
    const Lines listed = {"dialog 1503 \"Quillet Maxiro Backup\"", "dialog 1508 \"Please Wait\""};
    Lines all = run;
    all.insert(all.end(), {"dialog 1513 \"Quillet Maxiro Backup\"", "dialog 1503 \"Quillet Maxiro Backup\"",
                           "dialog 1502 \"Quillet Maxiro Backup\"", "dialog 1504 \"Quillet Maxiro Backup\""});
    for (const Lines& compared :
         {Lines{"box: There are no new or changed files to back up: your backup is up to date."},
          Lines{"dialog 1500 \"Quillet Maxiro - Compare\""},
          Lines{"dialog 1500 \"Quillet Maxiro - Compare\"",
                "box: No file is selected. Do you want to back up every file in the list?",
                "dialog 1502 \"Quillet Maxiro Backup\"", "dialog 1504 \"Quillet Maxiro Backup\""}}) {
        all.insert(all.end(), run.begin(), run.end());
        all.insert(all.end(), listed.begin(), listed.end());
        all.insert(all.end(), compared.begin(), compared.end());
    }
    EXPECT_EQ(shown(), all);
    EXPECT_EQ(tray(), (Lines{"tray icon 0 added: tip \"Quillet Maxiro\"", "tray icon 0 changed: tip \"Quillet Maxiro\"",
                             "tray icon 0 removed"}));

    // Only the run with nothing changed said so; the two that found the
    // deleted file logged it among the purge candidates.
    const std::string text = log();
    const auto count = [&](std::string_view what) {
        int n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("USER MESSAGE: There are no new or changed files"), 1) << text;
    EXPECT_EQ(count(std::string("   1) ") + kDocuments + kDeleted), 2) << text;
    expectGolden("compare.log", withoutTimesOfDay(text));
}

}  // namespace
}  // namespace quillet::system
