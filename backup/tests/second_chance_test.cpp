// The second-chance files on the backup program's side: the list's header
// and the user-hive exclusion at the start of a run, the staged copies'
// destinations, and their transfer and clean-up after a whole run with the
// real engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/resource_ids.h"
#include "backup/second_chance.h"
#include "backup/tests/support.h"
#include "core/backup_log.h"
#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/registry_tree.h"
#include "machine/faults.h"
#include "win/files/files.h"
#include "win/files/security.h"
#include "win/files/volumes.h"
#include "win/registry/registry.h"

namespace {

using win::testing::DialogView;

constexpr char kDocuments[] = "C:\\Documents and Settings\\alice\\My Documents\\";
constexpr char kCopies[] = "E:\\My Backup\\Documents and Settings\\alice\\My Documents\\";
constexpr char kProfile[] = "C:\\Documents and Settings\\alice\\";

class SecondChanceTest : public BackupProgramTest {
protected:
    // The registry values are needed besides the members because accepting the summary reads the
    // settings again, which could replace members set here alone. A test that wants the transfer
    // off has to change both places.
    explicit SecondChanceTest(const char* templateName = "xp") : BackupProgramTest(templateName) {
        setText(RegistryTreePath(root(), kMendwiseKey), kResidentTransferValue, "YES");
        setDword(RegistryTreePath(root(), kMendwiseKey), kResFileTotalValue, 100);
        options()->ResidentTransfer = 1;  // read before the fixture wrote it
        options()->ResFileTotal = 100;
    }
    std::string quillet() const { return win::getWindowsDirectory() + "\\Quillet\\"; }
    std::string list() const { return quillet() + "QLDR.LOG"; }
    std::string excludes() const { return RegistryTreePath(root(), kExcludeFilesKey); }
    // A single binary byte of 1 marks a bootable copy as present. The user-hive exclusion depends
    // on it, so a test that wants the exclusion calls this before PrepareSecondChanceList or the
    // run.
    void bootable() {
        const std::uint8_t one = 1;
        ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, root())
                        ->setValue(kBootabilityValue, win::REG_BINARY, std::as_bytes(std::span(&one, 1))));
    }
    // Takes the values by copy and replaces only the items, so a caller can ask for versions,
    // background or a schedule and still get the one item on My Documents.
    void writeDocumentsSet(SetValues values = {}) {
        values.items = {{std::string(kDocuments) + "*.*", "E:\\My Backup\\"}};
        writeSet(1, values);
        writeSetCount(1);
    }
    // As the boot makes them: written an hour after the computer's files
    // (or, for an original changed since, an hour before).
    void laterThanTheOriginals(const std::string& path, bool later = true) {
        // Call this after file(), since the new time is derived from the file's own last write,
        // which file() has just set to about now.
        auto f = win::createFile(path, win::FILE_WRITE_ATTRIBUTES, 0, win::OPEN_EXISTING);
        ASSERT_TRUE(f);
        // FILETIME counts in units of 100 nanoseconds: 36,000,000,000 of them are 3,600 seconds,
        // one hour.
        const std::uint64_t hour = 36'000'000'000ull, now = win::toU64(f->times()->lastWrite);
        const win::FILETIME at = win::toFileTime(later ? now + hour : now - hour);
        ASSERT_TRUE(f->setTimes(nullptr, nullptr, &at));
    }
    // A whole run, its summary and results answered.
    int run() {
        // Both dialogs come up inside the run and wait there, so their answers must be registered
        // before it starts.
        acceptSummary();
        ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
        return runBakova();
    }
    CBackupLog log;
};

