#include "win/res/images.h"

#include <cstring>

namespace win {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint16_t le16(Bytes b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}
std::uint32_t be32(Bytes b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// Larger images than this are certainly a damaged header, and keeping the
// products small keeps the size arithmetic below free of overflow.
constexpr std::uint32_t kMaxSide = 16384;

std::nullopt_t refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

bool validBitCount(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool isPng(Bytes b) { return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0; }

std::optional<ImageInfo> inspectPng(Bytes b, std::string* why) {
    if (b.size() < 8 + 8 + 13) return refuse(why, "PNG file is truncated");
    if (be32(b, 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return refuse(why, "PNG file does not begin with its IHDR chunk");
    std::uint32_t width = be32(b, 16);
    std::uint32_t height = be32(b, 20);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return refuse(why, "PNG image has an impossible size");
    int depth = b[24];
    int channels = 0;
    switch (b[25]) {
        case 0: channels = 1; break;  // grey
        case 2: channels = 3; break;  // RGB
        case 3: channels = 1; break;  // palette
        case 4: channels = 2; break;  // grey and alpha
        case 6: channels = 4; break;  // RGBA
        default: return refuse(why, "PNG image has an unknown colour type");
    }
    return ImageInfo{ImageFormat::Png, {{int(width), int(height), depth * channels}}};
}

// A BITMAPINFOHEADER (or the older BITMAPCOREHEADER) at `at`, with the pixel
// data at `pixels`. Icons store their height doubled (colour and mask), so
// they pass heightDivisor 2.
std::optional<ImageSize> inspectDib(Bytes b, std::size_t at, std::size_t pixels, int heightDivisor, std::string* why) {
    if (b.size() < at + 12) return refuse(why, "bitmap header is truncated");
    std::uint32_t headerSize = le32(b, at);
    std::int64_t width, height;
    int bpp;
    std::uint32_t compression = 0;
    if (headerSize == 12) {
        width = le16(b, at + 4);
        height = le16(b, at + 6);
        bpp = le16(b, at + 10);
    } else if (headerSize >= 40 && b.size() >= at + headerSize) {
        width = std::int32_t(le32(b, at + 4));
        height = std::int32_t(le32(b, at + 8));
        bpp = le16(b, at + 14);
        compression = le32(b, at + 16);
    } else {
        return refuse(why, "bitmap header is truncated or of an unknown kind");
    }
    if (height < 0) height = -height;  // top-down rows
    height /= heightDivisor;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return refuse(why, "bitmap has an impossible size");
    if (!validBitCount(bpp)) return refuse(why, "bitmap has an unknown number of bits per pixel");
    if (compression != 0 && compression != 3)
        return refuse(why, "bitmap is compressed (only uncompressed bitmaps are kept)");
    std::uint64_t stride = (std::uint64_t(width) * bpp + 31) / 32 * 4;
    if (pixels > b.size() || b.size() - pixels < stride * std::uint64_t(height))
        return refuse(why, "bitmap pixel data lies outside the file");
    return ImageSize{int(width), int(height), bpp};
}

std::optional<ImageInfo> inspectBmp(Bytes b, std::string* why) {
    if (b.size() < 14 + 12) return refuse(why, "BMP file is truncated");
    std::uint32_t pixels = le32(b, 10);
    auto size = inspectDib(b, 14, pixels, 1, why);
    if (!size) return std::nullopt;
    return ImageInfo{ImageFormat::Bmp, {*size}};
}

std::optional<ImageInfo> inspectIco(Bytes b, std::string* why) {
    std::uint16_t count = le16(b, 4);
    if (count == 0) return refuse(why, "icon file holds no image");
    if (b.size() < 6 + std::size_t(count) * 16) return refuse(why, "icon directory is truncated");
    ImageInfo info{ImageFormat::Ico, {}};
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = 6 + i * 16;
        std::uint32_t bytes = le32(b, entry + 8);
        std::uint32_t offset = le32(b, entry + 12);
        if (bytes == 0 || offset > b.size() || b.size() - offset < bytes)
            return refuse(why, "icon image lies outside the file");
        Bytes image = b.subspan(offset, bytes);
        if (isPng(image)) {
            auto png = inspectPng(image, why);
            if (!png) return std::nullopt;
            info.images.push_back(png->images[0]);
            continue;
        }
        // The header inside wins over the directory, whose width byte
        // cannot say 256 and whose bit count is often 0.
        std::uint32_t headerSize = image.size() >= 4 ? le32(image, 0) : 0;
        std::size_t palette = 0;
        if (headerSize >= 40 && image.size() >= 16) {
            int bpp = le16(image, 14);
            std::uint32_t used = image.size() >= 36 ? le32(image, 32) : 0;
            if (bpp <= 8) palette = std::size_t(used ? used : (1u << bpp)) * 4;
        }
        auto size = inspectDib(image, 0, headerSize + palette, 2, why);
        if (!size) return std::nullopt;
        info.images.push_back(*size);
    }
    return info;
}

}  // namespace

std::optional<ImageInfo> inspectImage(std::span<const std::uint8_t> bytes, std::string* why) {
    if (isPng(bytes)) return inspectPng(bytes, why);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return inspectBmp(bytes, why);
    if (bytes.size() >= 6 && le16(bytes, 0) == 0 && le16(bytes, 2) == 1) return inspectIco(bytes, why);
    return refuse(why, "not a BMP, ICO or PNG file");
}

}  // namespace win
