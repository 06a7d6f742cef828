/*
 * Keeps bitmaps, icons and image lists as small records and drawing as lists of operations; no
 * pixels are stored or changed. Handles are looked up in one registry under one lock, so a stale
 * or null handle makes a call fail instead of reaching freed memory. A Canvas turns each drawing
 * call into a DrawOp and passes it to record(), which adds it to the window's list or, for a
 * memory canvas, to its own. When a window's canvas is destroyed, listeners hear one Drawing
 * change.
 */
#include "win/ui/graphics.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "win/res/images.h"
#include "win/res/resource_handle.h"
#include "win/ui/model.h"

namespace win {

// Handles are numbers dressed as pointers, never reused, so a stale handle
// reads as gone instead of as another object.
struct BitmapObject {};
struct IconObject {};
struct ImageListObject {};

namespace {

// The list holds handles, not copies of icons. Once kept is set, imageListDestroy() refuses the
// list, and no function here clears it again.
struct ImageList {
    SIZE size;
    std::vector<HICON> icons;
    bool kept = false;
};

// The one mutex guards every map and the counter. It is not recursive, so code that holds it must
// not call bitmapInfo(), iconInfo() or another function that locks it.
struct Objects {
    std::mutex mu;
    // One counter serves the three kinds, so a bitmap's number is never an icon's as well. It
    // starts above 0, which keeps a new handle from being null.
    std::uintptr_t next = 0x1000;
    std::map<std::uintptr_t, PictureInfo> bitmaps;
    std::map<std::uintptr_t, PictureInfo> icons;
    // Maps a resource table and id to the icon already loaded from it. The table is part of the
    // key because two modules may use the same id.
    std::map<std::pair<const void*, int>, std::uintptr_t> sharedIcons;
    std::map<std::uintptr_t, ImageList> lists;
};

// Never deleted, so handles can still be released or looked up while static objects are being
// destroyed.
Objects& objects() {
    static Objects* o = new Objects;
    return *o;
}

// The result points at no object and must not be dereferenced; numberOf() turns it back into the
// map key.
template <typename H>
H handleOf(std::uintptr_t n) {
    return reinterpret_cast<H>(n);
}
template <typename H>
std::uintptr_t numberOf(H h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

}  // namespace

HBITMAP loadBitmap(int id) { return loadBitmap(currentResources(), id); }

// Each call makes a new record and handle, even for the same id, and each lasts until
// deleteBitmap(). If the resource cannot be read, its error becomes the last error and nothing is
// registered.
HBITMAP loadBitmap(const Resources& resources, int id) {
    auto b = resources.bitmap(id);
    if (!b) {
        setLastError(b.error());
        return nullptr;
    }
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto n = o.next++;
    o.bitmaps[n] = PictureInfo{id, "", b->width, b->height};
    return handleOf<HBITMAP>(n);
}

HBITMAP createBitmap(std::span<const std::uint8_t> bmpFile, std::string name) {
    const auto info = inspectImage(bmpFile);
    // The content decides, not the name: data recognised as another image format is refused just
    // like data that cannot be read.
    if (!info || info->format != ImageFormat::Bmp || info->images.empty()) {
        setLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto n = o.next++;
    // Id 0 goes with a name here, while a bitmap from resources has its id and an empty name;
    // drawBitmap() copies both into the operation.
    o.bitmaps[n] = PictureInfo{0, std::move(name), info->images[0].width, info->images[0].height};
    return handleOf<HBITMAP>(n);
}

// Returns false for null and for a second delete of the same handle, as the number is no longer in
// the map.
bool deleteBitmap(HBITMAP bitmap) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    return o.bitmaps.erase(numberOf(bitmap)) > 0;
}

// Returns a copy made under the lock, which stays usable after the bitmap is deleted.
std::optional<PictureInfo> bitmapInfo(HBITMAP bitmap) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.bitmaps.find(numberOf(bitmap));
    if (it == o.bitmaps.end()) return std::nullopt;
    return it->second;
}

HICON loadIcon(int id) { return loadIcon(currentResources(), id); }

// Unlike loadBitmap(), a repeated load gives back the first handle. The lock is released while the
// resource is read and taken again to register the icon.
HICON loadIcon(const Resources& resources, int id) {
    Objects& o = objects();
    const std::pair<const void*, int> key{resources.table(), id};
    {
        std::lock_guard lock(o.mu);
        if (const auto it = o.sharedIcons.find(key); it != o.sharedIcons.end()) return handleOf<HICON>(it->second);
    }
    auto icon = resources.icon(id);
    if (!icon) {
        setLastError(icon.error());
        return nullptr;
    }
    std::lock_guard lock(o.mu);
    const auto n = o.next++;
    // An icon may come in several sizes, and the record takes the first one listed; with none
    // listed it takes a default ImageSize.
    const ImageSize size = icon->sizes.empty() ? ImageSize{} : icon->sizes.front();
    o.icons[n] = PictureInfo{id, "", size.width, size.height};
    o.sharedIcons[key] = n;
    return handleOf<HICON>(n);
}

HICON createIcon(std::string name) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto n = o.next++;
    o.icons[n] = PictureInfo{0, std::move(name), 32, 32};
    return handleOf<HICON>(n);
}

