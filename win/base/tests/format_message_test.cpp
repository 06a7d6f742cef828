#include "win/base/format_message.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

namespace win {
namespace {

constexpr DWORD kFromString = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;

TEST(FormatMessage, InsertsAndEscapesGiveTheirText) {
    struct Case {
        const char* source;
        std::vector<FormatArg> args;
        const char* text;
    } cases[] = {
        {"Drive %1!c!: becomes %2!s!:", {'E', "F"}, "Drive E: becomes F:"},
        {"%2 before %1", {"one", "two"}, "two before one"},  // no conversion: a text
        {"%1!c!%1!c!", {'z'}, "zz"},
        {"%1!3d!|%1!-3u!|%1!x!|%1!04X!", {42}, " 42|42 |2a|002A"},
        {"%1!5s!|%1!-5s!|%1!.2s!", {"abc"}, "  abc|abc  |ab"},
        {"a%nb%rc%td%be%%f%.g%!h% i", {}, "a\r\nb\rc\td e%f.g!h i"},
        {"kept\r\nline", {}, "kept\r\nline"},
        {"before%0after %1", {}, "before"},
        {"odd %q and end %", {}, "odd q and end "},
        {"%10!c!", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'J'}, "J"},
        {"%1!c!", {'\xC4'}, "\xC4"},  // an 8-bit letter stays one byte
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        auto text = formatMessage(kFromString, c.source, c.args);
        ASSERT_TRUE(text) << c.source;
        EXPECT_EQ(*text, c.text) << c.source;
    }
}

TEST(FormatMessage, IgnoringInsertsLeavesThemAsWritten) {
    EXPECT_EQ(*formatMessage(kFromString | FORMAT_MESSAGE_IGNORE_INSERTS, "Drive %1!c!: and %2%n"),
              "Drive %1!c!: and %2\r\n");
}

TEST(FormatMessage, ABadInsertFailsInsteadOfReadingPastTheArguments) {
    struct Case {
        const char* source;
        std::vector<FormatArg> args;
    } cases[] = {
        {"%2!s!", {"only one"}},  // no second argument
        {"%1!s!", {'E'}},         // a number where a text is wanted
        {"%1!c!", {"E"}},         // a text where a number is wanted
        {"%1", {(const char*)nullptr}},
        {"%1!*d!", {5}},        // would read a second argument
        {"%1!n!", {5}},         // writes through a pointer
        {"%1!ls!", {"x"}},      // a length modifier we do not take
        {"%1!s", {"x"}},        // the conversion is not closed
        {"%1!99999s!", {"x"}},  // a width beyond reason
    };
    for (const Case& c : cases) {
        auto text = formatMessage(kFromString, c.source, c.args);
        EXPECT_EQ(text.error(), ERROR_INVALID_PARAMETER) << c.source;
    }
    EXPECT_EQ(formatMessage(FORMAT_MESSAGE_ARGUMENT_ARRAY, "text").error(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(formatMessage(kFromString | 0x1000, "text").error(), ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, TheBufferFormTakesTheZeroIntoAccount) {
    const FormatArg args[] = {'E', "F"};
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    // "Drive E: becomes F:" is 19 characters: with its zero it just fits.
    EXPECT_EQ(formatMessage(kFromString, "Drive %1!c!: becomes %2!s!:", buffer, 20, args), 19u);
    EXPECT_STREQ(buffer, "Drive E: becomes F:");

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(formatMessage(kFromString, "Drive %1!c!: becomes %2!s!:", buffer, 19, args), 0u);
    EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], '#');

    EXPECT_EQ(formatMessage(kFromString, "%3", buffer, 20, args), 0u);
    EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace win
