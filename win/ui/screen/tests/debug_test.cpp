#include <wx/defs.h>
#include "support.h"
#include "tray_owner.h"
namespace win::screen::testing {
namespace {
using DebugTest = ScreenTest;
TEST_F(DebugTest, Tray) {
    ASSERT_TRUE(waitUntil([&] { return screen->trayAvailable(); }));
    TrayOwner owner;
    ASSERT_TRUE(owner.request(NIM_ADD, "Quillet gallery"));
    waitUntil([&] { auto i = screen->tray(); return !i.empty() && i[0].embedded && !isRectEmpty(i[0].rect); }, 5000);
    auto i = screen->tray();
    std::fprintf(stderr, "DEBUG icons %zu embedded %d rect %d,%d-%d,%d tip '%s' image '%s'\n", i.size(), i.empty() ? -1 : int(i[0].embedded),
      i.empty()?0:i[0].rect.left, i.empty()?0:i[0].rect.top, i.empty()?0:i[0].rect.right, i.empty()?0:i[0].rect.bottom, i.empty()?"":i[0].tip.c_str(), i.empty()?"":i[0].image.c_str());
    Steps steps;
    steps.then("popup", [&] {
        std::fprintf(stderr, "DEBUG step popupOpen %d\n", int(screen->popupOpen()));
        if (!screen->popupOpen()) return false;
        const auto r = screen->openMenuItemRect(kShowSheetFromTray);
        std::fprintf(stderr, "DEBUG item rect %d\n", int(bool(r)));
        if (r) clickCentre(*r);
        return bool(r);
    });
    steps.start();
    clickCentre(i[0].rect, true);
    waitUntil([&] { return !owner.commands.empty(); }, 15000);
    std::fprintf(stderr, "DEBUG clicks %zu commands %zu\n", owner.clicks.size(), owner.commands.size());
}
}
}
