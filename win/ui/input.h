#pragma once
// Where a person's input lands: the one path by which the test driver and
// the on-screen front end give the controls what a person does.
//
// Input reaches a control as Windows delivers it: mouse messages at points
// of its client area, keys to the window with the focus. The lists lay out
// their items with fixed geometry (win/ui/README.md), so a click on "row 3"
// is a click at the point these functions give. A combo box's drop-down list
// is not a window here: a choice from it is UIM_USERSELECT.
//
//   if (auto at = win::listViewRowPoint(list, 3))
//       win::sendMessage(list, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::MAKELPARAM(at->x, at->y));
//   win::sendMessage(combo, win::UIM_USERSELECT, 2, 0);      // the person chose item 2

#include <optional>

#include "win/msg/messages.h"

namespace win {

// Input that only a person gives, below WM_USER where our window manager
// keeps its own messages. UIM_USERSELECT: choose item wParam of a combo box
// as from its drop-down list (with the notifications of that choice).
enum : UINT { UIM_USERSELECT = 0x03F0 };

// The fixed geometry of lists, in pixels.
inline constexpr int kListHeaderHeight = 18;   // a report view's column headers
inline constexpr int kListRowHeight = 17;      // a list view's row
inline constexpr int kListBoxItemHeight = 13;  // a list box's item

// A point on a list box's item, which is first scrolled into view
// (LB_SETTOPINDEX) as a person would scroll; nullopt for no such item.
std::optional<POINT> listBoxItemPoint(HWND box, int index);
// A point on a list view row's label (its icon when the first column has no
// room), scrolled into view; nullopt for no such row.
std::optional<POINT> listViewRowPoint(HWND list, int row);
// A point in the list below its last row; nullopt when there is no room.
std::optional<POINT> listViewBackgroundPoint(HWND list);
// A point on a report view's column heading; nullopt when none is shown.
std::optional<POINT> listViewColumnPoint(HWND list, int column);
// The height of a list view's column headers (0 when it shows none).
int listViewHeaderHeight(HWND list);

}  // namespace win
