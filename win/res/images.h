#pragma once
// What an icon or bitmap file holds, read from its headers.
//
// Windows keeps bitmaps as device-independent bitmaps (a .bmp file without its
// first 14 bytes) and icons as groups of images of several sizes (an .ico
// file). We keep the files whole and read their sizes from the headers; a
// front end that draws decodes the pixels itself. An icon may also be a
// single PNG image.
//
//   std::string why;
//   auto info = win::inspectImage(bytes, &why);
//   if (!info) fail(why);              // "not a BMP, ICO or PNG file"
//   int w = info->images[0].width;

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace win {

enum class ImageFormat : std::uint8_t { Bmp, Ico, Png };

struct ImageSize {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct ImageInfo {
    ImageFormat format = ImageFormat::Bmp;
    std::vector<ImageSize> images;  // one for BMP and PNG; every size of an ICO
};

// The format and sizes of a BMP (uncompressed or bit fields), ICO or PNG
// file, or nullopt with the reason in *why when the headers are not sound
// (truncated data, offsets outside the file, sizes that do not fit).
std::optional<ImageInfo> inspectImage(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

}  // namespace win
