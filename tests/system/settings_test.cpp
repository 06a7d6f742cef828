// The real settings program on the machine's clock: one instance at a
// time, a set made through its sheet from an answer file and then run by
// the launcher at its time, and the sheet's OK taken unattended.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/system/system_fixture.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/registry/regfile.h"
#include "win/sync/sync.h"

namespace quillet::system {
namespace {

constexpr char kSheetCaption[] = "Quillet Maxiro Settings";

// The virtual clock stands at 08:58:00 when a test begins, two minutes ahead of the 09:00 at which
// the set made below is due. The subclasses differ only in how long a question waits.
class SettingsProgramTest : public SystemTest {
protected:
    explicit SettingsProgramTest(int answerMs = 0) : SystemTest("xp", answerMs, "2026-03-02 08:58:00") {}
    // The environment belongs to the whole test process, so a name left set here would carry over
    // to programs started by the next test.
    ~SettingsProgramTest() override { ::unsetenv("QUILLET_UI_ANSWERS"); }

    win::Process startSettings() {
        auto p = win::createProcess((suite.programFolder + "Settavo.exe").c_str(), nullptr);
        EXPECT_TRUE(p);
        return p ? std::move(*p) : win::Process{};
    }
    static bool ended(const win::Process& p) { return win::waitForSingleObject(p, 0) == win::WAIT_OBJECT_0; }
    void answers(const std::string& text) {
        const auto file = pc.folder() / "answers.txt";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the variable names it.
        std::ofstream(file) << text;
        ::setenv("QUILLET_UI_ANSWERS", file.c_str(), 1);
    }
    // Set N keys of the export, each key's values sorted, without the save's time.
    std::string setKeys() {
        std::string text = win::exportRegistry("HKEY_CURRENT_USER\\" + suite.productKey).valueOr("");
        std::string joined;
        // Joins values that the export wraps: a backslash right before a newline is dropped along
        // with the newline and the indent after it, so "01,\" followed by "  02" becomes "01,02".
        // Each value is then one line that sorting cannot tear apart.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
                i += 1;
                while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
                continue;
            }
            joined += text[i];
        }
        std::istringstream in(joined);
        std::string line, out, section;
        Lines values;
        auto flush = [&] {
            std::sort(values.begin(), values.end());
            // The space after "Set" keeps the Settings key out, while Set 1 and its subkeys pass.
            // Names are lower-cased up to the first "=" and the data stays as it is:
            // "SetName"="Work" becomes "setname"="Work".
            if (section.find("\\Set ") != std::string::npos && section.find("\\Modification]") == std::string::npos) {
                out += section + "\n";
                for (const std::string& v : values) out += win::toLower(v.substr(0, v.find('='))) + v.substr(v.find('=')) + "\n";
            }
            values.clear();
        };
        while (std::getline(in, line)) {
            if (line.starts_with("[")) {
                flush();
                section = line;
            } else if (!line.empty() && line[0] == '"') {
                values.push_back(line);
            }
        }
        // No header follows the last section, so without this flush its values would be lost.
        flush();
        return out;
    }
};