TEST_F(SecondChanceTest, TheHeaderIsThreePiecesWithoutBackslashOrDollar) {
    win::SYSTEMTIME t{};
    t.wYear = 2003;
    t.wMonth = 7;
    // SYSTEMTIME counts weekdays from Sunday as 0, so 5 is Friday, the weekday of July 4, 2003;
    // hour 21 and minute 5 come out as 9:05 PM.
    t.wDayOfWeek = 5;
    t.wDay = 4;
    t.wHour = 21;
    t.wMinute = 5;
    const auto pieces = SecondChanceHeader(t);
    EXPECT_EQ(pieces[0], "\t   Quillet Maxiro for Windows Version 5.5.0\r\n");
    EXPECT_EQ(pieces[1], "\t Copyright (c) 2004, Varnlee Data Systems\r\n\r\n");
    EXPECT_EQ(pieces[2], "Date: Friday, July 4, 2003 - 9:05 PM\r\n\r\n - Resident Files Copied - \r\n");

    // The file: emptied at each run and holding the header alone.
    file(list(), "C\\Device\\HarddiskVolume1\\old.txt\r\n");
    // The old line put there first holds backslashes, so the checks below also fail if the list is
    // appended to instead of emptied.
    PrepareSecondChanceList(&log);
    win::SYSTEMTIME now{};
    LocalTimeNow(now);
    const auto expected = SecondChanceHeader(now);
    const std::string whole = read(list());
    EXPECT_EQ(whole, expected[0] + expected[1] + expected[2]);
    // Listed paths contain backslashes and the header none, which lets the staging test below look
    // for a backslash to tell whether a file was listed.
    EXPECT_EQ(whole.find_first_of("\\$"), std::string::npos);
}

TEST_F(SecondChanceTest, TheQuilletFolderAdmitsOnlyAdministratorsAndTheSystemMadeOrFound) {
    // S-1-5-32-544 is the Administrators group, S-1-5-18 the local system account and 0x1F01FF
    // full access to files. The vectors are compared element by element, so the order of the
    // entries counts too.
    const std::vector<win::AccessGrant> closed{{"S-1-5-32-544", 0x1F01FF}, {"S-1-5-18", 0x1F01FF}};
    // The first pass lets the call create the folder; the second reuses that folder after opening
    // it to S-1-1-0, everyone, and so shows that an existing access list is replaced, not kept.
    for (const bool existed : {false, true}) {
        if (existed) {
            ASSERT_TRUE(
                win::setFileSecurity(quillet(), win::DACL_SECURITY_INFORMATION,
                                     *win::daclDescriptor(std::vector<win::AccessGrant>{{"S-1-1-0", 0x1F01FF}})))
                << "the folder is there, open to all";
        }
        PrepareSecondChanceList(&log);
        auto sd = win::getFileSecurity(quillet(), win::DACL_SECURITY_INFORMATION);
        ASSERT_TRUE(sd);
        EXPECT_EQ(win::daclGrants(*sd), closed) << "existed " << existed;
        EXPECT_NE(read(list()), "<missing>");
    }
}

TEST_F(SecondChanceTest, AListThatCannotBeCreatedIsLoggedAndTheRunGoesOn) {
    writeDocumentsSet();
    machine::Fault refused;
    refused.kind = machine::FaultKind::MkdirFails;
    refused.path = quillet();
    refused.path.pop_back();
    pc.pc().machine().faults().add(refused);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read(list()), "<missing>");
    EXPECT_NE(logText().find("USER MESSAGE: The second-chance list " + list() + " could not be created"),
              std::string::npos)
        << logText();
}

