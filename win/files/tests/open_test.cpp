// Opening files: dispositions, access, flags, and what an open file does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using machine::testing::TempMachine;
using testing::readFile;
using testing::writeFile;

TEST(FileOpen, DispositionsGiveWindowsResults) {
    TempMachine pc;
    struct Case {
        DWORD disposition;
        bool exists;
        DWORD error;      // of the open; 0 when it succeeds
        DWORD lastError;  // after a successful open
        const char* contentAfter;
    } cases[] = {
        {CREATE_NEW, false, 0, 0, ""},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "old"},
        {CREATE_ALWAYS, false, 0, 0, ""},
        {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {OPEN_EXISTING, true, 0, 0, "old"},
        {OPEN_ALWAYS, false, 0, 0, ""},
        {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {TRUNCATE_EXISTING, true, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " new"));
        (void)deleteFile("C:\\d.txt");
        if (c.exists) {
            ASSERT_TRUE(writeFile("C:\\d.txt", "old"));
        }
        setLastError(12345);
        auto f = createFile("C:\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(f.error(), c.error);
        if (f) {
            EXPECT_EQ(lastError(), c.lastError);
            EXPECT_EQ(f->existedBefore(), c.exists);
            EXPECT_TRUE(f->close());
        } else {
            EXPECT_EQ(lastError(), c.error);
        }
        if (c.contentAfter) {
            EXPECT_EQ(readFile("C:\\d.txt"), c.contentAfter);
        } else {
            EXPECT_EQ(getFileAttributes("C:\\d.txt").error(), ERROR_FILE_NOT_FOUND);
        }
    }
    EXPECT_EQ(createFile("C:\\d.txt", GENERIC_READ, 0, TRUNCATE_EXISTING).error(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(createFile("C:\\d.txt", GENERIC_READ, 0, 9).error(), ERROR_INVALID_PARAMETER);
}

TEST(FileOpen, ReadOnlyHiddenAndSystemFilesRefuseWhatWindowsRefuses) {
    TempMachine pc;
    ASSERT_TRUE(writeFile("C:\\ro.txt", "keep"));
    ASSERT_TRUE(setFileAttributes("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(createFile("C:\\ro.txt", GENERIC_WRITE, 0, CREATE_ALWAYS).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createFile("C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createFile("C:\\ro.txt", GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE).error(),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(readFile("C:\\ro.txt"), "keep");

    ASSERT_TRUE(writeFile("C:\\hs.txt", "keep"));
    ASSERT_TRUE(setFileAttributes("C:\\hs.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(createFile("C:\\hs.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN).error(),
              ERROR_ACCESS_DENIED);
    auto f = createFile("C:\\hs.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->close());
    EXPECT_EQ(getFileAttributes("C:\\hs.txt").valueOr(0),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
}

TEST(FileOpen, FoldersOpenOnlyWithBackupSemantics) {
    TempMachine pc;
    EXPECT_EQ(createFile("C:\\WINDOWS", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createFile("C:\\WINDOWS", GENERIC_READ, 0, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS).error(),
              ERROR_FILE_EXISTS);
    auto dir = createFile("C:\\WINDOWS", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(dir);
    char byte = 0;
    EXPECT_EQ(dir->read(&byte, 1).error(), ERROR_INVALID_FUNCTION);
    const FILETIME when = fileTimeFromUnix(1'000'000'000, 123'456'700);
    EXPECT_TRUE(dir->setTimes(nullptr, nullptr, &when));
    EXPECT_EQ(dir->times()->lastWrite, when);
    EXPECT_EQ(dir->information()->attributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    auto root = createFile("C:\\", 0, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_TRUE(root);
}

TEST(FileOpen, ReadWriteSeekSizeAndSetEnd) {
    TempMachine pc;
    auto f = createFile("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("hello world", 11).valueOr(0), 11u);
    EXPECT_EQ(f->seek(-5, FILE_END).valueOr(0), 6u);
    char buf[16] = {};
    EXPECT_EQ(f->read(buf, sizeof buf).valueOr(0), 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(f->read(buf, sizeof buf).valueOr(99), 0u);  // at the end
    EXPECT_EQ(f->seek(-1, FILE_BEGIN).error(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(f->seek(5'000'000'000LL).valueOr(0), 5'000'000'000ULL);  // 64-bit positions
    ASSERT_TRUE(f->setEnd());
    EXPECT_EQ(f->size().valueOr(0), 5'000'000'000ULL);
    ASSERT_TRUE(f->seek(5, FILE_BEGIN));
    ASSERT_TRUE(f->setEnd());
    EXPECT_EQ(f->size().valueOr(0), 5u);
    EXPECT_TRUE(f->flush());
    EXPECT_TRUE(f->close());
    EXPECT_EQ(f->write("x", 1).error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(readFile("C:\\rw.bin"), "hello");

    auto reader = createFile("C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->write("x", 1).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reader->setEnd().error(), ERROR_ACCESS_DENIED);
    auto writer = createFile("C:\\rw.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->read(buf, 1).error(), ERROR_ACCESS_DENIED);
}

TEST(FileOpen, AFatVolumeHoldsNoFileOfFourGigabytes) {
    TempMachine pc;  // E: is FAT32
    auto f = createFile("E:\\big.bin", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->seek(0xFFFFFFFFLL));
    EXPECT_TRUE(f->setEnd());  // 4 GiB - 1
    EXPECT_EQ(f->write("x", 1).error(), ERROR_DISK_FULL);
    ASSERT_TRUE(f->seek(0x100000000LL));
    EXPECT_EQ(f->setEnd().error(), ERROR_DISK_FULL);
    EXPECT_EQ(f->size().valueOr(0), 0xFFFFFFFFu);
}

TEST(FileOpen, DeleteOnCloseRemovesTheFileItCreated) {
    TempMachine pc;
    {
        auto f = createFile("C:\\temp.tmp", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->write("x", 1));
        EXPECT_TRUE(getFileAttributes("C:\\temp.tmp"));
    }
    EXPECT_EQ(getFileAttributes("C:\\temp.tmp").error(), ERROR_FILE_NOT_FOUND);
}

TEST(FileOpen, ANewFileGetsTheAttributesAskedForAndItsHostMode) {
    TempMachine pc;
    auto f = createFile("C:\\new.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->write("still writable through this handle", 34));
    EXPECT_TRUE(f->close());
    EXPECT_EQ(getFileAttributes("C:\\new.txt").valueOr(0),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(fs::status(pc.host("C:\\new.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
    auto info = createFile("C:\\new.txt", 0, 0, OPEN_EXISTING)->information();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 34u);
    EXPECT_EQ(info->volumeSerial, 0x1A2B3C4Du);
    EXPECT_EQ(info->numberOfLinks, 1u);
}

}  // namespace
}  // namespace win
