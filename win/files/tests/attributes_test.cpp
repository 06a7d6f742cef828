// Attributes kept with the file, and the archive bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/meta.h"
#include "win/files/security.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using machine::testing::TempMachine;
using testing::writeFile;
using testing::writeHostFile;

constexpr DWORD A = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD H = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD S = FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD RO = FILE_ATTRIBUTE_READONLY;
constexpr DWORD D = FILE_ATTRIBUTE_DIRECTORY;

// A failed query folds into INVALID_FILE_ATTRIBUTES, so an expected mask compares unequal to it
// and a missing file shows up as a plain mismatch.
DWORD attributes(std::string_view path) { return getFileAttributes(path).valueOr(INVALID_FILE_ATTRIBUTES); }

// Later than the moment the layer's own change to a file's record lands.
void pastTheChangeWindow() {
    // Sleeps ten whole windows. Call it before a step whose only trace is the host change time, or
    // that trace may fall so close to the layer's own last change that the two are not told apart.
    std::this_thread::sleep_for(std::chrono::nanoseconds(10 * files_detail::kChangeWindowNs));
}

// The host sticky bit stands here for "a record is kept with this file". A failed stat also gives
// false.
bool sticky(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_ISVTX);
}

TEST(FileAttributes, SetAndReadBack) {
    TempMachine pc;
    ASSERT_TRUE(writeFile("C:\\f.txt", "x"));
    ASSERT_TRUE(createDirectory("C:\\d"));
    // The cases run in order on the same two files, so each also shows that a set replaces the
    // former attributes instead of adding to them: RO | A after H | S reads back without H or S.
    // FILE_ATTRIBUTE_NORMAL reads back only when nothing else is set, hence NORMAL | H gives H.
    struct Case {
        const char* path;
        DWORD set;
        DWORD read;
    } cases[] = {
        {"C:\\f.txt", H | S, H | S},
        {"C:\\f.txt", RO | A, RO | A},
        {"C:\\f.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {"C:\\f.txt", FILE_ATTRIBUTE_NORMAL | H, H},
        {"C:\\f.txt", D | A, A},  // the directory bit is not the caller's
        {"C:\\d", H | RO, D | H | RO},
        {"C:\\d", FILE_ATTRIBUTE_NORMAL, D},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(setFileAttributes(c.path, c.set)) << c.path << " " << c.set;
        EXPECT_EQ(attributes(c.path), c.read) << c.path << " " << c.set;
    }
    EXPECT_EQ(attributes("C:\\missing"), INVALID_FILE_ATTRIBUTES);
    // Checked before the next call, which could replace the last error.
    EXPECT_EQ(lastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(setFileAttributes("C:\\missing", H).error(), ERROR_FILE_NOT_FOUND);
}

// setAttributesAsOpened succeeds either way, but the archive bit stays cleared only if the data is
// still what the open found. The same request for FILE_ATTRIBUTE_NORMAL thus reads back as NORMAL
// or as A, depending on what happened in between.
TEST(FileAttributes, ClearingForTheDataAsOpenedKeepsTheArchiveBitOfAnyLaterWrite) {
    TempMachine pc;
    const auto open = [] {
        // Sharing write is what lets the second case open its writer while this handle lives.
        // FILE_WRITE_ATTRIBUTES allows setting attributes without the right to write data.
        return createFile("C:\\f.txt", GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          OPEN_EXISTING, 0);
    };
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        DWORD read;
    } cases[] = {
        {"nothing written", [] {}, FILE_ATTRIBUTE_NORMAL},
        {"written through another handle",
         [] {
             // Must share read, since the handle under test holds read access; otherwise this open
             // would end in a sharing violation.
             auto w = createFile("C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
             ASSERT_TRUE(w);
             ASSERT_TRUE(w->write("yz", 2));
         },
         A},
        {"written on the host", [&] { writeHostFile(pc.host("C:\\f.txt"), "host"); }, A},
        {"written on the host at the same size, its time put back",
         [&] {
             const fs::path h = pc.host("C:\\f.txt");
             pastTheChangeWindow();  // past the open's change time, however coarse the host keeps it
             const auto when = fs::last_write_time(h);
             // One byte again, like the "x" before it, so the size gives nothing away; with the
             // write time restored below, only the host change time is left to tell.
             writeHostFile(h, "y");
             fs::last_write_time(h, when);
         },
         A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile("C:\\f.txt", "x"));
        auto f = open();
        ASSERT_TRUE(f);
        c.meanwhile();
        // Asked for after the change, yet still answers with the state at the open: size 1 even
        // when the file now holds "yz" or "host".
        auto found = f->informationAtOpen();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->size, 1u) << "as the open found it";
        EXPECT_EQ(found->attributes, A);
        ASSERT_TRUE(f->setAttributesAsOpened(FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(attributes("C:\\f.txt"), c.read);
    }
    // Attributes set through the handle first: the open's view of the file is gone.
    ASSERT_TRUE(writeFile("C:\\f.txt", "x"));
    auto f = open();
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->setAttributes(RO | H));
    // Setting attributes through the handle renews what it reports: RO | H here, no longer the A
    // it was opened with.
    EXPECT_EQ(f->informationAtOpen()->attributes, RO | H);
    ASSERT_TRUE(f->setAttributesAsOpened(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(attributes("C:\\f.txt"), FILE_ATTRIBUTE_NORMAL) << "not left read-only on the host";
}

TEST(FileAttributes, ReadOnlyIsTheHostWriteBitsAndStopsDeletion) {
    TempMachine pc;
    const fs::path host = pc.host("C:\\f.txt");
    ASSERT_TRUE(writeFile("C:\\f.txt", "x"));
    // Adds write bits beyond the owner's, so that the later check can tell restoring the former
    // mode from merely granting the owner write.
    fs::permissions(host, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    ASSERT_TRUE(setFileAttributes("C:\\f.txt", RO));
    EXPECT_EQ(fs::status(host).permissions() & (fs::perms::owner_write | fs::perms::group_write), fs::perms::none);
    EXPECT_EQ(deleteFile("C:\\f.txt").error(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(setFileAttributes("C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
    // The write bits it had come back.
    EXPECT_EQ(fs::status(host).permissions() & fs::perms::all & ~fs::perms::others_read & ~fs::perms::group_read &
                  ~fs::perms::owner_read,
              fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    EXPECT_TRUE(deleteFile("C:\\f.txt"));

    // A host file without write bits reads as read-only.
    writeHostFile(pc.host("C:\\host.txt"));
    // No attributes were ever set on this file: RO comes from the mode alone, and A is the default
    // for a file without a record.
    fs::permissions(pc.host("C:\\host.txt"), fs::perms::owner_read);
    EXPECT_EQ(attributes("C:\\host.txt"), RO | A);

    ASSERT_TRUE(createDirectory("C:\\d"));
    ASSERT_TRUE(setFileAttributes("C:\\d", RO));
    EXPECT_TRUE(testing::writeFile("C:\\d\\inside.txt", "a read-only folder still takes files"));
    // The folder has to be empty again, so that the refusal below can only come from its read-only
    // attribute.
    ASSERT_TRUE(deleteFile("C:\\d\\inside.txt"));
    EXPECT_EQ(removeDirectory("C:\\d").error(), ERROR_ACCESS_DENIED);
    // The directory bit alone clears the rest, as FILE_ATTRIBUTE_NORMAL would.
    ASSERT_TRUE(setFileAttributes("C:\\d", FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(removeDirectory("C:\\d"));
}

TEST(FileAttributes, TheArchiveBitComesBackWhenTheDataChanges) {
    TempMachine pc;
    const std::string path = "C:\\doc.txt";
    const fs::path host = pc.host(path);
    struct Change {
        const char* what;
        void (*change)(const std::string&, const fs::path&);
    } changes[] = {
        {"a write",
         [](const std::string& p, const fs::path&) {
             // Shares nothing, and closes when the lambda returns, before the attributes are read.
             auto f = createFile(p, GENERIC_WRITE, 0, OPEN_EXISTING);
             ASSERT_TRUE(f->write("more", 4));
         }},
        {"set end",
         [](const std::string& p, const fs::path&) {
             // Nothing is written: the pointer of a fresh open is at 0, so this cuts the four
             // bytes to none, and that counts as a data change.
             auto f = createFile(p, GENERIC_WRITE, 0, OPEN_EXISTING);
             ASSERT_TRUE(f->setEnd());
         }},
        {"a truncating open", [](const std::string& p,
                                 const fs::path&) { ASSERT_TRUE(createFile(p, GENERIC_WRITE, 0, TRUNCATE_EXISTING)); }},
        {"a host program",
         [](const std::string&, const fs::path& h) {
             const auto when = fs::last_write_time(h);
             writeHostFile(h, "DATA");  // same size: only the time tells
             fs::last_write_time(h, when + std::chrono::seconds(1));
         }},
        {"a host program keeping the time",
         [](const std::string&, const fs::path& h) {
             const auto when = fs::last_write_time(h);
             // Ten bytes in place of four: with the time put back below, the size gives it away.
             writeHostFile(h, "other size");
             fs::last_write_time(h, when);
         }},
        {"a host program keeping the size and the time",
         [](const std::string&, const fs::path& h) {
             pastTheChangeWindow();  // the host change time tells
             const auto when = fs::last_write_time(h);
             writeHostFile(h, "DATA");
             fs::last_write_time(h, when);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, "data"));
        EXPECT_EQ(attributes(path), A);  // a new file
        // Clears A and sets H, which host mode bits cannot express, so a record is needed and the
        // sticky bit appears.
        ASSERT_TRUE(setFileAttributes(path, H));
        EXPECT_EQ(attributes(path), H);
        EXPECT_TRUE(sticky(host));
        c.change(path, host);
        EXPECT_EQ(attributes(path), H | A);
        // Brings the file back to its defaults in two steps: first H and A go, then A alone
        // returns.
        ASSERT_TRUE(setFileAttributes(path, FILE_ATTRIBUTE_NORMAL));
        ASSERT_TRUE(setFileAttributes(path, A));
        EXPECT_FALSE(sticky(host));  // the defaults need no record
    }
}

// Each step here touches the host file's metadata without touching its data. The pauses set the
// steps clearly apart in time, so a change of the host's change time alone must not be taken for a
// write.
TEST(FileAttributes, ANewNameOwnerOrSecurityLeavesTheArchiveBitAsItWas) {
    TempMachine pc;
    const auto pause = pastTheChangeWindow;
    ASSERT_TRUE(writeFile("C:\\a.txt", "data"));
    ASSERT_TRUE(setFileAttributes("C:\\a.txt", H));
    pause();
    ASSERT_TRUE(moveFile("C:\\a.txt", "C:\\b.txt"));
    EXPECT_EQ(attributes("C:\\b.txt"), H) << "moved";
    {
        // DELETE access is what a rename through the handle needs.
        auto f = createFile("C:\\b.txt", GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(f);
        pause();
        ASSERT_TRUE(f->rename("C:\\c.txt", false));
    }
    EXPECT_EQ(attributes("C:\\c.txt"), H) << "renamed through its handle";
    pause();
    const DWORD parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    auto sd = getFileSecurity("C:\\c.txt", parts);
    ASSERT_TRUE(sd);
    // Writes back the descriptor just read, so the owner stays the same and no restore privilege
    // is needed.
    ASSERT_TRUE(setFileSecurity("C:\\c.txt", parts, *sd));
    EXPECT_EQ(attributes("C:\\c.txt"), H) << "its security written";
    pause();
    ASSERT_TRUE(takeOwnership("C:\\c.txt"));
    EXPECT_EQ(attributes("C:\\c.txt"), H) << "its ownership taken";
    pause();
    // The counterpart to the steps above: same name, same size, new data, and now the archive bit
    // must return while H stays.
    ASSERT_TRUE(writeFile("C:\\c.txt", "DATA", OPEN_EXISTING));
    EXPECT_EQ(attributes("C:\\c.txt"), H | A) << "and its data written";
}

TEST(FileAttributes, AnOpenFileTakesThemThroughItsHandleAndALaterWriteSetsArchiveAgain) {
    TempMachine pc;
    ASSERT_TRUE(writeFile("C:\\doc.txt", "data"));
    {
        auto reader = createFile("C:\\doc.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        EXPECT_EQ(reader->setAttributes(H).error(), ERROR_ACCESS_DENIED);
        // Opens beside the reader, which is still open: both hold read and share it, and
        // FILE_WRITE_ATTRIBUTES does not count as a write right for share modes.
        auto f = createFile("C:\\doc.txt", GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->setAttributes(H | RO));
        EXPECT_EQ(attributes("C:\\doc.txt"), H | RO);
    }
    // Read-only must go before the file can be opened for writing. The scope above has also closed
    // both readers, which the unshared open below would conflict with.
    ASSERT_TRUE(setFileAttributes("C:\\doc.txt", FILE_ATTRIBUTE_NORMAL));
    auto w = createFile("C:\\doc.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_TRUE(w->write("x", 1));
    ASSERT_TRUE(w->setAttributes(H));
    // The handle has already written once, so the bit must be raised again after setAttributes
    // cleared it, not just on a handle's first write.
    ASSERT_TRUE(w->write("y", 1));
    EXPECT_EQ(attributes("C:\\doc.txt"), H | A);
}

TEST(FileAttributes, ReadingOrSettingTimesLeavesTheArchiveBitAlone) {
    TempMachine pc;
    ASSERT_TRUE(writeFile("C:\\doc.txt", "data"));
    ASSERT_TRUE(setFileAttributes("C:\\doc.txt", RO));
    {
        auto f = createFile("C:\\doc.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        char buf[8];
        ASSERT_TRUE(f->read(buf, sizeof buf));
    }
    {
        // Asks for no read, write or delete right, so it takes no share locks, and it opens
        // although the file is read-only.
        auto f = createFile("C:\\doc.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(f);
        const FILETIME t = fileTimeFromUnix(1'100'000'000);
        // Moves the write time too, which would count as a data change had a host program done it;
        // through the handle it must not.
        EXPECT_TRUE(f->setTimes(&t, &t, &t));
    }
    EXPECT_EQ(attributes("C:\\doc.txt"), RO);
}

TEST(FileAttributes, AnotherProcessSeesThem) {
    TempMachine pc;
    ASSERT_TRUE(writeFile("C:\\doc.txt", "data"));
    ASSERT_TRUE(setFileAttributes("C:\\doc.txt", H | S));
    const pid_t child = ::fork();
    // The child reports through its exit code, and _exit keeps it from running the destructor of
    // the machine it shares with the parent.
    if (child == 0) ::_exit(attributes("C:\\doc.txt") == (H | S) ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code means something only if the child exited normally, so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace win
