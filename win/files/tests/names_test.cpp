#include "win/files/names.h"

#include <gtest/gtest.h>

namespace win::files_detail {
namespace {

TEST(FileNames, AnsiNamesRoundTripThroughTheirHostSpelling) {
    std::string all;
    for (int c = 0x20; c < 0x100; ++c) all += char(c);
    std::string back;
    ASSERT_TRUE(fromHostName(toHostName(all), back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(toHostName("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");  // é and the euro sign
}

TEST(FileNames, HostNamesWithoutAnAnsiSpellingHaveNone) {
    std::string out;
    for (const char* host : {"\xE4\xB8\xAD.txt",  // a CJK character
                             "bad\xFF",           // not UTF-8
                             "over\xC0\xAE",      // an overlong '.'
                             "cut\xC3"}) {        // a sequence cut short
        EXPECT_FALSE(fromHostName(host, out)) << host;
    }
}

TEST(FileNames, NamesWindowsCannotHoldAreRecognised) {
    struct Case {
        std::string name;
        std::optional<HiddenReason> problem;
    } cases[] = {
        {"report.txt", std::nullopt},
        {"a:b", HiddenReason::InvalidCharacter},
        {"what?", HiddenReason::InvalidCharacter},
        {"back\\slash", HiddenReason::InvalidCharacter},
        {"pipe|d", HiddenReason::InvalidCharacter},
        {std::string("tab\there"), HiddenReason::InvalidCharacter},
        {"dots...", HiddenReason::TrailingDotOrBlank},
        {"blank ", HiddenReason::TrailingDotOrBlank},
        {"NUL", HiddenReason::DeviceName},
        {"com1.txt", HiddenReason::DeviceName},
        {"lpt9", HiddenReason::DeviceName},
        {"CONIN$", HiddenReason::DeviceName},
        {"conout$.txt", HiddenReason::DeviceName},
        {"Clock$", HiddenReason::DeviceName},
        {"conin", std::nullopt},
        {"clock$x", std::nullopt},
        {"console", std::nullopt},
        {"com10", std::nullopt},
        {std::string(255, 'x'), std::nullopt},
        {std::string(256, 'x'), HiddenReason::NameTooLong},
    };
    for (const Case& c : cases) EXPECT_EQ(nameProblem(c.name), c.problem) << c.name;
}

TEST(FileNames, ListingOrderFoldsToUpperCaseAsNtfsDoes) {
    EXPECT_TRUE(listsBefore("apple", "Banana"));
    EXPECT_TRUE(listsBefore("Zebra", "_under"));  // '_' sorts after the letters
    EXPECT_TRUE(listsBefore("A", "a"));           // equal folded: bytes decide
    EXPECT_FALSE(listsBefore("b", "B"));
}

}  // namespace
}  // namespace win::files_detail
