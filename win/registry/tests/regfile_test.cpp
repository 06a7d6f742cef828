/*
 * Checks the import and export of registry text, largely as round trips: keys are made through the
 * key API or from a text, then the exported text or the stored bytes are compared exactly. A
 * malformed import must give ERROR_INVALID_DATA with the line and a message, and must leave none
 * of its changes behind. Two tests call the parser directly with a callback in place of a store,
 * to see when changes are handed over and how a refusal is reported. The tests that touch the
 * registry create a TempMachine first, since keys are opened on the current machine.
 */
#include "win/registry/regfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "testbed/testing/temp_machine.h"
#include "win/registry/regtext.h"
#include "win/token/token.h"

namespace win {
namespace {

using machine::testing::TempMachine;
using namespace std::string_literals;

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// Records a failed export but returns an empty string, so the calling test goes on to its own
// comparison.
std::string exported(std::string_view path) {
    auto text = exportRegistry(path);
    EXPECT_TRUE(text) << path << ": " << errorName(text.error());
    return text ? *text : std::string();
}

TEST(RegFile, EachValueHasOneSpellingThatImportsBackToItsBytes) {
    TempMachine pc;
    // A value gets its short form only if reading that form gives back the same bytes. Quoted text
    // needs exactly one zero, at the end, and no line break: "a" with two zeros becomes
    // hex(1):61,00,00, since quotes could not show the second. A dword needs exactly four bytes,
    // lowest first, so ef be ad de is deadbeef while two bytes become hex(4):07,00.
    const struct {
        const char* name;
        DWORD type;
        std::string_view data;
        const char* line;
    } cases[] = {
        {"Text", REG_SZ, std::string_view("Complete\0", 9), "\"Text\"=\"Complete\""},
        {"Yes", REG_SZ, "YES", "\"Yes\"=hex(1):59,45,53"},  // written without its zero
        {"Empty", REG_SZ, "", "\"Empty\"=hex(1):"},
        {"Blank", REG_SZ, std::string_view("\0", 1), "\"Blank\"=\"\""},
        {"TwoZeros", REG_SZ, std::string_view("a\0\0", 3), "\"TwoZeros\"=hex(1):61,00,00"},
        {"Lines", REG_SZ, std::string_view("a\r\nb\0", 5), "\"Lines\"=hex(1):61,0d,0a,62,00"},
        {"Quote \"\\", REG_SZ, std::string_view("C:\\ \"x\"\0", 8), "\"Quote \\\"\\\\\"=\"C:\\\\ \\\"x\\\"\""},
        {"", REG_SZ, std::string_view("default\0", 8), "@=\"default\""},
        {"@", REG_DWORD, std::string_view("\x0a\0\0\0", 4), "\"@\"=dword:0000000a"},
        {"Big", REG_DWORD, "\xef\xbe\xad\xde", "\"Big\"=dword:deadbeef"},
        {"Short", REG_DWORD, std::string_view("\x07\0", 2), "\"Short\"=hex(4):07,00"},
        {"Flag", REG_BINARY, "\x01", "\"Flag\"=hex:01"},
        {"None", REG_BINARY, "", "\"None\"=hex:"},
        {"Path", REG_EXPAND_SZ, std::string_view("%SystemRoot%\0", 13),
         "\"Path\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00"},
        {"Multi", REG_MULTI_SZ, std::string_view("a\0b\0\0", 5), "\"Multi\"=hex(7):61,00,62,00,00"},
        {"Qword", 11, "12345678", "\"Qword\"=hex(b):31,32,33,34,35,36,37,38"},
        {"Eight bit \xe9", REG_SZ, std::string_view("caf\xe9\0", 5), "\"Eight bit \xe9\"=\"caf\xe9\""},
    };
    auto from = createKey(HKEY_CURRENT_USER, "Software\\From");
    ASSERT_TRUE(from);
    // The expected text grows in the order the values are set, so this also fixes the order of the
    // export: as set, with the default value in its turn, not sorted or moved to the front.
    std::string expected = kHeader + "[HKEY_CURRENT_USER\\Software\\From]\r\n";
    for (const auto& c : cases) {
        ASSERT_TRUE(from->setValue(c.name, c.type, bytesOf(c.data))) << c.line;
        expected += std::string(c.line) + "\r\n";
    }
    expected += "\r\n";
    const std::string text = exported("HKEY_CURRENT_USER\\Software\\From");
    EXPECT_EQ(text, expected);

    // With the key gone, whatever is read back below can only have come from the text.
    ASSERT_TRUE(deleteKey(HKEY_CURRENT_USER, "Software\\From"));
    ImportError bad;
    ASSERT_TRUE(importRegistry(text, &bad)) << bad.line << ": " << bad.message;
    auto back = openKey(HKEY_CURRENT_USER, "Software\\From");
    ASSERT_TRUE(back);
    for (const auto& c : cases) {
        auto v = back->readValue(c.name);
        ASSERT_TRUE(v) << c.line;
        EXPECT_EQ(v->type, c.type) << c.line;
        EXPECT_EQ(textOf(v->data), c.data) << c.line;
    }
    // A second export must match the first, so a round trip changes neither the spelling nor the
    // order.
    EXPECT_EQ(exported("HKEY_CURRENT_USER\\Software\\From"), text);
}

TEST(RegFile, LongHexWrapsAtEightyColumnsAndReadsBack) {
    TempMachine pc;
    auto k = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wrap");
    ASSERT_TRUE(k);
    std::string data;
    // The cast wraps at 256, so the data holds every byte value once and then 0 to 43 again.
    for (int i = 0; i < 300; ++i) data += char(i);
    ASSERT_TRUE(k->setValue("Blob", REG_BINARY, bytesOf(data)));
    const std::string text = exported("HKLM\\SOFTWARE\\Wrap");
    std::size_t lines = 0;
    // Measures each line without its line break, so the limit of 80 includes the trailing
    // backslash.
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, ++lines)
        EXPECT_LE(end - at, 80u) << text.substr(at, end - at);
    // 300 bytes at three characters each need about 900 columns, at least 12 lines of 80, so a
    // count of 10 or less would mean that data is missing.
    EXPECT_GT(lines, 10u);
    // The exact form of a wrap: the comma stays before the backslash and the next line starts with
    // two spaces.
    EXPECT_NE(text.find(",\\\r\n  "), std::string::npos);

