#pragma once
// Bitmaps, icons, image lists and a canvas that records what is drawn.
//
// Windows programs draw through device contexts onto pixels. Without a
// screen we keep what was drawn instead: each window has a record of drawing
// operations (fills, lines, inverted rectangles, bitmaps, icons, text) that
// tests read and an on-screen front end replays. A paint (beginPaint)
// starts the window's record afresh; drawing through getDC adds to it. A
// memory canvas keeps its own record, which a blit copies onto a window's.
// Images are the resource library's files, known by id (or by name when
// made from a file); nothing is decoded here.
//
//   win::HBITMAP splash = win::loadBitmap(1670);           // null when missing
//   win::Canvas dc = win::beginPaint(hwnd);
//   dc.fillRect({0, 0, 100, 50}, win::RGB(128, 128, 128));
//   dc.drawBitmap(splash, 0, 0);
//
// Handles are plain pointers to objects of this module; a bitmap lives until
// deleteBitmap, icons loaded by id are shared and live as long as the process
// (as LoadIcon's), image lists until imageListDestroy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/msg/messages.h"
#include "win/res/resources.h"
#include "win/ui/geometry.h"

namespace win {

using COLORREF = std::uint32_t;
constexpr COLORREF RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}

struct BitmapObject;
struct IconObject;
struct ImageListObject;
using HBITMAP = BitmapObject*;
using HICON = IconObject*;
using HIMAGELIST = ImageListObject*;

// What an image handle shows: its resource id (0 when it came from
// elsewhere) and name (the file or source it came from, when given).
struct PictureInfo {
    int id = 0;
    std::string name;
    int width = 0;
    int height = 0;
};

// LoadBitmap from the current resource handle (win/res/resource_handle.h) or the given
// resources; null with the last error set when missing.
HBITMAP loadBitmap(int id);
HBITMAP loadBitmap(const Resources& resources, int id);
// A bitmap made from the bytes of a .bmp file (LoadImage from a file; the
// caller reads it). Null when the bytes are no bitmap (ERROR_INVALID_DATA).
HBITMAP createBitmap(std::span<const std::uint8_t> bmpFile, std::string name);
// DeleteObject; false for a handle that is not a live bitmap.
bool deleteBitmap(HBITMAP bitmap);
std::optional<PictureInfo> bitmapInfo(HBITMAP bitmap);

// LoadIcon: shared icons, one per resource and id, never freed.
HICON loadIcon(int id);
HICON loadIcon(const Resources& resources, int id);
// An icon known only by name, for icons of other modules (a shell icon).
HICON createIcon(std::string name);
std::optional<PictureInfo> iconInfo(HICON icon);

// Image lists (ImageList_*): indexes count from 0.
enum : UINT { ILC_MASK = 0x0001, ILC_COLOR = 0x0000, ILC_COLOR32 = 0x0020 };
HIMAGELIST imageListCreate(int cx, int cy, UINT flags, int initial, int grow);
// False for a list that is gone or belongs to the process (the shell's
// system lists, see keepImageList).
bool imageListDestroy(HIMAGELIST list);
// Makes a list the process's own, as the shell's system lists are: no
// caller may destroy it, whoever attached it last.
void keepImageList(HIMAGELIST list);
// ImageList_ReplaceIcon: index -1 appends. Returns the index or -1.
int imageListReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int imageListAddIcon(HIMAGELIST list, HICON icon) { return imageListReplaceIcon(list, -1, icon); }
// Index -1 removes every image.
bool imageListRemove(HIMAGELIST list, int index);
int imageListCount(HIMAGELIST list);
SIZE imageListIconSize(HIMAGELIST list);
// The icon at an index (what a row showing it shows), or null.
HICON imageListIcon(HIMAGELIST list, int index);

// Raster operations and text settings, with Windows' numbers.
enum : DWORD {
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,
    SRCAND = 0x008800C6,
    SRCINVERT = 0x00660046,
    PATCOPY = 0x00F00021,
    PATINVERT = 0x005A0049,
    DSTINVERT = 0x00550009,
    BLACKNESS = 0x00000042,
    WHITENESS = 0x00FF0062,
};
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : UINT {
    DT_LEFT = 0x0000,
    DT_CENTER = 0x0001,
    DT_RIGHT = 0x0002,
    DT_VCENTER = 0x0004,
    DT_WORDBREAK = 0x0010,
    DT_SINGLELINE = 0x0020,
    DT_NOPREFIX = 0x0800,
};

