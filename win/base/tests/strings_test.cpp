#include "win/base/strings.h"

#include <gtest/gtest.h>

#include "win/base/codepage.h"

namespace win {
namespace {

TEST(Strings, CompareFoldsAsciiOnlyLikeStricmp) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"DayofWeek", "DayOfWeek", 0},
        {"abc", "ABD", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        // Letters fold to lower case, so '_' (0x5F) sorts before 'A' as with _stricmp.
        {"_", "a", -1},
        {"_", "A", -1},
        {"\xC4", "\xE4", -1},  // bytes above 0x7F are not folded
    };
    for (const Case& c : cases) {
        const int r = compareNoCase(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(equalsNoCase("Profilelist", "ProfileList"));
    EXPECT_FALSE(equalsNoCase("YES", "YES "));
}

TEST(Strings, SearchAndAffixesIgnoreCase) {
    EXPECT_EQ(findNoCase("C:\\Program Files\\Varnlee", "program"), 3u);
    EXPECT_EQ(findNoCase("abc", "abcd"), std::string_view::npos);
    EXPECT_EQ(findNoCase("abcabc", "ABC", 1), 3u);
    EXPECT_EQ(findNoCase("abc", ""), 0u);
    EXPECT_TRUE(startsWithNoCase("YESX", "yes"));
    EXPECT_TRUE(endsWithNoCase("Unitor.DLL", ".dll"));
    EXPECT_FALSE(endsWithNoCase("dll", ".dll"));
}

TEST(Strings, BoundedCopyAlwaysTerminates) {
    char field[5];
    std::memset(field, 'x', sizeof field);
    EXPECT_TRUE(copyField(field, "abcd"));
    EXPECT_STREQ(field, "abcd");
    EXPECT_FALSE(copyField(field, "abcdef"));
    EXPECT_STREQ(field, "abcd");
    EXPECT_TRUE(copyField(field, ""));
    EXPECT_STREQ(field, "");

    char none[1] = {'z'};
    EXPECT_FALSE(copyBounded(none, 0, "a"));
    EXPECT_EQ(none[0], 'z');
}

TEST(Strings, FieldTextNeverReadsPastTheField) {
    struct {
        char field[4];
        char guard[4];
    } rec{{'a', 'b', 'c', 'd'}, {'X', 'Y', 'Z', 0}};
    EXPECT_EQ(fieldText(rec.field), "abcd");
    char shorter[6] = "ab";
    EXPECT_EQ(fieldText(shorter), "ab");
    EXPECT_EQ(fieldText(rec.field, 2), "ab");
}

TEST(Strings, TrimBlanks) {
    EXPECT_EQ(trimBlanks(" \t key = v \t"), "key = v");
    EXPECT_EQ(trimBlanks("   "), "");
}

TEST(CodePage, EveryByteIsACharacterAndComesBackAsItself) {
    for (unsigned b = 0; b < 256; ++b) {
        const auto back = unicodeToAnsi(ansiToUnicode(static_cast<unsigned char>(b)));
        ASSERT_TRUE(back) << b;
        EXPECT_EQ(*back, b);
    }
    EXPECT_EQ(ansiToUnicode(0x80), U'\u20AC');
    EXPECT_EQ(ansiToUnicode(0xE9), U'\u00E9');
    EXPECT_EQ(unicodeToAnsi(U'\u2122'), 0x99);
    EXPECT_FALSE(unicodeToAnsi(U'\u65E5'));
    EXPECT_FALSE(unicodeToAnsi(U'\U0001F600'));
    EXPECT_EQ(codePointName(U'\u65E5'), "U+65E5");
}

}  // namespace
}  // namespace win
