// Folder handles, and the calls on an open file that set its basic
// information or rename it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "machine/faults.h"
#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"
#include "win/files/volumes.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using machine::testing::TempMachine;
using testing::listNames;
using testing::readFile;
using testing::readHostFile;
using testing::writeFile;
using testing::writeHostFile;

// Works on files through an open folder handle, and holds each result against what the call with a
// full path gives; outcome turns an attribute lookup into text so that successes and error codes
// compare alike. The fixture fills two folders from the host side and opens one of them as docs,
// which the tests share. Names are looked up without regard to case, even when the host, another
// process or another thread has just changed the folder. The later tests use an open file to set
// times and attributes together, to rename it, and to give a name to a file made without one.
std::string outcome(const Result<DWORD>& r) {
    return r ? "attributes " + std::to_string(*r) : "error " + std::to_string(r.error());
}

class FolderHandle : public ::testing::Test {
protected:
    // A constructor can't use the ASSERT macros, which return from the function, so a failed open
    // is recorded and docs stays a default Folder.
    FolderHandle() {
        writeHostFile(pc.host("C:\\Docs") / "Report.txt", "report");
        writeHostFile(pc.host("C:\\Docs") / "Sub" / "inner.txt", "inner");
        writeHostFile(pc.host("C:\\Other") / "other.txt", "other");
        // Opened in another case than stored and with a closing backslash: the handle's path keeps
        // the caller's spelling and drops the backslash.
        auto opened = openFolder("C:\\docs\\");
        EXPECT_TRUE(opened);
        if (opened) docs = *opened;
    }
    // Declared before docs, and so destroyed after it: the folder handle goes while the machine
    // still exists.
    TempMachine pc;
    Folder docs;
};