    ASSERT_TRUE(k->deleteValue("Blob"));
    ASSERT_TRUE(importRegistry(text));
    EXPECT_EQ(textOf(k->readValue("Blob")->data), data);
}

TEST(RegFile, ImportCreatesDeletesAndAcceptsWhatRegeditWrites) {
    TempMachine pc;
    // Old has keys below it, so the one deletion line for it must remove a whole tree.
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Old\\Deep\\Deeper"));
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Keep")->setDword("Gone", 1));
    // Collects the looser spellings an import must take: bare line feeds, a root in lower case,
    // spaces around a value and its equals sign, a dword of one digit, differently indented
    // continuation lines and a key path ending in a backslash. Deleting a key or value that does
    // not exist must pass as well.
    const std::string text =
        "REGEDIT4\n"
        "; a comment\n"
        "[-HKEY_CURRENT_USER\\Software\\Old]\n"
        "[-HKEY_CURRENT_USER\\Software\\Never There]\n"
        "[hkey_current_user\\Software\\Keep]\n"
        "\"Gone\"=-\n"
        "\"Never\"=-\n"
        "  \"Spaced\" = dword:1  \n"
        "\"Wrapped\"=hex:01,\\\n"
        "    02,\\\n"
        "  03\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New\\]\n"
        "@=\"x\"\n";
    ImportError bad;
    ASSERT_TRUE(importRegistry(text, &bad)) << bad.line << ": " << bad.message;
    EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Old").error(), ERROR_FILE_NOT_FOUND);
    auto keep = openKey(HKEY_CURRENT_USER, "Software\\Keep");
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->readValue("Gone").error(), ERROR_FILE_NOT_FOUND);
    // The single digit is widened to a full dword, stored lowest byte first as 01 00 00 00.
    EXPECT_EQ(textOf(keep->readValue("Spaced")->data), std::string_view("\x01\0\0\0", 4));
    EXPECT_EQ(textOf(keep->readValue("Wrapped")->data), "\x01\x02\x03");
    // Quoted text is stored with a closing zero that the file does not show, so "x" becomes two
    // bytes.
    EXPECT_EQ(textOf(openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New")->readValue("")->data), std::string_view("x\0", 2));
}

TEST(RegFile, AMalformedImportNamesItsLineAndChangesNothing) {
    TempMachine pc;
    const std::string good = kHeader + "[HKEY_CURRENT_USER\\Software\\Made]\r\n\"a\"=dword:00000001\r\n";
    // One character over the limit of 255 for a key component; the value name below is likewise
    // one over its limit of 16,383.
    const std::string longKey(256, 'k');
    const std::string longName(16384, 'v');
    const struct {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"[HKEY_CURRENT_USER\\Software\\Made]\r\n", 1},  // no header
        {"", 1},
        {good + "[HKEY_NOWHERE\\x]\r\n", 5},
        {good + "[HKEY_CURRENT_USER\\x\r\n", 5},
        {good + "[\\HKEY_CURRENT_USER\\x]\r\n", 5},
        {good + "[HKEY_CURRENT_USER\\a\\\\b]\r\n", 5},
        {good + "[HKEY_CURRENT_USER\\" + longKey + "]\r\n", 5},
        {good + "\"" + longName + "\"=dword:1\r\n", 5},
        {good + "\"b\"=dword:123456789\r\n", 5},
        {good + "\"b\"=dword:\r\n", 5},
        {good + "\"b\"=hex:01,0g\r\n", 5},
        {good + "\"b\"=hex:01,,02\r\n", 5},
        {good + "\"b\"=hex:01,\\\r\n", 5},  // the file ends inside the list
        {good + "\"b\"=hex(zz):01\r\n", 5},
        {good + "\"b\"=\"open\r\n", 5},
        {good + "\"b\"=\"x\" trailing\r\n", 5},
        {good + "\"b\"=\"a\\nb\"\r\n", 5},
        {good + "\"b\"\r\n", 5},
        {good + "\"b\"=word:1\r\n", 5},
        {good + "b=dword:1\r\n", 5},
        {good + "[-HKEY_CURRENT_USER\\Software\\Made]\r\n\"c\"=dword:1\r\n", 6},  // no section to hold it
        {kHeader + "\"a\"=dword:1\r\n", 3},
    };
    for (const auto& c : cases) {
        ImportError bad;
        EXPECT_EQ(importRegistry(c.text, &bad).error(), ERROR_INVALID_DATA) << c.text.substr(0, 200);
        EXPECT_EQ(bad.line, c.line) << c.text.substr(0, 200) << ": " << bad.message;
        // The message is for people, so this test asks only that there is one; the tests further
        // down check wording.
        EXPECT_FALSE(bad.message.empty());
        EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Made").error(), ERROR_FILE_NOT_FOUND) << bad.message;
    }
}

TEST(RegFile, ExportRefusesWhatItCannotWrite) {
    TempMachine pc;
    EXPECT_EQ(exportRegistry("HKEY_CURRENT_USER\\Software\\Missing").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(exportRegistry("HKEY_NOWHERE").error(), ERROR_BAD_PATHNAME);
    // The name sits in a key below the exported one. Its line break would split the line in the
    // file, so the export of the whole tree fails instead of leaving the value out.
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Odd")->setDword("two\r\nlines", 1));
    EXPECT_EQ(exportRegistry("HKCU\\Software").error(), ERROR_INVALID_NAME);
}

TEST(RegFile, KeyPathsNameAPredefinedKey) {
    // Short root names count only when the caller allows them, and the case of a root does not
    // matter. HKEY_CLASSES_ROOT is refused even with abbreviations on. A path that is just a root
    // gives an empty subkey.
    const struct {
        const char* text;
        bool abbreviations;
        std::optional<HKEY> root;
        const char* subkey;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\x", false, HKEY_LOCAL_MACHINE, "SOFTWARE\\x"},
        {"hkey_current_user", false, HKEY_CURRENT_USER, ""},
        {"HKEY_USERS\\.DEFAULT", false, HKEY_USERS, ".DEFAULT"},
        {"HKEY_DYN_DATA\\Config Manager", false, HKEY_DYN_DATA, "Config Manager"},
        {"HKLM\\SOFTWARE", false, std::nullopt, ""},
        {"HKLM\\SOFTWARE", true, HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {"HKCU", true, HKEY_CURRENT_USER, ""},
        {"HKEY_CLASSES_ROOT\\.txt", true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto k = parseKeyPath(c.text, c.abbreviations);
        // Stops on a mismatch before either optional is read; a path refused as expected has
        // nothing more to compare.
        ASSERT_EQ(k.has_value(), c.root.has_value()) << c.text;
        if (!k) continue;
        EXPECT_EQ(k->root, *c.root) << c.text;
        EXPECT_EQ(k->subkey, c.subkey) << c.text;
    }
    EXPECT_EQ(rootName(HKEY_USERS), "HKEY_USERS");
}

// Windows' encoding of 8-bit text: a byte-order mark, then UTF-16LE, with
// the characters of Windows-1252 (as the registry tool's files hold them).
std::string utf16(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    // Writes each 16-bit unit with its low byte first, so the euro sign U+20AC becomes ac 20.
    // Units are not checked, which lets a test produce half a surrogate pair.
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

TEST(RegFile, ImportReadsWindowsUtf16FilesLikeEightBitOnesAndExportCanWriteThem) {
    TempMachine pc;
    // As regedit writes version 5.00: UTF-16LE, and the hex data of text types in UTF-16 too.
    const std::u16string windows =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Caf\u00e9]\r\n"
        u"\"Price \u20ac\"=\"5 \u20ac\"\r\n"
        u"\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
        u"  00,25,00,00,00\r\n"
        u"\"Both\"=hex(7):61,00,00,00,ac,20,00,00,00,00\r\n"
        u"\"Flag\"=hex:e9,ac\r\n"
        u"\"Count\"=dword:00000003\r\n"
        u"\r\n";
    // The same content in Windows-1252, where the euro sign is the byte 80. Hex data of text types
    // shrinks to one byte per character, so ac,20 in "Both" becomes 80, while the binary "Flag"
    // keeps its bytes. "Path" now fits on one line; in UTF-16 form its first line is 78 columns
    // and one more byte would make 81.
    const std::string ansi =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Caf\xe9]\r\n"
        "\"Price \x80\"=\"5 \x80\"\r\n"
        "\"Path\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00\r\n"
        "\"Both\"=hex(7):61,00,80,00,00\r\n"
        "\"Flag\"=hex:e9,ac\r\n"
        "\"Count\"=dword:00000003\r\n"
        "\r\n";
    std::string regedit4 = ansi;
    // Replaces only the first line, up to its carriage return, so the two 8-bit cases differ in
    // nothing but the header.
    regedit4.replace(0, regedit4.find('\r'), "REGEDIT4");
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"utf-16", utf16(windows)}, {"8-bit", ansi}, {"REGEDIT4", regedit4}};
    for (const auto& c : cases) {
        ImportError bad;
        ASSERT_TRUE(importRegistry(c.text, &bad)) << c.name << ":" << bad.line << ": " << bad.message;
        auto key = openKey(HKEY_CURRENT_USER, "Software\\Caf\xe9");
        ASSERT_TRUE(key) << c.name;
        // The text is held in the code page whatever the file's encoding: 35 20 80 and the closing
        // zero, four bytes.
        EXPECT_EQ(textOf(key->readValue("Price \x80")->data), std::string_view("5 \x80\0", 4)) << c.name;
        EXPECT_EQ(textOf(key->readValue("Path")->data), std::string_view("%SystemRoot%\0", 13)) << c.name;
        EXPECT_EQ(textOf(key->readValue("Both")->data), std::string_view("a\0\x80\0\0", 5)) << c.name;
        EXPECT_EQ(textOf(key->readValue("Flag")->data), "\xe9\xac") << c.name;  // binary stays bytes
        // Both exports are compared with the same texts in each round, so what is stored must not
        // depend on which of the three files it came from.
        EXPECT_EQ(exportRegistry("HKCU\\Software\\Caf\xe9").valueOr(""), ansi) << c.name;
        EXPECT_EQ(exportRegistry("HKCU\\Software\\Caf\xe9", RegEncoding::Utf16).valueOr(""), utf16(windows)) << c.name;
        // Clears the key so that the next file cannot pass on values left by this one.
        ASSERT_TRUE(deleteKey(HKEY_CURRENT_USER, "Software\\Caf\xe9"));
    }
}

TEST(RegFile, AUtf16CharacterTheCodePageLacksIsRefusedWithItsLine) {
    TempMachine pc;
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Made]\r\n";
    const struct {
        std::u16string text;
        std::size_t line;
        const char* message;
    } cases[] = {
        {u"[HKEY_CURRENT_USER\\Software\\\u65e5]\r\n", 4, "U+65E5"},
        {u"\"\u65e5\"=dword:1\r\n", 4, "U+65E5"},
        {u"\"a\"=\"\u0100\"\r\n", 4, "U+0100"},
        {u"\"a\"=\"\U0001F600\"\r\n", 4, "U+1F600"},
        {u"\"a\"=\"\xd800\"\r\n", 4, "U+D800"},  // half a surrogate pair
        {u"\"a\"=hex(2):00,01,00,00\r\n", 4, "U+0100"},
        {u"\"a\"=hex(1):61,00,\\\r\n  62\r\n", 5, "even number of bytes"},
    };
    for (const auto& c : cases) {
        ImportError bad;
        EXPECT_EQ(importRegistry(utf16(head + c.text), &bad).error(), ERROR_INVALID_DATA) << c.message;
        EXPECT_EQ(bad.line, c.line) << bad.message;
        EXPECT_THAT(bad.message, ::testing::HasSubstr(c.message));
        EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Made").error(), ERROR_FILE_NOT_FOUND);
    }
    // A comment may say anything.
    EXPECT_TRUE(importRegistry(utf16(head + u"; \u65e5\u672c\r\n")));
}

