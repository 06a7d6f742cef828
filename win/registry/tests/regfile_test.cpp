#include "win/registry/regfile.h"

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"

namespace win {
namespace {

using machine::testing::TempMachine;

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

std::string exported(std::string_view path) {
    auto text = exportRegistry(path);
    EXPECT_TRUE(text) << path << ": " << errorName(text.error());
    return text ? *text : std::string();
}

TEST(RegFile, EachValueHasOneSpellingThatImportsBackToItsBytes) {
    TempMachine pc;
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
        {"Quote \"\\", REG_SZ, std::string_view("C:\\ \"x\"\0", 8),
         "\"Quote \\\"\\\\\"=\"C:\\\\ \\\"x\\\"\""},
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
        {"Eight bit \xe9", REG_SZ, std::string_view("caf\xe9\0", 5),
         "\"Eight bit \xe9\"=\"caf\xe9\""},
    };
    auto from = createKey(HKEY_CURRENT_USER, "Software\\From");
    ASSERT_TRUE(from);
    std::string expected = kHeader + "[HKEY_CURRENT_USER\\Software\\From]\r\n";
    for (const auto& c : cases) {
        ASSERT_TRUE(from->setValue(c.name, c.type, bytesOf(c.data))) << c.line;
        expected += std::string(c.line) + "\r\n";
    }
    expected += "\r\n";
    const std::string text = exported("HKEY_CURRENT_USER\\Software\\From");
    EXPECT_EQ(text, expected);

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
    EXPECT_EQ(exported("HKEY_CURRENT_USER\\Software\\From"), text);
}

TEST(RegFile, LongHexWrapsAtEightyColumnsAndReadsBack) {
    TempMachine pc;
    auto k = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wrap");
    ASSERT_TRUE(k);
    std::string data;
    for (int i = 0; i < 300; ++i) data += char(i);
    ASSERT_TRUE(k->setValue("Blob", REG_BINARY, bytesOf(data)));
    const std::string text = exported("HKLM\\SOFTWARE\\Wrap");
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
         at = end + 2, ++lines)
        EXPECT_LE(end - at, 80u) << text.substr(at, end - at);
    EXPECT_GT(lines, 10u);
    EXPECT_NE(text.find(",\\\r\n  "), std::string::npos);

    ASSERT_TRUE(k->deleteValue("Blob"));
    ASSERT_TRUE(importRegistry(text));
    EXPECT_EQ(textOf(k->readValue("Blob")->data), data);
}

TEST(RegFile, ImportCreatesDeletesAndAcceptsWhatRegeditWrites) {
    TempMachine pc;
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Old\\Deep\\Deeper"));
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Keep")->setDword("Gone", 1));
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
    EXPECT_EQ(textOf(keep->readValue("Spaced")->data), std::string_view("\x01\0\0\0", 4));
    EXPECT_EQ(textOf(keep->readValue("Wrapped")->data), "\x01\x02\x03");
    EXPECT_EQ(textOf(openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New")->readValue("")->data),
              std::string_view("x\0", 2));
}

TEST(RegFile, AMalformedImportNamesItsLineAndChangesNothing) {
    TempMachine pc;
    const std::string good =
        kHeader + "[HKEY_CURRENT_USER\\Software\\Made]\r\n\"a\"=dword:00000001\r\n";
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
        {good + "[-HKEY_CURRENT_USER\\Software\\Made]\r\n\"c\"=dword:1\r\n",
         6},  // no section to hold it
        {kHeader + "\"a\"=dword:1\r\n", 3},
    };
    for (const auto& c : cases) {
        ImportError bad;
        EXPECT_EQ(importRegistry(c.text, &bad).error(), ERROR_INVALID_DATA)
            << c.text.substr(0, 200);
        EXPECT_EQ(bad.line, c.line) << c.text.substr(0, 200) << ": " << bad.message;
        EXPECT_FALSE(bad.message.empty());
        EXPECT_EQ(openKey(HKEY_CURRENT_USER, "Software\\Made").error(), ERROR_FILE_NOT_FOUND)
            << bad.message;
    }
}

TEST(RegFile, ExportRefusesWhatItCannotWrite) {
    TempMachine pc;
    EXPECT_EQ(exportRegistry("HKEY_CURRENT_USER\\Software\\Missing").error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(exportRegistry("HKEY_NOWHERE").error(), ERROR_BAD_PATHNAME);
    ASSERT_TRUE(createKey(HKEY_CURRENT_USER, "Software\\Odd")->setDword("two\r\nlines", 1));
    EXPECT_EQ(exportRegistry("HKCU\\Software").error(), ERROR_INVALID_NAME);
}

TEST(RegFile, KeyPathsNameAPredefinedKey) {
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
        ASSERT_EQ(k.has_value(), c.root.has_value()) << c.text;
        if (!k) continue;
        EXPECT_EQ(k->root, *c.root) << c.text;
        EXPECT_EQ(k->subkey, c.subkey) << c.text;
    }
    EXPECT_EQ(rootName(HKEY_USERS), "HKEY_USERS");
}

}  // namespace
}  // namespace win