TEST_F(FolderHandle, EachNameGivesWhatItsFullPathGives) {
    EXPECT_EQ(docs.path(), "C:\\docs");
    // One more than the 255 characters Windows allows in a name, so the lookup has to fail, and
    // with the same error both ways.
    const std::string longName(256, 'n');
    for (const std::string name : {"Report.txt", "REPORT.TXT", "missing.txt", "Sub", "Sub\\inner.txt", "..\\Other",
                                   "..\\Other\\other.txt", "report.txt.", "a?b", "NUL", longName.c_str(), ""}) {
        SCOPED_TRACE("name \"" + name + "\"");
        // Compares text that holds either the attributes or the error number, so the names that
        // fail must fail for the same reason. The empty name stands for the folder's path with a
        // closing backslash.
        EXPECT_EQ(outcome(docs.getFileAttributes(name)), outcome(getFileAttributes("C:\\docs\\" + name)));
    }
    auto f = docs.createFile("report.TXT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(f);
    // The path is put together from the spellings the caller gave, not from those on the medium,
    // which are Docs and Report.txt.
    EXPECT_EQ(f->path(), "C:\\docs\\report.TXT");
    // The handle opened above is still there and shares only reading, which refuses a writer.
    EXPECT_EQ(docs.createFile("Report.txt", GENERIC_WRITE, 0, OPEN_EXISTING).error(), ERROR_SHARING_VIOLATION)
        << "share modes hold as for any open";
    EXPECT_EQ(openFolder("C:\\Docs\\Report.txt").error(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(openFolder("C:\\Nowhere").error(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Folder().createFile("x", GENERIC_READ, 0, OPEN_EXISTING).error(), ERROR_INVALID_HANDLE);
}

TEST_F(FolderHandle, ItsCallsActInTheFolderAsTheirPathCallsDo) {
    ASSERT_TRUE(writeFile("C:\\Docs\\move me.txt", "m"));
    EXPECT_TRUE(docs.moveFile("move me.txt", "Moved.txt"));
    EXPECT_EQ(readFile("C:\\Docs\\Moved.txt"), "m");
    EXPECT_EQ(docs.moveFile("Moved.txt", "report.txt").error(), ERROR_ALREADY_EXISTS);
    // The refused move before this left Moved.txt in place, so it can now replace the report.
    EXPECT_TRUE(docs.moveFile("moved.TXT", "Report.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readFile("C:\\Docs\\Report.txt"), "m");
    EXPECT_TRUE(docs.setFileAttributes("report.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(getFileAttributes("C:\\Docs\\Report.txt").valueOr(0),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(docs.deleteFile("Report.txt").error(), ERROR_ACCESS_DENIED) << "read-only";
    // FILE_ATTRIBUTE_NORMAL clears the read-only bit, which alone stood in the way of the
    // deletion.
    EXPECT_TRUE(docs.setFileAttributes("Report.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(docs.deleteFile("REPORT.txt"));
    EXPECT_EQ(docs.deleteFile("Report.txt").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(docs.moveFile("Sub\\inner.txt", "..\\Other\\inner.txt")) << "names that are paths go by path";
    EXPECT_EQ(readFile("C:\\Other\\inner.txt"), "inner");
}

TEST_F(FolderHandle, ANameMissingInOneCaseIsFoundInAnotherWhoeverMadeIt) {
    // The first miss reads the folder; later ones must still see every change.
    ASSERT_TRUE(docs.createFile("new.txt", GENERIC_WRITE, 0, CREATE_NEW));
    // The handle that made new.txt was a temporary and is closed by now, so the refusal is about
    // the name and not about sharing.
    EXPECT_EQ(docs.createFile("NEW.TXT", GENERIC_WRITE, 0, CREATE_NEW).error(), ERROR_FILE_EXISTS);

    writeHostFile(pc.host("C:\\Docs") / "Host Made.TXT", "h");  // behind the layer's back
    EXPECT_EQ(docs.createFile("host made.txt", GENERIC_WRITE, 0, CREATE_NEW).error(), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile("C:\\Docs\\host made.txt"), "h");
    auto f = docs.createFile("host made.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(f);
    // Found under the stored name Host Made.TXT, but the path repeats the name as it was asked
    // for.
    EXPECT_EQ(f->path(), "C:\\docs\\host made.txt");
    ASSERT_TRUE(f->close());

    const pid_t child = ::fork();  // another process of the machine
    // _exit ends the child without running destructors or exit handlers. A plain return would tear
    // down the child's copy of the fixture and go on with the test run in a second process.
    if (child == 0) ::_exit(writeFile("C:\\Docs\\FROM CHILD.txt", "c") ? 0 : 1);
    int status = 0;
    // Waiting here makes sure the child's file exists before it is looked up.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(docs.getFileAttributes("from child.TXT").valueOr(0), DWORD(FILE_ATTRIBUTE_ARCHIVE));

    // Both changes go straight to the host. The old names must now miss and the new one must be
    // found, so whatever was remembered of the folder can't be trusted unchecked.
    fs::rename(pc.host("C:\\Docs") / "Host Made.TXT", pc.host("C:\\Docs") / "renamed.txt");
    fs::remove(pc.host("C:\\Docs") / "FROM CHILD.txt");
    EXPECT_EQ(docs.getFileAttributes("HOST MADE.txt").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(docs.getFileAttributes("from child.txt").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(docs.getFileAttributes("RENAMED.TXT").valueOr(0), DWORD(FILE_ATTRIBUTE_ARCHIVE));
    // Two spellings of one name: the least host name, as a path lookup takes.
    writeHostFile(pc.host("C:\\Docs") / "twin.txt", "lower");
    // Capitals sort before small letters, so TWIN.txt is the lesser name and wins although it was
    // written second. Its contents tell which of the two was opened.
    writeHostFile(pc.host("C:\\Docs") / "TWIN.txt", "upper");
    EXPECT_EQ(readFile("C:\\Docs\\Twin.txt"), "upper");
    auto twin = docs.createFile("Twin.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(twin);
    // Zeroed, so that the 5 bytes read into the 8 are followed by the terminator the string
    // comparison needs.
    char text[8] = {};
    EXPECT_EQ(twin->read(text, sizeof text).valueOr(0), 5u);
    EXPECT_STREQ(text, "upper");
}

TEST_F(FolderHandle, ThreadsLookingUpAtOnceEachSeeWhatChangedBeforeTheyAsked) {
    // The name is asked for in another case than stored, which makes the lookup read the whole
    // folder. The threads thus start with an index that their own changes put out of date.
    ASSERT_EQ(docs.getFileAttributes("REPORT.TXT").valueOr(0), DWORD(FILE_ATTRIBUTE_ARCHIVE));  // the index is built
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const std::string name = "T" + std::to_string(t) + "-" + std::to_string(i) + ".DAT";
                // Stored as T2-17.DAT, asked for as t2-17.dat: the exact name misses on the host,
                // so the lookup has to go by the index. The thread number keeps the threads' names
                // apart.
                const std::string asked = "t" + std::to_string(t) + "-" + std::to_string(i) + ".dat";
                writeHostFile(pc.host("C:\\Docs") / name, "x");
                if (!docs.getFileAttributes(asked)) ++wrong;
                fs::remove(pc.host("C:\\Docs") / name);
                // The file was there a moment ago and the lookup above found it, so an index not
                // renewed would still give it.
                if (docs.getFileAttributes(asked).error() != ERROR_FILE_NOT_FOUND) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    // Read after all threads are joined, when no lookup can still add to it.
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FolderHandle, AMovedFolderIsStillTheOneItsHandleNames) {
    // Renamed behind the handle's back. The handle holds on to the folder itself and not to its
    // path, so the new file turns up under Moved and the old report is still found.
    fs::rename(pc.host("C:\\Docs"), pc.host("C:\\") / "Moved");
    ASSERT_TRUE(docs.createFile("after.txt", GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_EQ(readFile("C:\\Moved\\after.txt"), "");
    EXPECT_EQ(docs.getFileAttributes("Report.txt").valueOr(0), DWORD(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(FolderHandle, FaultsActByTheFullPath) {
    machine::Fault denied;
    denied.kind = machine::FaultKind::DeniedUntilOwned;
    // The fault spells the path in its own case, and the call gives only a name. They meet because
    // the name is joined to the folder's path and compared without regard to case.
    denied.path = "c:\\DOCS\\report.txt";
    pc.machine().faults().add(denied);
    EXPECT_EQ(docs.createFile("Report.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).error(), ERROR_ACCESS_DENIED);
    machine::Fault broken;
    broken.kind = machine::FaultKind::ReadError;
    broken.path = "C:\\Docs\\Sub\\inner.txt";
    pc.machine().faults().add(broken);
    auto sub = openFolder("C:\\Docs\\Sub");
    ASSERT_TRUE(sub);
    // The open succeeds, since a read fault waits for the read; the handle on Sub must therefore
    // pass the full path on to the file it opens.
    auto f = sub->createFile("inner.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(f);
    char text[8];
    EXPECT_EQ(f->read(text, sizeof text).error(), ERROR_READ_FAULT);
}

// ---- SetFileInformationByHandle ----

TEST_F(FolderHandle, BasicInformationSetsTimesAndAttributesAsTheTwoCallsDo) {
    const FILETIME creation = fileTimeFromUnix(1'600'000'000);
    const FILETIME access = fileTimeFromUnix(1'600'000'100);
    // An odd second on purpose: FAT keeps write times in steps of two seconds, so the two ways of
    // setting the time must also round alike on E:.
    const FILETIME write = fileTimeFromUnix(1'600'000'201);
    for (const char* volume : {"C:", "E:"}) {  // NTFS-like, FAT-like
        SCOPED_TRACE(volume);
        const std::string one = std::string(volume) + "\\one.txt", two = std::string(volume) + "\\two.txt";
        for (const std::string& path : {one, two}) {
            auto f = createFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY);
            ASSERT_TRUE(f);
            ASSERT_TRUE(f->write("data", 4));
            // The first file gets its times and attributes by separate calls, the second by a
            // single one. All come after the write, so that they have the last word over what
            // writing did to the file.
            if (path == one) {
                ASSERT_TRUE(f->setTimes(&creation, &access, &write));
                ASSERT_TRUE(f->setAttributes(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
            } else {
                ASSERT_TRUE(f->setBasicInformation(&creation, &access, &write,
                                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
            }
        }
        // Both handles were closed at the end of their round, so this reads what was kept and not
        // what an open file holds.
        auto a = getFileAttributesEx(one), b = getFileAttributesEx(two);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->attributes, DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) << "no archive bit";
        EXPECT_EQ(a->attributes, b->attributes);
        EXPECT_EQ(a->times.creation, b->times.creation);
        EXPECT_EQ(a->times.lastAccess, b->times.lastAccess);
        EXPECT_EQ(a->times.lastWrite, b->times.lastWrite);
    }
    // Attributes 0 leave them; a read-only file can still be made writable.
    auto f = createFile("C:\\two.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(f);
    // Null leaves a time alone and 0 leaves the attributes alone; only the last write time
    // changes, to a value unlike the one set before.
    EXPECT_TRUE(f->setBasicInformation(nullptr, nullptr, &creation, 0));
    EXPECT_EQ(getFileAttributes("C:\\two.txt").valueOr(0), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(getFileAttributesEx("C:\\two.txt")->times.lastWrite, creation);
    EXPECT_TRUE(f->setBasicInformation(nullptr, nullptr, nullptr, FILE_ATTRIBUTE_NORMAL));
    // The handle f is still open and shares only reading. It was opened for attributes alone,
    // which takes no part in the sharing check, so this writer gets in.
    EXPECT_TRUE(writeFile("C:\\two.txt", "writable again"));
    auto readOnly = createFile("C:\\two.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(readOnly);
    // Read access does not include the right to change attributes.
    EXPECT_EQ(readOnly->setBasicInformation(nullptr, nullptr, nullptr, FILE_ATTRIBUTE_HIDDEN).error(),
              ERROR_ACCESS_DENIED);
}

TEST_F(FolderHandle, ARenameThroughTheHandleFollowsMoveFileForTheTarget) {
    ASSERT_TRUE(writeFile("C:\\Docs\\held.txt", "held"));
    // DELETE access is what a rename through the handle needs; plain.tmp below is opened without
    // it and is refused.
    auto f = docs.createFile("temp.tmp", GENERIC_WRITE | DELETE, 0, CREATE_NEW);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("new", 3));
    auto noDelete = docs.createFile("plain.tmp", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(noDelete);
    EXPECT_EQ(noDelete->rename(docs, "plain.txt", true).error(), ERROR_ACCESS_DENIED) << "needs delete access";

    // Each refusal from here on leaves the file open under temp.tmp, so the next attempt starts
    // from the same state.
    EXPECT_EQ(f->rename(docs, "REPORT.TXT", false).error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(f->rename("E:\\temp.txt", false).error(), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(f->rename(docs, "sub", true).error(), ERROR_ACCESS_DENIED) << "a folder is never replaced";
    ASSERT_TRUE(setFileAttributes("C:\\Docs\\Report.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(f->rename(docs, "report.txt", true).error(), ERROR_ACCESS_DENIED) << "nor a read-only file";
    // Takes away the read-only bit again, or the rename further down would be refused for it.
    ASSERT_TRUE(setFileAttributes("C:\\Docs\\Report.txt", FILE_ATTRIBUTE_NORMAL));
    {
        // Holds the target open for the one attempt below; the block closes it afterwards.
        auto other = createFile("C:\\Docs\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(other);
        EXPECT_EQ(f->rename(docs, "held.txt", true).error(), ERROR_SHARING_VIOLATION) << "open without delete sharing";
    }

    ASSERT_TRUE(f->rename(docs, "report.txt", true));
    EXPECT_EQ(f->path(), "C:\\docs\\report.txt");
    // The position survives the rename: "er" lands after the "new" written before, which gives
    // "newer".
    ASSERT_TRUE(f->write("er", 2)) << "the handle goes on writing the file under its new name";
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readHostFile(pc.host("C:\\Docs") / "Report.txt"), "newer") << "the existing spelling stays";
    EXPECT_EQ(getFileAttributes("C:\\Docs\\temp.tmp").error(), ERROR_FILE_NOT_FOUND);

    // Reading plus DELETE is enough to rename; write access is not needed. This time the target is
    // a full path in another folder.
    auto moving = createFile("C:\\Docs\\Sub\\inner.txt", GENERIC_READ | DELETE, 0, OPEN_EXISTING);
    ASSERT_TRUE(moving);
    ASSERT_TRUE(moving->rename("C:\\Other\\Inner.txt", false));
    ASSERT_TRUE(moving->close());
    EXPECT_EQ(readFile("C:\\Other\\inner.txt"), "inner");
}

TEST_F(FolderHandle, AnUnnamedFileShowsOnlyOnceLinkedWholeAndNeverTakesATakenName) {
    // Reads the host folder directly, so that a file the Windows listing would leave out still
    // shows. The host gives entries in no fixed order, hence the sort before comparing.
    const auto hostNames = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(pc.host("C:\\Docs"))) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> before = hostNames();
    const FILETIME creation = fileTimeFromUnix(1'600'000'000), write = fileTimeFromUnix(1'600'000'201);
    // Asks for DELETE as well, for the rename near the end, once the file has a name.
    auto f = docs.createUnnamedFile(GENERIC_READ | GENERIC_WRITE | DELETE);
    ASSERT_TRUE(f) << "the host's file system makes unnamed files";
    // Without a name of its own, the file gives the path of the folder it was made in.
    EXPECT_EQ(f->path(), "C:\\docs");
    ASSERT_TRUE(f->write("whole", 5));
    ASSERT_TRUE(f->setBasicInformation(&creation, &write, &write, FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(hostNames(), before) << "nothing of it in the folder yet";
    EXPECT_EQ(f->rename(docs, "moved.txt", false).error(), ERROR_FILE_NOT_FOUND) << "a first name is linked";

    // Unlike rename, link has no way to ask for replacing: a taken name is refused in whatever
    // case it is spelled.
    EXPECT_EQ(f->link(docs, "REPORT.txt").error(), ERROR_ALREADY_EXISTS) << "taken in another case";
    EXPECT_EQ(f->link(docs, "a?b").error(), ERROR_INVALID_NAME);
    auto other = openFolder("E:\\");
    ASSERT_TRUE(other);
    // A link can't cross volumes, as the data already lies on the drive of C:\Docs.
    EXPECT_EQ(f->link(*other, "x.txt").error(), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(readFile("C:\\Docs\\Report.txt"), "report");
    // After the three refused links the folder is as it was, and the file can still get its first
    // name.
    EXPECT_EQ(hostNames(), before);

    ASSERT_TRUE(f->link(docs, "New.txt"));
    EXPECT_EQ(f->path(), "C:\\docs\\New.txt");
    // Only a file without a name can be linked, so a second link is a wrong parameter and not a
    // second name.
    EXPECT_EQ(f->link(docs, "again.txt").error(), ERROR_INVALID_PARAMETER);
    auto seen = getFileAttributesEx("C:\\Docs\\new.txt");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->attributes, DWORD(FILE_ATTRIBUTE_HIDDEN)) << "the link is no change of the data: no archive bit";
    // Times set while the file had no name must still hold after the link.
    EXPECT_EQ(seen->times.creation, creation);
    EXPECT_EQ(seen->times.lastWrite, write);
    EXPECT_EQ(seen->size, 5u);
    ASSERT_TRUE(f->rename(docs, "Renamed.txt", false)) << "named now, it renames as any file";
    ASSERT_TRUE(f->close());
    EXPECT_EQ(readFile("C:\\Docs\\renamed.txt"), "whole");
    EXPECT_EQ(getFileAttributes("C:\\Docs\\renamed.txt").valueOr(0), DWORD(FILE_ATTRIBUTE_HIDDEN));

    // Closed unnamed, nothing stays; the free space it took comes back.
    const auto freeBytes = [] { return getDiskFreeSpaceEx("E:\\").valueOr(DiskSpace{}).totalFreeBytes; };
    // Taken before the file is made, to compare with once it is gone.
    const std::uint64_t freeBefore = freeBytes();
    const std::vector<std::string> onE = listNames("E:\\*");
    auto dropped = other->createUnnamedFile(GENERIC_WRITE);
    ASSERT_TRUE(dropped);
    const std::string block(64 * 1024, 'x');
    ASSERT_TRUE(dropped->write(block.data(), block.size()));
    // The 65536 bytes count against the drive while the file is open, although no listing shows
    // it.
    EXPECT_LT(freeBytes(), freeBefore);
    // Closing is what discards an unnamed file, so the space and the listing are compared after
    // it.
    ASSERT_TRUE(dropped->close());
    EXPECT_EQ(freeBytes(), freeBefore);
    EXPECT_EQ(listNames("E:\\*"), onE);

    EXPECT_EQ(docs.createUnnamedFile(GENERIC_READ).error(), ERROR_INVALID_PARAMETER) << "it is made to be written";
    ::setenv("QUILLET_UNNAMED_FILES", "0", 1);
    // The variable takes effect at once although unnamed files were made earlier in this test, so
    // the setting is not remembered from the first call. It is unset right after, to keep it from
    // later tests in the process.
    EXPECT_EQ(docs.createUnnamedFile(GENERIC_WRITE).error(), ERROR_NOT_SUPPORTED) << "as on a host without them";
    ::unsetenv("QUILLET_UNNAMED_FILES");
    // A default Folder holds no handle, and says so before anything else is tried.
    EXPECT_EQ(Folder().createUnnamedFile(GENERIC_WRITE).error(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace win
