// Runs of a set that keeps versions: each run stores what changed into its
// own version folder, finds its targets in the newest version's merged view
// and lists what is gone in "Deleted Files".
#include <cstring>
#include <fstream>

#include "engine/src/versions.h"
#include "engine/tests/fixture.h"
#include "win/base/strings.h"

namespace savelane::testing {
namespace {

constexpr std::int64_t kFriday15h = 1'078'495'200;  // 5 March 2004, 15:00 in the machine's zone

class Versions : public EngineTest {
public:
    Versions() {
        // The set and the job item name the same source and target; a test that moves to another
        // source changes both.
        defineSets({{"Documents", true, 1, false, {{"C:\\Data\\*.*", "F:\\"}}}});
        item("C:\\Data\\*.*", "F:\\", ITEM_VERSIONS, 1);
    }
    // One run of the backup program at `when`: scan, copy, deleted files.
    std::string run(std::int64_t when) {
        newRun();
        // The clock is set before the scan, which takes the version's name from it. The three
        // steps then build on each other: the copy needs the scan's list, and the purge uses the
        // same catalog as the scan.
        pc.clock().setSystemTime(at(when));
        // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT
        // macros.
        EXPECT_EQ(scan(), 0u);
        EXPECT_EQ(write(), 0u);
        EXPECT_EQ(versionedPurge(), 0u);
        return std::string(win::fieldText(JobItemAt(&job, 0)->VersionName));
    }
    std::string stored(const std::string& version, const std::string& below) {
        return read("F:\\@\\" + version + "\\" + below);
    }
};

TEST_F(Versions, EachRunStoresWhatChangedAndListsWhatIsGone) {
    file("C:\\Data\\a.txt", "a1");
    file("C:\\Data\\b.txt", "b1");
    file("C:\\Data\\Old\\o.txt", "o1");
    file("C:\\Data\\Keep\\k.txt", "k1");
    ASSERT_EQ(run(kFriday15h), "%0108657DC");
    EXPECT_EQ(stored("%0108657DC", "Data\\Old\\o.txt"), "o1");
    EXPECT_FALSE(exists("F:\\@\\%0108657DC\\Deleted Files")) << "the first version of all";

    // Again in the same hour: the same base version, only the changed file.
    file("C:\\Data\\a.txt", "a1b", at(kMonday + 60));
    // 15:30 is still in the hour of the first run, so the name is the same and the changed file
    // goes into the folder already there.
    ASSERT_EQ(run(kFriday15h + 1800), "%0108657DC");
    EXPECT_EQ(int(job.Stats.FilesToCopy), 1);
    EXPECT_EQ(stored("%0108657DC", "Data\\a.txt"), "a1b");

    // A file changed, a file and a folder deleted.
    file("C:\\Data\\a.txt", "a2", at(kMonday + 120));
    ASSERT_TRUE(win::deleteFile("C:\\Data\\b.txt"));
    ASSERT_TRUE(win::deleteFile("C:\\Data\\Old\\o.txt"));
    ASSERT_TRUE(win::removeDirectory("C:\\Data\\Old"));
    // Cleared just before the run, so that the count of 1 below covers its three steps and nothing
    // earlier.
    ResetCatalogWork();
    ASSERT_EQ(run(kFriday15h + 3600), "^01086585C");
    EXPECT_EQ(CatalogWorkDone().builds, 1u) << "one catalog for the scan, the copy and the purge";
    EXPECT_EQ(int(job.Stats.FilesToCopy), 1);
    EXPECT_EQ(stored("^01086585C", "Data\\a.txt"), "a2");
    // A deleted folder gets one line, with a backslash at its end; o.txt, which went with it, gets
    // none of its own.
    EXPECT_EQ(stored("^01086585C", "Deleted Files"), "C:\\Data\\b.txt\r\nC:\\Data\\Old\\\r\n");
    EXPECT_EQ(names("F:\\@\\^01086585C\\Data"), std::vector<std::string>{"a.txt"});

    // The deleted file made again, a folder's file renamed in case only.
    file("C:\\Data\\b.txt", "b3", at(kMonday + 180));
    ASSERT_TRUE(win::moveFile("C:\\Data\\Keep\\k.txt", "C:\\Data\\Keep\\K.TXT"));
    ASSERT_EQ(run(kFriday15h + 7200), "^0108658DC");
    EXPECT_EQ(int(job.Stats.FilesToCopy), 1) << "K.TXT is k.txt";
    EXPECT_EQ(stored("^0108658DC", "Data\\b.txt"), "b3");
    // b.txt is back, and Old was already named by the version before, so nothing is newly gone and
    // the list is not made.
    EXPECT_FALSE(exists("F:\\@\\^0108658DC\\Deleted Files"));

    // Nothing new: no version folder at all.
    ASSERT_EQ(run(kFriday15h + 10800), "^01086595C");
    EXPECT_EQ(int(job.Stats.FilesToCopy), 0);
    EXPECT_FALSE(exists("F:\\@\\^01086595C"));
    EXPECT_EQ(names("F:\\@"), (std::vector<std::string>{"%0108657DC", "^01086585C", "^0108658DC"}));
}

TEST_F(Versions, AFolderOfTheSourceWithoutAStoredCopyIsMadeInTheNewVersion) {
    file("C:\\Data\\a.txt", "a");
    ASSERT_EQ(run(kFriday15h), "%0108657DC");
    folder("C:\\Data\\New\\Empty");
    ASSERT_EQ(run(kFriday15h + 3600), "^01086585C");
    EXPECT_TRUE(exists("F:\\@\\^01086585C\\Data\\New\\Empty"));
    EXPECT_FALSE(exists("F:\\@\\^01086585C\\Data\\a.txt"));
}

TEST_F(Versions, NamesHiddenOnTheBackupDriveAreNotLoggedAsFailedSourceFiles) {
    file("C:\\Data\\a.txt", "a");
    file("C:\\Other\\o.txt", "o");
    item("C:\\Other\\*.*", "F:\\Bk\\");
    ASSERT_EQ(run(kFriday15h), "%0108657DC");
    std::filesystem::create_symlink("a.txt", host("F:\\@\\%0108657DC\\Data") / "stored link");
    std::filesystem::create_symlink("o.txt", host("F:\\Bk\\Other") / "copied link");
    std::filesystem::create_symlink("a.txt", host("C:\\Data") / "source link");
    // Both sources change, so each item has a file to copy into a target that holds a link. Only
    // the link in the source may be logged.
    file("C:\\Data\\a.txt", "a2", at(kMonday + 60));
    file("C:\\Other\\o.txt", "o2", at(kMonday + 60));
    std::filesystem::remove(host(kLogPath));
    job.Stats.ErrorCount = 0;

    newRun();
    pc.clock().setSystemTime(at(kFriday15h + 3600));
    ASSERT_EQ(scan(), 0u);
    ASSERT_EQ(write(), 0u);
    EXPECT_EQ(int(job.Stats.FilesToCopy), 2);
    EXPECT_EQ(int(job.Stats.ErrorCount), 1) << log();
    EXPECT_EQ(log(),
              "\r\n== #  Error Type   Path =============================\r\n\r\n"
              "   1) 0050  copy   C:\\Data\\source link  (not backed up: a symbolic link)\r\n");
}

TEST_F(Versions, ACopyKilledInsideAVersionFolderLeavesNothingThatTheNextRunKeeps) {
    file("C:\\Data\\big.bin", std::string(3 << 20, 'b'));
    newRun();
    pc.clock().setSystemTime(at(kFriday15h));
    ASSERT_EQ(scan(), 0u);
    ASSERT_TRUE(writeKilledAt(10));  // in the middle of the file

    // The killed run's file must not pass for a stored copy: the source has not changed since, yet
    // the whole file has to be stored again in the new version.
    ASSERT_EQ(run(kFriday15h + 3600), "^01086585C");
    EXPECT_EQ(stored("^01086585C", "Data\\big.bin"), std::string(3 << 20, 'b'));
    std::vector<std::string> leftovers;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host("F:\\")))
        if (e.path().filename().string().starts_with("~ql")) leftovers.push_back(e.path().string());
    // The message is built only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    EXPECT_EQ(names("F:\\"), std::vector<std::string>{"@"});
}