TEST_F(SecondChanceTest, TheUserHivesAreExcludedOnlyWithABootableCopy) {
    // The expected entry is C:\Documents and Settings\alice\ntuser*.*. An entry with the same
    // pattern under another folder counts as the old one: D:\Old Profile\ntuser*.* in place 2 is
    // rewritten where it stands and the count stays 3.
    const std::string entry = std::string(kProfile) + "ntuser*.*";
    struct Case {
        const char* what;
        bool bootable;
        std::vector<std::string> before;  // values "1", "2", ...
        std::uint32_t countBefore;
        std::vector<std::string> after;
        std::uint32_t countAfter;
    } cases[] = {
        {"no bootable copy", false, {"*.tmp"}, 1, {"*.tmp"}, 1},
        {"appended as the new last entry",
         true,
         {"*.tmp", "C:\\pagefile.sys"},
         2,
         {"*.tmp", "C:\\pagefile.sys", entry},
         3},
        {"the first entry of an empty list", true, {}, 0, {entry}, 1},
        {"an old entry rewritten",
         true,
         {"*.tmp", "D:\\Old Profile\\ntuser*.*", "*.bak"},
         3,
         {"*.tmp", entry, "*.bak"},
         3},
    };
    // The cases share one registry, so the list and the bootable mark of the previous case are
    // removed first; on the first pass there may be nothing to delete, hence the ignored results.
    for (const Case& c : cases) {
        (void)DeleteRegistryTree(win::HKEY_CURRENT_USER, excludes().c_str(), 0);
        (void)DeleteRegistryValue(win::HKEY_CURRENT_USER, root().c_str(), kBootabilityValue);
        for (std::size_t i = 0; i < c.before.size(); ++i)
            setText(excludes(), std::to_string(i + 1).c_str(), c.before[i]);
        setDword(excludes(), kExcludeCountValue, c.countBefore);
        if (c.bootable) bootable();
        PrepareSecondChanceList(&log);
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(text(excludes(), std::to_string(i + 1).c_str()), c.after[i]) << c.what;
        // One number past the expected end must be free: with three entries expected, value "4"
        // may not exist, which catches a rewrite that also appends.
        EXPECT_FALSE(exists(excludes(), std::to_string(c.after.size() + 1).c_str())) << c.what;
        EXPECT_EQ(dword(excludes(), kExcludeCountValue), c.countAfter) << c.what;
    }
}

TEST(SecondChanceCover, AStagedFileTakesTheBackupPathOfTheFirstPlainOrVersionedItemCoveringIt) {
    struct Item {
        const char* source;
        const char* backup;
        std::uint32_t flags;
        const char* version;
    };
    const Item items[] = {
        {"C:\\Sync\\*.*", "E:\\Sync\\", ITEM_SYNCHRO | ITEM_MAPPED, ""},
        {"C:\\Docs\\*.doc", "E:\\Bk\\", ITEM_PLAIN, ""},
        {"C:\\Docs\\*.*", "F:\\", ITEM_VERSIONS, "%01086575C"},
        {"C:\\Notes\\a.txt", "E:\\Notes\\", ITEM_PLAIN | ITEM_BACKGROUND, ""},
        {"C:\\Whole\\", "E:\\Whole\\", ITEM_PLAIN, ""},
        {"C:\\Unscanned\\*.*", "G:\\", ITEM_VERSIONS, ""},
    };
    CBackupJob job{};
    for (const Item& i : items) {
        // The zeroed record leaves the fields not set here at 0 and ends the version name copied
        // below. The two paths point at string literals, so only the record itself may be freed
        // later.
        auto* item = static_cast<BackupItem*>(std::calloc(1, sizeof(BackupItem)));
        item->SourcePath = const_cast<char*>(i.source);
        item->BackupPath = const_cast<char*>(i.backup);
        item->Flags = i.flags;
        std::strncpy(item->VersionName, i.version, sizeof item->VersionName - 1);
        ASSERT_TRUE(AppendJobItem(&job, item));
    }
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Docs\\a.doc", "E:\\Bk\\"},
        {"c:\\docs\\Sub\\B.DOC", "E:\\Bk\\"},  // below the folder, names without regard to case
        {"C:\\Docs\\a.txt", "F:\\@\\%01086575C\\"},
        {"C:\\Docs\\Sub\\Deeper\\a", "F:\\@\\%01086575C\\"},
        {"C:\\Notes\\a.txt", "E:\\Notes\\"},
        {"C:\\Notes\\b.txt", ""},
        {"C:\\Whole\\x\\y.bin", "E:\\Whole\\"},
        {"C:\\Sync\\a.txt", ""},  // a synchronised item writes both ways: never a staged copy
        {"C:\\Docsx\\a.doc", ""},
        {"D:\\Docs\\a.doc", ""},
        {"C:\\Unscanned\\a.txt", ""},  // no version folder of this run
    };
    for (const auto& [original, backup] : cases) EXPECT_EQ(StagedBackupPath(&job, original), backup) << original;
    // The records go first, because the vector freed on the next line holds the only pointers to
    // them.
    for (std::size_t i = 0; i < JobVectorSize(job.Items); ++i) std::free(job.Items.Begin[i]);
    FreeJobVectors(&job);
}