std::optional<PictureInfo> iconInfo(HICON icon) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.icons.find(numberOf(icon));
    if (it == o.icons.end()) return std::nullopt;
    return it->second;
}

// The flags and both counts are ignored: the list starts empty and grows as icons are added.
HIMAGELIST imageListCreate(int cx, int cy, UINT, int, int) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto n = o.next++;
    o.lists[n] = ImageList{{cx, cy}, {}, false};
    return handleOf<HIMAGELIST>(n);
}

bool imageListDestroy(HIMAGELIST list) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.lists.find(numberOf(list));
    if (it == o.lists.end() || it->second.kept) return false;
    o.lists.erase(it);
    return true;
}

void keepImageList(HIMAGELIST list) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    if (const auto it = o.lists.find(numberOf(list)); it != o.lists.end()) it->second.kept = true;
}

// Index -1 appends and any other index must already exist. With two icons in the list, -1 returns
// 2, whereas passing 2 itself fails with -1. An unknown icon handle fails too.
int imageListReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.lists.find(numberOf(list));
    if (it == o.lists.end() || !o.icons.contains(numberOf(icon))) return -1;
    auto& icons = it->second.icons;
    if (index == -1) {
        icons.push_back(icon);
        return int(icons.size()) - 1;
    }
    if (index < 0 || index >= int(icons.size())) return -1;
    icons[std::size_t(index)] = icon;
    return index;
}

// Later icons move down by one: after removing index 1 from A, B, C, C is at 1, so indexes held
// elsewhere have to follow. Index -1 empties the list and succeeds even if it was empty.
bool imageListRemove(HIMAGELIST list, int index) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.lists.find(numberOf(list));
    if (it == o.lists.end()) return false;
    auto& icons = it->second.icons;
    if (index == -1) {
        icons.clear();
        return true;
    }
    if (index < 0 || index >= int(icons.size())) return false;
    icons.erase(icons.begin() + index);
    return true;
}

int imageListCount(HIMAGELIST list) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.lists.find(numberOf(list));
    return it == o.lists.end() ? 0 : int(it->second.icons.size());
}

SIZE imageListIconSize(HIMAGELIST list) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.lists.find(numberOf(list));
    return it == o.lists.end() ? SIZE{} : it->second.size;
}

HICON imageListIcon(HIMAGELIST list, int index) {
    Objects& o = objects();
    std::lock_guard lock(o.mu);
    const auto it = o.lists.find(numberOf(list));
    if (it == o.lists.end() || index < 0 || index >= int(it->second.icons.size())) return nullptr;
    return it->second.icons[std::size_t(index)];
}

