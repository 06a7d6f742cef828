// Deleting folder trees: counters, log lines, refusals and links.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"

namespace {

namespace fs = std::filesystem;

// Opens with share mode 0 and closes before setting attributes, so no handle of its own is left to
// block a later delete. It returns void because ASSERT_* needs that, and a failed ASSERT leaves
// only this helper, not the calling test.
void makeFile(const std::string& path, win::DWORD attributes = 0) {
    auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    ASSERT_TRUE(f) << path;
    ASSERT_TRUE(f->write("data", 4));
    ASSERT_TRUE(f->close());
    if (attributes) {
        ASSERT_TRUE(win::setFileAttributes(path, attributes));
    }
}

// A failed attribute query counts as absent, whatever the error was.
bool exists(const std::string& path) {
    return win::getFileAttributes(path).valueOr(win::INVALID_FILE_ATTRIBUTES) != win::INVALID_FILE_ATTRIBUTES;
}

// A log that was never created reads as "", the same as an empty one. At most 4096 bytes are
// returned, so longer logs would be cut.
std::string logText(const CBackupLog& log) {
    auto f = win::createFile(log.Path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!f) return {};
    std::string text(4096, '\0');
    text.resize(f->read(text.data(), text.size()).valueOr(0));
    return text;
}

struct Counts {
    int files = 0, folders = 0, failures = 0;
    bool operator==(const Counts&) const = default;
};
// Lets gtest print the three counters when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << c.files << " files, " << c.folders << " folders, " << c.failures << " failures";
}

// The folder must be a writable buffer with room to spare, not a literal, because DeleteFolderTree
// appends a missing trailing backslash in place.
Counts deleteTree(CBackupLog* log, char* folder) {
    Counts c;
    DeleteFolderTree(log, folder, &c.files, &c.folders, &c.failures);
    return c;
}

// Builds a tree of 6 folders (C:\Tree itself included) and 7 files, the numbers the tests count
// against. Parents come before children, since each createDirectory call makes one level.
class FolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"C:\\Tree", "C:\\Tree\\sub", "C:\\Tree\\sub\\deep", "C:\\Tree\\.git",
                              "C:\\Tree\\.git\\objects", "C:\\Tree\\empty"})
            ASSERT_TRUE(win::createDirectory(d)) << d;
        // Names with no extension or a leading dot are here so that a search pattern or a "." and
        // ".." check that misses them shows up in the counts.
        for (const char* f : {"C:\\Tree\\a.txt", "C:\\Tree\\noext", "C:\\Tree\\sub\\b.txt",
                              "C:\\Tree\\sub\\deep\\c.txt", "C:\\Tree\\.git\\config", "C:\\Tree\\.git\\objects\\1f"})
            makeFile(f);
        // Windows refuses to delete a read-only file until that attribute is cleared, so the full
        // count of 7 depends on this being handled.
        makeFile("C:\\Tree\\readonly.txt", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
        makeFile("C:\\keep.txt");
        // The log lies outside the tree, so deleting the tree can't take it along.
        std::strcpy(log_.Path, "C:\\tree.log");
    }
    machine::testing::TempMachine pc_;
    CBackupLog log_;
};

TEST_F(FolderTree, DeletesEverythingAndCountsIt) {
    char folder[win::MAX_PATH] = "C:\\Tree";
    EXPECT_EQ(deleteTree(&log_, folder), (Counts{7, 6, 0}));
    EXPECT_STREQ(folder, "C:\\Tree\\");  // the caller's text gains the backslash
    EXPECT_FALSE(exists("C:\\Tree"));
    EXPECT_TRUE(exists("C:\\keep.txt"));
    EXPECT_EQ(logText(log_), "");

    // The tree is already gone here, so this call also covers a missing folder and a null log.
    DeleteFolderTree(nullptr, folder, nullptr, nullptr, nullptr);  // null counters are fine
}

TEST_F(FolderTree, WhatCannotBeDeletedIsCountedAndLogged) {
    machine::Fault held;
    held.kind = machine::FaultKind::HeldOpen;
    held.path = "C:\\Tree\\sub\\b.txt";
    held.access = win::GENERIC_READ;
    pc_.machine().faults().add(held);

    char folder[win::MAX_PATH] = "C:\\Tree\\";
    // One held file costs three failures: b.txt stays, so sub isn't empty, so Tree isn't either.
    // The other 6 files and the folders deep, .git, objects and empty still go.
    EXPECT_EQ(deleteTree(&log_, folder), (Counts{6, 4, 3}));  // the file, sub and the tree
    EXPECT_TRUE(exists("C:\\Tree\\sub\\b.txt"));
    EXPECT_EQ(logText(log_),
              "\r\nUSER MESSAGE: Could NOT delete: C:\\Tree\\sub\\b.txt\r\n\r\n"
              "\r\nUSER MESSAGE: Could NOT remove: C:\\Tree\\sub\\\r\n\r\n"
              "\r\nUSER MESSAGE: Could NOT remove: C:\\Tree\\\r\n\r\n");
}

TEST_F(FolderTree, RefusesEverySpellingOfADriveRoot) {
    // Makes the relative spelling ".." resolve to C:\.
    ASSERT_TRUE(win::setCurrentDirectory("C:\\Tree"));
    for (const char* root : {"", "C:", "C:\\", "c:/", "C:\\.", "C:\\\\", "C:\\.\\", "\\\\?\\C:\\", "C:\\Tree\\..",
                             "C:\\Tree\\sub\\..\\..\\", "\\", "..", "E:\\", "\\\\server\\share\\"}) {
        char folder[win::MAX_PATH];
        std::strcpy(folder, root);
        // A refusal is one failure with nothing deleted, and the text comes back without an added
        // backslash.
        EXPECT_EQ(deleteTree(&log_, folder), (Counts{0, 0, 1})) << "\"" << root << "\"";
        EXPECT_STREQ(folder, root);
    }
    ASSERT_TRUE(win::setCurrentDirectory("C:\\"));
    EXPECT_TRUE(exists("C:\\keep.txt"));
    EXPECT_TRUE(exists("C:\\Tree\\a.txt"));
    EXPECT_TRUE(exists("C:\\WINDOWS"));
}

TEST_F(FolderTree, NeverFollowsALinkOutOfTheTree) {
    ASSERT_TRUE(win::createDirectory("C:\\Outside"));
    makeFile("C:\\Outside\\precious.txt");
    // One link to a folder and one to a file, both with targets outside the tree, so following
    // either would destroy something checked below.
    fs::create_directory_symlink(pc_.host("C:\\Outside"), pc_.host("C:\\Tree\\sub") / "link");
    fs::create_symlink(pc_.host("C:\\keep.txt"), pc_.host("C:\\Tree") / "file-link");

    char folder[win::MAX_PATH] = "C:\\Tree";
    const Counts c = deleteTree(&log_, folder);
    EXPECT_TRUE(exists("C:\\Outside\\precious.txt"));
    EXPECT_TRUE(exists("C:\\keep.txt"));
    // The links themselves are deleted, and with them the whole tree.
    EXPECT_EQ(c, (Counts{9, 6, 0}));
    EXPECT_FALSE(exists("C:\\Tree"));
    EXPECT_FALSE(exists("C:\\Tree\\a.txt"));
    EXPECT_FALSE(exists("C:\\Tree\\.git"));
}

}  // namespace
