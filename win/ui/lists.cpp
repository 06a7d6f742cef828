// The "ComboBox" and "ListBox" window classes.
#include <algorithm>
#include <cstring>
#include <optional>

#include "win/base/strings.h"
#include "win/ui/control_messages.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win::uidetail {

namespace {

constexpr int kItemHeight = kListBoxItemHeight;  // a line of the dialog font

// data is the caller's own value, stored and handed back without being looked at.
struct Entry {
    std::string text;
    LPARAM data = 0;
    bool selected = false;  // multiple-selection list boxes
};

// State of both classes; only the list box uses top and only the combo box uses dropped. curSel is
// -1 for no choice and otherwise an index into items, so code that adds or removes items has to
// move it along.
struct ListState : ControlState {
    std::vector<Entry> items;
    int curSel = -1;  // combo boxes and single-selection list boxes; the caret of multiple ones
    int top = 0;
    bool dropped = false;
};

// A null lParam counts as an empty string, so no string is ever built from a null pointer.
const char* textArg(LPARAM l) { return l ? reinterpret_cast<const char*>(l) : ""; }

// Where a sorted box puts a string: after the ones that compare equal or less.
int sortedPlace(const ListState& s, std::string_view text) {
    // The scan stops at the first greater item, so it relies on the items being in order already.
    // With a, B and c, adding b gives 2, just after its equal.
    int i = 0;
    while (i < int(s.items.size()) && compareNoCase(s.items[std::size_t(i)].text, text) <= 0) ++i;
    return i;
}

// Returns the index really used. An index out of range, such as the -1 of CB_INSERTSTRING,
// appends. The selection stays on the same item: with curSel 2, an insertion at 2 makes it 3 and
// one at 3 leaves it alone.
int insertAt(ListState& s, int index, std::string_view text) {
    if (index < 0 || index > int(s.items.size())) index = int(s.items.size());
    s.items.insert(s.items.begin() + index, Entry{std::string(text), 0, false});
    if (s.curSel >= index) ++s.curSel;
    return index;
}

// FindString: the first item after start (wrapping round) whose text begins
// with (or, exact, equals) the text, without regard to case.
int findFrom(const ListState& s, int start, std::string_view text, bool exact) {
    const int n = int(s.items.size());
    if (n == 0) return -1;
    // The start item itself is looked at last: with 4 items and start 2 the order is 3, 0, 1, 2. A
    // start of -1 or out of range begins at item 0.
    const int first = (start < 0 || start >= n) ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        const std::string& t = s.items[std::size_t(i)].text;
        if (exact ? equalsNoCase(t, text) : startsWithNoCase(t, text)) return i;
    }
    return -1;
}

// Returns the length without the terminator and copies only when there is a buffer. The message
// carries no size, so the caller must have room for the length plus one byte. A negative index
// arrives as a huge unsigned number and fails the range check.
LRESULT copyText(const ListState& s, WPARAM index, LPARAM buffer) {
    if (index >= s.items.size()) return -1;
    const std::string& t = s.items[index].text;
    if (buffer) std::memcpy(reinterpret_cast<char*>(buffer), t.c_str(), t.size() + 1);
    return LRESULT(t.size());
}

// The string messages combo boxes and list boxes share, in their own numbers.
struct StringMessages {
    // The two tables below fill these fields by position, so a new field must go into the same
    // place in both.
    UINT add, insert, remove, count, text, textLength, find, findExact, getData, setData;
};
constexpr StringMessages kComboMessages{CB_ADDSTRING,   CB_INSERTSTRING, CB_DELETESTRING, CB_GETCOUNT,
                                        CB_GETLBTEXT,   CB_GETLBTEXTLEN, CB_FINDSTRING,   CB_FINDSTRINGEXACT,
                                        CB_GETITEMDATA, CB_SETITEMDATA};
constexpr StringMessages kListBoxMessages{LB_ADDSTRING,   LB_INSERTSTRING, LB_DELETESTRING, LB_GETCOUNT,
                                          LB_GETTEXT,     LB_GETTEXTLEN,   LB_FINDSTRING,   LB_FINDSTRINGEXACT,
                                          LB_GETITEMDATA, LB_SETITEMDATA};

void changed(HWND h, Change what);