// ---- Canvas ----

Canvas Canvas::memory(int, int) {
    // The size is not used. window_ stays null, and that is how record() and ops() know to use the
    // canvas's own list.
    Canvas c;
    c.valid_ = true;
    return c;
}

Canvas::Canvas(Canvas&& other) noexcept { *this = std::move(other); }

// The source loses its window and its validity, so its destructor sends no notice and later
// drawing on it is dropped. Colours, modes and the current point are plain values and are simply
// copied.
Canvas& Canvas::operator=(Canvas&& other) noexcept {
    if (this == &other) return *this;
    window_ = std::exchange(other.window_, HWND{});
    valid_ = std::exchange(other.valid_, false);
    painting_ = std::exchange(other.painting_, false);
    own_ = std::move(other.own_);
    text_ = other.text_;
    bk_ = other.bk_;
    bkMode_ = other.bkMode_;
    pen_ = other.pen_;
    brush_ = other.brush_;
    at_ = other.at_;
    return *this;
}

// One notice covers everything drawn through the canvas, so a window's listeners hear of the
// drawing when the canvas goes away, not at each operation. Memory and moved-from canvases say
// nothing.
Canvas::~Canvas() {
    if (valid_ && window_) uidetail::notify(window_, Change::Drawing);
}

// The setters return the previous value, so a caller can put it back after drawing.
COLORREF Canvas::setTextColor(COLORREF color) { return std::exchange(text_, color); }
COLORREF Canvas::setBkColor(COLORREF color) { return std::exchange(bk_, color); }
int Canvas::setBkMode(int mode) { return std::exchange(bkMode_, mode); }
COLORREF Canvas::setPen(COLORREF color) { return std::exchange(pen_, color); }
COLORREF Canvas::setBrush(COLORREF color) { return std::exchange(brush_, color); }

// Every drawing call ends here. The window is looked up afresh for each operation, so one
// destroyed while a canvas is open just loses the rest of the drawing.
void Canvas::record(DrawOp op) {
    if (!valid_) return;
    if (!window_) {
        own_.push_back(std::move(op));
        return;
    }
    if (auto w = uidetail::find(window_)) w->drawing.push_back(std::move(op));
}

void Canvas::fillRect(const RECT& rect, COLORREF color) {
    DrawOp op;
    op.kind = DrawOp::Kind::Fill;
    op.rect = rect;
    op.color = color;
    record(std::move(op));
}

// Four raster operations are supported, and any other returns false with nothing recorded.
// patBlt(10, 20, 30, 5, PATCOPY) fills {10, 20, 40, 25} with the current brush.
bool Canvas::patBlt(int x, int y, int cx, int cy, DWORD rop) {
    const RECT r{x, y, x + cx, y + cy};
    switch (rop) {
        case DSTINVERT: {
            DrawOp op;
            op.kind = DrawOp::Kind::Invert;
            op.rect = r;
            record(std::move(op));
            return true;
        }
        case PATCOPY: fillRect(r, brush_); return true;
        case BLACKNESS: fillRect(r, RGB(0, 0, 0)); return true;
        case WHITENESS: fillRect(r, RGB(255, 255, 255)); return true;
        default: return false;
    }
}

void Canvas::moveTo(int x, int y) { at_ = {x, y}; }

void Canvas::lineTo(int x, int y) {
    DrawOp op;
    op.kind = DrawOp::Kind::Line;
    // Holds the start and end points in drawing order, so right may be less than left; code that
    // needs a proper rectangle has to sort the sides first, as bitBlt() does.
    op.rect = {at_.x, at_.y, x, y};
    op.color = pen_;
    record(std::move(op));
    at_ = {x, y};
}