// Staged by an earlier boot: one the run's set covers, one of a set that is
// not due, one no set covers any more, one the drive refuses to take, and
// what is no staging folder.
TEST_F(SecondChanceTest, StagedCopiesAreBackedUpAtTheirSetsDestinationAndStagingIsEmptied) {
    writeDocumentsSet();
    SetValues later;
    later.name = "Later";
    // A set that is switched off is not due, but it still covers D:\Later\, so its staged file
    // must outlast the run.
    later.enable = false;
    later.items = {{"D:\\Later\\*.*", "E:\\Later\\"}};
    writeSet(2, later);
    writeSetCount(2);
    const std::string staged = quillet() + "C\\Documents and Settings\\alice\\My Documents\\";
    file(staged + "letter.txt", "copied at boot");
    file(staged + "Photos\\refused.txt", "cannot be read");
    file(quillet() + "D\\Later\\kept.txt", "for set 2's next run");
    file(quillet() + "D\\Gone\\orphan.txt", "no set has it");
    // Staging folders are named by a drive letter, so Junk and the loose stray.tmp belong to no
    // drive and are expected to be gone afterwards.
    file(quillet() + "Junk\\x.txt", "no letter");
    file(quillet() + "stray.tmp", "no folder");
    laterThanTheOriginals(staged + "letter.txt");
    machine::Fault unreadable;
    unreadable.kind = machine::FaultKind::ReadError;
    unreadable.path = staged + "Photos\\refused.txt";
    pc.pc().machine().faults().add(unreadable);
    const std::string original = read(std::string(kDocuments) + "letter.txt");

    EXPECT_EQ(run(), 1);

    EXPECT_EQ(read(std::string(kCopies) + "letter.txt"), "copied at boot");
    EXPECT_EQ(read(std::string(kDocuments) + "letter.txt"), original) << "the computer's file is never written";
    // The read fault has to go first: tree() reads contents through read(), which would return an
    // empty text for refused.txt while it lasts.
    pc.pc().machine().faults().clear();
    Lines left = tree(quillet());
    // The list's header carries the date and time of the run, so its line is taken out before the
    // exact comparison.
    std::erase_if(left, [](const std::string& l) { return l.starts_with("QLDR.LOG="); });
    EXPECT_EQ(left, (Lines{"C\\Documents and Settings\\alice\\My Documents\\Photos\\refused.txt=cannot be read",
                           "D\\Later\\kept.txt=for set 2's next run"}));
    EXPECT_EQ(read(list()).rfind("\t   Quillet Maxiro", 0), 0u) << "the list stays";
    EXPECT_EQ(read(list()).find('\\'), std::string::npos) << "a staged copy is never listed itself";
    EXPECT_NE(logText().find("No backup set holds D:\\Gone\\orphan.txt any more"), std::string::npos) << logText();
    bool transferShown = false;
    for (const auto& d : ui.dialogs()) transferShown |= d.templateId == IDD_TRANSFER && d.shown;
    EXPECT_TRUE(transferShown);
}

TEST_F(SecondChanceTest, AVersionedSetTakesItsStagedCopyIntoThisRunsVersionFolder) {
    SetValues versioned;
    versioned.versions = true;
    writeDocumentsSet(versioned);
    file(quillet() + "C\\Documents and Settings\\alice\\My Documents\\letter.txt", "copied at boot");
    laterThanTheOriginals(quillet() + "C\\Documents and Settings\\alice\\My Documents\\letter.txt");
    EXPECT_EQ(run(), 1);
    std::string version;
    // The run itself makes up the version folder's name, so it is looked up by its leading % and
    // then used to build the expected path.
    if (auto find = win::findFirst("E:\\@\\%*")) version = find->data().name;
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(read("E:\\@\\" + version + "\\Documents and Settings\\alice\\My Documents\\letter.txt"),
              "copied at boot");
    EXPECT_FALSE(win::getFileAttributes(quillet() + "C")) << "staging emptied";
}

