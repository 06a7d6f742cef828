// What the scan lists, and what it tells the calling program while it does.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "engine/src/transfer_temps.h"
#include "engine/src/versions.h"
#include "engine/tests/fixture.h"
#include "machine/faults.h"
#include "win/base/strings.h"

namespace savelane::testing {
namespace {

class Scan : public EngineTest {
public:
    // The file records of the list, as "folder\name compare".
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        const std::string bytes = listBytes();
        ListReader reader(bytes);
        ListRecord r;
        std::string folderPath;
        while (!reader.atEnd() && reader.next(r)) {
            if (r.kind == ListRecord::Kind::Folder) folderPath = std::string(r.text);
            if (r.kind == ListRecord::Kind::File)
                out.push_back(folderPath + "\\" + std::string(r.text) + " " + std::to_string(r.compare));
        }
        return out;
    }
};

TEST_F(Scan, ListsWhatIsNewerMissingOrOlderAsTheModeAsks) {
    struct Case {
        const char* name;
        std::int64_t source;  // seconds after kMonday; the target's is 0
        bool target;
        win::DWORD attributes;
        const char* backup;   // compare byte in a backup, "-" not listed
        const char* archive;  // with the archive bit deciding
        const char* synchro;  // in a synchronising pass
    } cases[] = {
        {"newer", 60, true, win::FILE_ATTRIBUTE_ARCHIVE, "1", "1", "1"},
        {"newer-no-bit", 60, true, win::FILE_ATTRIBUTE_NORMAL, "1", "-", "1"},
        {"same", 0, true, win::FILE_ATTRIBUTE_ARCHIVE, "-", "1", "-"},
        {"older", -60, true, win::FILE_ATTRIBUTE_NORMAL, "255", "-", "-"},
        {"missing", 0, false, win::FILE_ATTRIBUTE_NORMAL, "3", "3", "3"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + ".txt";
        // The same file goes below two sources, C:\Cmp for the backup passes and C:\Syn for the
        // synchronising one. With the target at kMonday, a plain backup lists a source 60 seconds
        // later with compare 1, one 60 seconds earlier with 255, and one without a target with 3.
        file("C:\\Cmp\\" + name, c.name, at(kMonday + c.source), c.attributes);
        file("C:\\Syn\\" + name, c.name, at(kMonday + c.source), c.attributes);
        if (c.target) {  // of the source's size: the times decide
            const std::string old(std::strlen(c.name), 'o');
            file("F:\\Bk\\Cmp\\" + name, old, at(kMonday));
            file("F:\\Syn\\Syn\\" + name, old, at(kMonday));
        }
    }
    item("C:\\Cmp\\*.*", "F:\\Bk\\");
    // Builds the lines listed() must give from one column of the table, chosen by a pointer to
    // member, and sorts them without regard to case because the table is not in the order of the
    // list.
    auto expected = [&](auto column, const std::string& folder) {
        std::vector<std::string> out;
        for (const Case& c : cases)
            if (std::string(c.*column) != "-") out.push_back(folder + "\\" + c.name + ".txt " + c.*column);
        std::sort(out.begin(), out.end(),
                  [](const std::string& a, const std::string& b) { return win::compareNoCase(a, b) < 0; });
        return out;
    };
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(listed(), expected(&Case::backup, "C:\\Cmp"));
    // With these arguments the archive bit decides instead of the time: newer-no-bit drops out
    // although its source is later, and same comes in with compare 1 although the times agree.
    ASSERT_EQ(scan(1, 1), 0u);
    EXPECT_EQ(listed(), expected(&Case::archive, "C:\\Cmp"));

    JobItemAt(&job, 0)->Flags = ITEM_SYNCHRO | ITEM_MAPPED;
    JobItemAt(&job, 0)->SourcePath[3] = 'S';  // C:\Syn\*.*  <->  F:\Syn\Syn
    JobItemAt(&job, 0)->SourcePath[4] = 'y';
    JobItemAt(&job, 0)->SourcePath[5] = 'n';
    std::strcpy(JobItemAt(&job, 0)->BackupPath, "F:\\Syn\\");
    ASSERT_EQ(scan(1, 1), 0u);  // a synchronising item never goes by the archive bit
    std::vector<std::string> both = expected(&Case::synchro, "C:\\Syn");
    // A synchronising pass also goes from target to source. The target of older.txt is 60 seconds
    // later than its source, so the file is left out on the way there and listed with compare 1 on
    // the way back, after the records of the first direction.
    both.push_back("F:\\Syn\\Syn\\older.txt 1");  // back over its older original
    EXPECT_EQ(listed(), both);
}

// The scan reads a source's attributes only where they count (a file it
// lists, a name of the work folder's form); those it lists carry them, and
// of two files of such a name the one a crash left is not listed.
TEST_F(Scan, ListedFilesCarryTheirAttributesAndALeftoverCopyIsNeverListed) {
    // Both names have the form TransferTempName gives, so only the attributes tell them apart: the
    // temporary one is taken for a leftover and skipped, the one with the archive bit is a user's
    // file and must be listed.
    const std::string leftover = TransferTempName("F:\\Bk\\Data\\gone.txt");
    const std::string users = TransferTempName("F:\\Bk\\Data\\kept.txt");
    struct Case {
        std::string name;
        win::DWORD attributes;
        // The expected byte holds the Windows attribute bits: hidden 0x02 and archive 0x20 make
        // 0x22, read-only 0x01 and archive make 0x21. A file made here with attributes 0 is listed
        // as 0x20, an explicit FILE_ATTRIBUTE_NORMAL as 0x80.
        std::uint8_t listedAs;  // 0: not listed
    } cases[] = {
        {"hidden.txt", win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_ARCHIVE, 0x22},
        {"readonly.txt", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE, 0x21},
        {"plain.txt", 0, 0x20},
        {"cleared.txt", win::FILE_ATTRIBUTE_NORMAL, 0x80},
        {leftover, win::FILE_ATTRIBUTE_TEMPORARY, 0},
        {users, win::FILE_ATTRIBUTE_ARCHIVE, 0x20},
    };
    for (const Case& c : cases) file("C:\\Data\\" + c.name, c.name, at(kMonday), c.attributes);
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    std::map<std::string, int> listed;
    const std::string bytes = listBytes();
    ListReader reader(bytes);
    ListRecord r;
    while (!reader.atEnd() && reader.next(r))
        if (r.kind == ListRecord::Kind::File) listed[std::string(r.text)] = r.attributes;
    for (const Case& c : cases) {
        // contains() is asked first because operator[] would add the missing name to the map and
        // raise the count checked at the end.
        if (!c.listedAs) EXPECT_FALSE(listed.contains(c.name)) << c.name;
        else EXPECT_EQ(listed[c.name], c.listedAs) << c.name;
    }
    EXPECT_EQ(listed.size(), 5u);
}

TEST_F(Scan, AFatBackupDriveKeepsTimesToTwoSecondsAndUnchangedFilesStayUnlisted) {
    // 1.3 seconds past kMonday lies between two steps of FAT, so the copy's time comes out later
    // than its source's. Compared as they stand, the copy would look newer; the source's time has
    // to be rounded the same way first.
    const win::FILETIME odd = at(kMonday + 1, 300'000'000);  // E: keeps kMonday + 2
    file("C:\\Data\\a.txt", "aaa", odd);
    file("C:\\Data\\b.txt", "bbb", odd);
    item("C:\\Data\\*.*", "E:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(times("E:\\Bk\\Data\\a.txt").lastWrite, at(kMonday + 2));
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(int(job.Stats.FilesToCopy), 0) << describeList(listBytes());

    file("C:\\Data\\b.txt", "changed", at(kMonday + 4));  // two seconds past what E: holds
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\Data\\b.txt 1"});
}

TEST_F(Scan, AnNtfsBackupDriveComparesTimesExactly) {
    // 100 nanoseconds is one unit of a FILETIME, the smallest difference two times can have, and
    // it is enough to list the file though the sizes agree.
    file("C:\\Data\\a.txt", "aaa", at(kMonday, 100));
    file("F:\\Bk\\Data\\a.txt", "aaa", at(kMonday));
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\Data\\a.txt 1"});
}

TEST_F(Scan, NamesAVolumeCannotHoldAreLoggedAsNotBackedUp) {
    file("C:\\Data\\good.txt", "good");
    // Both bad names are made directly on the host file system, because ? and : cannot stand in a
    // Windows name.
    std::ofstream(host("C:\\Data") / "what?.txt") << "a name Windows cannot hold";
    std::filesystem::create_directories(host("C:\\Data") / "dir:with colon");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\Data\\good.txt 3"});
    EXPECT_EQ(int(job.Stats.ErrorCount), 2);
    EXPECT_EQ(log(),
              "\r\n== #  Error Type   Path =============================\r\n\r\n"
              "   1) 0123  copy   C:\\Data\\dir:with colon  (not backed up: a character Windows names cannot hold)\r\n"
              "   2) 0123  copy   C:\\Data\\what?.txt  (not backed up: a character Windows names cannot hold)\r\n");
}

TEST_F(Scan, NamesThatDifferOnlyInCaseAreBackedUpOnceAndTheOthersLoggedAsNotBackedUp) {
    folder("C:\\Data");
    // The host file system has to tell upper and lower case apart, or the second stream would
    // overwrite the first file. Reading the copy back shows that Case.txt was stored with its own
    // content and not with that of case.txt.
    std::ofstream(host("C:\\Data") / "Case.txt") << "upper";
    std::ofstream(host("C:\\Data") / "case.txt") << "lower";
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(names("F:\\Bk\\Data"), std::vector<std::string>{"Case.txt"});
    EXPECT_EQ(read("F:\\Bk\\Data\\Case.txt"), "upper");
    EXPECT_EQ(int(job.Stats.ErrorCount), 1);
    EXPECT_EQ(log(),
              "\r\n== #  Error Type   Path =============================\r\n\r\n"
              "   1) 0183  copy   C:\\Data\\case.txt  (not backed up: another name in its folder differs "
              "only in case)\r\n");
}

TEST_F(Scan, ASingleFileItemScansNoSubfoldersAndAMaskEntersEveryOne) {
    file("C:\\Data\\a.doc", "a");
    file("C:\\Data\\a.txt", "a");
    file("C:\\Data\\Sub\\b.doc", "b");
    // The folder's own name fits the mask *.doc, yet it is no file to list, and c.txt does not
    // fit, so Sub.doc leaves no record.
    file("C:\\Data\\Sub.doc\\c.txt", "c");
    item("C:\\Data\\a.doc", "F:\\One\\");
    item("C:\\Data\\*.doc", "F:\\Docs\\");
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(describeList(listBytes()),
              "B F:\\One\\\n"
              "p0 C:\\Data\nv 20 3 1 a.doc\n"
              "B F:\\Docs\\\n"
              "p0 C:\\Data\nv 20 3 1 a.doc\n"
              "p0 C:\\Data\\Sub\nv 20 3 1 b.doc\n"
              "e\n");
}

TEST_F(Scan, TheListNeverListsItselfAndExcludedPathsStayOut) {
    file(env.programFolder + "settings.ini", "x");
    file("C:\\Program Files\\Varnlee\\Quillet Maxiro\\Cache\\c.bin", "x");
    exclude("C:\\Program Files\\Varnlee\\Quillet Maxiro\\Cache\\*");
    item("C:\\Program Files\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    ASSERT_EQ(scan(), 0u);  // the list of the first scan lies in the source now
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\Program Files\\Varnlee\\Quillet Maxiro\\settings.ini 3"});
}

TEST_F(Scan, CompareModeReportsListedFilesAndFoldersWithoutTargetUntilTheCallerStops) {
    env.runCompare = true;
    file("C:\\Data\\a.txt", "aaaa");
    file("C:\\Data\\b.txt", "bb");
    file("C:\\Data\\Sub\\c.txt", "c");
    file("F:\\Bk\\Data\\b.txt", "bb", at(kMonday));
    item("C:\\Data\\*.*", "F:\\Bk\\", ITEM_PLAIN, 7);
    ASSERT_EQ(scan(), 0u);
    // After the two paths a line holds item index, time, size, attributes, flags and set. For
    // a.txt these are 1, time, 4 bytes, 32 for archive, 1 and 7. The folder Sub has a dash because
    // it is reported without a size, 16 for directory, and the item's backup path instead of one
    // of its own.
    EXPECT_EQ(calls("list "), (std::vector<std::string>{
                                  "list C:\\Data\\a.txt F:\\Bk\\Data\\a.txt 1 time 4 32 1 7",
                                  "list C:\\Data\\Sub F:\\Bk\\ 1 time - 16 1 7",
                                  "list C:\\Data\\Sub\\c.txt F:\\Bk\\Data\\Sub\\c.txt 1 time 1 32 1 7",
                              }));
    // Clears the lines of the first scan; it has to come before stopListAt is set, because it
    // resets that too.
    Recorder::get().reset();
    Recorder::get().stopListAt = 1;  // stops C:\Data: its subfolder is not scanned
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(calls("list ").size(), 1u);
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\Data\\a.txt 3"});
}

TEST_F(Scan, ACancelledScanLeavesNoListAndLogsTheCancel) {
    file("C:\\Data\\a.txt", "a");
    file("C:\\Data\\b.txt", "b");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    // The first progress call answers 1, so the scan is already under way when the second one
    // stops it.
    Recorder::get().cancelAtProgress = 2;
    EXPECT_EQ(scan(), win::ERROR_PROCESS_ABORTED);
    EXPECT_FALSE(exists(listPath()));
    EXPECT_EQ(cancelMessages, 1);
}

TEST_F(Scan, AVersionedItemScansIntoANewVersionFolder) {
    pc.clock().setSystemTime(at(1'078'495'200));  // Friday 5 March 2004 14:00 UTC, 15:00 in Paris
    file("C:\\Data\\a.txt", "a");
    folder("C:\\Data\\Empty");
    item("C:\\Data\\*.*", "F:\\", ITEM_VERSIONS, 1);
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(win::fieldText(JobItemAt(&job, 0)->VersionName), "%0108657DC");
    EXPECT_TRUE(exists("F:\\@"));
    // The empty folder has a record of its own, M0, and write() makes the folder in the version; a
    // list of files alone would lose it.
    EXPECT_EQ(describeList(listBytes()), "V F:\\@\\%0108657DC\\\np0 C:\\Data\nv 20 1 1 a.txt\nM0 C:\\Data\\Empty\ne\n");
    ASSERT_EQ(write(), 0u);
    EXPECT_EQ(read("F:\\@\\%0108657DC\\Data\\a.txt"), "a");
    EXPECT_TRUE(exists("F:\\@\\%0108657DC\\Data\\Empty"));
}

TEST_F(Scan, AnItemWhoseScanMadeNothingStillHasItsSection) {
    pc.clock().setSystemTime(at(1'078'495'200));
    file("C:\\Data\\a.txt", "a");
    file("C:\\Other\\b.txt", "b");
    addFault(machine::FaultKind::MkdirFails, "F:\\@");
    item("C:\\Data\\*.*", "F:\\", ITEM_VERSIONS, 1);
    item("C:\\Other\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    // The V section stands empty in front of the second item's. Were it left out, the second
    // item's section would be the first in the list, and sections could no longer be matched to
    // items by their order.
    EXPECT_EQ(describeList(listBytes()), "V F:\\@\\%0108657DC\\\nB F:\\Bk\\\np0 C:\\Other\nv 20 3 1 b.txt\ne\n");
    ASSERT_EQ(write(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Other\\b.txt"), "b") << "the second item's files are copied";
}

TEST_F(Scan, AFiveGigabyteFileIsListedWithItsSize) {
    folder("C:\\Big");
    std::ofstream(host("C:\\Big") / "big.bin").close();
    // Grows the file without writing its data. 5'368'709'120 bytes is 5 GiB, more than 32 bits
    // hold; cut to 32 bits the size would read 1'073'741'824.
    std::filesystem::resize_file(host("C:\\Big") / "big.bin", 5'368'709'120ULL);
    item("C:\\Big\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(listed(), std::vector<std::string>{"C:\\Big\\big.bin 3"});
    EXPECT_EQ(double(job.Stats.BytesToCopy), 5'368'709'120.0);
}

TEST_F(Scan, FolderCountersAreWideAndTheTallyAddsTheRunningCount) {
    // 4'000'000'000 rules out a signed 32-bit counter, and 1e19 rules out a signed 64-bit tally,
    // which ends near 9.2e18. The tally needs the width because it grows with about half the
    // square of the folder count.
    static_assert(std::numeric_limits<decltype(BackupStats::Folders)>::max() >= 4'000'000'000u);
    static_assert(std::numeric_limits<decltype(BackupItem::FolderTally)>::max() >= 1e19);
    folder("C:\\Data\\A\\B");
    file("C:\\Data\\C\\c.txt", "c");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    // C:\Data (M, 1), A (M, 2), B (M, 3), C (p, 4): 1 + 2 + 3 + 4
    EXPECT_EQ(std::uint32_t(job.Stats.Folders), 4u);
    EXPECT_EQ(std::uint64_t(JobItemAt(&job, 0)->FolderTally), 10u);
}

// A document saved at hh:mm:00.5 and backed up is saved again: the next scan
// compares its time as the drive keeps a time (FAT: up to the next even
// second) with the copy's exactly, and a size that differs is a change
// whatever the times say. No second save is no change.
TEST_F(Scan, ASecondSaveIsAChangeUnlessTheDriveKeepsItsTimeAsTheCopysWithTheSameSize) {
    constexpr std::uint32_t kHalf = 500'000'000;
    // The first save is at kMonday + 0.5 s, so the copy is at + 2 on E: and at + 0.5 on F:. On E:
    // a second save at - 1.5 rounds up to 0, older, 255; one at + 1.5 rounds to 2, equal, so only
    // another size lists it; one at + 2.5 rounds to 4, newer, 1. On F: nothing is rounded: + 0.2
    // is older and + 1.5 newer.
    struct Case {
        const char* drive;
        const char* when;  // of the second save, against the copy's two seconds
        std::int64_t seconds;
        std::uint32_t ns;
        bool otherSize;
        const char* compare;  // "-" not listed
    } cases[] = {
        {"E", "none", 0, kHalf, false, "-"},           {"F", "none", 0, kHalf, false, "-"},
        {"E", "before", -2, kHalf, false, "255"},      {"E", "before", -2, kHalf, true, "255"},
        {"E", "inside", 1, kHalf, false, "-"},         {"E", "inside", 1, kHalf, true, "1"},
        {"E", "after", 2, kHalf, false, "1"},          {"E", "after", 2, kHalf, true, "1"},
        {"F", "before", 0, 200'000'000, false, "255"}, {"F", "before", 0, 200'000'000, true, "255"},
        {"F", "inside", 1, kHalf, false, "1"},         {"F", "inside", 1, kHalf, true, "1"},
        {"F", "after", 2, kHalf, false, "1"},          {"F", "after", 2, kHalf, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drive) + ": second save " + c.when + (c.otherSize ? ", other size" : ", same size"));
        const std::string copy = std::string(c.drive) + ":\\Bk\\Doc\\d.txt";
        // Each case starts without a copy, so the first pass finds the target missing and takes
        // the first save, whatever the case before left on the drive.
        std::filesystem::remove_all(host(std::string(c.drive) + ":\\Bk"));
        file("C:\\Doc\\d.txt", "first", at(kMonday, kHalf));
        TestJob one;
        one.item("C:\\Doc\\*.*", std::string(c.drive) + ":\\Bk\\");
        const auto pass = [&] {
            CEngineRun run(nullptr, nullptr, &one.job, env);
            EXPECT_EQ(BuildTransferList(run, 1, 0), 0u);
        };
        pass();
        {
            CEngineRun run(nullptr, nullptr, &one.job, env);
            ASSERT_EQ(WriteBackupBody(run), 0u);
        }
        ASSERT_EQ(read(copy), "first");
        // The text other has the five characters of first, second! has seven. For none the source
        // is left alone, and its half second must not make it look changed on either drive.
        if (std::string(c.when) != "none")
            file("C:\\Doc\\d.txt", c.otherSize ? "second!" : "other", at(kMonday + c.seconds, c.ns));
        pass();
        const std::vector<std::string> expected =
            std::string(c.compare) == "-" ? std::vector<std::string>{}
                                          : std::vector<std::string>{std::string("C:\\Doc\\d.txt ") + c.compare};
        EXPECT_EQ(listed(), expected);
        releaseHeldList();
    }
}

// What the scan cannot take is named in the log as not backed up and counts
// as a failed file: an item whose folder is missing or is no folder Windows
// could name, and a folder that cannot be listed even after taking
// ownership. A folder that exists and has nothing new is no failure.
TEST_F(Scan, AMissingOrUnlistableSourceFolderIsNamedAsNotBackedUpAndCounts) {
    file("C:\\Data\\a.doc", "a");
    file("C:\\Data\\Secret\\s.doc", "s");
    file("C:\\Data\\Secret\\Deeper\\d.doc", "d");
    file("C:\\Empty\\x.txt", "x");
    // Neither s.doc nor Deeper below it can be seen, so the folder gives one error and not one for
    // each file.
    addFault(machine::FaultKind::ListDenied, "C:\\Data\\Secret");
    item("C:\\Missing\\*.*", "F:\\Bk\\");
    // The wildcard stands in the folder part, so there is no single folder to scan: error 123, not
    // 3.
    item("C:\\Data\\*\\x.doc", "F:\\Bk\\");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    item("C:\\Empty\\*.doc", "F:\\Bk\\");
    item("C:\\Gone\\report.doc", "F:\\Bk\\");
    ASSERT_EQ(scan(), 0u);
    // Items 1, 2 and 5 and the folder Secret; the one file to copy is a.doc from the third item.
    EXPECT_EQ(int(job.Stats.ErrorCount), 4);
    EXPECT_EQ(int(job.Stats.FilesToCopy), 1);
    EXPECT_EQ(log(),
              "\r\n== #  Error Type   Path =============================\r\n\r\n"
              "   1) 0003  copy   C:\\Missing\\*.*  (not backed up: its folder was not found)\r\n"
              "   2) 0123  copy   C:\\Data\\*\\x.doc  (not backed up: not a path of a folder)\r\n"
              "   3) 0005  copy   C:\\Data\\Secret\\  (not backed up: the folder cannot be listed)\r\n"
              "   4) 0003  copy   C:\\Gone\\report.doc  (not backed up: its folder was not found)\r\n");
}

}  // namespace
}  // namespace savelane::testing
