/*
 * Checks the profile calls against files on a temporary machine: lookups, lists, integers, missing
 * files, edits, refused input and errors of the file layer. The fixture writes a known text before
 * each test. Bytes are placed and inspected through the host's own streams, while the calls under
 * test go through the emulated Windows paths, so what is written can be compared byte for byte.
 * Most tests are tables of cases run by one loop.
 */
#include "win/ini/ini.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/files/files.h"

namespace win {
namespace {

constexpr const char* kIni = "C:\\Program Files\\Varnlee\\setup.ini";

// Mixes CRLF and LF line ends and holds a key before the first section, a commented key, unmatched
// quotes and a second [OTHER]. The tables below count on these lines, so a change here moves their
// expected values.
constexpr const char* kText =
    "; written by the installer\r\n"
    "Stray=before any section\r\n"
    "[Other]\r\n"
    "DROption = YES\r\n"
    "NoSettingsAccess=\"YES\"\r\n"
    " YRTRequired =  'NO'  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Half=\"open\r\n"
    "Mixed=\"a'\r\n"
    "Empty=\r\n"
    "no equals sign\r\n"
    ";Commented=1\r\n"
    "\r\n"
    "[Set 1]\n"
    "SetName=My Documents\n"
    "PathName=C:\\a=b\n"
    "[ set 1 schedule ]\r\n"
    "ScheduleType=2\r\n"
    "Hex=0x1F\r\n"
    "Negative=-1\r\n"
    "Trailing=55zz\r\n"
    "Word=abc\r\n"
    "Quoted=\"12\"\r\n"
    "[Exclude Files]\r\n"
    "1=C:\\pagefile.sys\r\n"
    "2=*.bak\r\n"
    "[OTHER]\r\n"
    "DROption=NO\r\n";

class Ini : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before write, since an ofstream creates a file but no folders.
        std::filesystem::create_directories(pc.host("C:\\Program Files\\Varnlee"));
        write(kText);
    }
    // Binary mode keeps the line ends exactly as given. The stream replaces the old content, so
    // each call starts the file afresh.
    void write(const std::string& text) { std::ofstream(pc.host(kIni), std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(pc.host(kIni), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // GoogleTest builds a new fixture for each test, so files and settings do not carry over from
    // one test to the next.
    machine::testing::TempMachine pc;
};

TEST_F(Ini, StringsAreFoundWithoutCaseTrimmedAndUnquoted) {
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        // The size told to the call, at most the 64 of the real buffer; small values force a cut.
        DWORD size;
        std::string text;
        DWORD returned;
    } cases[] = {
        {"other", "droption", "", 64, "YES", 3},  // the first section of a name counts
        {"Other", "NoSettingsAccess", "", 64, "YES", 3},
        {"Other", "YRTRequired", "", 64, "NO", 2},
        {"Other", "Quoted", "", 64, "  spaced  ", 10},
        {"Other", "Half", "", 64, "\"open", 5},
        {"Other", "Mixed", "", 64, "\"a'", 3},
        {"Other", "Empty", "fallback", 64, "", 0},  // present and empty: not the default
        {"Other", "Commented", "none", 64, "none", 4},
        {"Other", "no equals sign", "none", 64, "none", 4},
        {"Other", "Stray", "none", 64, "none", 4},
        {"Other", "Missing", "dflt \t ", 64, "dflt", 4},  // the default's trailing blanks go
        {"Other", "Missing", nullptr, 64, "", 0},
        {"Nowhere", "DROption", "x", 64, "x", 1},
        {"Set 1", "SetName", "", 4, "My ", 3},  // cut to size - 1
        {"Set 1", "SetName", "", 1, "", 0},
        {"Set 1", "Missing", "long default", 5, "long", 4},
        {"Set 1", "PathName", "", 64, "C:\\a=b", 6},
        {"SET 1 SCHEDULE", "scheduletype", "", 64, "2", 1},
        {"Exclude Files", "2", "", 64, "*.bak", 5},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The filler shows a missing terminator: without its zero, the copied text would run on
        // into '#' characters.
        std::memset(buffer, '#', sizeof buffer);
        const DWORD n = getPrivateProfileString(c.section, c.key, c.fallback, buffer, c.size, kIni);
        EXPECT_EQ(n, c.returned) << c.section << "/" << c.key;
        EXPECT_EQ(std::string(buffer), c.text) << c.section << "/" << c.key;
    }
}

TEST_F(Ini, NullNamesListSectionsAndKeysDoubleZeroEnded) {
    struct Case {
        const char* section;
        DWORD size;
        // The explicit lengths keep the embedded zeros, which a plain literal would end at. 42 is
        // 5 + 5 + 14 + 13 letters, four zeros after the names and the final one. "1\0" and "2" are
        // separate literals because "\02" would be read as one octal escape.
        std::string list;  // with its zeros, up to and including the final one
        DWORD returned;
    } cases[] = {
        {nullptr, 64, std::string("Other\0Set 1\0set 1 schedule\0Exclude Files\0\0", 42), 41},
        {"exclude files", 64,
         std::string("1\0"
                     "2\0\0",
                     5),
         4},
        {"Nowhere", 64, std::string("\0\0", 2), 0},
        {nullptr, 8, std::string("Other\0\0\0", 8), 6},  // too long: cut with two zeros, size - 2
        {nullptr, 9, std::string("Other\0S\0\0", 9), 7},
        {"Exclude Files", 5,
         std::string("1\0"
                     "2\0\0",
                     5),
         4},  // just fits
        {"Exclude Files", 4, std::string("1\0\0\0", 4), 2},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        const DWORD n = getPrivateProfileString(c.section, nullptr, "unused", buffer, c.size, kIni);
        EXPECT_EQ(n, c.returned) << (c.section ? c.section : "(sections)") << " in " << c.size;
        // Compares by length rather than up to the first zero, so the separators and the closing
        // zeros are checked too.
        EXPECT_EQ(std::string(buffer, c.list.size()), c.list) << (c.section ? c.section : "(sections)");
    }
}

TEST_F(Ini, IntegersTakeTheLeadingDigits) {
    struct Case {
        const char* key;
        int fallback;
        // Unsigned as the call returns it, so both "-1" in the file and a default of -1 appear as
        // 0xFFFFFFFF.
        UINT value;
    } cases[] = {
        {"ScheduleType", -1, 2}, {"Hex", -1, 31},    {"Negative", 0, 0xFFFFFFFF}, {"Trailing", -1, 55},
        {"Word", -1, 0},         {"Quoted", -1, 12}, {"Missing", -1, 0xFFFFFFFF}, {"Missing", 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getPrivateProfileInt("Set 1 Schedule", c.key, c.fallback, kIni), c.value) << c.key;
    // The key exists with no digits, which gives 0 and not the default 9.
    EXPECT_EQ(getPrivateProfileInt("Other", "Empty", 9, kIni), 0u);
}

TEST_F(Ini, AMissingFileGivesDefaultsAndABareNameLivesInTheWindowsFolder) {
    char buffer[16];
    // Cleared first, so the error checked below must come from this call.
    setLastError(0);
    // Here even the folder is missing, yet the error expected is that of a missing file, because
    // readFile folds the two together.
    EXPECT_EQ(getPrivateProfileString("Other", "DROption", "NO", buffer, sizeof buffer, "C:\\nope\\x.ini"), 2u);
    EXPECT_STREQ(buffer, "NO");
    EXPECT_EQ(lastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(getPrivateProfileInt("Set 1 Schedule", "Hex", -1, "C:\\nope.ini"), 0xFFFFFFFF);

    // Created in lower case and asked for in upper case without a folder, which tests both the
    // Windows folder and names without regard to case.
    std::ofstream(pc.host("C:\\WINDOWS") / "models.ini") << "[Models]\r\nA=1\r\n";
    EXPECT_EQ(getPrivateProfileInt("models", "a", 0, "MODELS.INI"), 1u);
}

TEST_F(Ini, WritesChangeOnlyTheirLineAndReadBack) {
    // The blank line between the sections matters: the key added to [Other] must land above it.
    write("; top\r\n[Other]\r\nDROption=YES\r\n\r\n[Set 1]\r\nSetName=A\r\n");
    ASSERT_TRUE(writePrivateProfileString("other", "droption", "NO", kIni));        // replaced, spelling kept
    ASSERT_TRUE(writePrivateProfileString("Other", "YRTRequired", "YES", kIni));    // added at the section's end
    ASSERT_TRUE(writePrivateProfileString("Settings", "Reminder", "\"x\"", kIni));  // new section
    ASSERT_TRUE(writePrivateProfileString("Set 1", "SetName", nullptr, kIni));      // key deleted
    ASSERT_TRUE(writePrivateProfileString("Set 1", "Missing", nullptr, kIni));
    // [Set 1] keeps its header after losing its last key, and the new section comes after one
    // added blank line.
    EXPECT_EQ(read(),
              "; top\r\n[Other]\r\nDROption=NO\r\nYRTRequired=YES\r\n\r\n[Set 1]\r\n\r\n[Settings]\r\n"
              "Reminder=\"x\"\r\n");
    // Removes the lines from [Set 1] up to [Settings], including the blank one between them. The
    // blank line above [Set 1] belongs to [Other] and stays.
    ASSERT_TRUE(writePrivateProfileString("SET 1", nullptr, nullptr, kIni));  // section deleted
    EXPECT_EQ(read(), "; top\r\n[Other]\r\nDROption=NO\r\nYRTRequired=YES\r\n\r\n[Settings]\r\nReminder=\"x\"\r\n");

    char buffer[16];
    // Quotes are written as given and taken off by the read, so "x" in quotes comes back as x.
    getPrivateProfileString("Settings", "Reminder", "", buffer, sizeof buffer, kIni);
    EXPECT_STREQ(buffer, "x");

    ASSERT_TRUE(writePrivateProfileString("New", "Key", "1", "C:\\Program Files\\Varnlee\\fresh.ini"));
    EXPECT_EQ(getPrivateProfileInt("New", "Key", 0, "C:\\Program Files\\Varnlee\\fresh.ini"), 1u);
    // A write makes a missing file but not its folder, and unlike a read it reports the path error
    // itself.
    EXPECT_EQ(writePrivateProfileString("New", "Key", "1", "C:\\nope\\fresh.ini").error(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Ini, AWriteCannotAddKeysOrSectionsThroughItsText) {
    // The text is taken before the refused calls and must be the same after them.
    const std::string before = read();
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Other", "Key", "x\r\n[Evil]\r\nDROption=YES"},
        {"Other", "Key=1", "x"},
        {"Oth]er", "Key", "x"},
        {"Other", "[Evil]", "x"},
        {"Other\n", "Key", "x"},
        {"Other", " ", "x"},
        {nullptr, "Key", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writePrivateProfileString(c.section, c.key, c.value, kIni).error(), ERROR_INVALID_PARAMETER)
            << (c.key ? c.key : "");
    EXPECT_EQ(read(), before);
}

TEST_F(Ini, AWriteObeysTheFileLayerLikeAnyOtherWrite) {
    enum class Arrange { HiddenAndSystem, ReadOnly, HeldOpenWithoutSharing, DiskFull };
    const struct {
        Arrange arrange;
        DWORD error;
        DWORD attributesAfter;  // of read-only, hidden and system
    } cases[] = {
        {Arrange::HiddenAndSystem, ERROR_SUCCESS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {Arrange::ReadOnly, ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY},
        {Arrange::HeldOpenWithoutSharing, ERROR_SHARING_VIOLATION, 0},
        {Arrange::DiskFull, ERROR_DISK_FULL, 0},
    };
    // Masks out the other attribute bits, which these cases do not set out to check.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.arrange));
        // The cases share one file, so attributes left by the case before are cleared before the
        // text is written again.
        ASSERT_TRUE(setFileAttributes(kIni, FILE_ATTRIBUTE_NORMAL));
        write(kText);
        // Declared outside the switch so that the handle stays open during the write under test.
        std::optional<File> holder;
        switch (c.arrange) {
            case Arrange::HiddenAndSystem:
                ASSERT_TRUE(setFileAttributes(kIni, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
                break;
            case Arrange::ReadOnly: ASSERT_TRUE(setFileAttributes(kIni, FILE_ATTRIBUTE_READONLY)); break;
            case Arrange::HeldOpenWithoutSharing: {
                // A share mode of 0 refuses other opens until this handle is closed.
                auto f = createFile(kIni, GENERIC_READ, 0, OPEN_EXISTING);
                ASSERT_TRUE(f);
                holder = std::move(*f);
                break;
            }
            case Arrange::DiskFull: pc.addFault(machine::FaultKind::DiskFull, "C:\\", 0); break;
        }
        const Status s = writePrivateProfileString("Other", "Added", "a value that makes the file longer", kIni);
        // The handle and the fault go before the checks, as the read further down opens the same
        // file and must not meet them.
        holder.reset();
        pc.machine().faults().clear();
        EXPECT_EQ(s.error(), c.error);
        // The text must be unchanged exactly in the cases that expect an error, so one comparison
        // covers both outcomes.
        EXPECT_EQ(read() == kText, c.error != ERROR_SUCCESS);  // refused: not a byte changed
        EXPECT_EQ(getFileAttributes(kIni).valueOr(0) & kKept, c.attributesAfter);
        char buffer[64];
        getPrivateProfileString("Other", "Added", "", buffer, sizeof buffer, kIni);
        EXPECT_EQ(std::string(buffer), c.error ? "" : "a value that makes the file longer");
    }
}

}  // namespace
}  // namespace win
