// Folders, deletion and moves.
#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

using machine::testing::TempMachine;
using testing::readFile;
using testing::writeFile;

// Makes, removes, deletes and moves folders and files on a temporary machine, and checks the
// Windows error code of each refusal. The steps of a test build on each other: a refused call must
// leave the entries as they were, because later calls use them again. Names are often given in
// another case than the one stored, so lookups have to ignore case while listings keep the stored
// spelling.
TEST(FileEntries, FoldersAreMadeAndRemovedAsOnWindows) {
    TempMachine pc;
    EXPECT_TRUE(createDirectory("C:\\New Folder"));
    EXPECT_EQ(createDirectory("c:\\new folder").error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(createDirectory("C:\\WINDOWS\\system32").error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(createDirectory("C:\\missing\\child").error(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(writeFile("C:\\New Folder\\f.txt", "x"));
    EXPECT_EQ(createDirectory("C:\\New Folder\\f.txt").error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(removeDirectory("C:\\New Folder").error(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(removeDirectory("C:\\New Folder\\f.txt").error(), ERROR_DIRECTORY);
    EXPECT_EQ(removeDirectory("C:\\nothing").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(removeDirectory("C:\\").error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(deleteFile("C:\\New Folder").error(), ERROR_ACCESS_DENIED);
    // Emptying the folder here is what lets the last removal succeed, where the earlier one met
    // ERROR_DIR_NOT_EMPTY.
    ASSERT_TRUE(deleteFile("C:\\New Folder\\F.TXT"));
    EXPECT_EQ(deleteFile("C:\\New Folder\\f.txt").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(removeDirectory("C:\\NEW FOLDER\\"));
}

TEST(FileEntries, MovesRenameReplaceAndStayOnTheirVolume) {
    TempMachine pc;
    ASSERT_TRUE(writeFile("C:\\a.txt", "a"));
    ASSERT_TRUE(writeFile("C:\\b.txt", "b"));
    EXPECT_EQ(moveFile("C:\\a.txt", "C:\\b.txt").error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(moveFile("C:\\a.txt", "E:\\a.txt").error(), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(moveFile("C:\\none.txt", "C:\\x.txt").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(moveFile("C:\\a.txt", "C:\\missing\\a.txt").error(), ERROR_PATH_NOT_FOUND);
    // The four refusals above left both files alone, so the source is still there to replace the
    // target.
    ASSERT_TRUE(moveFile("C:\\a.txt", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readFile("C:\\b.txt"), "a");
    EXPECT_EQ(getFileAttributes("C:\\a.txt").error(), ERROR_FILE_NOT_FOUND);

    // The target name already resolves to the source itself, yet this must not count as a name
    // that exists, even without the replace flag.
    ASSERT_TRUE(moveFile("C:\\b.txt", "C:\\B.TXT"));  // a change of case only
    EXPECT_EQ(testing::listNames("C:\\b.txt"), std::vector<std::string>{"B.TXT"});

    ASSERT_TRUE(writeFile("C:\\ro.txt", "r"));
    ASSERT_TRUE(setFileAttributes("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    // The replace flag overrides an existing file, but neither a read-only one nor, in the next
    // call, a folder.
    EXPECT_EQ(moveFile("C:\\B.TXT", "C:\\ro.txt", MOVEFILE_REPLACE_EXISTING).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(moveFile("C:\\B.TXT", "C:\\WINDOWS", MOVEFILE_REPLACE_EXISTING).error(), ERROR_ACCESS_DENIED);

    ASSERT_TRUE(createDirectory("C:\\tree"));
    ASSERT_TRUE(writeFile("C:\\tree\\leaf.txt", "l"));
    ASSERT_TRUE(moveFile("C:\\tree", "C:\\WINDOWS\\moved"));
    EXPECT_EQ(readFile("C:\\WINDOWS\\moved\\leaf.txt"), "l");
    // A folder can't be moved below itself: the target lies inside the tree being moved.
    EXPECT_EQ(moveFile("C:\\WINDOWS", "C:\\WINDOWS\\moved\\inside").error(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace win
