// Faults of the drive, the source and the process during a copy: no partial
// or unverified copy ever takes a file's place.
#include <sys/stat.h>

#include "engine/src/item_paths.h"
#include "engine/tests/fixture.h"
#include "machine/faults.h"

namespace savelane::testing {
namespace {

// Most of these tests put an older copy on the target drive and a newer source on C:, disturb the
// run, and check that the older copy still stands untouched with the right failure reported. The
// disturbance is either a fault added to the machine or a Recorder hook that acts at a chosen
// progress call. Hooks are set between scan() and write(), so that the list already exists when
// the source or the copy changes. Faults, the log, the counters and an unused list last beyond one
// run, so loops clear those that would disturb their next round.
constexpr std::size_t kBig = 3 * (1 << 20) + 1000;  // four blocks of the copy loop

class Faults : public EngineTest {
public:
    // A backup of C:\Data\big.bin (kBig bytes) already on F:, and a newer source.
    void previousBackup() {
        // A minute older than the source, so each scan lists big.bin as newer. Its short text
        // cannot be mistaken for any part of the new data.
        file("F:\\Bk\\Data\\big.bin", "the previous copy", at(kMonday));
        file("C:\\Data\\big.bin", std::string(kBig, 'n'), at(kMonday + 60));
        // Loops call this once per round; a second item for the same folder would list the file
        // twice.
        if (job.ItemCount == 0) item("C:\\Data\\*.*", "F:\\Bk\\");
    }
    // Checks text, time and folder listing together. The time matters as much as the data, since a
    // wrong copy with a current time would look up to date to the next scan.
    void expectPreviousCopyKept() {
        EXPECT_EQ(read("F:\\Bk\\Data\\big.bin"), "the previous copy");
        EXPECT_EQ(times("F:\\Bk\\Data\\big.bin").lastWrite, at(kMonday));
        EXPECT_EQ(names("F:\\Bk\\Data"), std::vector<std::string>{"big.bin"}) << "no temporary file left";
    }
    // Asks the engine for the name it writes under, so that a fault or a damaged byte hits the
    // copy while it is being made and not the finished target.
    std::string tempOf(const std::string& target) { return TransferTempPath(target); }
};

TEST_F(Faults, AReadErrorMidFileFailsTheFileAndKeepsThePreviousCopy) {
    previousBackup();
    addFault(machine::FaultKind::ReadError, "C:\\Data\\big.bin", (1 << 20) + 10);
    ASSERT_EQ(backup(), 0u);
    expectPreviousCopyKept();
    EXPECT_EQ(int(job.Stats.ErrorCount), 1);
    // The fault lies 10 bytes past 1 MiB, inside the 17th chunk of 64 KiB. The 16 chunks before it
    // are done, so 3,146,728 - 1,048,576 = 2,098,152 bytes count as failed.
    EXPECT_EQ(double(job.Stats.FailedBytes), double(kBig - (1 << 20)));
    EXPECT_EQ(attributes("C:\\Data\\big.bin") & win::FILE_ATTRIBUTE_ARCHIVE, win::FILE_ATTRIBUTE_ARCHIVE)
        << "a failed copy keeps the archive bit";
    EXPECT_EQ(log(),
              "\r\n== #  Error Type   Path =============================\r\n\r\n"
              "   1) 0030  copy   C:\\Data\\big.bin\r\n");
    // However often the read was tried again, the failure is reported to the calling program just
    // once.
    EXPECT_EQ(calls("progress -1"), std::vector<std::string>{"progress -1 0"});
}

TEST_F(Faults, AReadErrorThatPassesIsRetried) {
    previousBackup();
    // The last argument lets the fault pass after three hits. The same fault without it, in the
    // test above, outlasts the retries.
    addFault(machine::FaultKind::ReadError, "C:\\Data\\big.bin", (1 << 20) + 10, 3);
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\big.bin"), std::string(kBig, 'n'));
    EXPECT_EQ(int(job.Stats.ErrorCount), 0);
}

TEST_F(Faults, AFullDriveOrAWriteErrorKeepsThePreviousCopy) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "write error" : "disk full");
        previousBackup();
        // The write error is placed on the temporary name, as that is where the data goes; the
        // full drive is a fault of F: as a whole.
        const std::uint32_t id =
            round ? addFault(machine::FaultKind::WriteError, tempOf("F:\\Bk\\Data\\big.bin"), 2 << 20)
                  : addFault(machine::FaultKind::DiskFull, "F:\\", 1 << 20);
        ASSERT_EQ(backup(), 0u);
        expectPreviousCopyKept();
        // 0112 is the Windows code for a full disk and 0029 the one for a write fault. As they
        // differ, an entry from the first round cannot satisfy the second.
        EXPECT_NE(log().find(round ? "0029  copy   C:\\Data\\big.bin" : "0112  copy   C:\\Data\\big.bin"),
                  std::string::npos);
        // Left in place, the full drive would also stop the copy of the second round, before its
        // own fault at 2 MiB is reached.
        pc.machine().faults().remove(id);
    }
}

