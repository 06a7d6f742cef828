/*
 * Turns image handles and recorded drawing operations into toolkit bitmaps, each with a text
 * saying where the picture came from. The public functions reduce their argument to a Source and
 * pass it to picture(), which tries the resource library, a bitmap file, the shell's own drawing
 * and stock art in that order, and otherwise draws a crossed box. What picture() finds,
 * placeholders included, stays in a cache that is not emptied, so a change to a file on disk does
 * not show afterwards. The cache has no lock, so callers must stay on one thread.
 */
#include "win/ui/screen/images.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdlib>
#include <map>
#include <tuple>

#include "win/files/files.h"
#include "win/res/resource_handle.h"
#include "win/shell/shell.h"

namespace win::screen {

namespace {

// What identifies an image. A nonzero id means a resource and wins over the name; with id 0 only
// the name is known.
struct Source {
    bool icon = false;
    int id = 0;
    std::string name;
};

std::string describe(const Source& s) {
    if (s.id) return std::string(s.icon ? "icon " : "bitmap ") + std::to_string(s.id);
    return s.name;
}

// Failure gives an invalid bitmap, which picture() later finds with IsOk(). The index chooses an
// image within a file that holds several, and -1 leaves the choice to the toolkit. The stream
// reads straight from bytes, so they must outlive the call.
wxBitmap decode(const std::vector<std::uint8_t>& bytes, wxBitmapType type, int index = -1) {
    wxLogNull quiet;  // a file the toolkit cannot read shows as a placeholder, not a message box
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(in, type, index)) return {};
    return wxBitmap(image);
}

// The icon of an .ico file's image nearest the size.
wxBitmap fromIcon(const Icon& icon, int size) {
    if (icon.format == ImageFormat::Png) return decode(icon.bytes, wxBITMAP_TYPE_PNG);
    int best = 0;
    // Only widths are compared, and a tie keeps the earlier image: for size 24 with widths 16, 32
    // and 48, the first two both differ by 8 and index 0 stays. An empty list also leaves index 0.
    for (std::size_t i = 0; i < icon.sizes.size(); ++i)
        if (std::abs(icon.sizes[i].width - size) < std::abs(icon.sizes[std::size_t(best)].width - size)) best = int(i);
    return decode(icon.bytes, wxBITMAP_TYPE_ICO, best);
}

wxBitmap fromResources(const Source& s, int size) {
    const Resources res = currentResources();
    if (!s.icon) {
        const auto b = res.bitmap(s.id);
        return b ? decode(b->bytes, wxBITMAP_TYPE_BMP) : wxBitmap();
    }
    const auto icon = res.icon(s.id);
    return icon ? fromIcon(*icon, size) : wxBitmap();
}

// A bitmap made from a file (CreateBitmap of a .bmp file's bytes, named by its
// path): the file read again through the machine's files and decoded.
bool isPath(const std::string& name) { return name.size() > 2 && name[1] == ':'; }
wxBitmap fromFile(const std::string& path) {
    // This is 67,108,864 bytes. It is checked before a chunk is appended, and a larger file is
    // refused whole, not cut short.
    constexpr std::size_t kMaxFile = 64u << 20;
    auto file = createFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (!file) return {};
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        // No value means the read failed and the picture is given up; a value of 0 means the end
        // of the file.
        const auto n = file->read(chunk, sizeof chunk);
        if (!n) return {};
        if (*n == 0) break;
        if (bytes.size() + *n > kMaxFile) return {};
        bytes.insert(bytes.end(), chunk, chunk + *n);
    }
    return decode(bytes, wxBITMAP_TYPE_BMP);
}

// The shell's icons by their index in shell32.dll, as far as the suite uses them.
wxArtID shellArt(int index) {
    switch (index) {
        case 3:
        case 4: return wxART_FOLDER;
        case 6:
        case 7: return wxART_FLOPPY;
        case 8:
        case 9: return wxART_HARDDISK;
        case 11: return wxART_CDROM;
        // Other indexes show as a plain file, including the 0 that atoi returns for text that is
        // not a number.
        default: return wxART_NORMAL_FILE;
    }
}

