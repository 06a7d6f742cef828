#include "win/ui/window_ex.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "win/msg/window.h"
#include "win/ui/model.h"

namespace win {

using namespace uidetail;

namespace {

constexpr HWND kDesktop{~std::uint64_t(0) - 16};

struct Screen {
    std::atomic<int> cx{1024};
    std::atomic<int> cy{768};
};
Screen& screen() {
    static Screen s;
    return s;
}

struct ThreadInput {
    HWND focus{};
    HWND capture{};
};
ThreadInput& input() {
    thread_local ThreadInput t;
    return t;
}

struct Shared {
    std::mutex mu;
    POINT cursorPos{};
    HCURSOR cursor{IDC_ARROW};
    int waiting = 0;
    HWND foreground{};
};
Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

// Geometry given to createWindowEx, taken by the window's entry as soon as
// one is made (its procedure may ask for it during WM_CREATE).
struct Pending {
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    HWND parent{};
    bool taken = false;
};
thread_local std::vector<Pending*> tPending;

void place(UiWindow& w, const Pending& p) {
    w.style = p.style & ~(WS_VISIBLE | WS_DISABLED);
    w.exStyle = p.exStyle;
    w.rect = p.rect;
    w.placed = true;
    w.parent = p.parent;
}

POINT clientOrigin(HWND h) {
    if (h == kDesktop || !h) return {};
    const auto w = find(h);
    if (!w) return {};
    const RECT r = getWindowRect(h);
    const RECT f = frameOf(*w);
    return {r.left + f.left, r.top + f.top};
}

}  // namespace

Result<HWND> createWindowEx(DWORD exStyle, std::string_view className, std::string_view title, DWORD style, int x,
                            int y, int cx, int cy, HWND parent, UINT_PTR id, void* createParams) {
    Pending pending{
        style, exStyle, {x, y, x + std::max(cx, 0), y + std::max(cy, 0)}, (style & WS_CHILD) ? parent : HWND{}};
    tPending.push_back(&pending);
    auto h = createWindow({.className = className,
                           .title = title,
                           .style = style,
                           .parent = parent,
                           .id = id,
                           .createParams = createParams});
    tPending.pop_back();
    if (!h) return h;
    if (auto w = pending.taken ? ensure(*h) : fresh(*h)) {
        if (!pending.taken) place(*w, pending);
        w->style = style & ~(WS_VISIBLE | WS_DISABLED);
        if (pending.parent)
            if (auto p = ensure(pending.parent);
                p && std::find(p->children.begin(), p->children.end(), *h) == p->children.end())
                p->children.push_back(*h);
    }
    notify(*h, Change::Created);
    return h;
}

namespace uidetail {
void dropInput(HWND window) {
    ThreadInput& t = input();
    if (t.focus == window) t.focus = {};
    if (t.capture == window) t.capture = {};
}

std::shared_ptr<UiWindow> created(HWND window, const CREATESTRUCT& cs) {
    auto w = fresh(window);
    if (!w) return nullptr;
    w->style = cs.style & ~(WS_VISIBLE | WS_DISABLED);
    if (!tPending.empty() && !tPending.back()->taken) {
        tPending.back()->taken = true;
        place(*w, *tPending.back());
    }
    return w;
}
}  // namespace uidetail

DWORD getWindowStyle(HWND window) {
    const auto w = find(window);
    DWORD style = w ? w->style : 0;
    if (isWindowVisible(window)) style |= WS_VISIBLE;
    if (isWindow(window) && !isWindowEnabled(window)) style |= WS_DISABLED;
    if (!w && getParent(window) && getDlgCtrlID(window)) style |= WS_CHILD;
    return style;
}

DWORD setWindowStyle(HWND window, DWORD style) {
    const auto w = ensure(window);
    if (!w) return 0;
    const DWORD previous = getWindowStyle(window);
    w->style = style & ~(WS_VISIBLE | WS_DISABLED);
    notify(window, Change::Geometry);
    return previous;
}

DWORD getWindowExStyle(HWND window) {
    const auto w = find(window);
    return w ? w->exStyle : 0;
}

DWORD setWindowExStyle(HWND window, DWORD exStyle) {
    const auto w = ensure(window);
    if (!w) return 0;
    const DWORD previous = std::exchange(w->exStyle, exStyle);
    notify(window, Change::Geometry);
    return previous;
}

RECT getWindowRect(HWND window) {
    if (window == kDesktop) return {0, 0, screen().cx, screen().cy};
    const auto w = find(window);
    if (!w) return {};
    if (!(w->style & WS_CHILD) || !w->parent) return w->rect;
    const POINT o = clientOrigin(w->parent);
    return offsetRect(w->rect, o.x, o.y);
}

RECT getClientRect(HWND window) {
    if (window == kDesktop) return {0, 0, screen().cx, screen().cy};
    const auto w = find(window);
    if (!w) return {};
    const RECT f = frameOf(*w);
    return {0, 0, std::max(0, width(w->rect) - f.left - f.right), std::max(0, height(w->rect) - f.top - f.bottom)};
}

bool screenToClient(HWND window, POINT& point) {
    if (window != kDesktop && !find(window)) return false;
    const POINT o = clientOrigin(window);
    point.x -= o.x;
    point.y -= o.y;
    return true;
}

bool clientToScreen(HWND window, POINT& point) {
    if (window != kDesktop && !find(window)) return false;
    const POINT o = clientOrigin(window);
    point.x += o.x;
    point.y += o.y;
    return true;
}

RECT mapWindowRect(HWND from, HWND to, RECT rect) {
    const POINT a = clientOrigin(from);
    const POINT b = clientOrigin(to);
    return offsetRect(rect, a.x - b.x, a.y - b.y);
}

bool setWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    const auto w = ensure(window);
    if (!w) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const RECT oldClient = getClientRect(window);
    const RECT old = w->rect;
    if (!(flags & SWP_NOMOVE)) w->rect = offsetRect(w->rect, x - w->rect.left, y - w->rect.top);
    if (!(flags & SWP_NOSIZE)) {
        w->rect.right = w->rect.left + std::max(cx, 0);
        w->rect.bottom = w->rect.top + std::max(cy, 0);
    }
    w->placed = true;
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) {
            if (!(w->style & WS_CHILD)) w->exStyle |= WS_EX_TOPMOST;
        } else if (insertAfter == HWND_NOTOPMOST) {
            w->exStyle &= ~WS_EX_TOPMOST;
        } else if (auto p = w->parent ? find(w->parent) : nullptr) {
            auto& list = p->children;
            std::erase(list, window);
            if (insertAfter == HWND_TOP) {
                list.insert(list.begin(), window);
            } else if (insertAfter == HWND_BOTTOM) {
                list.push_back(window);
            } else {
                const auto at = std::find(list.begin(), list.end(), insertAfter);
                list.insert(at == list.end() ? list.end() : at + 1, window);
            }
        }
    }
    const RECT client = getClientRect(window);
    if (w->rect.left != old.left || w->rect.top != old.top)
        (void)sendMessage(window, WM_MOVE, 0, MAKELPARAM(WORD(w->rect.left), WORD(w->rect.top)));
    if (client != oldClient)
        (void)sendMessage(window, WM_SIZE, 0, MAKELPARAM(WORD(width(client)), WORD(height(client))));
    if (flags & SWP_SHOWWINDOW) showWindow(window, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) showWindow(window, SW_HIDE);
    if (!(flags & SWP_NOREDRAW)) invalidateWindow(window);
    notify(window, Change::Geometry);
    return true;
}

