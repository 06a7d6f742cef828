// The job builder: which sets are due, the items they make, the marks they
// leave in the registry, the pre-scan's estimate and its wildcard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backup/engine_link.h"
#include "backup/summary_dlgs.h"
#include "backup/tests/support.h"
#include "core/backup_sets.h"
#include "core/registry_tree.h"
#include "win/registry/registry.h"

namespace {

// Builds jobs from sets written into the test registry and checks both what comes back and what is
// left behind. A test writes sets with writeSet, puts the run's switches into options(), then
// calls IsSetDue, BuildJobFromSets or the engine link's PreScan. The results are read from the
// fixture's job, from the options the builder changes, from the registry marks and from the
// scripted message boxes. The switches must be in place before the call, since they decide which
// sets are due. The wildcard test needs none of this and uses no fixture.
class JobBuilderTest : public BackupProgramTest {
protected:
    // Items go first, while the job's vectors still stand. This also runs after a failed ASSERT,
    // which leaves only the test body, so a test need not free the job itself.
    ~JobBuilderTest() override {
        FreeJobItems(&job);
        FreeJobVectors(&job);
    }
    std::string item(std::size_t i, bool backup = false) {
        const BackupItem* it = JobItemAt(&job, i);
        return it ? (backup ? it->BackupPath : it->SourcePath) : "<none>";
    }
    // Must start empty: BuildJobFromSets leaves a job that already has items as it is.
    CBackupJob job{};
};

// The result follows strcmp, not a bool: 0 is a match and 1 is none. Letter case is ignored.
TEST(MatchWildcard, FollowsTheSuitesOwnRules) {
    struct Case {
        const char* mask;
        const char* name;
        int result;  // 0 matches
    };
    // "*.*" takes any name here, even one without a dot or an empty one, while a lone "*" refuses
    // "a.txt" because of its extension. "*.doc" takes "a.b.doc", so it is the name's last dot that
    // counts, not its first.
    const Case cases[] = {
        {"*.*", "README", 0},
        {"*.*", "a.b.c", 0},
        {"*.*", "", 0},
        {"*", "README", 0},
        {"*", "a.txt", 1},
        {"*.doc", "A.DOC", 0},
        {"*.doc", "a.docx", 1},
        {"*.doc", "a.b.doc", 0},
        {"*.doc", "noext", 1},
        {"a?c.txt", "ABC.TXT", 0},
        {"a?c.txt", "ac.txt", 1},
        {"report.txt", "Report.TXT", 0},
        {"report.txt", "report.tx", 1},
        {"", "a", 1},
        {"*.", "noext", 0},
        {"*a.txt", "b.txt", 0},  // the first star jumps to the mask's last dot
    };
    for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.mask, c.name), c.result) << c.mask << " / " << c.name;
    // A null mask counts as no match.
    EXPECT_EQ(MatchWildcard(nullptr, "a"), 1);
}

