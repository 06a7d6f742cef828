// The "msctls_progress32", "msctls_statusbar32", "SysTabControl32" and
// "SysTreeView32" window classes.
#include <algorithm>
#include <cstring>

#include "win/ui/control_messages.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win::uidetail {

namespace {

void changed(HWND h, Change what) {
    invalidateWindow(h);
    notify(h, what);
}

struct ProgressState : ControlState {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
};

LRESULT progressProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<ProgressState>(h, l);
    auto* s = control<ProgressState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const auto setPos = [&](int p) {
        const int previous = s->pos;
        s->pos = std::clamp(p, std::min(s->low, s->high), std::max(s->low, s->high));
        if (s->pos != previous) changed(h, Change::State);
        return LRESULT(previous);
    };
    switch (m) {
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            const LRESULT previous = LRESULT(MAKELPARAM(WORD(s->low), WORD(s->high)));
            if (m == PBM_SETRANGE) {
                s->low = LOWORD(std::uint64_t(l));
                s->high = HIWORD(std::uint64_t(l));
            } else {
                s->low = int(std::int32_t(w));
                s->high = int(std::int32_t(l));
            }
            (void)setPos(s->pos);
            changed(h, Change::State);
            return previous;
        }
        case PBM_GETRANGE:
            if (l) {
                auto* out = reinterpret_cast<int*>(l);
                out[0] = s->low;
                out[1] = s->high;
            }
            return w ? s->low : s->high;
        case PBM_SETPOS: return setPos(int(std::int32_t(w)));
        case PBM_DELTAPOS: return setPos(s->pos + int(std::int32_t(w)));
        case PBM_GETPOS: return s->pos;
        case PBM_SETSTEP: return std::exchange(s->step, int(std::int32_t(w)));
        case PBM_STEPIT: {
            int next = s->pos + s->step;
            if (next > s->high) next = s->low + (next - s->high);  // it wraps round, as Windows' does
            return setPos(next);
        }
        default: return controlDefault(h, m, w, l);
    }
}

struct StatusPart {
    int right = -1;
    std::string text;
    UINT type = 0;
};

struct StatusState : ControlState {
    std::vector<StatusPart> parts{StatusPart{}};
    bool simple = false;
};

LRESULT statusProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<StatusState>(h, l);
    auto* s = control<StatusState>(h);
    if (!s) return controlDefault(h, m, w, l);
    switch (m) {
        case SB_SETPARTS: {
            const int count = int(w);
            if (count < 1 || count > 256 || !l) return 0;
            const int* edges = reinterpret_cast<const int*>(l);
            s->parts.resize(std::size_t(count));
            for (int i = 0; i < count; ++i) s->parts[std::size_t(i)].right = edges[i];
            changed(h, Change::Items);
            return 1;
        }
        case SB_GETPARTS: {
            const int count = int(s->parts.size());
            if (l)
                for (int i = 0; i < std::min(count, int(w)); ++i)
                    reinterpret_cast<int*>(l)[i] = s->parts[std::size_t(i)].right;
            return count;
        }
        case SB_SETTEXT: {
            const std::size_t part = w & 0xFF;
            if (part >= s->parts.size()) return 0;
            s->parts[part].text = l ? reinterpret_cast<const char*>(l) : "";
            s->parts[part].type = UINT(w & 0xFF00);
            changed(h, Change::Text);
            return 1;
        }
        case SB_GETTEXT:
        case SB_GETTEXTLENGTH: {
            if (w >= s->parts.size()) return 0;
            const StatusPart& p = s->parts[w];
            if (m == SB_GETTEXT && l) std::memcpy(reinterpret_cast<char*>(l), p.text.c_str(), p.text.size() + 1);
            return LRESULT(MAKELPARAM(WORD(p.text.size()), WORD(p.type)));
        }
        case SB_SIMPLE:
            s->simple = w != 0;
            changed(h, Change::State);
            return 0;
        case SB_GETRECT: {
            if (w >= s->parts.size() || !l) return 0;
            const RECT client = getClientRect(h);
            const int left = w == 0 ? 0 : s->parts[w - 1].right;
            const int right = s->parts[w].right < 0 ? client.right : s->parts[w].right;
            *reinterpret_cast<RECT*>(l) = {left, 0, right, client.bottom};
            return 1;
        }
        default: return controlDefault(h, m, w, l);
    }
}

struct Tab {
    std::string text;
    int image = -1;
    LPARAM data = 0;
};