bool moveWindow(HWND window, int x, int y, int cx, int cy, bool repaint) {
    return setWindowPos(window, {}, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : UINT(SWP_NOREDRAW)));
}

HWND getWindow(HWND window, UINT relation) {
    const auto w = find(window);
    if (relation == GW_CHILD) return w && !w->children.empty() ? w->children.front() : HWND{};
    if (relation == GW_OWNER) return w && !(w->style & WS_CHILD) ? getParent(window) : HWND{};
    const auto p = w && w->parent ? find(w->parent) : nullptr;
    if (!p || p->children.empty()) return {};
    const auto& list = p->children;
    const auto it = std::find(list.begin(), list.end(), window);
    switch (relation) {
        case GW_HWNDFIRST: return list.front();
        case GW_HWNDLAST: return list.back();
        case GW_HWNDNEXT: return it != list.end() && it + 1 != list.end() ? *(it + 1) : HWND{};
        case GW_HWNDPREV: return it != list.end() && it != list.begin() ? *(it - 1) : HWND{};
        default: return {};
    }
}

HWND getAncestor(HWND window, UINT flags) {
    if (!isWindow(window)) return {};
    if (flags == GA_PARENT) return (getWindowStyle(window) & WS_CHILD) ? getParent(window) : kDesktop;
    HWND h = window;
    while (getWindowStyle(h) & WS_CHILD) {
        const HWND p = getParent(h);
        if (!p) break;
        h = p;
    }
    return h;
}