// The kind of run is asked first. A background run goes by the set's mark, and a launcher run does
// too, even for a disabled set. Only an ordinary run looks at the enable switch, the estimate
// prompt, the attached drive and the weekday, in that order.
TEST_F(JobBuilderTest, IsSetDueTakesTheFirstRuleThatApplies) {
    // The virtual clock starts on Thursday, 1 January 2026 (local time).
    constexpr std::uint32_t kThursday = 1u << 4, kFriday = 1u << 5;
    struct Case {
        const char* what;
        SetValues set;
        const char* scheduled;
        // The rows fill these by position. A field added here without a value in the rows still
        // compiles, as the missing last ones become false, so every row has to be gone through.
        bool runBackground, runSynchro, launcherRun, timePrompted, alwaysAvailable, backedUpToday;
        bool due;
    };
    // Starts from the default SetValues, so each set below differs from a plain one just in what
    // its lambda changes.
    const auto set = [](auto change) {
        SetValues s;
        change(s);
        return s;
    };
    const SetValues plain;
    const SetValues background = set([](SetValues& s) { s.background = true; });
    const SetValues synchro = set([](SetValues& s) { s.synchro = true; });
    const SetValues disabled = set([](SetValues& s) { s.enable = false; });
    // dayofWeek is a mask with one bit for each day: Thursday is 1 << 4 = 16, Friday 1 << 5 = 32.
    // With the clock on a Thursday the first set is scheduled for today and the second is not.
    const SetValues weeklyToday = set([&](SetValues& s) { s.scheduleType = 2, s.dayofWeek = kThursday; });
    const SetValues weeklyTomorrow = set([&](SetValues& s) { s.scheduleType = 2, s.dayofWeek = kFriday; });
    const Case cases[] = {
        {"background set in a background run, marked", background, "YES", true, false, false, false, false, false,
         true},
        {"background set in a background run, unmarked", background, "NO", true, false, false, false, false, false,
         false},
        {"background set in an ordinary run", background, "YES", false, false, false, false, false, false, false},
        {"synchronising set in a synchronising run", synchro, nullptr, false, true, true, false, false, false, true},
        {"synchronising set in another run", synchro, "YES", false, false, true, false, false, false, false},
        {"launcher run, marked", plain, "YES", false, false, true, false, false, false, true},
        {"launcher run, unmarked", plain, "NO", false, false, true, false, false, false, false},
        {"launcher run, disabled but marked", disabled, "YES", false, false, true, false, false, false, true},
        {"disabled", disabled, nullptr, false, false, false, false, false, false, false},
        {"no schedule", plain, nullptr, false, false, false, true, true, false, true},
        {"scheduled, estimate not yet seen", weeklyTomorrow, nullptr, false, false, false, false, true, false, true},
        {"scheduled, drive always attached", weeklyToday, nullptr, false, false, false, true, true, false, false},
        {"scheduled for today", weeklyToday, nullptr, false, false, false, true, false, false, true},
        {"scheduled for today, backed up today", weeklyToday, nullptr, false, false, false, true, false, true, false},
        {"scheduled for tomorrow", weeklyTomorrow, nullptr, false, false, false, true, false, false, false},
    };
    // The rows share one registry and one options record, so each pass writes set 1 and all three
    // switches afresh.
    for (const Case& c : cases) {
        SetValues values = c.set;
        values.scheduled = c.scheduled;
        values.items = {{"C:\\Data\\*.*", "E:\\Bk\\"}};
        writeSet(1, values);
        // An earlier row may have left YES behind, so the value is removed rather than skipped.
        // The result is dropped because the value may not exist yet.
        if (c.timePrompted) setText(root(), kBackupTimePromptedValue, "YES");
        else (void)win::openKey(win::HKEY_CURRENT_USER, root())->deleteValue(kBackupTimePromptedValue);
        if (c.backedUpToday) {
            const std::string last = SetSubkeyPath(root(), 1, kLastBackupKey);
            // The same day as the virtual clock's, which makes the set already backed up today.
            setDword(last, kYearValue, 2026);
            setDword(last, kMonthValue, 1);
            setDword(last, kDayValue, 1);
        }
        options()->RunBackground = c.runBackground;
        options()->RunSynchro = c.runSynchro;
        options()->YRTAlwaysAvail = c.alwaysAvailable;
        EXPECT_EQ(IsSetDue(SetKeyPath(root(), 1).c_str(), 1, c.launcherRun), c.due ? 1 : 0) << c.what;
    }
}

