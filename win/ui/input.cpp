/*
 * Turns an index of an item, row or column into a client point where a click would hit it, and
 * finds a free spot below a list view's rows. The control is asked for its current state on each
 * call. The item and row functions scroll first, so their points hold only until the list scrolls
 * again.
 */
#include "win/ui/input.h"

#include <algorithm>

#include "win/ui/controls.h"
#include "win/ui/window_ex.h"

namespace win {

std::optional<POINT> listBoxItemPoint(HWND h, int index) {
    const ListBox box(h);
    if (index < 0 || index >= box.count()) return std::nullopt;
    const int perPage = std::max(1, height(getClientRect(h)) / kListBoxItemHeight);
    if (index < box.topIndex() || index >= box.topIndex() + perPage) (void)box.send(LB_SETTOPINDEX, WPARAM(index));
    // topIndex is read again after the scroll: item 5 with top 3 gives y = 2 * 13 + 6 = 32.
    return POINT{2, (index - box.topIndex()) * kListBoxItemHeight + kListBoxItemHeight / 2};
}

std::optional<POINT> listViewRowPoint(HWND list, int row) {
    const ListView view(list);
    if (row < 0 || row >= view.itemCount()) return std::nullopt;
    (void)view.ensureVisible(row);
    RECT r = view.itemRect(row, LVIR_LABEL);
    // A label this narrow has no room for left + 2.
    if (width(r) <= 2) r = view.itemRect(row, LVIR_BOUNDS);
    return POINT{r.left + 2, r.top + height(r) / 2};
}

int listViewHeaderHeight(HWND list) {
    const DWORD style = getWindowStyle(list);
    return (style & LVS_TYPEMASK) == LVS_REPORT && !(style & LVS_NOCOLUMNHEADER) ? kListHeaderHeight : 0;
}

std::optional<POINT> listViewBackgroundPoint(HWND list) {
    const ListView view(list);
    const POINT at{
        2, listViewHeaderHeight(list) + (view.itemCount() - view.topIndex()) * kListRowHeight + kListRowHeight / 2};
    if (at.y >= height(getClientRect(list))) return std::nullopt;
    return at;
}

std::optional<POINT> listViewColumnPoint(HWND list, int column) {
    const ListView view(list);
    if (!listViewHeaderHeight(list) || column < 0 || column >= view.columnCount()) return std::nullopt;
    int x = 2;
    for (int c = 0; c < column; ++c) x += view.columnWidth(c);
    return POINT{x, kListHeaderHeight / 2};
}

}  // namespace win