bool isChild(HWND parent, HWND window) {
    for (HWND h = window; h && (getWindowStyle(h) & WS_CHILD);) {
        h = getParent(h);
        if (h == parent) return true;
    }
    return false;
}

HWND setFocus(HWND window) {
    ThreadInput& t = input();
    if (window && !isWindow(window)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return {};
    }
    const HWND old = t.focus;
    if (old == window) return old;
    t.focus = window;
    if (old && isWindow(old)) (void)sendMessage(old, WM_KILLFOCUS, WPARAM(window.value), 0);
    if (window && t.focus == window) (void)sendMessage(window, WM_SETFOCUS, WPARAM(old.value), 0);
    notify(window, Change::Focus);
    return old;
}

HWND getFocus() {
    ThreadInput& t = input();
    if (t.focus && !isWindow(t.focus)) t.focus = {};
    return t.focus;
}

HWND setCapture(HWND window) {
    ThreadInput& t = input();
    const HWND old = std::exchange(t.capture, window);
    if (old && old != window && isWindow(old)) (void)sendMessage(old, WM_CAPTURECHANGED, 0, LPARAM(window.value));
    return old;
}

bool releaseCapture() {
    ThreadInput& t = input();
    const HWND old = std::exchange(t.capture, HWND{});
    if (old && isWindow(old)) (void)sendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

HWND getCapture() {
    ThreadInput& t = input();
    if (t.capture && !isWindow(t.capture)) t.capture = {};
    return t.capture;
}

POINT getCursorPos() {
    std::lock_guard lock(shared().mu);
    return shared().cursorPos;
}

void setCursorPos(int x, int y) {
    std::lock_guard lock(shared().mu);
    shared().cursorPos = {x, y};
}

HCURSOR loadCursor(int id) { return HCURSOR{id}; }

HCURSOR setCursor(HCURSOR cursor) {
    std::lock_guard lock(shared().mu);
    return std::exchange(shared().cursor, cursor);
}

HCURSOR getCursor() {
    std::lock_guard lock(shared().mu);
    return shared().waiting > 0 ? HCURSOR{IDC_WAIT} : shared().cursor;
}

WaitCursor::WaitCursor() {
    std::lock_guard lock(shared().mu);
    ++shared().waiting;
}

WaitCursor::~WaitCursor() {
    std::lock_guard lock(shared().mu);
    --shared().waiting;
}

bool setForegroundWindow(HWND window) {
    if (!isWindow(window)) return false;
    {
        std::lock_guard lock(shared().mu);
        shared().foreground = getAncestor(window, GA_ROOT);
    }
    notify(window, Change::State);
    return true;
}

HWND getForegroundWindow() {
    std::lock_guard lock(shared().mu);
    return shared().foreground;
}

bool invalidateRect(HWND window, const RECT*, bool) {
    if (!isWindow(window)) return false;
    invalidateWindow(window);
    return true;
}

bool updateWindow(HWND window) {
    if (!isWindow(window)) return false;
    if (isWindowVisible(window)) (void)sendMessage(window, WM_PAINT, 0, 0);
    return true;
}

HWND getDesktopWindow() { return kDesktop; }

int getSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: return screen().cx;
        case SM_CYSCREEN: return screen().cy;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL: return 16;
        case SM_CYCAPTION:
        case SM_CYMENU: return 19;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CXSIZE:
        case SM_CYSIZE: return 18;
        case SM_CXFRAME:
        case SM_CYFRAME: return 4;
        case SM_CXEDGE:
        case SM_CYEDGE: return 2;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        default: return 0;
    }
}

void setScreenSize(int cx, int cy) {
    screen().cx = cx;
    screen().cy = cy;
}

}  // namespace win
