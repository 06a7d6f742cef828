// What WRITE_BACKUP puts on the drive, and what it tells the calling program.
#include <sys/stat.h>

#include <algorithm>

#include "engine/src/file_ops.h"
#include "engine/tests/fixture.h"
#include "machine/faults.h"

namespace savelane::testing {
namespace {

// Each test builds files on the emulated drives, registers them as an item of the fixture's job,
// runs the engine and compares what then stands on the target drive with the source, the log and
// the calls the Recorder noted. backup() does a whole run; tests that need a hook, or a cancel in
// the second half, call scan() and then write(), in that order, because the write works from the
// list the scan left. Two tests drive the engine through their own CEngineRun objects instead. A
// run returns 0 even when single files fail, so failures are looked for in job.Stats and the log.
constexpr win::DWORD kSecurityParts =
    win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION;

// Adds the security side to the fixture: one helper gives a path a DACL unlike its neighbours',
// the other reads back what the tests compare.
class Copy : public EngineTest {
public:
    // A DACL of its own: the host's mode bits make it (the layer's own bits stay).
    void privateMode(const std::string& path) {
        struct stat st {};
        // An ASSERT in a helper leaves only the helper, so after a failed stat the test goes on,
        // already marked as failed, with the mode unchanged.
        ASSERT_EQ(::stat(host(path).c_str(), &st), 0);
        ::chmod(host(path).c_str(), st.st_mode & ~mode_t(S_IRWXG | S_IRWXO));
    }
    // A descriptor that cannot be read comes back as a default one, so two unreadable paths would
    // compare equal. The first test therefore also expects two descriptors to differ.
    win::SecurityDescriptor security(const std::string& path) {
        return win::getFileSecurity(path, kSecurityParts).valueOr({});
    }
};

TEST_F(Copy, AFileArrivesWithItsTimesAttributesAndSecurity) {
    // Three different times, so that a copy with two of them swapped, or one filled in from
    // another, does not pass.
    const win::FILETIME created = at(kMonday - 3600, 100), accessed = at(kMonday + 7, 200), written = at(kMonday, 300);
    file("C:\\Data\\a.txt", "some text");
    {
        // The handle lives only inside this block and is closed before the backup opens the file.
        auto f = win::createFile("C:\\Data\\a.txt", win::FILE_WRITE_ATTRIBUTES, 0, win::OPEN_EXISTING);
        ASSERT_TRUE(f->setTimes(&created, &accessed, &written));
    }
    // Setting attributes replaces the whole set, so the archive bit has to be named again here or
    // the file would lose it before the run.
    ASSERT_TRUE(win::setFileAttributes(
        "C:\\Data\\a.txt", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_ARCHIVE));
    // Only a.txt gets a DACL of its own. Without it, a copy that merely took the folder's default
    // security would look right, and the comparison with empty.txt below would have nothing to
    // tell apart.
    privateMode("C:\\Data\\a.txt");
    file("C:\\Data\\empty.txt", "");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);