// IsSetDue also has a side effect: a due system backup set switches RunSystemBackup on. The
// disabled set is asked first, since the flag would already be 1 after the other.
TEST_F(JobBuilderTest, ADueSystemBackupSetMarksTheRunAsOne) {
    writeSet(1, {.enable = false, .systemBackup = true, .items = {{"C:\\*.*", "E:\\"}}});
    writeSet(2, {.systemBackup = true, .items = {{"C:\\*.*", "E:\\"}}});
    EXPECT_EQ(IsSetDue(SetKeyPath(root(), 1).c_str(), 1, 0), 0);
    EXPECT_EQ(options()->RunSystemBackup, 0);
    EXPECT_EQ(IsSetDue(SetKeyPath(root(), 2).c_str(), 2, 0), 1);
    EXPECT_EQ(options()->RunSystemBackup, 1);
}

// Five sets cover the plain, versioned, disabled and synchronising kinds, so one build shows the
// item order, the flags and how the sets' wishes combine for the whole run.
TEST_F(JobBuilderTest, EachSetItemBecomesAnItemWithItsSetsFlags) {
    writeSet(1, {.name = "Plain",
                 .verify = true,
                 .unattended = true,
                 .shutdown = true,
                 .items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}, {"C:\\Mail\\*.pst", "E:\\Bk\\"}}});
    writeSet(2, {.name = "Versions",
                 .unattended = true,
                 .shutdown = true,
                 .versions = true,
                 .versionNumber = 7,
                 .items = {{"C:\\Photos\\*.*", "E:\\"}}});
    writeSet(3, {.name = "Unnumbered versions",
                 .unattended = true,
                 .shutdown = false,
                 .versions = true,
                 .items = {{"C:\\Music\\*.*", "E:\\"}}});
    writeSet(4, {.name = "Off", .enable = false, .items = {{"C:\\Off\\*.*", "E:\\Bk\\"}}});
    writeSet(5, {.name = "Both ways",
                 .unattended = true,
                 .shutdown = true,
                 .synchro = true,
                 .items = {{"C:\\Work\\", "E:\\Work\\"}}});
    writeSetCount(5);
    // Checked before the next line takes a value away, while the tree is still as the fixture
    // wrote it.
    EXPECT_EQ(CheckSetTree(root()), Lines{}) << "the fixture writes as the settings program";
    // Set 3 now has no version number at all, and its item must fall back to version set 1.
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, SetKeyPath(root(), 3))->deleteValue(kVersionNumberValue));
    // Without this set 5 would not be due. The ordinary sets stay due in the same run.
    options()->RunSynchro = 1;

    ASSERT_EQ(BuildJobFromSets(&job), 1);
    // gtest takes its arguments by reference. The unary plus hands it a copy of the field's value
    // instead, which also works for a field no reference can bind to.
    ASSERT_EQ(+job.ItemCount, 5);
    struct Expected {
        std::uint32_t set, flags, versionSet;
        const char* source;
    };
    const Expected expected[] = {
        {1, ITEM_PLAIN, 0, "C:\\Docs\\*.*"},
        {1, ITEM_PLAIN, 0, "C:\\Mail\\*.pst"},
        {2, ITEM_VERSIONS, 7, "C:\\Photos\\*.*"},
        {3, ITEM_VERSIONS, 1, "C:\\Music\\*.*"},
        {5, ITEM_SYNCHRO | ITEM_MAPPED, 0, "C:\\Work\\"},
    };
    // Index runs on across the sets and skips those left out: the item of set 5 gets 5, right
    // after set 3's 4, as the disabled set 4 adds nothing.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const BackupItem* it = JobItemAt(&job, i);
        ASSERT_TRUE(it);
        EXPECT_EQ(+it->SetNumber, expected[i].set) << i;
        EXPECT_EQ(+it->Index, i + 1) << i;
        EXPECT_EQ(+it->Flags, expected[i].flags) << i;
        EXPECT_EQ(+it->VersionSet, expected[i].versionSet) << i;
        EXPECT_STREQ(it->SourcePath, expected[i].source) << i;
    }
    // One due set is enough for verifying, as only set 1 asks for it. Shutdown needs all due sets
    // to agree: 1, 2 and 5 want it, 3 does not, so the result is 0.
    EXPECT_EQ(options()->RunVerify, 1);
    EXPECT_EQ(options()->RunUnattended, 1);
    EXPECT_EQ(options()->RunShutdown, 0) << "set 3 says Shutdown NO";
    // Both marks are written while the job is built, before any file is copied. The schedule mark
    // is cleared for set 4 too, but its last backup stays without a year.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(text(SetKeyPath(root(), n), kScheduledValue), "NO") << "every set walked, due or not";
        EXPECT_EQ(dword(SetSubkeyPath(root(), n, kLastBackupKey), kYearValue), n == 4 ? 0u : 2026u)
            << "the due sets' last backup, set " << n;
    }
}