TEST(RegFile, AFileThatWouldBreakTheStoreIsRefusedWithItsLineAndImportsNothing) {
    TempMachine pc;
    // The current user's key lies under HKEY_USERS by this name, so deleting it by that path must
    // be refused just like deleting HKEY_CURRENT_USER.
    const std::string sid = pc.machine().profile().user.sid;
    const std::string good = kHeader + "[HKEY_CURRENT_USER\\Software\\Made]\r\n\"a\"=dword:00000001\r\n";
    // Builds a path of exactly the permitted depth, 512 components below the root. The first case
    // adds one more and must fail; the import after the loop uses the path as it is and must pass.
    std::string deep = "HKEY_CURRENT_USER";
    for (std::size_t i = 0; i < detail::kMaxKeyDepth; ++i) deep += "\\k";
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {good + "[" + deep + "\\k]\r\n", "more than 512 levels deep"},
        {good + "\"two\rlines\"=dword:1\r\n", "a value name holds a line break"},
        {good + "[HKEY_CURRENT_USER\\Software\\two\rlines]\r\n", "a key name holds a line break"},
        {good + "\"nul\0name\"=dword:1\r\n"s, "a value name holds a NUL character"},
        {good + "[HKEY_CURRENT_USER\\nul\0name]\r\n"s, "a key name holds a NUL character"},
        {good + "[-HKEY_CURRENT_USER]\r\n", "HKEY_CURRENT_USER is a predefined key: never deleted"},
        {good + "[-HKEY_LOCAL_MACHINE\\]\r\n", "HKEY_LOCAL_MACHINE is a predefined key"},
        {good + "[-HKEY_USERS]\r\n", "HKEY_USERS is a predefined key"},
        {good + "[-HKEY_DYN_DATA]\r\n", "HKEY_DYN_DATA is a predefined key"},
        {good + "[-HKEY_USERS\\.DEFAULT]\r\n", "HKEY_USERS\\.DEFAULT is a user's key"},
        {good + "[-hkey_users\\" + sid + "]\r\n", "is a user's key, which Windows holds"},
    };
    for (const auto& c : cases) {
        ImportError bad;
        EXPECT_EQ(importRegistry(c.text, &bad).error(), ERROR_INVALID_DATA) << c.message;
        EXPECT_EQ(bad.line, 5u) << c.message << ": " << bad.message;
        EXPECT_THAT(bad.message, ::testing::HasSubstr(c.message));
        EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Made").error(), ERROR_FILE_NOT_FOUND) << c.message;
        // The refused deletions must not have touched the keys they named, so these are opened
        // again after every case.
        EXPECT_TRUE(openKey(HKEY_USERS, ".DEFAULT"));
        EXPECT_TRUE(openKey(HKEY_CURRENT_USER, ""));
        EXPECT_TRUE(openKey(HKEY_LOCAL_MACHINE, "SOFTWARE"));
    }
    // The deepest key Windows makes is fine, and exports.
    ImportError bad;
    EXPECT_TRUE(importRegistry(kHeader + "[" + deep + "]\r\n", &bad)) << bad.message;
    EXPECT_TRUE(exportRegistry("HKCU\\k"));
    // Below a user's key, deleting is an ordinary import.
    ASSERT_TRUE(createKey(HKEY_USERS, ".DEFAULT\\Software\\Old"));
    // The ban covers the user's key itself, not the keys below it.
    EXPECT_TRUE(importRegistry(kHeader + "[-HKEY_USERS\\.DEFAULT\\Software\\Old]\r\n"));
    EXPECT_EQ(openKey(HKEY_USERS, ".DEFAULT\\Software\\Old").error(), ERROR_FILE_NOT_FOUND);
}