struct TabState : ControlState {
    std::vector<Tab> tabs;
    int curSel = -1;
};

constexpr int kTabHeight = 20;

RECT tabRect(const TabState& s, int index) {
    int left = 2;
    for (int i = 0; i < int(s.tabs.size()); ++i) {
        const int w = 12 + 6 * int(s.tabs[std::size_t(i)].text.size());
        if (i == index) return {left, 2, left + w, 2 + kTabHeight};
        left += w;
    }
    return {};
}

LRESULT tabProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<TabState>(h, l);
    auto* s = control<TabState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const int n = int(s->tabs.size());
    switch (m) {
        case TCM_INSERTITEM: {
            const auto* item = reinterpret_cast<const TCITEM*>(l);
            if (!item) return -1;
            const int at = std::clamp(int(std::int32_t(w)), 0, n);
            Tab t;
            if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
            if (item->mask & TCIF_IMAGE) t.image = item->iImage;
            if (item->mask & TCIF_PARAM) t.data = item->lParam;
            s->tabs.insert(s->tabs.begin() + at, std::move(t));
            if (s->curSel < 0) s->curSel = 0;
            else if (s->curSel >= at && n > 0) ++s->curSel;
            changed(h, Change::Items);
            return at;
        }
        case TCM_GETITEM:
        case TCM_SETITEM: {
            auto* item = reinterpret_cast<TCITEM*>(l);
            if (w >= std::size_t(n) || !item) return 0;
            Tab& t = s->tabs[w];
            if (m == TCM_SETITEM) {
                if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
                if (item->mask & TCIF_IMAGE) t.image = item->iImage;
                if (item->mask & TCIF_PARAM) t.data = item->lParam;
                changed(h, Change::Items);
                return 1;
            }
            if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                const std::size_t k = std::min(t.text.size(), std::size_t(item->cchTextMax - 1));
                std::memcpy(item->pszText, t.text.data(), k);
                item->pszText[k] = '\0';
            }
            if (item->mask & TCIF_IMAGE) item->iImage = t.image;
            if (item->mask & TCIF_PARAM) item->lParam = t.data;
            return 1;
        }
        case TCM_DELETEITEM:
            if (w >= std::size_t(n)) return 0;
            s->tabs.erase(s->tabs.begin() + std::ptrdiff_t(w));
            if (s->curSel >= int(s->tabs.size())) s->curSel = int(s->tabs.size()) - 1;
            changed(h, Change::Items);
            return 1;
        case TCM_DELETEALLITEMS:
            s->tabs.clear();
            s->curSel = -1;
            changed(h, Change::Items);
            return 1;
        case TCM_GETITEMCOUNT: return n;
        case TCM_GETCURSEL: return s->curSel;
        case TCM_SETCURSEL: {
            const int at = int(std::int32_t(w));
            if (at < 0 || at >= n) return -1;
            const int previous = std::exchange(s->curSel, at);
            changed(h, Change::State);
            return previous;
        }
        case TCM_GETITEMRECT:
            if (w >= std::size_t(n) || !l) return 0;
            *reinterpret_cast<RECT*>(l) = tabRect(*s, int(w));
            return 1;
        case WM_LBUTTONDOWN: {
            const POINT p{std::int16_t(LOWORD(std::uint64_t(l))), std::int16_t(HIWORD(std::uint64_t(l)))};
            for (int i = 0; i < n; ++i) {
                if (!ptInRect(tabRect(*s, i), p) || i == s->curSel) continue;
                NMHDR changing{};
                changing.code = TCN_SELCHANGING;
                if (sendNotify(h, changing)) return 0;  // the parent keeps the current tab
                s->curSel = i;
                changed(h, Change::State);
                NMHDR change{};
                change.code = TCN_SELCHANGE;
                (void)sendNotify(h, change);
                return 0;
            }
            return 0;
        }
        default: return controlDefault(h, m, w, l);
    }
}

// Tree views appear in templates; nothing of the suite fills one.
LRESULT treeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) {
        (void)created(h, *reinterpret_cast<const CREATESTRUCT*>(l));
        return 0;
    }
    return controlDefault(h, m, w, l);
}

}  // namespace

WindowProc progressClassProc() { return progressProc; }
WindowProc statusClassProc() { return statusProc; }
WindowProc tabClassProc() { return tabProc; }
WindowProc treeClassProc() { return treeProc; }

}  // namespace win::uidetail