// Answers one of the shared messages (the error is -1, CB_ERR and LB_ERR alike).
std::optional<LRESULT> stringMessage(HWND h, ListState& s, const StringMessages& k, bool sorted, UINT m, WPARAM w,
                                     LPARAM l) {
    // An empty optional means the message is not one of these and the caller's own switch goes on
    // with it; a failed request is still an answer.
    const int n = int(s.items.size());
    if (m == k.add || m == k.insert) {
        // Sorting applies to the add message alone; an insertion keeps the position given. The
        // 32-bit cast reads -1 correctly whether or not the sender extended its sign.
        const int at = m == k.add ? (sorted ? sortedPlace(s, textArg(l)) : n) : int(std::int32_t(w));
        // A negative index passes this test and insertAt appends it: with 3 items, 3 and -1 both
        // append and 4 fails.
        if (at > n) return -1;
        changed(h, Change::Items);
        return insertAt(s, at, textArg(l));
    }
    if (m == k.remove) {
        if (w >= std::size_t(n)) return -1;
        s.items.erase(s.items.begin() + std::ptrdiff_t(w));
        // Removing the chosen item leaves no selection; removing one before it moves the index
        // down so that it names the same item. With curSel 4, removing item 1 gives 3.
        if (s.curSel == int(w)) s.curSel = -1;
        else if (s.curSel > int(w)) --s.curSel;
        changed(h, Change::Items);
        return LRESULT(s.items.size());
    }
    if (m == k.count) return n;
    if (m == k.text) return copyText(s, w, l);
    if (m == k.textLength) return w < std::size_t(n) ? LRESULT(s.items[w].text.size()) : -1;
    if (m == k.find || m == k.findExact) return findFrom(s, int(std::int32_t(w)), textArg(l), m == k.findExact);
    if (m == k.getData) return w < std::size_t(n) ? s.items[w].data : -1;
    if (m == k.setData) {
        if (w >= std::size_t(n)) return -1;
        s.items[w].data = l;
        return 1;
    }
    return std::nullopt;
}

// The kind is a number in the two low style bits, not separate flags. CBS_DROPDOWNLIST is 3 and
// shares a bit with each other kind, so the whole value has to be compared.
bool isDropDownList(HWND h) { return (getWindowStyle(h) & 3) == CBS_DROPDOWNLIST; }

// Makes the chosen item's text, or an empty one, the window text. curSel must be set before the
// call. The text goes straight to defWindowProc rather than as a message through comboProc.
void showSelection(HWND h, const ListState& s) {
    const std::string text = s.curSel >= 0 ? s.items[std::size_t(s.curSel)].text : std::string();
    (void)defWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    notify(h, Change::Text);
}

void changed(HWND h, Change what) {
    invalidateWindow(h);
    notify(h, what);
}

