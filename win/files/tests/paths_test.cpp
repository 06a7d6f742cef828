// Path resolution: drive letters, case, hostile names, long paths, links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"
#include "win/files/tests/helpers.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using machine::testing::TempMachine;
using testing::listNames;
using testing::readFile;
using testing::writeHostFile;

TEST(FilePaths, ComponentsMatchWithoutCaseAndCreatedNamesKeepTheirCase) {
    TempMachine pc;
    EXPECT_EQ(readFile("c:\\documents and settings\\ALICE\\my documents\\LETTER.TXT").substr(0, 9), "Dear Bob,");
    ASSERT_TRUE(testing::writeFile("C:\\documents and settings\\alice\\New File.TXT", "x"));
    EXPECT_TRUE(fs::exists(pc.host("C:\\Documents and Settings\\alice\\New File.TXT")));
    // An exact spelling wins over a case-insensitive one.
    writeHostFile(pc.host("C:\\twin\\Name"), "upper");
    writeHostFile(pc.host("C:\\twin\\name"), "lower");
    EXPECT_EQ(readFile("C:\\twin\\name"), "lower");
    EXPECT_EQ(readFile("C:\\twin\\Name"), "upper");
    EXPECT_EQ(readFile("C:\\twin\\NAME"), "upper");  // the least host name of the matches
}

TEST(FilePaths, UnknownDrivesAndMissingFoldersFailAsOnWindows) {
    TempMachine pc;
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"Q:\\file.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\no such folder\\file.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\WINDOWS\\no such file.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\WINDOWS\\a*b.txt", ERROR_INVALID_NAME},
        {"C:\\WINDOWS\\nul", ERROR_INVALID_NAME},
        {"\\\\server\\share\\file.txt", ERROR_PATH_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        auto f = createFile(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        EXPECT_EQ(f.error(), c.error) << c.path;
        EXPECT_EQ(lastError(), c.error) << c.path;
    }
}

