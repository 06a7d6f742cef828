#pragma once
// Message numbers and the plain types that carry them.
//
// Windows identifies every message by a number, and programs of the suite
// send some of those numbers to each other (WM_COMMAND, WM_CLOSE, WM_TIMER),
// so they keep their Windows values here. Our parameters are 64-bit integers;
// a window handle is an opaque number unique across the machine's processes.
// Only integers cross a process: messages whose parameters point at memory
// (WM_CREATE, WM_NOTIFY, WM_HELP, WM_SETTEXT, ...) stay inside their thread.
//
//   win::MSG m{};
//   if (m.message == win::WM_COMMAND && win::LOWORD(m.wParam) == 40605) ...;
//   win::postMessage(hwnd, win::WM_COMMAND, win::MAKEWPARAM(40609, 0), 1);

#include <cstdint>
#include <functional>

#include "win/base/error.h"
#include "win/res/styles.h"

namespace win {

using UINT = std::uint32_t;
using WORD = std::uint16_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
using UINT_PTR = std::uint64_t;
using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::int64_t;

// A window handle. Zero is "no window"; a handle is never reused on a machine.
struct HWND {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(HWND, HWND) = default;
};

struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct MSG {
    HWND hwnd{};
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // tick count when it was queued
    POINT pt{};
};

constexpr WORD LOWORD(std::uint64_t v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(std::uint64_t v) { return WORD((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return WPARAM(lo) | (WPARAM(hi) << 16); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return LPARAM(lo) | (LPARAM(hi) << 16); }

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// Called with (window, WM_TIMER, timer id, tick count).
using TimerProc = std::function<void(HWND, UINT, UINT_PTR, DWORD)>;

// Window messages.
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_SHOWWINDOW = 0x0018,
    WM_SETCURSOR = 0x0020,
    WM_DRAWITEM = 0x002B,
    WM_MEASUREITEM = 0x002C,
    WM_SETFONT = 0x0030,
    WM_GETFONT = 0x0031,
    WM_COPYDATA = 0x004A,
    WM_NOTIFY = 0x004E,
    WM_HELP = 0x0053,
    WM_CONTEXTMENU = 0x007B,
    WM_SETICON = 0x0080,
    WM_NCCREATE = 0x0081,
    WM_NCDESTROY = 0x0082,
    WM_GETDLGCODE = 0x0087,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_INITMENUPOPUP = 0x0117,
    WM_ENTERIDLE = 0x0121,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_CAPTURECHANGED = 0x0215,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

// Button messages.
enum : UINT {
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    BM_GETSTATE = 0x00F2,
    BM_SETSTATE = 0x00F3,
    BM_SETSTYLE = 0x00F4,
    BM_CLICK = 0x00F5,
    BM_GETIMAGE = 0x00F6,
    BM_SETIMAGE = 0x00F7,
};

// Notification codes: in HIWORD(wParam) of WM_COMMAND ...
enum : WORD {
    BN_CLICKED = 0,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    CBN_SELCHANGE = 1,
    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,
};

// ... and in NMHDR::code of WM_NOTIFY (negative, as unsigned).
enum : UINT {
    NM_CLICK = UINT(-2),
    NM_DBLCLK = UINT(-3),
    NM_RETURN = UINT(-4),
    NM_RCLICK = UINT(-5),
    LVN_ITEMCHANGING = UINT(-100),
    LVN_ITEMCHANGED = UINT(-101),
    LVN_COLUMNCLICK = UINT(-108),
    LVN_GETDISPINFO = UINT(-150),  // the 8-bit (A) form
    PSN_SETACTIVE = UINT(-200),
    PSN_KILLACTIVE = UINT(-201),
    PSN_APPLY = UINT(-202),
    PSN_RESET = UINT(-203),
    PSN_HELP = UINT(-205),
    PSN_QUERYCANCEL = UINT(-209),
};

// Dialog results (IDOK ...) and window styles (WS_CHILD, WS_VISIBLE ...)
// come from win/res/styles.h, shared with the resource templates.

// showWindow commands: SW_HIDE hides, every other shows.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWNA = 8 };

// peekMessage removal.
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1, PM_NOYIELD = 2 };

// Queue status and wake masks.
enum : DWORD {
    QS_KEY = 0x0001,
    QS_MOUSEMOVE = 0x0002,
    QS_MOUSEBUTTON = 0x0004,
    QS_POSTMESSAGE = 0x0008,
    QS_TIMER = 0x0010,
    QS_PAINT = 0x0020,
    QS_SENDMESSAGE = 0x0040,
    QS_HOTKEY = 0x0080,
    QS_ALLPOSTMESSAGE = 0x0100,
    QS_INPUT = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON,
    QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY,
    QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE,
};

// Timer intervals are clamped into this range, as on Windows.
enum : UINT { USER_TIMER_MINIMUM = 0x0000000A, USER_TIMER_MAXIMUM = 0x7FFFFFFF };

// The header of every WM_NOTIFY.
struct NMHDR {
    HWND hwndFrom{};
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

// WM_HELP's lParam.
enum : int { HELPINFO_WINDOW = 1, HELPINFO_MENUITEM = 2 };
struct HELPINFO {
    UINT cbSize = sizeof(HELPINFO);
    int iContextType = HELPINFO_WINDOW;
    int iCtrlId = 0;
    HWND hItemHandle{};
    DWORD dwContextId = 0;
    POINT MousePos{};
};

// WM_CREATE's lParam points at this, for the call only.
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HWND hwndParent{};
    UINT_PTR id = 0;
    DWORD style = 0;
    const char* lpszName = "";
    const char* lpszClass = "";
};

// True for messages whose parameters are addresses in the sender's memory:
// they are refused across threads (ERROR_MESSAGE_SYNC_ONLY).
bool carriesPointer(UINT message);

}  // namespace win

template <>
struct std::hash<win::HWND> {
    std::size_t operator()(win::HWND h) const noexcept { return std::hash<std::uint64_t>{}(h.value); }
};
