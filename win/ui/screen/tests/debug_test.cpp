/*
 * Clicks the second item of the gallery's extended list, then the third with Ctrl held, and prints
 * the item rectangles, the selection and the log to standard error. Past the opening checks
 * nothing is asserted, so a wait that runs out still leads to the printout.
 */
#include <wx/defs.h>
#include <wx/uiaction.h>
#include "support.h"
#include "win/ui/controls.h"
#include "win/ui/screen/gallery/gallery.h"
namespace win::screen::testing {
namespace {
using DebugTest = ScreenTest;
TEST_F(DebugTest, Ctrl) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    ASSERT_TRUE(showsModel(gallery.hwnd()));
    const HWND list = gallery.item(kExtendedList);
    // Asked anew at each use; an item without a rectangle counts as 0,0-0,0.
    const auto item = [&](int index) { return screen->itemRect(list, index).value_or(RECT{}); };
    for (int i = 0; i < 3; ++i) std::fprintf(stderr, "DEBUG item %d %d,%d-%d,%d\n", i, item(i).left, item(i).top, item(i).right, item(i).bottom);
    clickCentre(item(1));
    waitUntil([&] { return ListBox(list).selectedItems() == std::vector<int>{1}; }, 3000);
    wxUIActionSimulator sim;
    (void)sim.MouseMove((item(2).left + item(2).right) / 2, (item(2).top + item(2).bottom) / 2);
    (void)sim.KeyDown(WXK_CONTROL);
    (void)sim.MouseClick();
    (void)sim.KeyUp(WXK_CONTROL);
    waitUntil([&] { return ListBox(list).selectedItems() == (std::vector<int>{1, 2}); }, 3000);
    for (int i : ListBox(list).selectedItems()) std::fprintf(stderr, "DEBUG sel %d\n", i);
    for (auto& l : gallery.log) if (l.find("LVN") == std::string::npos) std::fprintf(stderr, "DEBUG log %s\n", l.c_str());
}
}
}
