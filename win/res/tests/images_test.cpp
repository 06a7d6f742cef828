#include "win/res/images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace win;
using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put32be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}

// A BITMAPINFOHEADER and uncompressed pixels (zero), as a .bmp holds after
// its file header and an icon image holds whole (with doubled height).
Bytes dib(int width, int height, int bpp, std::uint32_t compression = 0, int storedHeight = 0) {
    Bytes b;
    put32(b, 40);
    put32(b, std::uint32_t(width));
    put32(b, std::uint32_t(storedHeight ? storedHeight : height));
    put16(b, 1);
    put16(b, unsigned(bpp));
    put32(b, compression);
    for (int i = 0; i < 5; ++i) put32(b, 0);
    std::size_t stride = (std::size_t(width) * bpp + 31) / 32 * 4;
    b.resize(b.size() + stride * std::size_t(height < 0 ? -height : height));
    return b;
}

Bytes bmp(int width, int height, int bpp, std::uint32_t compression = 0) {
    Bytes info = dib(width, height, bpp, compression);
    Bytes b = {'B', 'M'};
    put32(b, std::uint32_t(14 + info.size()));
    put32(b, 0);
    put32(b, 14 + 40);
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

// An icon of 32-bit images of the given square sizes.
Bytes ico(std::vector<int> sizes) {
    std::vector<Bytes> images;
    for (int s : sizes) images.push_back(dib(s, s, 32, 0, 2 * s));
    Bytes b;
    put16(b, 0);
    put16(b, 1);
    put16(b, unsigned(sizes.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        b.push_back(std::uint8_t(sizes[i]));
        b.push_back(std::uint8_t(sizes[i]));
        put16(b, 0);
        put16(b, 1);
        put16(b, 32);
        put32(b, std::uint32_t(images[i].size()));
        put32(b, offset);
        offset += std::uint32_t(images[i].size());
    }
    for (const auto& img : images) b.insert(b.end(), img.begin(), img.end());
    return b;
}

Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put32be(b, 13);
    for (char c : {'I', 'H', 'D', 'R'}) b.push_back(std::uint8_t(c));
    put32be(b, width);
    put32be(b, height);
    b.insert(b.end(), {depth, colourType, 0, 0, 0});
    put32be(b, 0);  // CRC, not checked
    return b;
}

TEST(InspectImage, ReadsFormatAndSizes) {
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        std::vector<ImageSize> images;
    };
    const Case cases[] = {
        {"24-bit bitmap", bmp(3, 2, 24), ImageFormat::Bmp, {{3, 2, 24}}},
        {"top-down bitmap", bmp(5, -4, 8), ImageFormat::Bmp, {{5, 4, 8}}},
        {"bit-fields bitmap", bmp(2, 2, 32, 3), ImageFormat::Bmp, {{2, 2, 32}}},
        {"icon of two sizes", ico({16, 32}), ImageFormat::Ico, {{16, 16, 32}, {32, 32, 32}}},
        {"RGBA png", png(4, 3, 8, 6), ImageFormat::Png, {{4, 3, 32}}},
        {"palette png", png(9, 9, 4, 3), ImageFormat::Png, {{9, 9, 4}}},
    };
    for (const auto& c : cases) {
        std::string why;
        auto info = inspectImage(c.bytes, &why);
        ASSERT_TRUE(info) << c.name << ": " << why;
        EXPECT_EQ(info->format, c.format) << c.name;
        EXPECT_EQ(info->images, c.images) << c.name;
    }
}

TEST(InspectImage, RefusesUnsoundHeadersWithAReason) {
    Bytes truncatedPixels = bmp(8, 8, 24);
    truncatedPixels.resize(truncatedPixels.size() - 1);
    Bytes iconOutside = ico({16});
    iconOutside[21] = 0x7F;  // image offset far past the end
    Bytes noImages = ico({16});
    noImages[4] = 0;
    Bytes badDepth = bmp(2, 2, 24);
    badDepth[28] = 7;
    Bytes shortPng = png(1, 1, 8, 6);
    shortPng.resize(20);
    Bytes hugeWidth = bmp(2, 2, 24);
    hugeWidth[18 + 3] = 0x7F;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a BMP, ICO or PNG file"},
        {"empty", {}, "not a BMP, ICO or PNG file"},
        {"pixels cut short", truncatedPixels, "pixel data lies outside the file"},
        {"compressed bitmap", bmp(4, 4, 8, 1), "compressed"},
        {"unknown bit count", badDepth, "bits per pixel"},
        {"impossible width", hugeWidth, "impossible size"},
        {"icon image outside", iconOutside, "outside the file"},
        {"icon without images", noImages, "holds no image"},
        {"png cut short", shortPng, "truncated"},
        {"png of zero width", png(0, 1, 8, 6), "impossible size"},
        {"png colour type", png(1, 1, 8, 5), "colour type"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(inspectImage(c.bytes, &why)) << c.name;
        EXPECT_THAT(why, ::testing::HasSubstr(c.reason)) << c.name;
    }
}

}  // namespace
