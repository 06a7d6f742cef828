// Size text and shortened paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/helpers.h"

namespace {

// Checks size text and shortened paths by their exact output and by the bytes around it. The
// wrappers fill their buffers with a visible character before the call, so a missing terminator or
// a write past the end shows up in the result. Tables of cases go through the wrappers, while
// tests that need a buffer of a particular size or content call the function directly.
std::string size(double value, int unitMode, const char* suffix = nullptr, int pluralIndex = 0) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    FormatSize(out, value, unitMode, suffix, pluralIndex, sizeof out);
    return out;
}

// Tells the function that the buffer has outSize bytes, though 8 more follow and must stay '#'.
// Returning through c_str() ends the text at its terminator and drops those guard bytes.
std::string shortened(const char* path, int outSize) {
    std::string out(std::size_t(outSize) + 8, '#');  // guard bytes after the buffer
    ShortenPath(path, out.data(), outSize);
    for (std::size_t i = std::size_t(outSize); i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "wrote past the buffer";
    return out.c_str();
}

TEST(FormatSize, ScaledUnitsFollowTheThresholdsAndThe999Rule) {
    struct Case {
        double value;
        int mode;
        const char* text;
    };
    // Modes 1, 2 and 3 show none, one and two decimals. 1023000 is 999.02 KB, above 999, so it
    // becomes a flat 1.00 MB; dividing it would give 0.98, as happens to 1022976, which is exactly
    // 999 KB.
    const Case cases[] = {
        {1023, 3, "1023 Bytes"},
        {1024, 3, "1.00 KB"},
        {1023000, 3, "1.00 MB"},  // above 999 KB: 1 of the next unit
        {500000, 3, "488.28 KB"},
        {0, 3, "0 Bytes"},
        {1022976, 3, "0.98 MB"},  // exactly 999 KB: divided into MB
        {1022976, 1, "1 MB"},
        {1536, 2, "1.5 KB"},
        {1536, 1, "2 KB"},
        {5 * 1048576.0, 2, "5.0 MB"},
        {1000 * 1048576.0, 3, "1.00 GB"},
        {999 * 1048576.0, 3, "0.98 GB"},
        {3.5 * 1073741824.0, 3, "3.50 GB"},
        {1023, 1, "1023 Bytes"},  // below 1024 always without decimals
    };
    for (const Case& c : cases) EXPECT_EQ(size(c.value, c.mode), c.text) << c.value << " mode " << c.mode;
}

TEST(FormatSize, From999GigabytesOnTerabytesAreShown) {
    const double gb = 1073741824.0;
    EXPECT_EQ(size(999 * gb, 3), "0.98 TB");
    EXPECT_EQ(size(1000 * gb, 3), "1.00 TB");
    EXPECT_EQ(size(1536 * gb, 3), "1.50 TB");
    // 2000 * 1024 GB is 2000 TB, above the 999 limit, but it stays in terabytes.
    EXPECT_EQ(size(2000 * 1024 * gb, 2), "2000.0 TB");  // no larger unit
    char capacity[16];
    FormatSize(capacity, 1536 * gb, 2, nullptr, 0, sizeof capacity);
    EXPECT_STREQ(capacity, "1.5 TB");  // fits a CapacityStr
}

TEST(FormatSize, GroupedDigitsWithSingularSuffix) {
    // The last argument is the position where the suffix is cut for a value of 1: index 5 of "
    // bytes" is the "s", which leaves " byte".
    EXPECT_EQ(size(1234567, 0, " bytes", 5), "1,234,567 bytes");
    EXPECT_EQ(size(1, 0, " bytes", 5), "1 byte");
    EXPECT_EQ(size(0, 0, " bytes", 5), "0 bytes");
    EXPECT_EQ(size(1234567, 0, " bytes", 0), "1,234,567");  // index 0: no suffix
    EXPECT_EQ(size(999, 0), "999");
    EXPECT_EQ(size(1000, 0), "1,000");
    // Ungrouped, 1e30 has 31 digits, and 10 commas would make it 41 characters.
    EXPECT_EQ(size(1e30, 0).size(), 24u);  // the grouped text is cut at 24
}

TEST(FormatSize, NeverWritesPastTheBuffer) {
    char out[8 + 4];
    std::memset(out, '#', sizeof out);
    // Of the 12 bytes 8 are declared, which leaves 7 characters and the terminator; the cut may
    // fall inside a digit group.
    FormatSize(out, 1234567890123.0, 0, " bytes", 5, 8);
    EXPECT_STREQ(out, "1,234,5");
    for (int i = 8; i < 12; ++i) EXPECT_EQ(out[i], '#');
}

TEST(ShortenPath, KeepsHeadAndLastComponent) {
    struct Case {
        const char* path;
        int outSize;
        const char* text;
    };
    // The shortened rows fit half the buffer less 4 for the head and less 3 for the name. An
    // outSize of 20 gives 6 and 7 characters, which with the 5 of "\...\" make 18.
    const Case cases[] = {
        {"C:\\Data\\Tools\\Some Folder\\report.txt", 30, "C:\\Data\\...\\report.txt"},
        {"C:\\Program Files\\Tools\\Some Folder\\report.txt", 30, "C:\\Program \\...\\report.txt"},
        {"C:\\Data\\report.txt", 30, "C:\\Data\\report.txt"},                           // fits whole
        {"C:\\Data\\Tools\\a very long file name.txt", 22, "C:\\Data\\...\\a very l"},  // name cut to half
        {"C:\\averyveryverylongname.txt", 20, "C:\\ave\\...\\averyve"},                 // no second backslash
        {"", 20, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shortened(c.path, c.outSize), c.text) << c.path;
}

TEST(ShortenPath, TinyBuffersAreCutNotOverrun) {
    // Too small for the dots, so the path is simply cut: 6 characters and a terminator fill 7
    // bytes, and a size of 1 holds the terminator alone.
    EXPECT_EQ(shortened("C:\\Data\\Tools\\report.txt", 7), "C:\\Dat");
    EXPECT_EQ(shortened("C:\\Data\\Tools\\report.txt", 1), "");
    char untouched[4] = "abc";
    // A null path leaves the buffer as it was, without even clearing it.
    ShortenPath(nullptr, untouched, 4);
    EXPECT_STREQ(untouched, "abc");
}

}  // namespace