// Counts what a reader has taken, so a test can tell when it was taken.
class CountingStream : public std::streambuf {
public:
    explicit CountingStream(std::string text) : text_(std::move(text)) {
        // Makes the whole text the read area at once, so the distance from its start to the read
        // position is the number of bytes taken. The pointers lead into text_, which must stay
        // unchanged from here on.
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    std::size_t taken() const { return std::size_t(gptr() - eback()); }

private:
    std::string text_;
};

TEST(RegFile, EachChangeIsAppliedBeforeTheRestOfTheTextIsRead) {
    std::string text = kHeader + "[HKEY_CURRENT_USER\\Software\\Big]\r\n";
    for (int i = 0; i < 20000; ++i) text += "\"Value " + std::to_string(i) + "\"=dword:00000001\r\n";
    CountingStream counted(text);
    std::istream in(&counted);
    std::size_t takenAtFirst = 0;
    std::size_t changes = 0;
    ASSERT_TRUE(detail::parseRegText(
        in,
        [&](detail::TextOp& op) {
            if (changes++ == 0) takenAtFirst = counted.taken();
            EXPECT_EQ(op.line, changes + 2);
            return Status();
        },
        nullptr));
    // One change for the key and one for each of the 20,000 values.
    EXPECT_EQ(changes, 20001u);
    // The text is over 500,000 bytes. The parser may read somewhat ahead, but one that took in
    // everything before the first change would fail here.
    EXPECT_LT(takenAtFirst, text.size() / 4);
}

TEST(RegFile, AChangeRefusedWhileApplyingNamesItsLine) {
    std::istringstream in(kHeader + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=dword:1\r\n\r\n\"b\"=dword:2\r\n");
    ImportError bad;
    // The callback's own error must come back unchanged, not as ERROR_INVALID_DATA; the parser
    // adds the line and uses the error's name as the message.
    EXPECT_EQ(detail::parseRegText(
                  in, [](detail::TextOp& op) { return op.op.name == "b" ? fail(ERROR_DISK_FULL) : Status(); }, &bad)
                  .error(),
              ERROR_DISK_FULL);
    EXPECT_EQ(bad.line, 6u);
    EXPECT_EQ(bad.message, "ERROR_DISK_FULL");
}

// Runs f on a thread with a small stack, which a walk that recursed once per
// level of the tree would overflow.
void onSmallStack(const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Set explicitly, because the default stack of a thread is often several megabytes and could
    // hide a recursive walk.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // Only the address of f is passed on. That is enough because the join below keeps this
    // function from returning before the thread is done. The cast drops const to fit the void
    // pointer, and the thread puts it back before calling.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      (*static_cast<const std::function<void()>*>(p))();
                      return nullptr;
                  },
                  const_cast<std::function<void()>*>(&f)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(RegFile, ExportAndSaveWalkADeepTreeWithoutRecursion) {
    TempMachine pc;
    // Deeper than any import makes (a registry.db may come from anywhere).
    constexpr std::size_t kDepth = 4000;
    std::string path = "Software\\Deep";
    // 4,000 levels below Deep, made through createKey, against the 512 an import accepts.
    for (std::size_t i = 0; i < kDepth; ++i) path += "\\k";
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, path)->setDword("Bottom", 7));
    onSmallStack([&] {
        auto text = exportRegistry("HKCU\\Software\\Deep");
        ASSERT_TRUE(text);
        // The value must follow directly on the section of the deepest key, so the walk has
        // reached the bottom and kept the value with its key.
        EXPECT_NE(text->find("\\k\\k]\r\n\"Bottom\"=dword:00000007\r\n"), std::string::npos);
        // One section per key, Deep itself included, so the 3,999 keys between it and the bottom
        // are written although they hold no values.
        EXPECT_EQ(std::count(text->begin(), text->end(), '['), std::ptrdiff_t(kDepth + 1));
        ASSERT_TRUE(exportRegistry(""));
        // Saving a key needs the backup privilege, so it is enabled before save and dropped again
        // at the end.
        ASSERT_TRUE(enablePrivilege(Privilege::Backup));
        auto key = openKey(HKEY_CURRENT_USER, "Software\\Deep");
        const auto file = pc.folder().parent_path() / "deep.hive";
        ASSERT_TRUE(key->save(file));
        EXPECT_GT(std::filesystem::file_size(file), text->size());  // full stored paths
        disableAllPrivileges();
    });
}

}  // namespace
}  // namespace win