class TwoInstancesTest : public SettingsProgramTest {
protected:
    // Ten minutes per question, on a clock that the test below does not advance, keep the first
    // sheet open until it is closed on purpose.
    TwoInstancesTest() : SettingsProgramTest(600'000) {}
};

TEST_F(TwoInstancesTest, ASecondSettingsProgramEndsAtOnceWithoutAWindow) {
    win::Process first = startSettings();
    ASSERT_TRUE(waitFor([] { return bool(win::findWindow({}, kSheetCaption)); }));
    // Started only once the first sheet is on show, so there is no race over which of the two is
    // the first instance.
    win::Process second = startSettings();
    ASSERT_TRUE(waitFor([&] { return ended(second); }, std::chrono::seconds(60)));
    EXPECT_EQ(second.exitCode().valueOr(1), 0u);
    EXPECT_FALSE(ended(first));
    ASSERT_TRUE(win::postMessage(win::findWindow({}, kSheetCaption), win::WM_CLOSE, 0, 0));
    ASSERT_TRUE(waitFor([&] { return ended(first); }, std::chrono::seconds(60)));
    const Lines dialogs = shown();
    // The transcript is shared by both programs, so a single sheet in it means that the second one
    // showed none.
    EXPECT_EQ(std::count_if(dialogs.begin(), dialogs.end(),
                            [](const std::string& d) { return d.find(kSheetCaption) != std::string::npos; }),
              1)
        << ::testing::PrintToString(dialogs);
}

// The answers act at once; a question left over waits half a minute of the machine's time.
class AnsweredTest : public SettingsProgramTest {
protected:
    AnsweredTest() : SettingsProgramTest(30'000) {}
};

TEST_F(AnsweredTest, ASetMadeThroughTheSheetIsRunByTheLauncherAtItsTime) {
    setText("Settings", "YRTAlwaysAvail", "YES");
    ASSERT_TRUE(win::createDirectory("C:\\Work"));
    ASSERT_TRUE(win::createDirectory("C:\\Work\\Notes"));
    writeFile("C:\\Work\\a.txt", "a");
    writeFile("C:\\Work\\Notes\\b.txt", "b");
    // Where C:\Work stands in the browser's list of C:\ (folders first, no case).
    std::vector<std::string> folders;
    auto find = win::findFirst("C:\\*.*");
    ASSERT_TRUE(find);
    do
        if (!find->data().name.starts_with(".") && (find->data().attributes & win::FILE_ATTRIBUTE_DIRECTORY))
            folders.push_back(find->data().name);
    while (find->next());
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return win::compareNoCase(a, b) < 0;
    });
    // Rows count from 0 in the sorted order: with folders Data, Temp and Work this gives 2.
    const auto work = std::find(folders.begin(), folders.end(), "Work") - folders.begin();
    // The first 2505 line picks the row worked out above and the second types the target folder;
    // the checks below find them again as PathName and BackupPath.
    answers("0: menu 2640; click IDOK\n"
            "2513: type 2660 \"Work\"; click 2640; click 2662; click IDOK\n"
            "2505: double-click-row 2641 0; row 2641 " + std::to_string(work) + "; click IDOK\n"
            "2505: double-click-row 2641 1; type 2637 \"Work Backup\"; click IDOK\n"
            "2514: click 2665; select 2670 8; select 2671 0; select 2672 0; click IDOK\n");
    win::Process settings = startSettings();
    ASSERT_TRUE(advanceUntil([&] { return ended(settings); }));
    EXPECT_EQ(value("Set 1", "SetName"), "Work");
    EXPECT_EQ(value("Set 1\\Item 1", "PathName"), "C:\\Work\\*.*");
    EXPECT_EQ(value("Set 1\\Item 1", "BackupPath"), "E:\\Work Backup\\");
    EXPECT_EQ(value("Set 1\\Schedule", "ScheduleType"), "2");
    EXPECT_EQ(value("Set 1\\Schedule", "Hour"), "9");
    ::unsetenv("QUILLET_UI_ANSWERS");

    // The answers are withdrawn before this start, so the launcher and its run go by the
    // unattended policy alone.
    ASSERT_TRUE(startLauncher());
    ASSERT_TRUE(advanceUntil([&] { return backupRunning(); }));
    EXPECT_EQ(localTime().substr(0, 16), "2026-03-02 09:00");
    ASSERT_TRUE(waitForRuns(1)) << log();
    EXPECT_EQ(tree("E:\\Work Backup\\Work"), tree("C:\\Work"));
    EXPECT_EQ(closeLauncher(), 0u);
}

TEST_F(SettingsProgramTest, UnattendedTheSheetsOKWritesTheSetsBackAsTheyWere) {
    importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
    const std::string before = setKeys();
    // A failed export makes setKeys return an empty text, and two empty texts would compare equal
    // at the end.
    ASSERT_NE(before.find("\\Set 1\\Item 1]"), std::string::npos) << before;
    win::Process settings = startSettings();
    ASSERT_TRUE(advanceUntil([&] { return ended(settings); }));
    EXPECT_NE(value("Set 1\\Modification", "Year"), "0") << "saved";
    EXPECT_EQ(setKeys(), before);
}

}  // namespace
}  // namespace quillet::system