TEST(FilePaths, PathsOf260CharactersOrMoreAreRefused) {
    TempMachine pc;
    const std::string folder = "C:\\" + std::string(200, 'd');
    ASSERT_TRUE(createDirectory(folder));
    const std::string at259 = folder + "\\" + std::string(259 - folder.size() - 1, 'f');
    ASSERT_EQ(at259.size(), 259u);
    EXPECT_TRUE(testing::writeFile(at259, "fits"));
    const std::string at260 = at259 + "x";
    EXPECT_EQ(createFile(at260, GENERIC_WRITE, 0, CREATE_ALWAYS).error(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(getFileAttributes(at260).error(), ERROR_FILENAME_EXCED_RANGE);
    // A folder must leave room for an 8.3 name below it.
    EXPECT_EQ(createDirectory(folder + "\\" + std::string(44, 'e')).error(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_TRUE(createDirectory(folder + "\\" + std::string(43, 'e')));  // 247 characters
}

TEST(FilePaths, HostileNamesAreInvisibleRefusedAndReported) {
    TempMachine pc;
    const fs::path dir = pc.host("C:\\drop");
    const std::string tooLongForItsFolder = std::string(252, 'n');
    for (const std::string& name :
         std::vector<std::string>{"ok.txt", "a:b.txt", "x\\y.txt", "trailing.", "blank ", "CON.txt", "star*.txt",
                                  std::string("ctl\x01.txt"), std::string("\xE4\xB8\xAD.txt")})
        writeHostFile(dir / name, "data");
    writeHostFile(dir / tooLongForItsFolder, "data");
    ::mkfifo((dir / "pipe").c_str(), 0644);

    std::vector<HiddenName> hidden;
    setHiddenNameHook([&](const HiddenName& h) { hidden.push_back(h); });
    EXPECT_EQ(listNames("C:\\drop\\*.*"), (std::vector<std::string>{".", "..", "ok.txt"}));
    setHiddenNameHook(nullptr);

    std::map<std::string, HiddenReason> reasons;
    for (const HiddenName& h : hidden) {
        EXPECT_EQ(h.folder, "C:\\drop");
        reasons[h.hostName] = h.reason;
    }
    EXPECT_EQ(reasons.size(), 10u);
    EXPECT_EQ(reasons["a:b.txt"], HiddenReason::InvalidCharacter);
    EXPECT_EQ(reasons["x\\y.txt"], HiddenReason::InvalidCharacter);
    EXPECT_EQ(reasons["trailing."], HiddenReason::TrailingDotOrBlank);
    EXPECT_EQ(reasons["CON.txt"], HiddenReason::DeviceName);
    EXPECT_EQ(reasons["\xE4\xB8\xAD.txt"], HiddenReason::NotInCodePage);
    EXPECT_EQ(reasons[tooLongForItsFolder], HiddenReason::PathTooLong);
    EXPECT_EQ(reasons["pipe"], HiddenReason::SpecialFile);
    EXPECT_EQ(HiddenName({"C:\\drop", "ctl\x01\\", HiddenReason::InvalidCharacter}).printable(), "ctl\\x01\\x5C");

    // Nothing a caller can spell reaches them: the name is refused before the host.
    EXPECT_EQ(readFile("C:\\drop\\a:b.txt"), "error 123");
    EXPECT_EQ(readFile("C:\\drop\\trailing."), "error 2");  // Windows strips the dot: "trailing"
    EXPECT_EQ(getFileAttributes("C:\\drop\\x\\y.txt").error(), ERROR_PATH_NOT_FOUND);
}

TEST(FilePaths, NothingClimbsOutOfAVolume) {
    TempMachine pc;
    const fs::path outside = pc.folder() / "outside.txt";
    writeHostFile(outside, "secret");
    const fs::path volume = pc.host("C:\\");
    fs::create_symlink(outside, volume / "link.txt");
    fs::create_directory_symlink(pc.folder(), volume / "linkdir");
    fs::create_directory_symlink("..", volume / "WINDOWS" / "up");

    EXPECT_EQ(readFile("C:\\..\\..\\machine.json"), "error 2");  // ".." stops at the root
    EXPECT_EQ(readFile("C:\\link.txt"), "error 5");
    EXPECT_EQ(readFile("C:\\linkdir\\outside.txt"), "error 3");
    EXPECT_EQ(readFile("C:\\WINDOWS\\up\\link.txt"), "error 3");

    std::vector<std::string> reported;
    setHiddenNameHook([&](const HiddenName& h) {
        EXPECT_EQ(h.reason, HiddenReason::SymbolicLink);
        reported.push_back(h.hostName);
    });
    const auto root = listNames("C:\\*");
    setHiddenNameHook(nullptr);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(std::count(root.begin(), root.end(), "link.txt"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "linkdir"), 0);
    EXPECT_EQ(reported, (std::vector<std::string>{"link.txt", "linkdir"}));

    // Deleting a link removes the link, never what it points at.
    EXPECT_TRUE(deleteFile("C:\\link.txt"));
    EXPECT_TRUE(deleteFile("C:\\linkdir"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(volume / "link.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(volume / "linkdir")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(pc.folder() / "machine.json"));
}

TEST(FilePaths, FullPathNamesFollowTheCurrentDirectory) {
    TempMachine pc;
    EXPECT_EQ(getCurrentDirectory(), "C:\\");
    ASSERT_TRUE(setCurrentDirectory("c:\\windows"));
    EXPECT_EQ(getCurrentDirectory(), "C:\\windows");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.txt", "C:\\windows\\a.txt"}, {"..\\a.txt", "C:\\a.txt"}, {"\\top\\a.txt", "C:\\top\\a.txt"},
        {"C:sub", "C:\\windows\\sub"},   {"e:sub", "E:\\sub"},       {"e:", "E:\\"},
        {"c:/x/./y/../z.", "C:\\x\\z"},  {"\\\\?\\C:\\x", "C:\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(getFullPathName(c.in).valueOr("error"), c.out) << c.in;
    EXPECT_EQ(setCurrentDirectory("C:\\nowhere").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(setCurrentDirectory("C:\\Documents and Settings\\alice\\Desktop\\notes.txt").error(), ERROR_DIRECTORY);
    ASSERT_TRUE(setCurrentDirectory("C:\\"));
}

}  // namespace
}  // namespace win
