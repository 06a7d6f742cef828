// The notification area: the process's icon docks in IceWM's, takes a tip,
// changes and goes; a right click on it reaches its owner as the callback
// message, and the choice from the owner's popup menu comes back as WM_COMMAND.
#include <algorithm>

#include "support.h"
#include "tray_owner.h"

namespace win::screen::testing {
namespace {

using TrayTest = ScreenTest;

std::optional<TrayWidget> icon(Screen& s) {
    const auto icons = s.tray();
    if (icons.empty()) return std::nullopt;
    return icons.front();
}

TEST_F(TrayTest, TheIconDocksWithItsTipAndARightClickOpensTheOwnersMenu) {
    ASSERT_TRUE(waitUntil([&] { return screen->trayAvailable(); })) << "IceWM shows no notification area";
    TrayOwner owner;
    ASSERT_TRUE(owner.request(NIM_ADD, "Quillet gallery"));
    ASSERT_TRUE(waitUntil([&] {
        const auto i = icon(*screen);
        return i && i->embedded && !isRectEmpty(i->rect) && i->tip == "Quillet gallery";
    }));
    EXPECT_EQ(icon(*screen)->image, "icon 2682");
    ASSERT_TRUE(owner.request(NIM_MODIFY, "Backing up"));
    ASSERT_TRUE(waitUntil([&] { return icon(*screen) && icon(*screen)->tip == "Backing up"; }));
    scene("tray");

    Steps steps;
    steps.then("the owner's popup is open", [&] {
        if (!screen->popupOpen()) return false;
        scene("tray-popup");
        const auto r = screen->openMenuItemRect(kShowSheetFromTray);
        if (r) clickCentre(*r);
        return bool(r);
    });
    steps.start();
    clickCentre(icon(*screen)->rect, true);
    ASSERT_TRUE(waitUntil([&] { return !owner.commands.empty(); }, 30'000));
    EXPECT_EQ(owner.commands, std::vector<UINT>{kShowSheetFromTray});
    EXPECT_EQ(owner.clicks.at(0), WM_RBUTTONDOWN);
    EXPECT_TRUE(steps.finished());

    ASSERT_TRUE(owner.remove());
    EXPECT_TRUE(waitUntil([&] { return screen->tray().empty(); }));
}

}  // namespace
}  // namespace win::screen::testing