TEST_F(JobBuilderTest, AJobWithItemsIsNotBuiltAgain) {
    writeSet(1, {.items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}}});
    ASSERT_EQ(BuildJobFromSets(&job), 1);
    // A walk over the sets would turn this mark back to NO, so a YES that survives shows the
    // second call returned early.
    setText(SetKeyPath(root(), 1), kScheduledValue, "YES");
    EXPECT_EQ(BuildJobFromSets(&job), 1);
    EXPECT_EQ(+job.ItemCount, 1);
    EXPECT_EQ(text(SetKeyPath(root(), 1), kScheduledValue), "YES");
}

TEST_F(JobBuilderTest, NothingDueAsksWhetherToOpenTheSettings) {
    placeStandIn(pc.programFolder() + "Settavo.exe");
    writeSet(1, {.enable = false, .items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}}});
    struct Case {
        bool alwaysAvailable;
        int answer;
        const char* text;
    };
    const Case cases[] = {
        {false, win::IDNO, "No backup set is due now. Do you want to open the settings"},
        {true, win::IDYES, "No backup set is due now: your sets run on their schedules"},
    };
    for (const Case& c : cases) {
        options()->YRTAlwaysAvail = c.alwaysAvailable;
        ui.answerMessageBoxes({c.answer});
        EXPECT_EQ(BuildJobFromSets(&job), 0);
    }
    ASSERT_EQ(ui.messageBoxes().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // rfind from position 0 can match at the start only, so 0 means the message begins with
        // the expected text.
        EXPECT_EQ(ui.messageBoxes()[i].text.rfind(cases[i].text, 0), 0u) << ui.messageBoxes()[i].text;
        EXPECT_EQ(ui.messageBoxes()[i].caption, "Quillet Maxiro Backup");
        EXPECT_EQ(ui.messageBoxes()[i].type, unsigned(win::MB_YESNO | win::MB_ICONINFORMATION));
    }
    EXPECT_EQ(startedPrograms(pc), Lines{pc.programFolder() + "Settavo.exe|" + pc.programFolder() + "Settavo.exe"})
        << "started once, for the Yes";
}

TEST_F(JobBuilderTest, ABackgroundRunAsksNothingAndLogsWhyNothingRuns) {
    placeStandIn(pc.programFolder() + "Settavo.exe");
    writeSet(1, {.enable = false, .items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}}});
    // Nobody is there to answer, so the message goes to the log and the job stays empty.
    options()->RunBackground = 1;
    EXPECT_EQ(BuildJobFromSets(&job), 0);
    EXPECT_TRUE(ui.messageBoxes().empty());
    EXPECT_NE(logText().find("USER MESSAGE: No backup set is due now."), std::string::npos) << logText();
    EXPECT_FALSE(std::filesystem::exists(pc.pc().folder() / "started.log")) << "a question that stops the run";
}

