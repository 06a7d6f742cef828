// The "SysListView32" window class: rows of texts (stored or asked of the
// parent), images, item data and state bits, with Windows' notifications.
//
// Geometry is fixed so hit tests are the same everywhere: a header of 18
// pixels in report view (none with LVS_NOCOLUMNHEADER or in the other views),
// rows of 17 pixels, one under the other in every view; in the first column
// a state icon (16 pixels, with a state image list), then the small icon
// (16 pixels, with a small image list), then the label.
#include <algorithm>
#include <cstring>

#include "win/base/strings.h"
#include "win/ui/control_messages.h"
#include "win/ui/graphics.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win::uidetail {

namespace {

constexpr int kIconWidth = 16;
// Size of the buffer offered to the parent for a callback text, terminator included.
constexpr int kTextMax = 260;

// A report column. subItem says which of a row's texts it shows, which need not match the column's
// position.
struct Column {
    std::string heading;
    int format = LVCFMT_LEFT;
    int width = 60;
    int subItem = 0;
};

// One row. texts and callback run in parallel, and setText keeps them the same length. Both start
// with one entry, so index 0 always exists. callback marks a text that the parent supplies on
// request.
struct Row {
    std::vector<std::string> texts{std::string()};  // by sub-item
    std::vector<bool> callback{false};
    int image = I_IMAGENONE;
    LPARAM data = 0;
    UINT state = 0;
    int indent = 0;
};

// Per-window state. lists is indexed by LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE (0 to 2). A
// notification runs the parent's code, which may change the rows or destroy the view, so pointers
// and references into this state have to be fetched again through stateOf after one is sent.
struct ListViewState : ControlState {
    std::vector<Column> columns;
    std::vector<Row> rows;
    HIMAGELIST lists[3] = {nullptr, nullptr, nullptr};
    int top = 0;
    DWORD exStyle = 0;
    bool tracking = false;   // a left press whose release sends NM_CLICK
    bool rtracking = false;  // the same for the right button
    POINT pressedAt{};
};

ListViewState* stateOf(HWND h) { return control<ListViewState>(h); }

bool report(HWND h) { return (getWindowStyle(h) & LVS_TYPEMASK) == LVS_REPORT; }
int headerHeight(HWND h) { return listViewHeaderHeight(h); }

// Both halves are signed, since a mouse position left of or above the client area is negative.
POINT pointOf(LPARAM l) { return {std::int16_t(LOWORD(std::uint64_t(l))), std::int16_t(HIWORD(std::uint64_t(l)))}; }

void changed(HWND h, Change what) {
    invalidateWindow(h);
    notify(h, what);
}

// Outside report view the single column is as wide as the client area, and at least 1. A report
// view without columns gives 0, so its rows have no label to hit.
int firstColumnWidth(HWND h, const ListViewState& s) {
    if (!report(h)) return std::max(width(getClientRect(h)), 1);
    return s.columns.empty() ? 0 : s.columns.front().width;
}

// The right edge of a whole row, which hit tests with full-row selection and LVIR_BOUNDS use.
int rowsWidth(HWND h, const ListViewState& s) {
    if (!report(h)) return firstColumnWidth(h, s);
    int w = 0;
    for (const Column& c : s.columns) w += c.width;
    return w;
}

// Rectangle of a row in client coordinates, with no range check on the row. Rows are placed
// relative to top, so one scrolled off above gets a y less than the header height. With an 18
// pixel header, top 1 and row 3, y is 18 + 2 * 17 = 52. An icon takes up width only when its image
// list is set.
RECT rowRect(HWND h, const ListViewState& s, int row, int code) {
    const int y = headerHeight(h) + (row - s.top) * kRowHeight;
    int x = 0;
    const int stateWidth = s.lists[LVSIL_STATE] ? kIconWidth : 0;
    const int iconWidth = s.lists[LVSIL_SMALL] ? kIconWidth : 0;
    switch (code) {
        case LVIR_ICON: x = stateWidth; return {x, y, x + iconWidth, y + kRowHeight};
        // The max keeps right from falling below left when the column is narrower than its icons.
        // The width is then 0, which listViewRowPoint takes as no room for the label.
        case LVIR_LABEL: x = stateWidth + iconWidth; return {x, y, std::max(x, firstColumnWidth(h, s)), y + kRowHeight};
        default: return {0, y, rowsWidth(h, s), y + kRowHeight};
    }
}

// Counts whole rows below the header, and at least 1 so that paging still moves in a tiny window.
// A client height of 125 with a header gives (125 - 18) / 17 = 6.
int perPage(HWND h) { return std::max(1, (height(getClientRect(h)) - headerHeight(h)) / kRowHeight); }

// Finds the row and the part of it under a point. The result starts as a miss, with iItem -1, and
// the early exits return it like that.
LVHITTESTINFO hitTest(HWND h, const ListViewState& s, POINT p) {
    LVHITTESTINFO info;
    info.pt = p;
    info.flags = LVHT_NOWHERE;
    info.iItem = -1;
    const int header = headerHeight(h);
    // This has to come before the division, which rounds toward zero and would put a point just
    // above the rows into the top one.
    if (p.y < header || p.x < 0) return info;
    const int row = s.top + (p.y - header) / kRowHeight;
    if (row < 0 || row >= int(s.rows.size())) return info;
    const int stateWidth = s.lists[LVSIL_STATE] ? kIconWidth : 0;
    const int iconWidth = s.lists[LVSIL_SMALL] ? kIconWidth : 0;
    // With full-row selection the other columns count as label too. Without it a point right of
    // the first column misses the row, so a click there clears the selection.
    const bool fullRow = s.exStyle & LVS_EX_FULLROWSELECT;
    if (p.x < stateWidth) info.flags = LVHT_ONITEMSTATEICON;
    else if (p.x < stateWidth + iconWidth) info.flags = LVHT_ONITEMICON;
    else if (p.x < firstColumnWidth(h, s) || (fullRow && p.x < rowsWidth(h, s))) info.flags = LVHT_ONITEMLABEL;
    else return info;
    info.iItem = row;
    // Reports the column's own subItem rather than its position. Each left edge is the sum of the
    // widths before it, hence the running x.
    if (report(h)) {
        int x = 0;
        for (const Column& c : s.columns) {
            if (p.x >= x && p.x < x + c.width) info.iSubItem = c.subItem;
            x += c.width;
        }
    }
    return info;
}

// Asks the parent for a text with LVN_GETDISPINFO. The buffer starts empty, so a parent that does
// not answer yields an empty text. The result is copied into a string because the buffer ends with
// this call.
std::string asked(HWND h, int row, int subItem) {
    ListViewState* s = stateOf(h);
    if (!s || row < 0 || row >= int(s->rows.size())) return {};
    char buffer[kTextMax] = "";
    NMLVDISPINFO info;
    info.hdr.code = LVN_GETDISPINFO;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row;
    info.item.iSubItem = subItem;
    info.item.pszText = buffer;
    info.item.cchTextMax = kTextMax;
    info.item.lParam = s->rows[std::size_t(row)].data;
    info.item.state = s->rows[std::size_t(row)].state;
    (void)sendNotify(h, info.hdr);
    // The parent may fill the buffer or point at its own text.
    if (!info.item.pszText || info.item.pszText == LPSTR_TEXTCALLBACK) return {};
    const char* text = info.item.pszText;
    // A text of the parent's own may be longer than the buffer, so at most 259 characters are
    // taken.
    return std::string(text, strnlen(text, kTextMax - 1));
}

// The text a cell shows. A row holds only as many texts as were set, so a sub-item beyond them is
// empty. For a callback cell this runs the parent's code, and the caller must then distrust its
// own pointers into the rows.
std::string textOf(HWND h, int row, int subItem) {
    ListViewState* s = stateOf(h);
    if (!s || row < 0 || row >= int(s->rows.size()) || subItem < 0) return {};
    const Row& r = s->rows[std::size_t(row)];
    if (std::size_t(subItem) < r.callback.size() && r.callback[std::size_t(subItem)]) return asked(h, row, subItem);
    return std::size_t(subItem) < r.texts.size() ? r.texts[std::size_t(subItem)] : std::string();
}

// Only I_IMAGECALLBACK asks the parent. iImage is preset to I_IMAGENONE, which remains when the
// parent does not answer.
int imageOf(HWND h, int row) {
    ListViewState* s = stateOf(h);
    if (!s || row < 0 || row >= int(s->rows.size())) return I_IMAGENONE;
    if (s->rows[std::size_t(row)].image != I_IMAGECALLBACK) return s->rows[std::size_t(row)].image;
    NMLVDISPINFO info;
    info.hdr.code = LVN_GETDISPINFO;
    info.item.mask = LVIF_IMAGE;
    info.item.iItem = row;
    info.item.lParam = s->rows[std::size_t(row)].data;
    info.item.iImage = I_IMAGENONE;
    (void)sendNotify(h, info.hdr);
    return info.item.iImage;
}

// Stores a text or marks it as a callback, growing both vectors as needed: sub-item 3 on a new row
// makes four entries, with 1 and 2 empty. LPSTR_TEXTCALLBACK is a marker and no readable address,
// so it is compared but never copied. Null stores an empty text.
void setText(Row& r, int subItem, const char* text) {
    const auto at = std::size_t(std::max(subItem, 0));
    if (r.texts.size() <= at) {
        r.texts.resize(at + 1);
        r.callback.resize(at + 1, false);
    }
    r.callback[at] = text == LPSTR_TEXTCALLBACK;
    r.texts[at] = (text && text != LPSTR_TEXTCALLBACK) ? text : "";
}

// Copies what fits and always terminates it: size 5 takes 4 characters. Without a buffer or any
// room it does nothing.
void copyOut(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const std::size_t n = std::min(text.size(), std::size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// One change of a row (state, text, image or data) with LVN_ITEMCHANGING,
// which the parent may refuse, and LVN_ITEMCHANGED.
template <typename Apply>
bool changeRow(HWND h, int row, UINT what, UINT newState, Apply apply) {
    ListViewState* s = stateOf(h);
    if (!s || row < 0 || row >= int(s->rows.size())) return false;
    // Filled in before the change, so the parent learns the row's old state and data along with
    // the state it would get.
    NMLISTVIEW nm;
    nm.hdr.code = LVN_ITEMCHANGING;
    nm.iItem = row;
    nm.uOldState = s->rows[std::size_t(row)].state;
    nm.uNewState = newState;
    nm.uChanged = what;
    nm.lParam = s->rows[std::size_t(row)].data;
    // A nonzero answer refuses the change; apply does not run and no LVN_ITEMCHANGED follows.
    if (sendNotify(h, nm.hdr)) return false;
    s = stateOf(h);  // the parent may have changed the list meanwhile
    if (!s || row >= int(s->rows.size())) return false;
    apply(s->rows[std::size_t(row)]);
    nm.hdr.code = LVN_ITEMCHANGED;
    // Read again because apply may just have replaced the data.
    nm.lParam = s->rows[std::size_t(row)].data;
    changed(h, what == LVIF_STATE ? Change::State : Change::Items);
    (void)sendNotify(h, nm.hdr);
    return true;
}

// Changes only the bits in mask: a row that is focused and selected (1 | 2), given state 0 and
// mask 2, keeps 1. If nothing would change it succeeds without a notification, so selecting a
// selected row again is silent.
bool setRowState(HWND h, int row, UINT state, UINT mask) {
    ListViewState* s = stateOf(h);
    if (!s || row < 0 || row >= int(s->rows.size())) return false;
    const UINT old = s->rows[std::size_t(row)].state;
    const UINT neu = (old & ~mask) | (state & mask);
    if (neu == old) return true;
    return changeRow(h, row, LVIF_STATE, neu, [neu](Row& r) { r.state = neu; });
}

// LVM_SETITEMSTATE: one focused row; one selected row in a single-selection
// view; row -1 means every row.
bool setState(HWND h, int row, UINT state, UINT mask) {
    ListViewState* s = stateOf(h);
    if (!s) return false;
    if (row == -1) {
        // A refusal does not stop the loop; the other rows are still tried, and the result is true
        // only if all of them succeeded.
        bool ok = true;
        for (int i = 0; i < int(stateOf(h)->rows.size()); ++i) ok = setRowState(h, i, state, mask) && ok;
        return ok;
    }
    if (row < 0 || row >= int(s->rows.size())) return false;
    // mask & state is nonzero only when the bit is being set, not when it is cleared. The old
    // holder loses the focus first, so the parent hears of the loss before the gain. s is fetched
    // again after each row because of the notifications.
    if ((mask & state & LVIS_FOCUSED)) {
        for (int i = 0; s && i < int(s->rows.size()); ++i, s = stateOf(h))
            if (i != row && (s->rows[std::size_t(i)].state & LVIS_FOCUSED)) (void)setRowState(h, i, 0, LVIS_FOCUSED);
    }
    if ((mask & state & LVIS_SELECTED) && (getWindowStyle(h) & LVS_SINGLESEL)) {
        s = stateOf(h);
        for (int i = 0; s && i < int(s->rows.size()); ++i, s = stateOf(h))
            if (i != row && (s->rows[std::size_t(i)].state & LVIS_SELECTED)) (void)setRowState(h, i, 0, LVIS_SELECTED);
    }
    // setRowState checks the row again, which matters because the parent may have deleted it
    // during the loops above.
    return setRowState(h, row, state, mask);
}

// What a click or a key does to the selection: this row alone selected and
// focused; with Ctrl in a multiple-selection view, this row toggled.
void selectByUser(HWND h, int row, bool toggle) {
    ListViewState* s = stateOf(h);
    if (!s) return;
    if (toggle && !(getWindowStyle(h) & LVS_SINGLESEL) && row >= 0) {
        // The toggled row takes the focus whether it ends up selected or not, and the other
        // selected rows stay selected.
        const bool on = s->rows[std::size_t(row)].state & LVIS_SELECTED;
        (void)setState(h, row, (on ? 0u : UINT(LVIS_SELECTED)) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        return;
    }
    // Row -1, a click on no row, deselects everything and leaves the focus where it was. Otherwise
    // the other rows are deselected before the new one is selected.
    for (int i = 0; s && i < int(s->rows.size()); ++i, s = stateOf(h))
        if (i != row && (s->rows[std::size_t(i)].state & LVIS_SELECTED)) (void)setRowState(h, i, 0, LVIS_SELECTED);
    if (row >= 0) (void)setState(h, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Reports a click or double click with the hit its caller found. A click on no row is sent too,
// with iItem -1. The row is checked against the present rows, as the parent may have removed it
// since the hit test.
void sendActivate(HWND h, UINT code, const LVHITTESTINFO& hit, WPARAM keys) {
    ListViewState* s = stateOf(h);
    NMITEMACTIVATE nm;
    nm.hdr.code = code;
    nm.iItem = hit.iItem;
    nm.iSubItem = hit.iSubItem;
    nm.ptAction = hit.pt;
    nm.uKeyFlags = UINT(keys & (MK_CONTROL | MK_SHIFT));
    if (s && hit.iItem >= 0 && hit.iItem < int(s->rows.size())) nm.lParam = s->rows[std::size_t(hit.iItem)].data;
    (void)sendNotify(h, nm.hdr);
}

// Adds a row with its main text. Sub-item texts are set later on the existing row, so an item that
// names one is refused. The result is the index really used, which may differ from the one asked
// for.
int insertRow(HWND h, const LVITEM& item) {
    ListViewState* s = stateOf(h);
    if (!s || item.iSubItem != 0) return -1;
    Row r;
    if (item.mask & LVIF_TEXT) setText(r, 0, item.pszText);
    if (item.mask & LVIF_IMAGE) r.image = item.iImage;
    if (item.mask & LVIF_PARAM) r.data = item.lParam;
    if (item.mask & LVIF_STATE) r.state = item.state & item.stateMask;
    // A large index appends and a negative one becomes 0.
    int at = std::clamp(item.iItem, 0, int(s->rows.size()));
    // A sorted view ignores the index asked for and puts the row after those that compare equal or
    // less. A callback text is not known here, so such a row keeps its index.
    if ((getWindowStyle(h) & LVS_SORTASCENDING) && !r.callback[0]) {
        at = 0;
        while (at < int(s->rows.size()) && compareNoCase(s->rows[std::size_t(at)].texts[0], r.texts[0]) <= 0) ++at;
    }
    s->rows.insert(s->rows.begin() + at, std::move(r));
    changed(h, Change::Items);
    // Sent after the insertion, so the parent can already read or change the new row in its
    // handler.
    NMLISTVIEW nm;
    nm.hdr.code = LVN_INSERTITEM;
    nm.iItem = at;
    (void)sendNotify(h, nm.hdr);
    return at;
}

// Removes one row. LVN_DELETEITEM goes out while the row still exists and carries its data, so the
// parent can release whatever it keeps for the row.
bool deleteRow(HWND h, int row) {
    ListViewState* s = stateOf(h);
    if (!s || row < 0 || row >= int(s->rows.size())) return false;
    NMLISTVIEW nm;
    nm.hdr.code = LVN_DELETEITEM;
    nm.iItem = row;
    nm.lParam = s->rows[std::size_t(row)].data;
    (void)sendNotify(h, nm.hdr);
    s = stateOf(h);
    if (!s || row >= int(s->rows.size())) return false;
    s->rows.erase(s->rows.begin() + row);
    // Keeps top on an existing row, or at 0 in an empty view: with 5 rows and top 4, deleting one
    // gives top 3.
    s->top = std::clamp(s->top, 0, std::max(0, int(s->rows.size()) - 1));
    changed(h, Change::Items);
    return true;
}

// Window procedure of the list view. WM_CREATE makes the state, and a message that finds none goes
// to controlDefault. Mouse and key input is turned into selectByUser calls, which end in changeRow
// with its notifications; the LVM_ messages that set texts or states end there too.
LRESULT listViewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) return createControl<ListViewState>(h, l);
    ListViewState* s = stateOf(h);
    if (!s) return controlDefault(h, m, w, l);
    // The number of rows on entry; it may be out of date once a notification has been sent.
    const int count = int(s->rows.size());
    switch (m) {
        case LVM_INSERTCOLUMN: {
            const auto* c = reinterpret_cast<const LVCOLUMN*>(l);
            if (!c) return -1;
            const int at = std::clamp(int(std::int32_t(w)), 0, int(s->columns.size()));
            Column col;
            // A column shows the sub-item of its own position unless LVCF_SUBITEM names another.
            // Inserting a column moves none of the rows' texts.
            col.subItem = at;
            if ((c->mask & LVCF_TEXT) && c->pszText) col.heading = c->pszText;
            // The two low bits are the alignment; other format flags are dropped.
            if (c->mask & LVCF_FMT) col.format = c->fmt & 3;
            if (c->mask & LVCF_WIDTH) col.width = c->cx;
            if (c->mask & LVCF_SUBITEM) col.subItem = c->iSubItem;
            if (at == 0) col.format = LVCFMT_LEFT;  // the first column is always left aligned
            s->columns.insert(s->columns.begin() + at, std::move(col));
            changed(h, Change::Items);
            return at;
        }
        case LVM_DELETECOLUMN:
            if (w >= s->columns.size()) return 0;
            // Texts belong to sub-items, not to columns, so the rows keep theirs.
            s->columns.erase(s->columns.begin() + std::ptrdiff_t(w));
            changed(h, Change::Items);
            return 1;
        case LVM_GETCOLUMN:
        case LVM_SETCOLUMN: {
            auto* c = reinterpret_cast<LVCOLUMN*>(l);
            if (w >= s->columns.size() || !c) return 0;
            Column& col = s->columns[w];
            if (m == LVM_SETCOLUMN) {
                if ((c->mask & LVCF_TEXT) && c->pszText) col.heading = c->pszText;
                // Column 0 stays left aligned, as on insertion.
                if ((c->mask & LVCF_FMT) && w != 0) col.format = c->fmt & 3;
                if (c->mask & LVCF_WIDTH) col.width = c->cx;
                if (c->mask & LVCF_SUBITEM) col.subItem = c->iSubItem;
                changed(h, Change::Items);
                return 1;
            }
            if (c->mask & LVCF_TEXT) copyOut(col.heading, c->pszText, c->cchTextMax);
            if (c->mask & LVCF_FMT) c->fmt = col.format;
            if (c->mask & LVCF_WIDTH) c->cx = col.width;
            if (c->mask & LVCF_SUBITEM) c->iSubItem = col.subItem;
            return 1;
        }
        case LVM_GETCOLUMNWIDTH: return w < s->columns.size() ? s->columns[w].width : 0;
        case LVM_SETCOLUMNWIDTH: {
            if (w >= s->columns.size()) return 0;
            int cx = int(std::int32_t(l));
            if (cx < 0) {  // LVSCW_AUTOSIZE and LVSCW_AUTOSIZE_USEHEADER: the widest text
                // Only LVSCW_AUTOSIZE_USEHEADER (-2) counts the heading; the rows' texts count for
                // both.
                std::size_t widest = cx == -2 ? s->columns[w].heading.size() : 0;
                for (int r = 0; r < count; ++r) widest = std::max(widest, textOf(h, r, s->columns[w].subItem).size());
                s = stateOf(h);
                // Nothing is measured; the width is estimated from the length in bytes, so a text
                // of 10 gives 12 + 6 * 10 = 72.
                cx = 12 + 6 * int(widest);
            }
            s->columns[w].width = cx;
            changed(h, Change::Items);
            return 1;
        }
        case LVM_INSERTITEM: return l ? insertRow(h, *reinterpret_cast<const LVITEM*>(l)) : -1;
        case LVM_DELETEITEM: return deleteRow(h, int(std::int32_t(w)));
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW nm;
            nm.hdr.code = LVN_DELETEALLITEMS;
            // A nonzero answer means the parent wants no LVN_DELETEITEM for the single rows.
            // Otherwise the rows are reported while all are still in place, so the indexes sent
            // stay valid, and then they are cleared together.
            if (!sendNotify(h, nm.hdr))
                for (int r = 0; stateOf(h) && r < int(stateOf(h)->rows.size()); ++r) {
                    NMLISTVIEW each;
                    each.hdr.code = LVN_DELETEITEM;
                    each.iItem = r;
                    each.lParam = stateOf(h)->rows[std::size_t(r)].data;
                    (void)sendNotify(h, each.hdr);
                }
            if ((s = stateOf(h))) {
                s->rows.clear();
                s->top = 0;
                changed(h, Change::Items);
            }
            return 1;
        }
        case LVM_GETITEMCOUNT: return count;
        case LVM_GETITEM: {
            auto* item = reinterpret_cast<LVITEM*>(l);
            if (!item || item->iItem < 0 || item->iItem >= count) return 0;
            // A copy and not a reference, since asking for the text or image below may run parent
            // code that moves the rows.
            const Row r = s->rows[std::size_t(item->iItem)];
            if (item->mask & LVIF_TEXT)
                copyOut(textOf(h, item->iItem, item->iSubItem), item->pszText, item->cchTextMax);
            if (item->mask & LVIF_IMAGE) item->iImage = imageOf(h, item->iItem);
            if (item->mask & LVIF_PARAM) item->lParam = r.data;
            if (item->mask & LVIF_STATE) item->state = r.state & item->stateMask;
            return 1;
        }
        case LVM_SETITEM: {
            const auto* item = reinterpret_cast<const LVITEM*>(l);
            if (!item || item->iItem < 0 || item->iItem >= count) return 0;
            // The item and its text are copied first because changeRow lets the parent run before
            // it stores them.
            const LVITEM copy = *item;
            const std::string text = (copy.mask & LVIF_TEXT) && copy.pszText && copy.pszText != LPSTR_TEXTCALLBACK
                                         ? std::string(copy.pszText)
                                         : std::string();
            const bool callback = copy.pszText == LPSTR_TEXTCALLBACK;
            // State is left out, as it has to go through setState to keep a single focused row. An
            // item with both text and state is therefore reported as two changes.
            const UINT other = copy.mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM);
            bool ok = true;
            if (other)
                ok = changeRow(h, copy.iItem, other, s->rows[std::size_t(copy.iItem)].state, [&](Row& r) {
                    if (copy.mask & LVIF_TEXT) setText(r, copy.iSubItem, callback ? LPSTR_TEXTCALLBACK : text.c_str());
                    if (copy.mask & LVIF_IMAGE) r.image = copy.iImage;
                    if (copy.mask & LVIF_PARAM) r.data = copy.lParam;
                });
            // setState stands before ok so that the state is set even when the parent refused the
            // other change.
            if (copy.mask & LVIF_STATE) ok = setState(h, copy.iItem, copy.state, copy.stateMask) && ok;
            return ok;
        }
        case LVM_GETITEMTEXT: {
            auto* item = reinterpret_cast<LVITEM*>(l);
            if (!item || int(w) >= count) return 0;
            const std::string text = textOf(h, int(w), item->iSubItem);
            copyOut(text, item->pszText, item->cchTextMax);
            // The length copied, without the terminator: 10 characters with cchTextMax 5 give 4.
            // The inner max keeps a size of 0 from becoming a huge unsigned number.
            return LRESULT(std::min<std::size_t>(text.size(), std::size_t(std::max(item->cchTextMax - 1, 0))));
        }
        case LVM_SETITEMTEXT: {
            const auto* item = reinterpret_cast<const LVITEM*>(l);
            if (!item || int(w) >= count) return 0;
            const bool callback = item->pszText == LPSTR_TEXTCALLBACK;
            // Copied before LVN_ITEMCHANGING goes out, so that nothing the parent does there
            // alters the new text.
            const std::string text = item->pszText && !callback ? item->pszText : "";
            const int sub = item->iSubItem;
            return changeRow(h, int(w), LVIF_TEXT, s->rows[w].state,
                             [&](Row& r) { setText(r, sub, callback ? LPSTR_TEXTCALLBACK : text.c_str()); });
        }
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LVITEM*>(l);
            return item && setState(h, int(std::int32_t(w)), item->state, item->stateMask);
        }
        case LVM_GETITEMSTATE: return w < std::size_t(count) ? LRESULT(s->rows[w].state & UINT(l)) : 0;
        case LVM_GETNEXTITEM: {
            // LVNI_ and LVIS_ bits have the same values, so they can be tested against the row
            // state directly. Direction flags are masked out and the search runs down the list.
            // With no bit wanted, the next row matches.
            const UINT want = UINT(l) & (LVNI_SELECTED | LVNI_FOCUSED | LVIS_CUT | LVIS_DROPHILITED);
            // Starts after row wParam, so -1 begins at row 0. A row must have all the wanted bits.
            for (int r = std::max(int(std::int32_t(w)) + 1, 0); r < count; ++r)
                if ((s->rows[std::size_t(r)].state & want) == want) return r;
            return -1;
        }
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(s->rows.begin(), s->rows.end(), [](const Row& r) { return r.state & LVIS_SELECTED; });
        case LVM_ENSUREVISIBLE: {
            const int row = int(std::int32_t(w));
            if (row < 0 || row >= count) return 0;
            // Scrolls as little as possible: a row above becomes the top one, a row below the last
            // whole one. With 6 rows to a page and top 0, row 8 gives top 3.
            if (row < s->top) s->top = row;
            else if (row >= s->top + perPage(h)) s->top = row - perPage(h) + 1;
            changed(h, Change::State);
            return 1;
        }
        case LVM_GETTOPINDEX: return s->top;
        case LVM_GETCOUNTPERPAGE: return perPage(h);
        case LVM_HITTEST: {
            auto* info = reinterpret_cast<LVHITTESTINFO*>(l);
            if (!info) return -1;
            *info = hitTest(h, *s, info->pt);
            return info->iItem;
        }
        case LVM_GETITEMRECT: {
            // left is an input as well: it brings the LVIR_ code of the part wanted and is then
            // overwritten.
            auto* rect = reinterpret_cast<RECT*>(l);
            if (!rect || int(w) >= count) return 0;
            *rect = rowRect(h, *s, int(w), rect->left);
            return 1;
        }
        case LVM_SETIMAGELIST:
            if (w > LVSIL_STATE) return 0;
            changed(h, Change::Items);
            // The previous list goes back to the caller, who has to look after it from then on;
            // WM_DESTROY deals only with the lists still attached.
            return LRESULT(
                reinterpret_cast<std::uintptr_t>(std::exchange(s->lists[w], reinterpret_cast<HIMAGELIST>(l))));
        case LVM_GETIMAGELIST: return w <= LVSIL_STATE ? LRESULT(reinterpret_cast<std::uintptr_t>(s->lists[w])) : 0;
        case LVM_SORTITEMS: {
            const auto compare = reinterpret_cast<PFNLVCOMPARE>(l);
            if (!compare) return 0;
            // A copy is sorted because the comparison is the caller's code. It is given the data
            // of two rows and wParam, not their indexes, and rows it calls equal keep their order.
            std::vector<Row> rows = s->rows;
            std::stable_sort(rows.begin(), rows.end(),
                             [&](const Row& a, const Row& b) { return compare(a.data, b.data, LPARAM(w)) < 0; });
            if ((s = stateOf(h))) s->rows = std::move(rows);
            changed(h, Change::Items);
            return 1;
        }
        case LVM_REDRAWITEMS:
        case LVM_UPDATE: changed(h, Change::Items); return 1;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            // A mask of 0 means all bits. With exStyle 0x21, mask 0x20 and value 0, 0x01 remains;
            // the old style is returned.
            const DWORD mask = w ? DWORD(w) : ~DWORD(0);
            return std::exchange(s->exStyle, (s->exStyle & ~mask) | (DWORD(l) & mask));
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return s->exStyle;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (getFocus() != h) (void)setFocus(h);
            // Taking the focus sends notifications, so the state is looked up anew.
            if (!(s = stateOf(h))) return 0;
            const POINT p = pointOf(l);
            const int header = headerHeight(h);
            if (p.y < header) {
                // Only a left press on a heading counts. It is reported at once, without waiting
                // for the release, and leaves the selection alone.
                if (m != WM_LBUTTONDOWN || (getWindowStyle(h) & LVS_NOSORTHEADER)) return 0;
                int x = 0;
                for (int c = 0; c < int(s->columns.size()); ++c) {
                    const int cx = s->columns[std::size_t(c)].width;
                    if (p.x >= x && p.x < x + cx) {
                        NMLISTVIEW nm;
                        nm.hdr.code = LVN_COLUMNCLICK;
                        nm.iItem = -1;
                        // The column's position, not its subItem field.
                        nm.iSubItem = c;
                        (void)sendNotify(h, nm.hdr);
                        return 0;
                    }
                    x += cx;
                }
                return 0;
            }
            // Taken before the selection changes, whose notifications may alter the rows; a double
            // click reports this same hit.
            const LVHITTESTINFO hit = hitTest(h, *s, p);
            // Ctrl toggles with the left button only; a right press selects its row alone.
            selectByUser(h, hit.iItem, (w & MK_CONTROL) && m != WM_RBUTTONDOWN);
            if ((s = stateOf(h))) {
                // The release reports the click at this point, wherever the button comes up.
                s->pressedAt = p;
                if (m == WM_LBUTTONDOWN) s->tracking = true;
                if (m == WM_RBUTTONDOWN) s->rtracking = true;
                // The first press and release have already sent NM_CLICK, so the release that ends
                // a double click must send none.
                if (m == WM_LBUTTONDBLCLK) s->tracking = false;
            }
            if (m == WM_LBUTTONDBLCLK) sendActivate(h, NM_DBLCLK, hit, w);
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: {
            bool& tracking = m == WM_LBUTTONUP ? s->tracking : s->rtracking;
            if (!tracking) return 0;
            // Cleared before the notification, because afterwards the state it refers to may be
            // gone.
            tracking = false;
            const LVHITTESTINFO hit = hitTest(h, *s, s->pressedAt);
            sendActivate(h, m == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK, hit, w);
            return 0;
        }
        case WM_KEYDOWN: {
            // -1 stands for no focused row; Down, Up, Home and Space then all lead to row 0.
            int focused = -1;
            for (int r = 0; r < count; ++r)
                if (s->rows[std::size_t(r)].state & LVIS_FOCUSED) focused = r;
            int next = focused;
            switch (w) {
                case VK_DOWN: next = focused + 1; break;
                case VK_UP: next = focused < 0 ? 0 : focused - 1; break;
                case VK_HOME: next = 0; break;
                case VK_END: next = count - 1; break;
                case VK_NEXT: next = focused + perPage(h); break;
                case VK_PRIOR: next = focused - perPage(h); break;
                case VK_SPACE: next = std::max(focused, 0); break;
                default: return 0;
            }
            // Leaves before std::clamp, which needs an upper bound not below 0.
            if (count == 0) return 0;
            next = std::clamp(next, 0, count - 1);
            selectByUser(h, next, false);  // a key moves the selection; no click is sent
            (void)sendMessage(h, LVM_ENSUREVISIBLE, WPARAM(next), 0);
            return 0;
        }
        case WM_SETFOCUS: {
            NMHDR nm{};
            nm.code = NM_SETFOCUS;
            (void)sendNotify(h, nm);
            return 0;
        }
        case WM_KILLFOCUS: {
            NMHDR nm{};
            nm.code = NM_KILLFOCUS;
            (void)sendNotify(h, nm);
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        // imageListDestroy refuses a list marked with keepImageList, so the shell's system lists
        // survive this even without LVS_SHAREIMAGELISTS.
        case WM_DESTROY:
            // Image lists go with the view unless it shares them.
            if (!(getWindowStyle(h) & LVS_SHAREIMAGELISTS))
                for (HIMAGELIST list : s->lists)
                    if (list) (void)imageListDestroy(list);
            return controlDefault(h, m, w, l);
        default: return controlDefault(h, m, w, l);
    }
}

}  // namespace

WindowProc listViewClassProc() { return listViewProc; }

}  // namespace win::uidetail