// One recorded drawing operation, in the coordinates of its canvas.
struct DrawOp {
    enum class Kind : std::uint8_t {
        Fill,    // rect filled with color
        Invert,  // rect inverted (PatBlt DSTINVERT, InvertRect)
        Line,    // from (rect.left, rect.top) to (rect.right, rect.bottom), pen color
        Bitmap,  // image (imageId/imageName) drawn at rect
        Icon,    // image drawn at rect
        Text,    // text in color, at rect (textOut: its top left corner)
    };
    Kind kind = Kind::Fill;
    RECT rect{};
    COLORREF color = 0;
    std::string text;
    int imageId = 0;
    std::string imageName;
    std::optional<COLORREF> transparent;  // bitmaps drawn with a colour left out
    UINT format = 0;                      // drawText's DT_ flags
    friend bool operator==(const DrawOp&, const DrawOp&) = default;
};

class Canvas {
public:
    // A memory canvas (CreateCompatibleDC with a bitmap of this size).
    static Canvas memory(int cx, int cy);
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    ~Canvas();

    // The window drawn on; none for a memory canvas.
    HWND window() const { return window_; }
    bool valid() const { return valid_; }

    COLORREF setTextColor(COLORREF color);
    COLORREF setBkColor(COLORREF color);
    int setBkMode(int mode);
    // A solid pen of one pixel; returns the previous colour.
    COLORREF setPen(COLORREF color);
    COLORREF setBrush(COLORREF color);
    COLORREF textColor() const { return text_; }
    COLORREF bkColor() const { return bk_; }

    void fillRect(const RECT& rect, COLORREF color);
    // PatBlt: DSTINVERT inverts, PATCOPY fills with the brush, BLACKNESS and
    // WHITENESS fill; other operations are refused.
    bool patBlt(int x, int y, int cx, int cy, DWORD rop);
    void invertRect(const RECT& rect) { (void)patBlt(rect.left, rect.top, width(rect), height(rect), DSTINVERT); }
    void moveTo(int x, int y);
    void lineTo(int x, int y);
    // The bitmap at its own size (or stretched to cx by cy), optionally with
    // one colour left out so that what lies below shows there.
    bool drawBitmap(HBITMAP bitmap, int x, int y, std::optional<COLORREF> transparent = {});
    bool drawBitmap(HBITMAP bitmap, int x, int y, int cx, int cy, std::optional<COLORREF> transparent = {});
    bool drawIcon(HICON icon, int x, int y, int size = 32);
    void textOut(int x, int y, std::string_view text);
    void drawText(std::string_view text, const RECT& rect, UINT format);
    // BitBlt from a memory canvas: what it holds within the source rectangle
    // is copied, moved to (x, y).
    bool bitBlt(int x, int y, int cx, int cy, const Canvas& source, int sx, int sy, DWORD rop);
    // DPtoLP: device and logical units are the same here.
    POINT dpToLp(POINT p) const { return p; }

    // What this canvas has drawn (a window canvas: the window's whole record).
    std::vector<DrawOp> ops() const;

private:
    friend Canvas getDC(HWND);
    friend Canvas beginPaint(HWND);
    Canvas() = default;
    void record(DrawOp op);

    HWND window_{};
    bool valid_ = false;
    bool painting_ = false;
    std::vector<DrawOp> own_;  // memory canvases
    COLORREF text_ = RGB(0, 0, 0);
    COLORREF bk_ = RGB(255, 255, 255);
    int bkMode_ = OPAQUE;
    COLORREF pen_ = RGB(0, 0, 0);
    COLORREF brush_ = RGB(255, 255, 255);
    POINT at_{};
};

// GetDC: drawing adds to what the window shows. ReleaseDC is the end of the
// canvas. An invalid canvas (no such window) records nothing.
Canvas getDC(HWND window);
// BeginPaint: the window's record starts afresh; the window is validated.
// EndPaint is the end of the canvas.
Canvas beginPaint(HWND window);
// What the window shows now.
std::vector<DrawOp> windowDrawing(HWND window);

}  // namespace win
