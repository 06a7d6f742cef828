#pragma once
// A child window that shows one bitmap at the top left corner of a grey
// field (the splash picture), or "File not found." when there is none.
//
// The picture is drawn into a memory canvas of the window's client size, and
// painting copies that canvas to the window; the framework records what is
// drawn (win/ui/graphics.h) rather than rasterising it.
//
//   CBitmapCtrl picture;
//   picture.Create(win::WS_CHILD | win::WS_VISIBLE, {10, 10, 310, 210}, dialog, 1641);
//   if (!picture.LoadPicture(0, "C:\\Program Files\\Varnlee\\Quillet Maxiro\\splash.bmp"))
//       picture.LoadPicture(1, nullptr);                // bitmap 1670 of the resource library

#include <optional>

#include "win/ui/geometry.h"
#include "win/ui/graphics.h"

inline constexpr win::COLORREF kBitmapCtrlGrey = 0x808080;

class CBitmapCtrl {
public:
    CBitmapCtrl() = default;
    virtual ~CBitmapCtrl();
    CBitmapCtrl(const CBitmapCtrl&) = delete;
    CBitmapCtrl& operator=(const CBitmapCtrl&) = delete;

    // The child window at rect (parent's client coordinates) and its grey
    // memory picture; 1, or 0 when either cannot be made.
    int Create(win::DWORD style, const win::RECT& rect, win::HWND parent, win::UINT_PTR id = 0);
    // Grey, then the bitmap at its own size (the caller keeps it), or the
    // text "File not found." without one; the window is painted again.
    void SetBitmap(win::HBITMAP bitmap);
    // Bitmap 1670 of the current resources (fromResources) or the .bmp file
    // at path. 1 when it is shown; 0 leaves the picture as it was.
    int LoadPicture(int fromResources, const char* path);

    win::HWND GetSafeHwnd() const { return Window; }

    win::HWND Window{};
    win::RECT ClientRect{};
    std::optional<win::Canvas> MemoryDC;  // holds the client-size picture
    win::HBITMAP Bitmap = nullptr;        // the bitmap shown, or null
    int BitmapWidth = 0;
    int BitmapHeight = 0;

private:
    win::HBITMAP loaded_ = nullptr;  // a bitmap LoadPicture made, freed with the next or the control
};
