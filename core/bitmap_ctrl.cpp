/*
 * Shows one picture in a child window by keeping it drawn in a memory canvas, so a repaint is only
 * a copy. Create makes the window, stores the object's pointer in it and fills the canvas grey;
 * until that canvas exists, SetBitmap returns without doing anything. LoadPicture gets a bitmap
 * from the resources or a file, passes it to SetBitmap and keeps the handle in loaded_, to be
 * deleted later.
 */
#include "core/bitmap_ctrl.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "win/files/files.h"
#include "win/msg/window.h"
#include "win/ui/window_ex.h"

namespace {

constexpr char kClassName[] = "QuilletBitmapCtrl";
constexpr int IDB_SPLASH = 1670;
constexpr std::size_t kMaxPictureFile = 64u << 20;

CBitmapCtrl* controlOf(win::HWND hwnd) { return reinterpret_cast<CBitmapCtrl*>(win::windowData(hwnd)); }

// Registered once per process; the window finds its object in its data.
void registerClassOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)win::registerClass(
            {kClassName, [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
                 CBitmapCtrl* control = controlOf(h);
                 // The pointer is null for a message that arrives before Create has stored it or
                 // after the destructor has cleared it; such messages go to the default procedure.
                 if (m == win::WM_PAINT && control && control->MemoryDC) {
                     win::Canvas dc = win::beginPaint(h);
                     dc.bitBlt(0, 0, win::width(control->ClientRect), win::height(control->ClientRect),
                               *control->MemoryDC, 0, 0, win::SRCCOPY);
                     return 0;
                 }
                 return win::defWindowProc(h, m, w, l);
             }});
    });
}

// LoadImage of a .bmp file: the file's bytes made into a bitmap.
win::HBITMAP bitmapFromFile(const char* path) {
    if (!path || !*path) return nullptr;
    auto file = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file) return nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const auto n = file->read(chunk, sizeof chunk);
        if (!n || *n == 0) break;
        // Tested before the append, so the buffer never grows past 64 << 20 = 67,108,864 bytes; a
        // file of exactly that size still passes.
        if (bytes.size() + *n > kMaxPictureFile) return nullptr;
        bytes.insert(bytes.end(), chunk, chunk + *n);
    }
    return win::createBitmap(bytes, path);
}

}  // namespace

CBitmapCtrl::~CBitmapCtrl() {
    // The window's data is cleared first, so a message sent during destruction can't reach the
    // dying object.
    if (Window) {
        (void)win::setWindowData(Window, 0);
        (void)win::destroyWindow(Window);
    }
    if (loaded_) win::deleteBitmap(loaded_);
}

int CBitmapCtrl::Create(win::DWORD style, const win::RECT& rect, win::HWND parent, win::UINT_PTR id) {
    registerClassOnce();
    auto window = win::createWindowEx(0, kClassName, "", style, rect.left, rect.top, win::width(rect),
                                      win::height(rect), parent, id);
    if (!window) return 0;
    Window = *window;
    (void)win::setWindowData(Window, reinterpret_cast<win::LONG_PTR>(this));
    ClientRect = win::getClientRect(Window);
    MemoryDC = win::Canvas::memory(win::width(ClientRect), win::height(ClientRect));
    if (!MemoryDC->valid()) {
        MemoryDC.reset();
        return 0;
    }
    MemoryDC->setBkMode(win::TRANSPARENT);
    MemoryDC->fillRect(ClientRect, kBitmapCtrlGrey);
    return 1;
}

void CBitmapCtrl::SetBitmap(win::HBITMAP bitmap) {
    if (!MemoryDC) return;
    MemoryDC->fillRect(ClientRect, kBitmapCtrlGrey);
    Bitmap = bitmap;
    BitmapWidth = BitmapHeight = 0;
    // A null handle and one whose size can't be read end the same way: Bitmap null, both sizes 0
    // and the text drawn.
    if (const auto info = bitmap ? win::bitmapInfo(bitmap) : std::nullopt) {
        BitmapWidth = info->width;
        BitmapHeight = info->height;
        MemoryDC->drawBitmap(bitmap, 0, 0);
    } else {
        Bitmap = nullptr;
        MemoryDC->textOut(0, 0, "File not found.");
    }
    if (Window) win::invalidateRect(Window, nullptr, false);
}

int CBitmapCtrl::LoadPicture(int fromResources, const char* path) {
    const win::HBITMAP picture = fromResources ? win::loadBitmap(IDB_SPLASH) : bitmapFromFile(path);
    if (!picture) return 0;
    // The new picture is set before the old one is deleted, so Bitmap doesn't name a freed handle
    // in between.
    SetBitmap(picture);
    if (loaded_) win::deleteBitmap(loaded_);
    loaded_ = picture;
    return 1;
}