// The order of the tests matters. "C:\WINDOWS\system32\shell32.dll,4" also looks like a path, so
// the module form is tried first and gives the folder; another module's icon with a drive letter
// falls through to the path rule.
std::optional<wxArtID> stockArt(const std::string& name) {
    static const std::map<std::string, wxArtID> system = {
        {"IDI_HAND", wxART_ERROR},
        {"IDI_ERROR", wxART_ERROR},
        {"IDI_QUESTION", wxART_QUESTION},
        {"IDI_EXCLAMATION", wxART_WARNING},
        {"IDI_WARNING", wxART_WARNING},
        {"IDI_ASTERISK", wxART_INFORMATION},
        {"IDI_INFORMATION", wxART_INFORMATION},
        {"IDI_APPLICATION", wxART_EXECUTABLE_FILE},
    };
    if (const auto it = system.find(name); it != system.end()) return it->second;
    // The last comma is taken, since a directory name may contain commas too.
    const auto comma = name.rfind(',');
    if (comma != std::string::npos && name.size() > 4) {
        std::string module = name.substr(0, comma);
        for (char& c : module) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (module.size() >= 11 && module.compare(module.size() - 11, 11, "shell32.dll") == 0)
            return shellArt(std::atoi(name.c_str() + comma + 1));
    }
    // An icon for a path, as the shell gives one for a file or folder.
    if (name.size() > 2 && name[1] == ':') return name.back() == '\\' ? wxART_FOLDER : wxART_NORMAL_FILE;
    return std::nullopt;
}

// At least 4 by 4 pixels, so a request of 0 by 0 still gives a valid bitmap with a 2 by 2
// rectangle inside.
wxBitmap placeholder(int cx, int cy) {
    wxBitmap b(std::max(cx, 4), std::max(cy, 4));
    wxMemoryDC dc(b);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(wxColour(255, 0, 255), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(1, 1, b.GetWidth() - 2, b.GetHeight() - 2);
    dc.DrawLine(1, 1, b.GetWidth() - 1, b.GetHeight() - 1);
    dc.DrawLine(b.GetWidth() - 1, 1, 1, b.GetHeight() - 1);
    // The bitmap must be released from the device context before it is used elsewhere.
    dc.SelectObject(wxNullBitmap);
    return b;
}

Picture picture(const Source& s, int cx, int cy, HICON handle = nullptr) {
    static std::map<std::tuple<bool, int, std::string, int>, Picture> cache;
    // The width is part of the key for icons only, because an icon may hold several images and the
    // nearest is chosen; a bitmap is decoded at its own size. The handle is not part of the key.
    const auto key = std::make_tuple(s.icon, s.id, s.name, s.icon ? cx : 0);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    Picture p;
    if (s.id) {
        p.bitmap = fromResources(s, cx);
        p.description = describe(s);
    } else if (!s.icon && isPath(s.name)) {
        p.bitmap = fromFile(s.name);
        p.description = "file " + s.name;
    } else if (const auto drawn =
                   handle ? shellIconImage(handle) : Result<Icon>(failure<Icon>(ERROR_RESOURCE_NAME_NOT_FOUND))) {
        // The shell draws its own icons.
        p.bitmap = fromIcon(*drawn, cx);
        p.description = "icon " + s.name;
    } else if (const auto art = stockArt(s.name)) {
        p.bitmap = wxArtProvider::GetBitmap(*art, wxART_OTHER, wxSize(cx, cy));
        p.description = "stock " + s.name;
    }
    // Catches a failed decode in the branches above as well as a source that matched none of them,
    // and replaces the description too.
    if (!p.bitmap.IsOk()) {
        p.bitmap = placeholder(cx, cy);
        p.description = "placeholder " + describe(s);
    }
    return cache[key] = p;
}

}  // namespace

Picture bitmapPicture(HBITMAP bitmap) {
    const auto info = bitmapInfo(bitmap);
    if (!info) return {placeholder(16, 16), "placeholder (no bitmap)"};
    return picture({false, info->id, info->name}, info->width, info->height);
}

Picture iconPicture(HICON icon, int size) {
    const auto info = iconInfo(icon);
    if (!info) return {placeholder(size, size), "placeholder (no icon)"};
    return picture({true, info->id, info->name}, size, size, icon);
}

// Passes no handle, so a named icon goes on to stock art unless iconPicture has already cached the
// same key. The absolute values allow for a rectangle recorded with its corners reversed.
Picture drawnPicture(const DrawOp& op) {
    const bool icon = op.kind == DrawOp::Kind::Icon;
    return picture({icon, op.imageId, op.imageName}, std::abs(width(op.rect)), std::abs(height(op.rect)));
}

}  // namespace win::screen