// Window procedure of the combo box. WM_CREATE sets up the ListState that later messages look up;
// without one they go to controlDefault. The shared string messages are answered first, then the
// switch. CB_SETCURSEL and CB_SELECTSTRING change the selection without a command to the parent,
// while UIM_USERSELECT and the arrow keys send CBN_SELCHANGE.
LRESULT comboProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<ListState>(h, l);
    auto* s = control<ListState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const DWORD style = getWindowStyle(h);
    if (auto r = stringMessage(h, *s, kComboMessages, style & CBS_SORT, m, w, l)) return *r;
    const int n = int(s->items.size());
    switch (m) {
        case CB_RESETCONTENT:
            s->items.clear();
            s->curSel = -1;
            // A drop-down list's text is that of its chosen item, so it is emptied with the items;
            // the other kinds keep their text here.
            if (isDropDownList(h)) showSelection(h, *s);
            changed(h, Change::Items);
            return 0;
        case CB_GETCURSEL: return s->curSel;
        case CB_SETCURSEL: {
            const int at = int(std::int32_t(w));
            // An index outside the items clears the selection, and the result is then CB_ERR even
            // if the caller passed -1 on purpose.
            s->curSel = (at >= 0 && at < n) ? at : -1;
            showSelection(h, *s);
            changed(h, Change::State);
            return s->curSel >= 0 ? s->curSel : CB_ERR;
        }
        case CB_SELECTSTRING: {
            // A prefix search that starts after item wParam. Without a match the selection and the
            // text stay as they were.
            const int at = findFrom(*s, int(std::int32_t(w)), textArg(l), false);
            if (at < 0) return CB_ERR;
            s->curSel = at;
            showSelection(h, *s);
            changed(h, Change::State);
            return at;
        }
        case CB_SHOWDROPDOWN:
            // The parent is told only of a real change, so opening an open list sends no second
            // CBN_DROPDOWN.
            if (s->dropped != (w != 0)) {
                s->dropped = w != 0;
                (void)sendCommand(h, s->dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
                changed(h, Change::State);
            }
            return 1;
        case CB_GETDROPPEDSTATE: return s->dropped;
        case CB_LIMITTEXT: return 1;
        // Plays the whole course of a choice from the list. The selection and text are set before
        // CBN_SELCHANGE, so a parent that asks for CB_GETCURSEL in its handler gets the new item.
        // Choosing the current item again still sends every command.
        case UIM_USERSELECT: {
            const int at = int(std::int32_t(w));
            if (at < 0 || at >= n) return CB_ERR;
            (void)sendCommand(h, CBN_DROPDOWN);
            s->curSel = at;
            showSelection(h, *s);
            changed(h, Change::State);
            (void)sendCommand(h, CBN_SELCHANGE);
            (void)sendCommand(h, CBN_SELENDOK);
            (void)sendCommand(h, CBN_CLOSEUP);
            return at;
        }
        case WM_KEYDOWN: {
            // Other keys give step 0 and do nothing. In a box with items but no selection (-1),
            // either arrow leads to item 0; at either end nothing is sent.
            const int step = w == VK_DOWN ? 1 : w == VK_UP ? -1 : 0;
            const int at = std::clamp(s->curSel + step, 0, n - 1);
            if (!step || n == 0 || at == s->curSel) return 0;
            s->curSel = at;
            showSelection(h, *s);
            changed(h, Change::State);
            (void)sendCommand(h, CBN_SELCHANGE);
            return 0;
        }
        case WM_CHAR: {
            if (isDropDownList(h)) return 0;
            std::string text = getWindowText(h).valueOr("");
            // Backspace takes one byte off the end, and values from 0x20 up are appended; other
            // control characters are ignored. Typing leaves curSel as it is.
            if (w == VK_BACK) {
                if (!text.empty()) text.pop_back();
            } else if (w >= 0x20) {
                text.push_back(char(w));
            } else {
                return 0;
            }
            (void)defWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            notify(h, Change::Text);
            (void)sendCommand(h, CBN_EDITUPDATE);
            (void)sendCommand(h, CBN_EDITCHANGE);
            return 0;
        }
        case WM_LBUTTONDOWN:
            if (getFocus() != h) (void)setFocus(h);
            return 0;
        case WM_SETFOCUS: (void)sendCommand(h, CBN_SETFOCUS); return 0;
        case WM_KILLFOCUS: (void)sendCommand(h, CBN_KILLFOCUS); return 0;
        // Tells a dialog to leave arrow keys and characters to this control instead of using them
        // to move between controls.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        default: return controlDefault(h, m, w, l);
    }
}

// With either style the selection lives in each item's selected flag and curSel is just the caret.
bool multiple(DWORD style) { return style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }

// Window procedure of the list box, built like comboProc on ListState and the shared string
// messages. Commands go to the parent only with LBS_NOTIFY, and only for mouse, key and focus
// events; the LB_ messages that change the selection send none.
LRESULT listBoxProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<ListState>(h, l);
    auto* s = control<ListState>(h);
    if (!s) return controlDefault(h, m, w, l);
    const DWORD style = getWindowStyle(h);
    if (auto r = stringMessage(h, *s, kListBoxMessages, style & LBS_SORT, m, w, l)) return *r;
    const int n = int(s->items.size());
    const bool notifying = style & LBS_NOTIFY;
    switch (m) {
        case LB_RESETCONTENT:
            s->items.clear();
            s->curSel = -1;
            s->top = 0;
            changed(h, Change::Items);
            return 0;
        case LB_GETCURSEL: return s->curSel;
        case LB_SETCURSEL: {
            // LB_SETCURSEL serves single-selection boxes and LB_SETSEL multiple ones; each refuses
            // the other kind.
            if (multiple(style)) return LB_ERR;
            const int at = int(std::int32_t(w));
            s->curSel = (at >= 0 && at < n) ? at : -1;
            changed(h, Change::State);
            return s->curSel >= 0 ? s->curSel : LB_ERR;
        }
        case LB_SETSEL: {
            if (!multiple(style)) return LB_ERR;
            // Here lParam names the item and wParam the new state. A negative item means all of
            // them, and the caret then stays put.
            const int at = int(std::int32_t(l));
            if (at >= n) return LB_ERR;
            for (int i = 0; i < n; ++i)
                if (at < 0 || i == at) s->items[std::size_t(i)].selected = w != 0;
            if (at >= 0) s->curSel = at;
            changed(h, Change::State);
            return 0;
        }
        case LB_GETSEL:
            if (w >= std::size_t(n)) return LB_ERR;
            return multiple(style) ? s->items[w].selected : s->curSel == int(w);
        case LB_GETSELCOUNT:
            if (!multiple(style)) return LB_ERR;
            return std::count_if(s->items.begin(), s->items.end(), [](const Entry& e) { return e.selected; });
        case LB_GETSELITEMS: {
            if (!multiple(style)) return LB_ERR;
            int count = 0;
            // Writes at most wParam indexes in ascending order, so the caller's array needs room
            // for that many. With 1, 4 and 6 selected and wParam 2, it gets 1 and 4.
            for (int i = 0; i < n && count < int(w); ++i)
                if (s->items[std::size_t(i)].selected) reinterpret_cast<int*>(l)[count++] = i;
            return count;
        }
        case LB_SELECTSTRING: {
            const int at = findFrom(*s, int(std::int32_t(w)), textArg(l), false);
            if (at < 0 || multiple(style)) return LB_ERR;
            s->curSel = at;
            changed(h, Change::State);
            return at;
        }
        case LB_GETTOPINDEX: return s->top;
        case LB_SETTOPINDEX:
            // The max lets an empty box accept 0, its only valid top index.
            if (w >= std::size_t(std::max(n, 1))) return LB_ERR;
            s->top = int(w);
            changed(h, Change::State);
            return 0;
        case LB_GETITEMHEIGHT: return kItemHeight;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (getFocus() != h) (void)setFocus(h);
            // The sign of y matters: division rounds toward zero, so y = -5 would give the top
            // item without the y < 0 test below. With top 3, y = 32 gives item 5.
            const int y = std::int16_t(HIWORD(std::uint64_t(l)));
            const int at = s->top + y / kItemHeight;
            if (y < 0 || at >= n || (style & LBS_NOSEL)) return 0;
            // The press before a double click has already selected the item, so this only reports
            // it.
            if (m == WM_LBUTTONDBLCLK) {
                if (notifying) (void)sendCommand(h, LBN_DBLCLK);
                return 0;
            }
            // LBS_MULTIPLESEL toggles on a plain click, LBS_EXTENDEDSEL only with Ctrl. In a
            // single-selection box a click on the current item sends no LBN_SELCHANGE.
            bool change = true;
            if (style & LBS_MULTIPLESEL) {
                s->items[std::size_t(at)].selected = !s->items[std::size_t(at)].selected;
            } else if (style & LBS_EXTENDEDSEL) {
                if (w & MK_CONTROL) {
                    s->items[std::size_t(at)].selected = !s->items[std::size_t(at)].selected;
                } else {
                    for (int i = 0; i < n; ++i) s->items[std::size_t(i)].selected = i == at;
                }
            } else {
                change = s->curSel != at;
            }
            s->curSel = at;
            if (change) {
                changed(h, Change::State);
                if (notifying) (void)sendCommand(h, LBN_SELCHANGE);
            }
            return 0;
        }
        case WM_KEYDOWN: {
            const int step = w == VK_DOWN ? 1 : w == VK_UP ? -1 : 0;
            // An empty box must leave before std::clamp, whose upper bound would be below its
            // lower one.
            if (!step || n == 0) return 0;
            const int at = std::clamp(s->curSel + step, 0, n - 1);
            if (at == s->curSel) return 0;
            s->curSel = at;
            // The item reached becomes the only selected one, not just the caret.
            if (multiple(style))
                for (int i = 0; i < n; ++i) s->items[std::size_t(i)].selected = i == at;
            changed(h, Change::State);
            if (notifying) (void)sendCommand(h, LBN_SELCHANGE);
            return 0;
        }
        case WM_SETFOCUS:
            if (notifying) (void)sendCommand(h, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            if (notifying) (void)sendCommand(h, LBN_KILLFOCUS);
            return 0;
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        default: return controlDefault(h, m, w, l);
    }
}

}  // namespace

WindowProc comboBoxClassProc() { return comboProc; }
WindowProc listBoxClassProc() { return listBoxProc; }

}  // namespace win::uidetail