bool Canvas::drawBitmap(HBITMAP bitmap, int x, int y, std::optional<COLORREF> transparent) {
    const auto info = bitmapInfo(bitmap);
    return info && drawBitmap(bitmap, x, y, info->width, info->height, transparent);
}

bool Canvas::drawBitmap(HBITMAP bitmap, int x, int y, int cx, int cy, std::optional<COLORREF> transparent) {
    const auto info = bitmapInfo(bitmap);
    if (!info) return false;
    DrawOp op;
    op.kind = DrawOp::Kind::Bitmap;
    op.rect = {x, y, x + cx, y + cy};
    // Id and name are copied in place of the handle, so the recorded operation still makes sense
    // after the bitmap is deleted.
    op.imageId = info->id;
    op.imageName = info->name;
    op.transparent = transparent;
    record(std::move(op));
    return true;
}

bool Canvas::drawIcon(HICON icon, int x, int y, int size) {
    const auto info = iconInfo(icon);
    if (!info) return false;
    DrawOp op;
    op.kind = DrawOp::Kind::Icon;
    op.rect = {x, y, x + size, y + size};
    op.imageId = info->id;
    op.imageName = info->name;
    record(std::move(op));
    return true;
}

void Canvas::textOut(int x, int y, std::string_view text) {
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    // The text is not measured, so the rectangle is just the point where it starts, with no width
    // or height.
    op.rect = {x, y, x, y};
    op.color = text_;
    op.text = text;
    record(std::move(op));
}

void Canvas::drawText(std::string_view text, const RECT& rect, UINT format) {
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.rect = rect;
    op.color = text_;
    op.text = text;
    op.format = format;
    record(std::move(op));
}

// Replays the source's operations, moved by the distance between the two origins. One that touches
// the source rectangle is copied whole, not clipped. ops() returns a copy, which allows a canvas
// to be its own source: record() may then add to the list without disturbing the loop.
bool Canvas::bitBlt(int x, int y, int cx, int cy, const Canvas& source, int sx, int sy, DWORD) {
    if (!valid_ || !source.valid_) return false;
    const RECT from{sx, sy, sx + cx, sy + cy};
    for (DrawOp op : source.ops()) {
        // Sorting the sides and adding 1 gives lines and text points an area, without which the
        // overlap test would drop them. A line from (5, 8) to (2, 8) becomes {2, 8, 6, 9}.
        const RECT box{std::min(op.rect.left, op.rect.right), std::min(op.rect.top, op.rect.bottom),
                       std::max(op.rect.left, op.rect.right) + 1, std::max(op.rect.top, op.rect.bottom) + 1};
        if (isRectEmpty(intersectRect(box, from))) continue;
        op.rect = offsetRect(op.rect, x - sx, y - sy);
        record(std::move(op));
    }
    return true;
}

std::vector<DrawOp> Canvas::ops() const {
    if (!window_) return own_;
    return windowDrawing(window_);
}

// Adds to what the window already shows, where beginPaint() starts over. For an invalid window the
// canvas stays invalid and record() ignores what is drawn on it.
Canvas getDC(HWND window) {
    Canvas c;
    if (uidetail::ensure(window)) {
        c.window_ = window;
        c.valid_ = true;
    }
    return c;
}

Canvas beginPaint(HWND window) {
    Canvas c;
    if (auto w = uidetail::ensure(window)) {
        // A paint replaces the whole picture; without the clear, each repaint would pile its
        // operations on top of the last. validateWindow() then marks the window as painted, so
        // that it is not asked to paint again for the same change.
        w->drawing.clear();
        validateWindow(window);
        c.window_ = window;
        c.valid_ = true;
        c.painting_ = true;
    }
    return c;
}

// Returns a copy, empty if the window is gone, so later drawing does not alter what the caller
// holds.
std::vector<DrawOp> windowDrawing(HWND window) {
    const auto w = uidetail::find(window);
    return w ? w->drawing : std::vector<DrawOp>{};
}

}  // namespace win
