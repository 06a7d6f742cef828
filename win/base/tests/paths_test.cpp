#include "win/base/paths.h"

#include <gtest/gtest.h>

namespace win {
namespace {

TEST(Paths, SplitIntoDriveFoldersAndName) {
    struct Case {
        const char* path;
        const char* drive;
        const char* folders;
        const char* name;
    } cases[] = {
        {"C:\\Docs\\a.txt", "C:", "\\Docs\\", "a.txt"},
        {"C:\\", "C:", "\\", ""},
        {"C:a.txt", "C:", "", "a.txt"},
        {"\\\\srv\\share\\x\\y", "\\\\srv\\share", "\\x\\", "y"},
        {"name", "", "", "name"},
        {"E:/@/x", "E:", "/@/", "x"},
    };
    for (const Case& c : cases) {
        PathParts p = splitPath(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.folders, c.folders) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
    }
}

TEST(Paths, JoinParentAndLastComponent) {
    EXPECT_EQ(joinPath("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(joinPath("C:\\a\\", "\\b"), "C:\\a\\b");
    EXPECT_EQ(joinPath("C:", "b"), "C:b");
    EXPECT_EQ(joinPath("", "b"), "b");

    EXPECT_EQ(parentPath("C:\\a\\b"), "C:\\a");
    EXPECT_EQ(parentPath("C:\\a\\b\\"), "C:\\a");
    EXPECT_EQ(parentPath("C:\\a"), "C:\\");
    EXPECT_EQ(parentPath("C:\\"), "");
    EXPECT_EQ(parentPath("name"), "");

    EXPECT_EQ(lastComponent("C:\\a\\b\\"), "b");
    EXPECT_EQ(lastComponent("C:\\a\\b.txt"), "b.txt");
    EXPECT_EQ(lastComponent("C:\\"), "");
    EXPECT_EQ(lastComponent("C:"), "");
    EXPECT_EQ(lastComponent("C:x"), "x");
}

TEST(Paths, Normalise) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:/a//b/", "C:\\a\\b"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\..", "C:\\"},
        {"C:\\a.\\b ", "C:\\a\\b"},
        {"\\\\?\\C:\\x\\", "C:\\x"},
        {"\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
        {"\\\\srv\\share\\", "\\\\srv\\share"},
        {"a\\..\\..\\b", "..\\b"},
        {"\\x\\y", "\\x\\y"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalisePath(c.in), c.out) << c.in;
    EXPECT_EQ(normaliseSeparators("C:/a//b\\\\c"), "C:\\a\\b\\c");
    EXPECT_EQ(normaliseSeparators("\\\\srv\\s"), "\\\\srv\\s");
}

TEST(Paths, EverySpellingOfADriveRootIsARoot) {
    for (const char* root : {"C:", "C:\\", "c:/", "C:\\.", "C:\\\\", "C:\\.\\", "\\\\?\\C:\\", "C:\\a\\..", "C:\\...",
                             "\\\\srv\\share", "\\\\srv\\share\\"}) {
        EXPECT_TRUE(isDriveRoot(root)) << root;
    }
    for (const char* notRoot : {"C:\\a", "C:\\a\\.", "\\\\srv\\share\\x", "", "a", "\\"}) {
        EXPECT_FALSE(isDriveRoot(notRoot)) << notRoot;
    }
    EXPECT_EQ(driveLetter("e:\\@"), 'E');
    EXPECT_EQ(driveLetter("\\\\?\\d:\\x"), 'D');
    EXPECT_EQ(driveLetter("\\\\srv\\s"), 0);
}

TEST(Paths, MasksMatchAsFindFirstFileDoes) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"README", "*.*", true},
        {"a.txt", "*.*", true},
        {".git", "*.*", true},
        {"README", "*", true},
        {"a.txt", "*.txt", true},
        {"A.TXT", "*.txt", true},
        {"a.b.txt", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {"atxt", "*.txt", false},
        {"README", "*.", true},
        {"a.txt", "*.", false},
        {"ab", "???", true},
        {"abcd", "???", false},
        {"a.txt", "a?.txt", true},
        {"ab.txt", "a?.txt", true},
        {"abc.txt", "a?.txt", false},
        {"a", "a.*", true},
        {"a.doc", "a.*", true},
        {"ab", "a.*", false},
        {"lindir.TMP", "LINDIR.tmp", true},
        {"x", "", false},
        {"file1.doc", "file?.doc", true},
        {"file.doc", "file?.doc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(matchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
}  // namespace win