TEST_F(Versions, APlainItemNeverGetsADeletedFilesList) {
    file("C:\\Data\\a.txt", "a");
    ASSERT_EQ(run(kFriday15h), "%0108657DC");
    // The item turns plain while its earlier version still lies on F:. Although the set is still
    // defined as before, the deleted a.txt must not be written into that version.
    JobItemAt(&job, 0)->Flags = ITEM_PLAIN;
    std::strcpy(JobItemAt(&job, 0)->BackupPath, "F:\\Bk\\");
    ASSERT_TRUE(win::deleteFile("C:\\Data\\a.txt"));
    newRun();
    ASSERT_EQ(versionedPurge(), 0u);
    EXPECT_EQ(names("F:\\@"), std::vector<std::string>{"%0108657DC"});
    EXPECT_FALSE(exists("F:\\@\\%0108657DC\\Deleted Files"));
}

// The cost of a versioned scan grows with what the folder and its versions
// hold, not with its square: every index of the catalog and of the scan's
// stored copies compares names through the counted equality.
TEST_F(Versions, AVersionedScanOfALargeFolderCostsLinearSteps) {
    constexpr int kFiles = 20'000, kVersions = 20, kChanged = 1'000, kDeleted = 50;
    defineSets({{"Big", true, 1, false, {{"C:\\Big\\*.*", "F:\\"}}}});
    // Big is one character shorter than Data, so the backslash and the mask have to be written
    // again too, and strcpy ends the string.
    JobItemAt(&job, 0)->SourcePath[3] = 'B';  // C:\Big\*.*
    JobItemAt(&job, 0)->SourcePath[4] = 'i';
    JobItemAt(&job, 0)->SourcePath[5] = 'g';
    JobItemAt(&job, 0)->SourcePath[6] = '\\';
    std::strcpy(JobItemAt(&job, 0)->SourcePath + 7, "*.*");
    const auto touch = [](const std::filesystem::path& p) { std::ofstream(p).close(); };
    const auto fileName = [](int i) { return "file" + std::to_string(i) + ".dat"; };
    folder("C:\\Big");
    for (int i = 0; i < kFiles; ++i) touch(host("C:\\Big") / fileName(i));
    std::uint64_t stored = 0;
    for (int v = 0; v < kVersions; ++v) {
        const std::string name = ::MakeVersionName(1, 2004, 3, 1 + v, 10, 1, 'C');
        folder("F:\\@\\" + name + "\\Big");
        const auto into = host("F:\\@\\" + name + "\\Big");
        std::string deleted;
        for (int i = 0; i < kFiles; ++i) {
            // Version 0 stores all 20'000 files, each later one the 1'000 whose number leaves the
            // version's as remainder, such as 3, 23 and 43 for version 3. That makes 20'000 + 19 *
            // 1'000 = 39'000 stored copies.
            if (v == 0 || i % kVersions == v) {
                touch(into / fileName(i));
                ++stored;
            } else if (i % (kFiles / kDeleted) == v) {
                deleted += "C:\\Big\\" + fileName(i) + "\r\n";
            }
        }
        if (v) hostWrite("F:\\@\\" + name + "\\Deleted Files", deleted);
    }
    ASSERT_EQ(stored, std::uint64_t(kFiles + (kVersions - 1) * kChanged));

    newRun();
    ResetCatalogWork();
    pc.clock().setSystemTime(at(kFriday15h));
    ASSERT_EQ(scan(), 0u);
    const CatalogWork work = CatalogWorkDone();
    EXPECT_EQ(work.builds, 1u);
    EXPECT_LE(work.mergedViews, 3u) << "one view per folder and one of its parent";
    // Each stored name is read at least once, and only 100 entries beyond that are allowed: a
    // second listing of even one version, 1'000 names or more, would go over.
    EXPECT_GE(work.listedEntries, stored);
    EXPECT_LE(work.listedEntries, stored + 100);
    EXPECT_GT(work.nameProbes, 0u);
    // 3 * (39'000 + 20'000) = 177'000 comparisons; matching each of 20'000 names against all the
    // others would take about 400 million. The check above that the count is not 0 shows that
    // comparisons are counted at all.
    EXPECT_LE(work.nameProbes, 3 * (stored + kFiles)) << "a name compared with many is a quadratic step";
    EXPECT_EQ(JobItemAt(&job, 0)->VersionName[0], '^');
}

}  // namespace
}  // namespace savelane::testing
