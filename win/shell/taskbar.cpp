#include "win/shell/shell.h"

#include <algorithm>

#include "machine/machine.h"
#include "win/ui/window_ex.h"

namespace win {

UINT_PTR shAppBarMessage(DWORD message, APPBARDATA* data) {
    const machine::Machine* m = machine::current();
    if (message != ABM_GETTASKBARPOS || !data || !m) return 0;
    const machine::Taskbar& bar = m->profile().taskbar;
    const int cx = getSystemMetrics(SM_CXSCREEN), cy = getSystemMetrics(SM_CYSCREEN);
    const bool across = bar.edge == machine::Taskbar::Edge::Left || bar.edge == machine::Taskbar::Edge::Right;
    const int size = std::min(int(bar.size), across ? cx : cy);  // never more than the screen
    data->uEdge = UINT(bar.edge);
    switch (bar.edge) {
        case machine::Taskbar::Edge::Left: data->rc = {0, 0, size, cy}; break;
        case machine::Taskbar::Edge::Top: data->rc = {0, 0, cx, size}; break;
        case machine::Taskbar::Edge::Right: data->rc = {cx - size, 0, cx, cy}; break;
        case machine::Taskbar::Edge::Bottom: data->rc = {0, cy - size, cx, cy}; break;
    }
    return 1;
}

}  // namespace win
