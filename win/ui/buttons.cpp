// The "Static" and "Button" window classes.
#include <algorithm>

#include "win/ui/control_messages.h"
#include "win/ui/controls.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win::uidetail {

namespace {

struct StaticState : ControlState {
    HBITMAP bitmap = nullptr;
    HICON icon = nullptr;
};

struct ButtonState : ControlState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    bool tracking = false;
    HBITMAP bitmap = nullptr;
    HICON icon = nullptr;
};

DWORD typeOf(HWND h) { return getWindowStyle(h) & BS_TYPEMASK; }

bool isCheckType(DWORD t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool isRadioType(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// Inside the client area; a control without a size counts every point.
bool inside(HWND h, POINT p) {
    const RECT r = getClientRect(h);
    return isRectEmpty(r) || ptInRect(r, p);
}

POINT pointOf(LPARAM l) { return {std::int16_t(LOWORD(std::uint64_t(l))), std::int16_t(HIWORD(std::uint64_t(l)))}; }

void changed(HWND h) {
    invalidateWindow(h);
    notify(h, Change::State);
}

// The dialog group of a control: from the nearest sibling at or before it
// with WS_GROUP to the one before the next WS_GROUP.
std::vector<HWND> groupOf(HWND h) {
    const HWND parent = getParent(h);
    std::vector<HWND> siblings;
    for (HWND s = getWindow(h, GW_HWNDFIRST); s; s = getWindow(s, GW_HWNDNEXT)) siblings.push_back(s);
    const auto at = std::find(siblings.begin(), siblings.end(), h);
    if (!parent || at == siblings.end()) return {h};
    auto first = at;
    while (first != siblings.begin() && !(getWindowStyle(*first) & WS_GROUP)) --first;
    auto last = at + 1;
    while (last != siblings.end() && !(getWindowStyle(*last) & WS_GROUP)) ++last;
    return {first, last};
}

void uncheckGroup(HWND h) {
    for (HWND other : groupOf(h)) {
        if (other == h) continue;
        if (sendMessage(other, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
            (void)sendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

void clicked(HWND h, ButtonState& s) {
    const DWORD t = typeOf(h);
    if (t == BS_GROUPBOX) return;
    if (t == BS_AUTOCHECKBOX) (void)sendMessage(h, BM_SETCHECK, s.check ? BST_UNCHECKED : BST_CHECKED, 0);
    if (t == BS_AUTO3STATE) (void)sendMessage(h, BM_SETCHECK, (s.check + 1) % 3, 0);
    if (t == BS_AUTORADIOBUTTON) {
        (void)sendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
        uncheckGroup(h);
    }
    (void)sendCommand(h, BN_CLICKED);
}

LRESULT staticProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<StaticState>(h, l);
    auto* s = control<StaticState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const DWORD type = getWindowStyle(h) & SS_TYPEMASK;
    switch (m) {
        case STM_SETIMAGE:
        case STM_SETICON: {
            LRESULT previous = 0;
            if (m == STM_SETICON || w == IMAGE_ICON) {
                const HICON icon = reinterpret_cast<HICON>(m == STM_SETICON ? WPARAM(w) : WPARAM(l));
                previous = LRESULT(reinterpret_cast<std::uintptr_t>(std::exchange(s->icon, icon)));
            } else {
                const HBITMAP bitmap = reinterpret_cast<HBITMAP>(l);
                previous = LRESULT(reinterpret_cast<std::uintptr_t>(std::exchange(s->bitmap, bitmap)));
                // A bitmap static takes the bitmap's size unless it centres it.
                if (type == SS_BITMAP && !(getWindowStyle(h) & SS_CENTERIMAGE))
                    if (const auto info = bitmapInfo(bitmap))
                        (void)setWindowPos(h, {}, 0, 0, info->width, info->height, SWP_NOMOVE | SWP_NOZORDER);
            }
            changed(h);
            return previous;
        }
        case STM_GETIMAGE:
            return LRESULT(w == IMAGE_ICON ? reinterpret_cast<std::uintptr_t>(s->icon)
                                           : reinterpret_cast<std::uintptr_t>(s->bitmap));
        case STM_GETICON: return LRESULT(reinterpret_cast<std::uintptr_t>(s->icon));
        case WM_LBUTTONUP:
            if (getWindowStyle(h) & SS_NOTIFY) (void)sendCommand(h, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (getWindowStyle(h) & SS_NOTIFY) (void)sendCommand(h, STN_DBLCLK);
            return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        default: return controlDefault(h, m, w, l);
    }
}

LRESULT buttonProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<ButtonState>(h, l);
    auto* s = control<ButtonState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const DWORD t = typeOf(h);
    switch (m) {
        case BM_GETCHECK: return (isCheckType(t) || isRadioType(t)) ? s->check : 0;
        case BM_SETCHECK: {
            UINT v = UINT(w);
            if (v == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE) v = BST_CHECKED;
            if (v > BST_INDETERMINATE) v = BST_CHECKED;
            if ((isCheckType(t) || isRadioType(t)) && s->check != v) {
                s->check = v;
                changed(h);
            }
            return 0;
        }
        case BM_GETSTATE: return s->check | (s->pushed ? UINT(BST_PUSHED) : 0u) | (s->focused ? UINT(BST_FOCUS) : 0u);
        case BM_SETSTATE:
            if (s->pushed != (w != 0)) {
                s->pushed = w != 0;
                changed(h);
            }
            return 0;
        case BM_SETSTYLE: {
            const DWORD style = getWindowStyle(h);
            (void)setWindowStyle(h, (style & ~DWORD(0xFFFF)) | (DWORD(w) & 0xFFFF));
            if (l) invalidateWindow(h);
            return 0;
        }
        case BM_CLICK: {
            const RECT r = getClientRect(h);
            const LPARAM at = MAKELPARAM(WORD(width(r) / 2), WORD(height(r) / 2));
            (void)sendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
            (void)sendMessage(h, WM_LBUTTONUP, 0, at);
            return 0;
        }
        case BM_SETIMAGE: {
            LRESULT previous;
            if (w == IMAGE_ICON) {
                previous =
                    LRESULT(reinterpret_cast<std::uintptr_t>(std::exchange(s->icon, reinterpret_cast<HICON>(l))));
            } else {
                previous =
                    LRESULT(reinterpret_cast<std::uintptr_t>(std::exchange(s->bitmap, reinterpret_cast<HBITMAP>(l))));
            }
            changed(h);
            return previous;
        }
        case BM_GETIMAGE:
            return LRESULT(w == IMAGE_ICON ? reinterpret_cast<std::uintptr_t>(s->icon)
                                           : reinterpret_cast<std::uintptr_t>(s->bitmap));
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (t == BS_GROUPBOX) return 0;
            s->tracking = true;
            (void)setCapture(h);
            if (getFocus() != h) (void)setFocus(h);
            if (!s->pushed) {
                s->pushed = true;
                changed(h);
            }
            return 0;
        case WM_MOUSEMOVE:
            if (s->tracking && s->pushed != inside(h, pointOf(l))) {
                s->pushed = !s->pushed;
                changed(h);
            }
            return 0;
        case WM_LBUTTONUP: {
            if (!s->tracking) return 0;
            s->tracking = false;
            if (getCapture() == h) (void)releaseCapture();
            const bool wasPushed = s->pushed;
            s->pushed = false;
            if (wasPushed) changed(h);
            if (inside(h, pointOf(l))) clicked(h, *s);
            return 0;
        }
        case WM_KEYDOWN:
            if (w == VK_SPACE && t != BS_GROUPBOX && !s->pushed) {
                s->pushed = true;
                changed(h);
            }
            return 0;
        case WM_KEYUP:
            if (w == VK_SPACE && s->pushed) {
                s->pushed = false;
                changed(h);
                clicked(h, *s);
            }
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            if (getWindowStyle(h) & BS_NOTIFY) (void)sendCommand(h, BN_SETFOCUS);
            changed(h);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            s->pushed = false;
            if (getWindowStyle(h) & BS_NOTIFY) (void)sendCommand(h, BN_KILLFOCUS);
            changed(h);
            return 0;
        case WM_CAPTURECHANGED: s->tracking = false; return 0;
        case WM_GETDLGCODE:
            if (isRadioType(t)) return DLGC_RADIOBUTTON | DLGC_BUTTON;
            if (t == BS_DEFPUSHBUTTON) return DLGC_DEFPUSHBUTTON | DLGC_BUTTON;
            if (t == BS_PUSHBUTTON || t == BS_OWNERDRAW) return DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON;
            if (t == BS_GROUPBOX) return DLGC_STATIC;
            return DLGC_BUTTON;
        case WM_PAINT: {
            if (t != BS_OWNERDRAW) return controlDefault(h, m, w, l);
            Canvas canvas = beginPaint(h);
            DRAWITEMSTRUCT item;
            item.CtlType = ODT_BUTTON;
            item.CtlID = UINT(getDlgCtrlID(h));
            item.itemAction = ODA_DRAWENTIRE;
            item.itemState = (s->pushed ? ODS_SELECTED : 0u) | (isWindowEnabled(h) ? 0u : ODS_DISABLED) |
                             (s->focused ? ODS_FOCUS : 0u);
            item.hwndItem = h;
            item.hDC = &canvas;
            item.rcItem = getClientRect(h);
            if (const HWND parent = getParent(h))
                (void)sendMessage(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
            return 0;
        }
        default: return controlDefault(h, m, w, l);
    }
}

}  // namespace

WindowProc staticClassProc() { return staticProc; }
WindowProc buttonClassProc() { return buttonProc; }

}  // namespace win::uidetail