TEST_F(JobBuilderTest, AnItemWithAnEmptyOrOverlongPathIsLeftOutAndNamed) {
    // 3 + 257 = 260 characters, which is already too long. The destination of item 4 has 3 + 300 +
    // 1 = 304.
    const std::string longPath = "C:\\" + std::string(257, 'a');  // 260 characters
    writeSet(1, {.name = "Mixed",
                 .items = {{"", "E:\\Bk\\"},
                           {"C:\\Good\\*.*", "E:\\Bk\\"},
                           {longPath, "E:\\Bk\\"},
                           {"C:\\Other\\*.*", "E:\\" + std::string(300, 'b') + "\\"}}});
    // Item 2 loses its destination value altogether, and a missing value is reported like an empty
    // path. That leaves set 1 without a usable item although its source is good.
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, ItemKeyPath(root(), 1, 2))->deleteValue(kBackupPathValue));
    writeSet(2, {.name = "Fine", .items = {{"C:\\Fine\\*.*", "E:\\Bk\\"}}});
    ui.answerMessageBoxes({win::IDOK});
    // Still 1: left-out items do not fail the build as long as one remains.
    ASSERT_EQ(BuildJobFromSets(&job), 1);
    ASSERT_EQ(+job.ItemCount, 1);
    EXPECT_EQ(item(0), "C:\\Fine\\*.*");
    // Only kept items are numbered, so the four left out before it do not count.
    EXPECT_EQ(+JobItemAt(&job, 0)->Index, 1u);
    const std::string message =
        "Set 1 \"Mixed\", item 1: the source path is empty, so it is not backed up.\n"
        "Set 1 \"Mixed\", item 2: the destination path is empty, so it is not backed up.\n"
        "Set 1 \"Mixed\", item 3: the source path is too long (260 characters), so it is not "
        "backed up.\n"
        "Set 1 \"Mixed\", item 4: the destination path is too long (304 characters), so it is not "
        "backed up.";
    // One box names all four items, in set order, instead of one box for each.
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, message);
    EXPECT_NE(logText().find("USER MESSAGE: Set 1 \"Mixed\", item 1: the source path is empty"), std::string::npos);
    EXPECT_EQ(text(ItemKeyPath(root(), 1, 3), kPathNameValue), longPath) << "the set itself is left as it is";
}

// The mask also decides which folders are entered. "*.doc" skips Sub and its c.doc but enters
// x.doc, giving a.doc and d.doc, 5 + 2 bytes. "*.*" enters both folders and finds all four files.
TEST_F(JobBuilderTest, ThePreScanCountsMatchingFilesOfEveryItem) {
    file("C:\\Docs\\a.doc", "12345");
    file("C:\\Docs\\b.txt", "123");
    file("C:\\Docs\\Sub\\c.doc", "1");
    file("C:\\Docs\\x.doc\\d.doc", "12");  // a folder whose name matches the mask is entered
    // A sparse file of 5 GiB on the host, as the listing reports it.
    std::filesystem::resize_file(pc.pc().host("C:\\Docs\\b.txt"), 5368709120ull);
    writeSet(1, {.items = {{"C:\\Docs\\*.doc", "E:\\Bk\\"}, {"C:\\Docs\\*.*", "E:\\Bk\\"}}});
    // No builder call comes before this: the link takes the items from the sets itself.
    CEngineLink link(&job);
    ASSERT_EQ(link.PreScan(), 1);
    EXPECT_EQ(+job.Stats.PreScanFiles, 2 + 4);
    // 5 GiB does not fit in 32 bits, so a size cut to its low half would show up here as 1 GiB.
    // File b.txt counts with its new size, not the 3 bytes first written.
    EXPECT_EQ(+job.Stats.PreScanBytes, (5 + 2) + (5 + 5368709120.0 + 1 + 2));
    EXPECT_EQ(+job.Stats.PreScanFolders, (1 + 1) + (2 + 1)) << "entered folders and one for each item";
    // 5368709135 bytes / 1048576 is just over 5120, rounded down.
    EXPECT_EQ(WaitMegabytes(), 5120) << "the wait message counts megabytes";
    ASSERT_EQ(ui.dialogs().size(), 1u);
    EXPECT_EQ(ui.dialogs()[0].templateId, 1508);
}

}  // namespace
