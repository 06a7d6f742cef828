#include <gtk/gtk.h>
#include <wx/defs.h>
#include <algorithm>
#include "support.h"
#include "win/ui/controls.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/testing/driver.h"
#include "win/ui/window_ex.h"
namespace win::screen::testing {
namespace {
using DebugTest = ScreenTest;
TEST_F(DebugTest, Typing) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    ASSERT_TRUE(showsModel(gallery.hwnd()));
    GalleryDialog headless;
    ASSERT_TRUE(open(headless));
    (void)setWindowPos(headless.hwnd(), {}, 2000, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    win::testing::DialogView person(&headless);
    const auto rowPoint = [&](int row) {
        const RECT r = screen->itemRect(gallery.item(kReportView), row).value_or(RECT{});
        std::fprintf(stderr, "DEBUG row %d rect %d,%d-%d,%d\n", row, r.left, r.top, r.right, r.bottom);
        return POINT{r.left + 4, (r.top + r.bottom) / 2};
    };
    gallery.log.clear();
    click(rowPoint(1));
    waitUntil([&] { return gallery.log.size() >= 3; }, 3000);
    for (auto& l : gallery.log) std::fprintf(stderr, "DEBUG a %s\n", l.c_str());
    (void)person.clickRow(kReportView, 1);
    gallery.log.clear();
    doubleClick(rowPoint(0));
    waitUntil([&] { return gallery.log.size() >= 8; }, 3000);
    for (auto& l : gallery.log) std::fprintf(stderr, "DEBUG b %s\n", l.c_str());
}
}
}