TEST_F(Faults, ACancelMidFileRemovesTheTemporaryFileAndChangesNothing) {
    previousBackup();
    // Taken before the run, archive bit included: a cancelled file must look as if it had never
    // been touched.
    const win::DWORD before = attributes("C:\\Data\\big.bin");
    ASSERT_EQ(scan(), 0u);
    Recorder::get().cancelAtProgress = 3;  // (0, 0), the first 64 KiB, then the second
    EXPECT_EQ(write(), win::ERROR_PROCESS_ABORTED);
    expectPreviousCopyKept();
    EXPECT_EQ(attributes("C:\\Data\\big.bin"), before);
    EXPECT_EQ(cancelMessages, 1);
    // A cancel is not a failure of the file, so it is not counted as an error.
    EXPECT_EQ(int(job.Stats.ErrorCount), 0);
    EXPECT_FALSE(exists(listPath())) << "the list goes after a cancel too";
}

TEST_F(Faults, AVerifyMismatchKeepsThePreviousCopyAndTheArchiveBit) {
    env.runVerify = true;
    previousBackup();
    ASSERT_EQ(scan(), 0u);
    const std::string temp = tempOf("F:\\Bk\\Data\\big.bin");
    Recorder::get().onProgress = [&](int, int bytes, int verifying) {
        // The call (0, 1) opens the verify: all data is written and none of it compared yet.
        // Damage done earlier could be overwritten, and later it might lie in a part already
        // compared.
        if (verifying && bytes == 0) {  // the copy is on the drive: damage it there
            std::fstream f(host(temp), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(2'000'000);
            f.put('X');
        }
    };
    ASSERT_EQ(write(), 0u);
    expectPreviousCopyKept();
    EXPECT_EQ(attributes("C:\\Data\\big.bin") & win::FILE_ATTRIBUTE_ARCHIVE, win::FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_NE(log().find("   1) 0013  verify C:\\Data\\big.bin\r\n"), std::string::npos) << log();
    // Compared by 64 KiB chunks: the 31st holds byte 2,000,000.
    EXPECT_EQ(double(job.Stats.FailedBytes), double(kBig - 30 * 65'536));
    // These 30 matching chunks make 1,966,080 bytes, which leaves 1,180,648 of the 3,146,728 to
    // count as failed.
    EXPECT_EQ(calls("progress 65536 1").size(), 30u);
}

TEST_F(Faults, ASourceThatGrowsOrShrinksWhileCopiedFailsAndIsListedAgain) {
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        previousBackup();
        ASSERT_EQ(scan(), 0u);
        Recorder::get().reset();
        Recorder::get().onProgress = [&](int n, int, int) {
            // The second call reports the first 64 KiB, so most of the file is still to be read
            // when it changes. One round adds 4 bytes; the other cuts it to 2 MiB, losing its last
            // 1,049,576 bytes.
            if (n != 2) return;
            if (grow) std::ofstream(host("C:\\Data\\big.bin"), std::ios::app | std::ios::binary) << "more";
            else std::filesystem::resize_file(host("C:\\Data\\big.bin"), 2 << 20);
        };
        ASSERT_EQ(write(), 0u);
        expectPreviousCopyKept();
        EXPECT_NE(log().find("0013  copy   C:\\Data\\big.bin"), std::string::npos);
        ASSERT_EQ(scan(), 0u);
        EXPECT_EQ(int(job.Stats.FilesToCopy), 1) << "tried again by the next run";
        // The next round looks for the same log line and would otherwise find this one.
        std::filesystem::remove(host(kLogPath));
        // The second scan's list is never written out, so it is let go before the next round
        // scans.
        releaseHeldList();
    }
}

TEST_F(Faults, AFileThatGrewOrShrankSinceTheScanIsCopiedAsItIsWhenOpened) {
    for (const std::uint64_t size : {std::uint64_t(kBig + 70'000), std::uint64_t(100'000)}) {
        SCOPED_TRACE(size > kBig ? "grew" : "shrank");
        previousBackup();
        ASSERT_EQ(scan(), 0u);
        // Rewritten after the scan, so the list still holds the old size and time. The copy has to
        // go by what it finds on opening the file.
        file("C:\\Data\\big.bin", std::string(size, 'g'), at(kMonday + 90));
        Recorder::get().reset();
        std::uint64_t reported = 0;
        double currentSize = 0;
        Recorder::get().onProgress = [&](int, int bytes, int) {
            // Adds up real chunks only: 0 opens a copy and -1 reports a failure. For the small
            // file 65,536 + 34,464 gives 100,000.
            if (bytes > 0) reported += std::uint64_t(bytes);
            currentSize = job.Stats.CurrentFileSize;
        };
        ASSERT_EQ(write(), 0u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, up to 3 MB
        // each.
        EXPECT_TRUE(read("F:\\Bk\\Data\\big.bin") == std::string(size, 'g')) << "the file as it is now";
        EXPECT_EQ(times("F:\\Bk\\Data\\big.bin").lastWrite, at(kMonday + 90));
        EXPECT_EQ(int(job.Stats.ErrorCount), 0);
        EXPECT_EQ(reported, size) << "the progress of what was copied";
        EXPECT_EQ(currentSize, double(size));
        Recorder::get().reset();
    }
}

// The Windows progress and failure figures go by 64 KiB chunks, whatever
// block the data moves in.
TEST_F(Faults, AFailureInsideABlockReportsEachChunkDoneAndTheBytesNotCopied) {
    // Exactly 48 chunks with no short one at the end, so every chunk reported is 65,536 bytes.
    constexpr std::uint64_t kSize = 3 << 20;
    const std::string temp = tempOf("F:\\Bk\\Data\\big.bin");
    struct Case {
        const char* what;
        machine::FaultKind kind;
        std::string path;
        std::uint64_t offset;
        // The offset divided by 65,536 and rounded down. For (1 << 20) + 200 * 1024 = 1,253,376
        // that is 19: the 16 chunks of the first block and 3 of the second.
        std::size_t chunks;  // done before the one that fails
        bool verify;         // the copy's own read back
    } cases[] = {
        {"read error in the first chunk", machine::FaultKind::ReadError, "C:\\Data\\big.bin", 10, 0, false},
        {"read error on a chunk's first byte", machine::FaultKind::ReadError, "C:\\Data\\big.bin", 65'536, 1, false},
        {"read error inside the second block", machine::FaultKind::ReadError, "C:\\Data\\big.bin",
         (1 << 20) + 200 * 1024, 19, false},
        {"read error on the last byte", machine::FaultKind::ReadError, "C:\\Data\\big.bin", kSize - 1, 47, false},
        {"write error inside the third block", machine::FaultKind::WriteError, temp, (2 << 20) + 100, 32, false},
        {"verify read error inside the second block", machine::FaultKind::ReadError, temp, (1 << 20) + 70'000, 17,
         true},
    };
    item("C:\\Data\\*.*", "F:\\Bk\\");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.runVerify = c.verify;
        file("F:\\Bk\\Data\\big.bin", "the previous copy", at(kMonday));
        file("C:\\Data\\big.bin", std::string(kSize, 'n'), at(kMonday + 60));
        // Set back so that the figure checked below belongs to this case alone.
        job.Stats.FailedBytes = 0;
        ASSERT_EQ(scan(), 0u);
        const std::uint32_t id = addFault(c.kind, c.path, c.offset);
        Recorder::get().reset();
        ASSERT_EQ(write(), 0u);
        // Lifted before the checks, and before the next case writes the same source again.
        pc.machine().faults().remove(id);
        std::vector<std::string> expected{"progress 0 0"};
        const char* chunk = "progress 65536 0";
        if (c.verify) {  // the whole copy first, but its last chunk: that comes once the copy stands
            // 47 of the 48 chunks are reported by the copy before its verify. With the fault at
            // chunk 17 there follow (0, 1), 17 calls (65536, 1) and (-1, 1), and no final call for
            // the copy.
            expected.insert(expected.end(), kSize / 65'536 - 1, chunk);
            expected.push_back("progress 0 1");
            chunk = "progress 65536 1";
        }
        expected.insert(expected.end(), c.chunks, chunk);
        expected.push_back(c.verify ? "progress -1 1" : "progress -1 0");
        EXPECT_EQ(calls("progress "), expected);
        // In the verify case the bytes not yet verified count, although all were written:
        // 3,145,728 - 17 * 65,536 = 2,031,616.
        EXPECT_EQ(double(job.Stats.FailedBytes), double(kSize - c.chunks * 65'536));
        expectPreviousCopyKept();
    }
}

TEST_F(Faults, AFileOf4GiBOrMoreBoundForAFatDriveFailsBeforeAnythingIsWritten) {
    // FAT32 holds files of at most 4 GiB - 1. The low 32 bits of 4 GiB are 0 and those of 5 GiB
    // are 1 GiB, so a size cut to 32 bits would let both of them through.
    constexpr std::uint64_t k4GiB = std::uint64_t(1) << 32;
    struct Case {
        std::uint64_t size;
        const char* backup;
        bool refused;
    } cases[] = {
        {k4GiB - 1, "E:\\Bk\\", false},
        {k4GiB, "E:\\Bk\\", true},
        {5 * (std::uint64_t(1) << 30), "E:\\Bk\\", true},
        {k4GiB, "F:\\Bk\\", false},  // NTFS-like
    };
    folder("C:\\Huge");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string source = "C:\\Huge\\f" + std::to_string(i) + ".bin";
        SCOPED_TRACE(source + " to " + c.backup);
        std::ofstream(host(source)).close();
        // Sets the length without writing data, which takes next to no room where the host has
        // sparse files. The file must exist first, hence the empty stream above.
        std::filesystem::resize_file(host(source), c.size);
        TestJob one;
        one.item(source, c.backup);
        {
            CEngineRun run(nullptr, nullptr, &one.job, env);
            ASSERT_EQ(BuildTransferList(run, 1, 0), 0u);
        }
        Recorder::get().reset();
        // A copy that starts is cancelled at its first chunk.
        Recorder::get().onProgress = [](int n, int bytes, int) {
            if (bytes == 65'536) Recorder::get().cancelAtProgress = n;
        };
        CEngineRun run(nullptr, nullptr, &one.job, env);
        const DWORD result = WriteBackupBody(run);
        const std::string target = std::string(c.backup) + "Huge\\f" + std::to_string(i) + ".bin";
        // Holds for both outcomes: a cancelled copy leaves no target, and a refused one never
        // begins it.
        EXPECT_FALSE(exists(target));
        if (!c.refused) {
            EXPECT_EQ(result, win::ERROR_PROCESS_ABORTED) << "its copy started";
            continue;
        }
        EXPECT_EQ(result, 0u);
        // No chunk stands between the opening call and the failure, so the file was turned down
        // before any data moved, and its whole size counts as failed.
        EXPECT_EQ(calls("progress "), (std::vector<std::string>{"progress 0 0", "progress -1 0"}));
        EXPECT_EQ(double(one.job.Stats.FailedBytes), double(c.size));
        EXPECT_NE(log().find("0112  copy   " + source + "\r\n"), std::string::npos) << log();
    }
}

TEST_F(Faults, ASourceWrittenAfterItsDataWasCopiedKeepsItsArchiveBitAndIsListedAgain) {
    previousBackup();
    ASSERT_EQ(scan(), 0u);
    Recorder::get().reset();
    bool written = false;
    Recorder::get().onProgress = [&](int, int, int verifying) {
        // CurrentFileComplete turns true only once the copy stands in its place, so this write
        // comes after the last byte was read. The flag written limits it to one call.
        if (written || verifying || !job.Stats.CurrentFileComplete) return;
        std::ofstream(host("C:\\Data\\big.bin"), std::ios::app | std::ios::binary) << "more";
        written = true;
    };
    ASSERT_EQ(write(), 0u);
    ASSERT_TRUE(written);
    // The four bytes added afterwards are not in the copy. That is why the archive bit must
    // survive: it marks data that is not yet backed up.
    EXPECT_EQ(read("F:\\Bk\\Data\\big.bin"), std::string(kBig, 'n')) << "the copy stands";
    EXPECT_TRUE(win::getFileAttributes("C:\\Data\\big.bin").valueOr(0) & win::FILE_ATTRIBUTE_ARCHIVE);
    std::filesystem::remove(host(kLogPath));
    releaseHeldList();
    ASSERT_EQ(scan(), 0u);
    EXPECT_EQ(int(job.Stats.FilesToCopy), 1) << "the new data goes with the next run";
}

TEST_F(Faults, ATargetHeldOpenByAnotherProgramIsNotReplacedAndThatIsACopyFailure) {
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified first" : "not verified");
        env.runVerify = verify;
        previousBackup();
        machine::Fault held;
        held.kind = machine::FaultKind::HeldOpen;
        held.path = "F:\\Bk\\Data\\big.bin";
        held.access = win::GENERIC_READ;
        held.shareMode = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;  // no delete, so no rename over it
        const std::uint32_t id = pc.machine().faults().add(held);
        ASSERT_EQ(backup(), 0u);
        // Lifted before the checks, which open the held file themselves.
        pc.machine().faults().remove(id);
        expectPreviousCopyKept();
        // 0032 is the Windows code for a sharing violation. The line says copy in both rounds:
        // when verifying, the data compared well and only the replacing failed.
        EXPECT_NE(log().find(") 0032  copy   C:\\Data\\big.bin\r\n"), std::string::npos) << log();
        // Both rounds expect the same line, so an old log would let the second one pass unproved.
        std::filesystem::remove(host(kLogPath));
    }
}

TEST_F(Faults, ADeniedSourceIsReadAfterTakingOwnershipWhichIsHandedBack) {
    file("C:\\Data\\locked.txt", "locked");
    const std::string hostPath = host("C:\\Data\\locked.txt").string();
    struct stat st {};
    ASSERT_EQ(::stat(hostPath.c_str(), &st), 0);
    ::chmod(hostPath.c_str(), st.st_mode & ~mode_t(S_IRWXG | S_IRWXO));
    const auto parts =
        win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION;
    // Read before the fault is added and after the mode is changed, so it is the descriptor that
    // must be handed back and also reach the copy.
    const win::SecurityDescriptor before = *win::getFileSecurity("C:\\Data\\locked.txt", parts);
    addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\locked.txt", 0, -1, win::READ_CONTROL);
    int taken = 0;
    // The original function is kept in a variable of its own. Calling env.takeOwnership from
    // inside its replacement would recurse without end.
    const auto take = env.takeOwnership;
    env.takeOwnership = [&](const char* path) { return ++taken, take(path); };
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("F:\\Bk\\Data\\locked.txt"), "locked");
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(*win::getFileSecurity("C:\\Data\\locked.txt", parts), before) << "handed back";
    EXPECT_EQ(*win::getFileSecurity("F:\\Bk\\Data\\locked.txt", parts), before);
}

TEST_F(Faults, ADeniedSourceWhoseSecurityCannotBeSavedIsNeitherTakenNorCopied) {
    file("C:\\Data\\sealed.txt", "sealed");
    addFault(machine::FaultKind::DeniedUntilOwned, "C:\\Data\\sealed.txt");
    int taken = 0;
    // Counts and claims success without doing anything, as the run is expected never to call it.
    env.takeOwnership = [&](const char*) { return ++taken, 1; };
    item("C:\\Data\\*.*", "F:\\Bk\\");
    ASSERT_EQ(backup(), 0u);
    // Without READ_CONTROL the file's security cannot be read, so it could not be handed back
    // after a change of owner. The run leaves the file alone and logs 0005, access denied.
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(exists("F:\\Bk\\Data\\sealed.txt"));
    EXPECT_NE(log().find("0005  copy   C:\\Data\\sealed.txt"), std::string::npos);
}

// A crash is a process killed at some point of the copy: the drive then holds
// the previous copy under the file's name, never a damaged one with current
// times, and the next runs neither skip the file nor carry a damaged copy back.
TEST_F(Faults, ACrashAtAnyPointLeavesNoDamagedCopyUnderTheFilesName) {
    env.runVerify = true;
    file("C:\\Docs\\big.bin", std::string(kBig, 'n'), at(kMonday + 60));
    file("E:\\Sync\\Docs\\big.bin", "the previous copy", at(kMonday));
    item("C:\\Docs\\*.*", "E:\\Sync\\", ITEM_SYNCHRO | ITEM_MAPPED);
    // Progress calls: (0,0), 48 of 64 KiB, (0,1), 48 more, (1000,1), then the
    // commit and (1000,0): the 99th is the last before the copy takes its place.
    for (const int killAt : {3, 40, 50, 51, 75, 99}) {
        SCOPED_TRACE("killed at progress call " + std::to_string(killAt));
        ASSERT_EQ(scan(), 0u);
        // Call 1 is (0, 0), 2 to 49 the copy's full chunks, 50 the start of the verify, 51 to 98
        // its full chunks and 99 its last 1,000 bytes. The kills at 3 and 40 thus hit the copy,
        // the other four the verify.
        ASSERT_TRUE(writeKilledAt(killAt));
        EXPECT_EQ(read("E:\\Sync\\Docs\\big.bin"), "the previous copy");
        EXPECT_EQ(times("E:\\Sync\\Docs\\big.bin").lastWrite, at(kMonday));
        ASSERT_EQ(scan(), 0u);
        // 3146728 is the full size of the source. No file line follows the half that begins with
        // s, so a leftover on E: is not taken for a new file to bring to the computer.
        EXPECT_EQ(describeList(listBytes()),
                  "S E:\\Sync\\\np0 C:\\Docs\nv 20 1 3146728 big.bin\ns C:\\Docs\\\nP0 E:\\Sync\\Docs\ne\n")
            << "the file again, and nothing of the crash carried back";
        releaseHeldList();
    }
    // One undisturbed run after all the killed ones must finish the copy and also clear away what
    // they left.
    ASSERT_EQ(backup(), 0u);
    EXPECT_EQ(read("E:\\Sync\\Docs\\big.bin"), std::string(kBig, 'n'));
    EXPECT_EQ(read("C:\\Docs\\big.bin"), std::string(kBig, 'n'));
    EXPECT_EQ(names("E:\\Sync\\Docs"), std::vector<std::string>{"big.bin"}) << "no leftover beside it";
    EXPECT_EQ(names("E:\\"), std::vector<std::string>{"Sync"}) << "nor anywhere else on the drive";
    // A synchronised item can write to the computer too, so C: is searched for leftovers by the
    // prefix of the work folder's name.
    for (const std::string& name : names("C:\\")) EXPECT_FALSE(name.starts_with("~ql")) << name;
}

// Copies of small files are made without a name where the host can, and
// otherwise as named temporary files; either way a copy shows under a name
// only whole: a new target takes its own name, one that replaces another goes
// through the work folder, a name differing only in case is replaced, not
// doubled, and a user's file holding a temporary name is left alone.
TEST_F(Faults, SmallCopiesShowUnderANameOnlyWholeWithOrWithoutUnnamedFiles) {
    struct NamedFiles {
        explicit NamedFiles(bool on) {
            if (on) ::setenv("QUILLET_UNNAMED_FILES", "0", 1);
        }
        // Runs also when an ASSERT leaves the test early, so the setting does not reach the tests
        // that follow.
        ~NamedFiles() { ::unsetenv("QUILLET_UNNAMED_FILES"); }
    };
    // The very name the copy of newer.txt would be given in the work folder, taken beforehand by a
    // file that is not the engine's.
    const std::string work = "F:\\~qlwork", usersFile = TransferTempPath("F:\\Bk\\Small\\newer.txt");
    item("C:\\Small\\*.*", "F:\\Bk\\");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "named temporary files");
        const NamedFiles named(!unnamed);
        // The first round ends with one counted error, and both rounds compare exact counts.
        job.Stats.ErrorCount = 0;
        file("C:\\Small\\Case.txt", "case", at(kMonday + 60), win::FILE_ATTRIBUTE_HIDDEN);
        file("C:\\Small\\new.txt", "new", at(kMonday + 60));
        file("C:\\Small\\newer.txt", "newer", at(kMonday + 60));
        // Differs from its source Case.txt only in case. It must end with the new data under the
        // old spelling, with no second file beside it.
        file("F:\\Bk\\Small\\CASE.TXT", "old", at(kMonday));
        file("F:\\Bk\\Small\\newer.txt", "old", at(kMonday), win::FILE_ATTRIBUTE_READONLY);
        file(usersFile, "the user's");
        const auto expectOldOrWhole = [&] {
            for (const char* name : {"CASE.TXT", "new.txt", "newer.txt"}) {
                const std::string target = std::string("F:\\Bk\\Small\\") + name;
                const std::string now = read(target), source = read("C:\\Small\\" + std::string(name));
                if (now != source) {
                    // The three results allowed are the whole new text, the whole old text, or no
                    // file at all, which read gives as error 2, file not found. An empty or
                    // partial file matches none of them.
                    EXPECT_EQ(now, exists(target) ? "old" : "error 2") << name;
                }
            }
        };

        ASSERT_EQ(scan(), 0u);
        ASSERT_TRUE(writeKilledAt(3));  // at the second file's turn, the third one's copy made ahead
        expectOldOrWhole();
        // (A named copy killed once its attributes were set stays in the work folder.)
        const auto workLeftAlone = [&] {
            // A named temporary file can outlast the kill, so the exact content of the work folder
            // is checked only for unnamed copies.
            if (!unnamed) return;
            EXPECT_EQ(names(work), std::vector<std::string>{std::string(AfterLastBackslash(usersFile))})
                << "nothing of a copy without a name stays";
        };
        workLeftAlone();

        // Runs over the remains of the killed write, so whatever that left in the work folder must
        // not hinder it.
        ASSERT_EQ(backup(), 0u);
        EXPECT_EQ(int(job.Stats.ErrorCount), 0) << log();
        EXPECT_EQ(names("F:\\Bk\\Small"), (std::vector<std::string>{"CASE.TXT", "new.txt", "newer.txt"}));
        expectOldOrWhole();
        EXPECT_EQ(read("F:\\Bk\\Small\\CASE.TXT"), "case");
        EXPECT_EQ(read("F:\\Bk\\Small\\newer.txt"), "newer");
        EXPECT_EQ(attributes("F:\\Bk\\Small\\CASE.TXT"), win::DWORD(win::FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(attributes("F:\\Bk\\Small\\new.txt"), win::DWORD(win::FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(times("F:\\Bk\\Small\\new.txt").lastWrite, at(kMonday + 60));
        EXPECT_EQ(attributes("C:\\Small\\new.txt") & win::FILE_ATTRIBUTE_ARCHIVE, 0u);
        workLeftAlone();
        EXPECT_EQ(read(usersFile), "the user's");

        // A copy whose data cannot be written leaves nothing, under its name or in the work folder.
        file("C:\\Small\\full.txt", "no room", at(kMonday + 60));
        // At offset 0 there is no room for even the first byte. Only full.txt is out of date by
        // now, hence exactly one error below.
        const std::uint32_t full = addFault(machine::FaultKind::DiskFull, "F:\\", 0);
        ASSERT_EQ(backup(), 0u);
        pc.machine().faults().remove(full);
        EXPECT_EQ(int(job.Stats.ErrorCount), 1);
        EXPECT_FALSE(exists("F:\\Bk\\Small\\full.txt"));
        workLeftAlone();

        // The second round builds the same files again with the other kind of copy, so targets,
        // leftovers, sources and finally the user's file all have to go first.
        std::filesystem::remove_all(host("F:\\Bk"));
        for (const std::string& name : names(work))
            if (name != AfterLastBackslash(usersFile)) std::filesystem::remove(host(work + "\\" + name));
        std::filesystem::remove_all(host("C:\\Small"));
        ASSERT_TRUE(win::setFileAttributes(usersFile, win::FILE_ATTRIBUTE_NORMAL));
        ASSERT_TRUE(win::deleteFile(usersFile));
    }
}

}  // namespace
}  // namespace savelane::testing