    const win::FileTimes t = times("F:\\Bk\\Data\\a.txt");  // before a read touches it
    EXPECT_EQ(t.creation, created);
    EXPECT_EQ(t.lastAccess, accessed);
    EXPECT_EQ(t.lastWrite, written);
    EXPECT_EQ(read("F:\\Bk\\Data\\a.txt"), "some text");
    const win::DWORD kept = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN;
    EXPECT_EQ(attributes("F:\\Bk\\Data\\a.txt"), kept);
    EXPECT_EQ(attributes("C:\\Data\\a.txt"), kept) << "the source keeps its attributes, without the archive bit";
    EXPECT_EQ(security("F:\\Bk\\Data\\a.txt"), security("C:\\Data\\a.txt"));
    EXPECT_NE(security("F:\\Bk\\Data\\a.txt"), security("F:\\Bk\\Data\\empty.txt"));
    EXPECT_EQ(read("F:\\Bk\\Data\\empty.txt"), "");
    EXPECT_EQ(times("F:\\Bk\\Data\\empty.txt").lastWrite, at(kMonday));
    EXPECT_EQ(names("F:\\Bk\\Data"), (std::vector<std::string>{"a.txt", "empty.txt"})) << "no temporary file left";
    EXPECT_FALSE(exists(listPath()));
}

TEST_F(Copy, ProgressGoesBy64KiBChunksForTheCopyAndTheVerify) {
    env.runVerify = true;
    // 204,800 bytes: three full chunks of 65,536 and a last one of 8,192, so both a full and a
    // short chunk are reported.
    file("C:\\Data\\a.bin", std::string(3 * 65'536 + 8'192, 'x'));
    item("C:\\Data\\*.*", "F:\\Bk\\", ITEM_PLAIN | ITEM_BACKGROUND);
    ASSERT_EQ(scan(), 0u);
    // Drops what was recorded so far, so that the list compared below holds the calls of the write
    // alone.
    Recorder::get().reset();
    std::vector<int> complete;
    Recorder::get().onProgress = [&](int, int, int) { complete.push_back(int(job.Stats.CurrentFileComplete)); };
    ASSERT_EQ(write(), 0u);
    // The calls ending in 0 add up to 3 * 65,536 + 8,192 = 204,800 bytes for the copy, and those
    // ending in 1 to the same for the verify. The copy's 8,192 is held back until after the
    // verify's.
    EXPECT_EQ(Recorder::get().calls,
              (std::vector<std::string>{"set 4097", "path F:\\Bk\\ 4097", "progress 0 0", "progress 65536 0",
                                        "progress 65536 0", "progress 65536 0", "progress 0 1", "progress 65536 1",
                                        "progress 65536 1", "progress 65536 1", "progress 8192 1", "progress 8192 0"}));
    // Complete, and its copy's last chunk, only once the verified copy stands in its place.
    EXPECT_EQ(complete, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(static_cast<const char*>(job.Stats.CurrentFile), nullptr)
        << "the path it pointed to is gone with the call";
}

// It is env.runBackground that silences the calls. The item flag ITEM_BACKGROUND does not do so by
// itself: the test above sets it and still gets every call.
TEST_F(Copy, ABackgroundRunCallsNothing) {
    env.runBackground = true;
    file("C:\\Data\\a.txt", "a");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\a.txt"), "a");
    EXPECT_TRUE(Recorder::get().calls.empty());
    EXPECT_EQ(Recorder::get().progressCalls, 0);
}

TEST_F(Copy, AReadOnlyOrHiddenTargetIsReplaced) {
    file("C:\\Data\\r.txt", "new r", at(kMonday + 60));
    file("C:\\Data\\h.txt", "new h", at(kMonday + 60));
    // Both targets are a minute older than their sources, so the scan lists them, and the write
    // then has to get past attributes that would stop a plain overwrite or delete.
    file("F:\\Bk\\Data\\r.txt", "old r", at(kMonday), win::FILE_ATTRIBUTE_READONLY);
    file("F:\\Bk\\Data\\h.txt", "old h", at(kMonday), win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\r.txt"), "new r");
    EXPECT_EQ(read("F:\\Bk\\Data\\h.txt"), "new h");
    // The new copy takes the attributes of its source, which has none left once the archive bit is
    // taken off. The old copy's read-only bit must not live on.
    EXPECT_EQ(attributes("F:\\Bk\\Data\\r.txt"), win::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(int(job.Stats.ErrorCount), 0);
}

TEST_F(Copy, ATargetPathThatFitsIsCopiedHoweverLongItsTemporaryNameWouldMakeIt) {
    // The longest folder that can be made (247 characters) and a name that
    // brings the path to 259: no longer name fits beside it.
    const std::string below = "Long\\" + std::string(236, 'x');
    const std::string target = "F:\\Bk\\" + below + "\\abcdefghijk";
    ASSERT_EQ(target.size(), 259u);
    file("C:\\" + below + "\\abcdefghijk", "first");
    item("C:\\Long\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read(target), "first");
    // The first run made a new target; this newer source makes the second run replace an existing
    // one, which has to work at the full length too.
    file("C:\\" + below + "\\abcdefghijk", "second", at(kMonday + 60));
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read(target), "second");
    EXPECT_EQ(int(job.Stats.ErrorCount), 0) << log();
    EXPECT_EQ(names("F:\\"), std::vector<std::string>{"Bk"}) << "nothing of the copies left at the root";
}

TEST_F(Copy, ATargetFolderThatCannotBeMadeFailsItsFilesWithPathNotFound) {
    file("C:\\Data\\Sub\\a.txt", "a");
    file("C:\\Data\\b.txt", "b");
    // Only the folder Sub is refused, so b.txt, whose folder can be made, shows that the run goes
    // on after the failure.
    addFault(machine::FaultKind::MkdirFails, "F:\\Bk\\Data\\Sub");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\b.txt"), "b");
    EXPECT_EQ(int(job.Stats.ErrorCount), 1);
    // a.txt holds a single byte, hence 1.0. The 0003 in the log is the Windows code for a path not
    // found.
    EXPECT_EQ(double(job.Stats.FailedBytes), 1.0);
    EXPECT_NE(log().find("   1) 0003  copy   C:\\Data\\Sub\\a.txt\r\n"), std::string::npos) << log();
}

TEST_F(Copy, FoldersListedOnlyAfterOwnershipGetTheirSecurityLastAndUnlistableOnesAreRemoved) {
    file("C:\\Data\\Locked\\l.txt", "l");
    file("C:\\Data\\Sealed\\s.txt", "s");
    privateMode("C:\\Data\\Locked");
    // Read before the fault is added, so this is the undisturbed descriptor that both the source
    // and its copy must show at the end.
    const win::SecurityDescriptor locked = security("C:\\Data\\Locked");
    // The two faults differ in READ_CONTROL, named for Locked alone. With it the folder's security
    // can be saved before ownership is taken and put back later; Sealed, without it, ends with no
    // folder in the backup.
    addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\Locked", 0, -1, win::READ_CONTROL);
    addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\Sealed");
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\Locked\\l.txt"), "l");
    EXPECT_EQ(security("F:\\Bk\\Data\\Locked"), locked);
    EXPECT_EQ(security("C:\\Data\\Locked"), locked) << "handed back after the scan";
    EXPECT_FALSE(exists("F:\\Bk\\Data\\Sealed"));
}

TEST_F(Copy, ASynchronisedItemCopiesBothWays) {
    file("C:\\Docs\\new here.txt", "made on the computer", at(kMonday + 10));
    file("E:\\Sync\\Docs\\new there.txt", "made elsewhere", at(kMonday + 20));
    // Present on both sides, 30 seconds newer on the computer, so it must go one way only. The
    // other two files exist on one side each and show both directions.
    file("C:\\Docs\\both.txt", "newer here", at(kMonday + 30));
    file("E:\\Sync\\Docs\\both.txt", "older there", at(kMonday));
    item("C:\\Docs\\*.*", "E:\\Sync\\", ITEM_SYNCHRO | ITEM_MAPPED);
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("E:\\Sync\\Docs\\new here.txt"), "made on the computer");
    EXPECT_EQ(read("C:\\Docs\\new there.txt"), "made elsewhere");
    EXPECT_EQ(times("C:\\Docs\\new there.txt").lastWrite, at(kMonday + 20));
    EXPECT_EQ(read("E:\\Sync\\Docs\\both.txt"), "newer here");
    EXPECT_EQ(read("C:\\Docs\\both.txt"), "newer here");
    // A second scan over the finished sides must find nothing to do. Copies carry the time of
    // their source, so neither side looks newer than the other.
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(int(job.Stats.FilesToCopy), 0) << describeList(listBytes());
}

TEST_F(Copy, ARestoreAsksBeforeReplacingAndStopsWhenCancelled) {
    file("E:\\Bk\\a.txt", "backup a");
    file("E:\\Bk\\b.txt", "backup b");
    file("C:\\Data\\Bk\\a.txt", "changed a", at(kMonday + 60));
    item("C:\\Data\\Bk\\*.*", "E:\\Bk\\", ITEM_MAPPED);
    Recorder::get().restoreAnswer = 0;
    ASSERT_EQ(backup(-1), 0u);
    EXPECT_EQ(read("C:\\Data\\Bk\\a.txt"), "changed a") << "the answer 0 skipped it";
    EXPECT_EQ(read("C:\\Data\\Bk\\b.txt"), "backup b") << "a missing target is not asked about";
    EXPECT_EQ(calls("restore "), std::vector<std::string>{"restore C:\\Data\\Bk\\a.txt E:\\Bk\\a.txt"});

    Recorder::get().reset();
    // a.txt was skipped above and still differs, so it is listed and asked about again. This time
    // the question itself cancels the run, which must return the abort code and still remove the
    // list.
    Recorder::get().restoreCancel = 1;
    ASSERT_EQ(scan(-1), 0u);
    EXPECT_EQ(write(), win::ERROR_PROCESS_ABORTED);
    EXPECT_EQ(cancelMessages, 1);
    EXPECT_FALSE(exists(listPath()));
}

TEST_F(Copy, AStagedFileIsBackedUpWhereItsOriginalIsStoredNeverOverTheOriginal) {
    // The original and its staged copy hold different text, so each check shows which of the two
    // was read, and the last one that the original was not written to.
    file("C:\\Data\\Sub\\held.dat", "edited since boot");
    file("C:\\WINDOWS\\Quillet\\C\\Data\\Sub\\held.dat", "copied at boot");
    file("C:\\WINDOWS\\Quillet\\C\\Data\\top.dat", "also at boot");
    item("C:\\WINDOWS\\Quillet\\C\\Data\\*.*", "F:\\Bk\\", ITEM_STAGED | ITEM_MAPPED);
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\Sub\\held.dat"), "copied at boot");
    EXPECT_EQ(read("F:\\Bk\\Data\\top.dat"), "also at boot");
    EXPECT_EQ(read("C:\\Data\\Sub\\held.dat"), "edited since boot");
    // The path told to the calling program is the mapped folder F:\Bk\Data\, where the plain item
    // in the progress test reports the bare F:\Bk\.
    EXPECT_EQ(calls("path "), std::vector<std::string>{"path F:\\Bk\\Data\\ 8256"});
}

// A mask item whose top folder lists nothing has no record for it in the
// list: every file still lands where its own folder maps from the item.
TEST_F(Copy, EveryFileOfAMaskedItemLandsWhereItsFolderMapsWhetherOrNotItsTopFolderListsAnything) {
    // What one kind of item holds, relative to its top folder on each side.
    struct Side {
        std::string top;                 // e.g. C:\P1
        std::vector<std::string> files;  // put there before the run
        std::vector<std::string> after;  // every file there after it
    };
    struct Case {
        std::string what;
        std::uint32_t flags;
        // Handed to BuildTransferList: 1 for a backup, -1 for a restore.
        int kind;
        std::string source, backup;  // the item's paths
        // Seen from the run, not from the item: in a restore, from is the backup folder and to the
        // folder on the computer. A synchronised item changes both.
        Side from, to;
    };
    const auto cases = [](bool emptyTop) {
        // The digit keeps the trees of the two rounds apart, because nothing is deleted between
        // them.
        const std::string n = emptyTop ? "0" : "1";
        using Files = std::vector<std::string>;
        const Files top = emptyTop ? Files{} : Files{"t.doc"};
        // Joins two lists and sorts the result, since filesBelow also returns its names sorted and
        // the two are compared as vectors.
        const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            std::sort(a.begin(), a.end());
            return a;
        };
        // x.txt is there in both rounds but does not match *.doc. A top folder that lists nothing
        // is thus not an empty folder, and x.txt must never appear among the copied files.
        const std::vector<std::string> own = with({"Sub\\s.doc", "x.txt"}, top);
        const std::vector<std::string> copied = with({"Sub\\s.doc"}, top);
        // u.doc lies only in the backup's top folder. With a listing top, the synchronised
        // computer side ends with Sub\b.doc, Sub\s.doc, t.doc, u.doc and x.txt; without one, t.doc
        // and u.doc are absent.
        const Files back = emptyTop ? Files{} : Files{"u.doc"};
        return std::vector<Case>{
            {"plain",
             ITEM_PLAIN,
             1,
             "C:\\P" + n + "\\*.doc",
             "F:\\Bk" + n + "\\",
             {"C:\\P" + n, own, own},
             {"F:\\Bk" + n + "\\P" + n, {}, copied}},
            {"synchronised",
             ITEM_SYNCHRO | ITEM_MAPPED,
             1,
             "C:\\S" + n + "\\*.doc",
             "F:\\Sy" + n + "\\",
             {"C:\\S" + n, own, with(with(own, {"Sub\\b.doc"}), back)},
             {"F:\\Sy" + n + "\\S" + n, with({"Sub\\b.doc"}, back), with(with(copied, {"Sub\\b.doc"}), back)}},
            {"restored",
             ITEM_PLAIN,
             -1,
             "C:\\R" + n + "\\*.doc",
             "F:\\Rb" + n + "\\",
             {"F:\\Rb" + n, own, own},
             {"C:\\R" + n, {}, copied}},
            {"staged",
             ITEM_STAGED | ITEM_MAPPED,
             1,
             "C:\\WINDOWS\\Quillet\\C\\St" + n + "\\*.doc",
             "F:\\Bk" + n + "\\",
             {"C:\\WINDOWS\\Quillet\\C\\St" + n, own, own},
             {"F:\\Bk" + n + "\\St" + n, {}, copied}},
        };
    };
    // The files below a folder, relative to it.
    const auto filesBelow = [&](const std::string& folder) {
        std::vector<std::string> out;
        const std::filesystem::path root = host(folder);
        // Iterating over a missing folder throws. An empty list lets the comparison report the
        // missing files instead.
        if (!std::filesystem::exists(root)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            std::string relative = std::filesystem::relative(e.path(), root).string();
            std::replace(relative.begin(), relative.end(), '/', '\\');
            out.push_back(relative);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const bool emptyTop : {true, false}) {
        for (const Case& c : cases(emptyTop)) {
            SCOPED_TRACE(c.what + (emptyTop ? ", its top folder listing nothing" : ""));
            // Every file holds its own relative name as its text, so the read at the end shows
            // that the right file landed there and not a namesake from another folder.
            for (const std::string& f : c.from.files) file(c.from.top + "\\" + f, f, at(kMonday + 60));
            for (const std::string& f : c.to.files) file(c.to.top + "\\" + f, f, at(kMonday + 120));
            TestJob one;
            one.item(c.source, c.backup, c.flags);
            {
                // The run that builds the list is destroyed at the end of its block, before a
                // second one writes. Only the job and the list pass from one to the other.
                CEngineRun run(nullptr, nullptr, &one.job, env);
                ASSERT_EQ(BuildTransferList(run, c.kind, 0), 0u);
            }
            if (emptyTop && (c.flags & ITEM_SYNCHRO)) {
                // The 9 in each file line is its size, the length of the text Sub\s.doc or
                // Sub\b.doc. Both Sub folders are recorded with their full paths, with no line for
                // S0 itself.
                EXPECT_EQ(describeList(listBytes()),
                          "S F:\\Sy0\\\np0 C:\\S0\\Sub\nv 20 3 9 s.doc\n"
                          "s C:\\S0\\\np0 F:\\Sy0\\S0\\Sub\nv 20 3 9 b.doc\ne\n")
                    << "no record for the top folders";
            }
            {
                CEngineRun run(nullptr, nullptr, &one.job, env);
                ASSERT_EQ(WriteBackupBody(run), 0u);
            }
            EXPECT_EQ(int(one.job.Stats.ErrorCount), 0);
            EXPECT_EQ(filesBelow(c.from.top), c.from.after);
            EXPECT_EQ(filesBelow(c.to.top), c.to.after);
            for (const std::string& f : c.to.after) EXPECT_EQ(read(c.to.top + "\\" + f), f) << f;
        }
    }
    // Looks from one level higher than the check in the loop: a file that landed in F:\Sy0\Sub
    // instead of F:\Sy0\S0\Sub would not be seen from F:\Sy0\S0.
    EXPECT_EQ(filesBelow("F:\\Sy0"), (std::vector<std::string>{"S0\\Sub\\b.doc", "S0\\Sub\\s.doc"}));
    EXPECT_FALSE(exists("C:\\S0\\b.doc")) << "nothing of the backup's came over the computer's top folder";
}

TEST_F(Copy, BackupFolderMakesAChainWithTheModelsAttributesAndAVersionFolderOnlyForVersions) {
    // The clock is set first because the name of the version folder expected below has to come out
    // the same on every run.
    pc.clock().setSystemTime(at(1'078'495'200));  // 15:00 in the machine's zone
    folder("C:\\Model");
    ASSERT_TRUE(win::setFileAttributes("C:\\Model", win::FILE_ATTRIBUTE_HIDDEN));
    privateMode("C:\\Model");
    CEngineRun run(nullptr, nullptr, &job, env);
    EXPECT_EQ(BackupFolderBody(run, "C:\\Model", "F:\\Bk\\A\\B\\", ITEM_SYNCHRO & 0xFF, 1), 0u);
    EXPECT_EQ(attributes("F:\\Bk\\A\\B"), win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(security("F:\\Bk\\A\\B"), security("C:\\Model"));
    EXPECT_FALSE(exists("F:\\@")) << "kind 2 comes from a synchronising item";
    EXPECT_EQ(BackupFolderBody(run, "C:\\Model", "F:\\Data\\Model\\", ITEM_VERSIONS, 1), 0u);
    // The version folder goes in right after the drive and the rest of the path follows it:
    // F:\Data\Model becomes F:\@\%0108657DC\Data\Model.
    EXPECT_TRUE(exists("F:\\@\\%0108657DC\\Data\\Model"));
    // The path already begins inside F:\@, so it is used as it stands and no second version folder
    // is put in front.
    EXPECT_EQ(BackupFolderBody(run, "C:\\Model", "F:\\@\\^0108657DC\\Data\\X\\", ITEM_VERSIONS, 1), 0u);
    EXPECT_TRUE(exists("F:\\@\\^0108657DC\\Data\\X")) << "already inside a version folder";
}

}  // namespace
}  // namespace savelane::testing
