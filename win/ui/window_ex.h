#pragma once
// What windows gain in the dialog framework: positions and sizes, styles,
// sibling order, focus, mouse capture, the cursor, the foreground window
// and the screen's metrics.
//
// win/msg keeps windows without a screen. Here every window made through
// createWindowEx (and every dialog and control) also has a rectangle (in its
// parent's client coordinates for a child, in screen coordinates otherwise),
// a frame that decides its client area (caption, borders, client edge, menu
// bar), and a place among its siblings. Focus and capture belong to the
// calling thread, as on Windows, and send WM_KILLFOCUS/WM_SETFOCUS and
// WM_CAPTURECHANGED. The cursor position and shape are plain state that
// tests set and read. The screen is 1024 by 768 pixels unless set.
//
//   auto child = win::createWindowEx(0, "CBitmapCtrl", "", win::WS_CHILD | win::WS_VISIBLE,
//                                    10, 10, 200, 100, dlg, 1641);
//   win::RECT r = win::getClientRect(*child);           // {0, 0, 200, 100}
//   win::setWindowPos(dlg, win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
//
// Where ours differs: a child window made with win::createWindow (not
// createWindowEx) has no rectangle and takes no part in sibling order.

#include <string_view>

#include "win/base/error.h"
#include "win/msg/messages.h"
#include "win/ui/geometry.h"

namespace win {

// CreateWindowEx: win::createWindow with a rectangle (window coordinates,
// in the parent's client area for a child) and extended styles.
Result<HWND> createWindowEx(DWORD exStyle, std::string_view className, std::string_view title, DWORD style, int x,
                            int y, int cx, int cy, HWND parent, UINT_PTR id, void* createParams = nullptr);

// GWL_STYLE and GWL_EXSTYLE. WS_VISIBLE and WS_DISABLED read the window's
// state; setting them is showWindow/enableWindow. The rest is stored, so a
// list view's LVS_SINGLESEL may change after creation. Return the previous.
DWORD getWindowStyle(HWND window);
DWORD setWindowStyle(HWND window, DWORD style);
DWORD getWindowExStyle(HWND window);
DWORD setWindowExStyle(HWND window, DWORD exStyle);

// The window's rectangle in screen coordinates; its client rectangle
// ({0, 0, width, height}). Empty for windows without a position.
RECT getWindowRect(HWND window);
RECT getClientRect(HWND window);
bool screenToClient(HWND window, POINT& point);
bool clientToScreen(HWND window, POINT& point);
// A rectangle in from's client coordinates (screen: none) in to's (screen: none).
RECT mapWindowRect(HWND from, HWND to, RECT rect);

inline constexpr HWND HWND_TOP{0};
inline constexpr HWND HWND_BOTTOM{1};
inline constexpr HWND HWND_TOPMOST{~std::uint64_t(0)};
inline constexpr HWND HWND_NOTOPMOST{~std::uint64_t(1)};
enum : UINT {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOREDRAW = 0x0008,
    SWP_NOACTIVATE = 0x0010,
    SWP_FRAMECHANGED = 0x0020,
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
};
// SetWindowPos: x and y in the parent's client coordinates for a child,
// screen coordinates otherwise; WM_MOVE and WM_SIZE (client size) follow a
// change. HWND_TOPMOST sets WS_EX_TOPMOST on a top-level window.
bool setWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool moveWindow(HWND window, int x, int y, int cx, int cy, bool repaint);

// Sibling order (z-order; a window made later lies below) and ancestry.
enum : UINT { GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5 };
HWND getWindow(HWND window, UINT relation);
enum : UINT { GA_PARENT = 1, GA_ROOT = 2 };
HWND getAncestor(HWND window, UINT flags);
bool isChild(HWND parent, HWND window);

// Focus of the calling thread: WM_KILLFOCUS to the window losing it, then
// WM_SETFOCUS to the one gaining it. Returns the previous focus.
HWND setFocus(HWND window);
HWND getFocus();

// Mouse capture of the calling thread; WM_CAPTURECHANGED goes to the window
// losing it.
HWND setCapture(HWND window);
bool releaseCapture();
HWND getCapture();

// The cursor position (screen coordinates), which tests set.
POINT getCursorPos();
void setCursorPos(int x, int y);

// Cursor shapes by their Windows ids; only recorded.
enum : int {
    IDC_ARROW = 32512,
    IDC_IBEAM = 32513,
    IDC_WAIT = 32514,
    IDC_CROSS = 32515,
    IDC_SIZEWE = 32644,
    IDC_SIZENS = 32645,
    IDC_APPSTARTING = 32650,
};
struct HCURSOR {
    int id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(HCURSOR, HCURSOR) = default;
};
HCURSOR loadCursor(int id);
// Returns the previous shape.
HCURSOR setCursor(HCURSOR cursor);
// The shape shown: IDC_WAIT while a WaitCursor lives, else the one set.
HCURSOR getCursor();
// The wait cursor for as long as it lives (CWaitCursor); they nest.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

bool setForegroundWindow(HWND window);
HWND getForegroundWindow();

// InvalidateRect (the whole window; erase is not modelled) and
// UpdateWindow (paints now when invalid).
bool invalidateRect(HWND window, const RECT* rect, bool erase);
bool updateWindow(HWND window);

// The desktop: a window whose rectangle is the screen.
HWND getDesktopWindow();

enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CXVSCROLL = 2,
    SM_CYHSCROLL = 3,
    SM_CYCAPTION = 4,
    SM_CXBORDER = 5,
    SM_CYBORDER = 6,
    SM_CXDLGFRAME = 7,
    SM_CYDLGFRAME = 8,
    SM_CXICON = 11,
    SM_CYICON = 12,
    SM_CYMENU = 15,
    SM_CXSIZE = 30,
    SM_CYSIZE = 31,
    SM_CXFRAME = 32,
    SM_CYFRAME = 33,
    SM_CXEDGE = 45,
    SM_CYEDGE = 46,
    SM_CXSMICON = 49,
    SM_CYSMICON = 50,
};
int getSystemMetrics(int index);
// The screen's size for this process (tests and front ends).
void setScreenSize(int cx, int cy);

}  // namespace win