// The run's own failures are listed after the transfer: the boot copies
// only into staging folders that exist, so the clean-up leaves theirs.
TEST_F(SecondChanceTest, TheStagingFolderOfAFileListedByThisRunStaysForTheNextBoot) {
    writeDocumentsSet();
    const std::string staged = quillet() + "C\\Documents and Settings\\alice\\My Documents\\";
    file(staged + "letter.txt", "copied at boot");
    laterThanTheOriginals(staged + "letter.txt");
    machine::Fault held;
    held.kind = machine::FaultKind::HeldOpen;
    held.path = std::string(kDocuments) + "Budget 2003.csv";
    pc.pc().machine().faults().add(held);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read(std::string(kCopies) + "letter.txt"), "copied at boot");
    EXPECT_TRUE(read(list()).ends_with(
        "C\\Device\\HarddiskVolume1\\Documents and Settings\\alice\\My Documents\\Budget 2003.csv\r\n"));
    // tree() lists files only and is empty for a missing folder too, so the next check is what
    // proves that the emptied folder itself is still there.
    EXPECT_TRUE(tree(quillet() + "C\\").empty());
    EXPECT_EQ(win::getFileAttributes(staged).valueOr(0), win::DWORD(win::FILE_ATTRIBUTE_DIRECTORY));
}

// The run took the original after it changed since the boot: its backup is
// newer than the staged copy, which must not replace it.
TEST_F(SecondChanceTest, AStagedCopyOlderThanTheBackupItWouldReplaceIsDroppedWithALogLine) {
    writeDocumentsSet();
    const std::string staged = quillet() + "C\\Documents and Settings\\alice\\My Documents\\letter.txt";
    file(staged, "copied at boot");
    laterThanTheOriginals(staged, false);
    const std::string original = read(std::string(kDocuments) + "letter.txt");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read(std::string(kCopies) + "letter.txt"), original);
    EXPECT_EQ(read(staged), "<missing>");
    EXPECT_NE(logText().find("The backup of C:\\Documents and Settings\\alice\\My Documents\\letter.txt is newer "
                             "than its second-chance copy"),
              std::string::npos)
        << logText();
}

TEST_F(SecondChanceTest, ABackgroundRunOrOneWithoutResidentTransferLeavesListAndStagingAlone) {
    const std::string staged = quillet() + "C\\Documents and Settings\\alice\\My Documents\\letter.txt";
    // Each pass tests one condition alone: the first runs in the foreground with the transfer off,
    // the second in the background with it on.
    for (const bool background : {false, true}) {
        SetValues values;
        values.background = background;
        values.scheduled = background ? "YES" : nullptr;
        writeDocumentsSet(values);
        setText(RegistryTreePath(root(), kMendwiseKey), kResidentTransferValue, background ? "YES" : "NO");
        options()->ResidentTransfer = background;
        file(list(), "C\\Device\\HarddiskVolume1\\old.txt\r\n");
        file(staged, "copied at boot");
        // The copy is made newer than the original, so an untouched backup can come only from the
        // skipped transfer and not from the age rule.
        laterThanTheOriginals(staged);
        EXPECT_NE(run(), 2) << "background " << background;
        EXPECT_EQ(read(list()), "C\\Device\\HarddiskVolume1\\old.txt\r\n") << "background " << background;
        EXPECT_EQ(read(staged), "copied at boot") << "background " << background;
        EXPECT_NE(read(std::string(kCopies) + "letter.txt"), "copied at boot") << "background " << background;
    }
}

class SecondChance9x : public SecondChanceTest {
protected:
    SecondChance9x() : SecondChanceTest("98se") {}
};

TEST_F(SecondChance9x, NothingHappensOnWindows9x) {
    writeSet(1, {.items = {{"C:\\My Documents\\*.*", "E:\\My Backup\\"}}});
    writeSetCount(1);
    // With a bootable copy marked, an XP machine would get the hive exclusion; its absence at the
    // end is therefore due to the platform.
    bootable();
    file(quillet() + "C\\My Documents\\letter.txt", "staged");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read(list()), "<missing>");
    EXPECT_EQ(read(quillet() + "C\\My Documents\\letter.txt"), "staged");
    EXPECT_FALSE(exists(excludes(), kExcludeCountValue));
}

}  // namespace
