#include "win/base/datefmt.h"

#include <gtest/gtest.h>

#include "win/base/tests/helpers.h"

namespace win {
namespace {

using testing::st;

TEST(DateFormat, DatePictures) {
    const SYSTEMTIME t = st(2003, 7, 4, 9, 5, 7);
    struct Case {
        const char* picture;
        const char* text;
    } cases[] = {
        {"dddd',' MMMM d',' yyyy", "Friday, July 4, 2003"},
        {"d dd ddd dddd", "4 04 Fri Friday"},
        {"M MM MMM MMMM", "7 07 Jul July"},
        {"y yy yyy yyyy yyyyy", "3 03 2003 2003 2003"},
        {"'d''M' d", "d'M 4"},
        {"dd/MM/yyyy", "04/07/2003"},
        {"h:mm", "h:mm"},  // time letters are plain text in a date picture
        {"'unterminated", "unterminated"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatDate(t, c.picture).value_or("<fail>"), c.text) << c.picture;
}

TEST(DateFormat, TimePictures) {
    struct Case {
        SYSTEMTIME t;
        const char* picture;
        const char* text;
    } cases[] = {
        {st(2003, 7, 4, 9, 5, 7), "h':'mmtt", "9:05AM"},
        {st(2003, 7, 4, 0, 0, 0), "h':'mmtt", "12:00AM"},
        {st(2003, 7, 4, 12, 30, 0), "h':'mmtt", "12:30PM"},
        {st(2003, 7, 4, 23, 5, 7), "hh H HH m mm s ss t tt", "11 23 23 5 05 7 07 P PM"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatTime(c.t, c.picture).value_or("<fail>"), c.text) << c.picture;
}

TEST(DateFormat, InvalidDatesFailWithoutThrowing) {
    EXPECT_FALSE(formatDate(st(2003, 2, 29, 0, 0, 0), "d"));
    EXPECT_FALSE(formatDate(st(2003, 13, 1, 0, 0, 0), "MMMM"));
    EXPECT_FALSE(formatDate(st(0, 1, 1, 0, 0, 0), "yyyy"));
    EXPECT_FALSE(formatTime(st(2003, 1, 1, 24, 0, 0), "H"));
    EXPECT_TRUE(formatDate(st(2004, 2, 29, 0, 0, 0), "d"));
}

// The longest English date fits a log header line with room to spare.
TEST(DateFormat, LongestEnglishDate) {
    EXPECT_EQ(formatDate(st(2003, 9, 24, 0, 0, 0), "dddd',' MMMM d',' yyyy").value(), "Wednesday, September 24, 2003");
}

}  // namespace
}  // namespace win
