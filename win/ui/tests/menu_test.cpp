#include "win/ui/menu.h"

#include "support.h"
#include "win/ui/tray.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

using MenuTest = UiTest;

TEST_F(MenuTest, LoadedMenuKeepsItsTreeStatesAndDefault) {
    const HMENU menu = loadMenu(400);
    ASSERT_TRUE(menu);
    EXPECT_EQ(getMenuItemCount(menu), 2);
    const HMENU file = getSubMenu(menu, 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(getMenuItemCount(file), 4);
    EXPECT_EQ(getMenuItemID(file, 0), 401u);
    EXPECT_EQ(getMenuItemID(file, 2), kMenuError) << "a separator";
    EXPECT_EQ(getMenuItemID(file, 3), kMenuError) << "a popup";
    EXPECT_EQ(getMenuState(file, 401, MF_BYCOMMAND), UINT(MF_DEFAULT));
    EXPECT_EQ(getMenuState(menu, 402, MF_BYCOMMAND), UINT(MF_GRAYED | MF_DISABLED)) << "found at any depth";
    EXPECT_EQ(getMenuState(menu, 403, MF_BYCOMMAND), UINT(MF_CHECKED));
    EXPECT_EQ(getMenuState(file, 3, MF_BYPOSITION), UINT(MF_POPUP | (1 << 8))) << "a popup with one item";
    EXPECT_EQ(getMenuString(menu, 405, MF_BYCOMMAND), "&Copy");
    EXPECT_EQ(getMenuDefaultItem(file, true), 0u);
    EXPECT_EQ(getMenuState(menu, 999, MF_BYCOMMAND), kMenuError);
    EXPECT_TRUE(destroyMenu(menu));
    EXPECT_FALSE(isMenu(file)) << "its popups go with it";
    EXPECT_FALSE(destroyMenu(menu));
}

TEST_F(MenuTest, ItemsChangeByPositionAndByCommand) {
    const HMENU menu = loadMenu(400);
    const HMENU edit = getSubMenu(menu, 1);
    EXPECT_TRUE(modifyMenu(edit, 3, MF_BYPOSITION | MF_STRING, 2659, "&Disable"));
    EXPECT_EQ(getMenuItemID(edit, 3), 2659u);
    EXPECT_EQ(getMenuString(edit, 2659, MF_BYCOMMAND), "&Disable");
    EXPECT_TRUE(modifyMenu(menu, 404, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 40604, "Resume"));
    EXPECT_EQ(getMenuItemID(edit, 0), 40604u);
    EXPECT_EQ(getMenuState(edit, 40604, MF_BYCOMMAND), UINT(MF_GRAYED));
    EXPECT_EQ(enableMenuItem(menu, 40604, MF_BYCOMMAND | MF_ENABLED), UINT(MF_GRAYED));
    EXPECT_EQ(enableMenuItem(menu, 405, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED), 0u);
    EXPECT_EQ(enableMenuItem(menu, 777, MF_BYCOMMAND | MF_GRAYED), kMenuError);
    EXPECT_EQ(checkMenuItem(menu, 406, MF_BYCOMMAND | MF_CHECKED), 0u);
    EXPECT_EQ(getMenuState(menu, 406, MF_BYCOMMAND), UINT(MF_CHECKED));
    EXPECT_TRUE(removeMenu(menu, 40604, MF_BYCOMMAND));
    EXPECT_EQ(getMenuItemCount(edit), 3);
    EXPECT_FALSE(removeMenu(menu, 40604, MF_BYCOMMAND));
    EXPECT_TRUE(setMenuDefaultItem(edit, 0, true));
    EXPECT_EQ(getMenuDefaultItem(edit, false), 405u);
    EXPECT_TRUE(insertMenu(edit, 0, MF_BYPOSITION | MF_STRING, 408, "First"));
    EXPECT_EQ(getMenuDefaultItem(edit, true), 1u) << "the default moves with its item";
    EXPECT_TRUE(destroyMenu(menu));
}

TEST_F(MenuTest, TrackedPopupSendsTheChosenCommandAndRefusesGrayedOnes) {
    TestDialog owner(150);
    ASSERT_TRUE(owner.create());
    const HMENU menu = loadMenu(400);
    const HMENU file = getSubMenu(menu, 0);
    ui.choosePopupItems({401, 402, 0, 403});
    EXPECT_EQ(trackPopupMenu(file, TPM_RIGHTBUTTON, 10, 10, owner.hwnd()), 1u);
    EXPECT_EQ(trackPopupMenu(file, TPM_RIGHTBUTTON, 10, 10, owner.hwnd()), 0u) << "402 is grayed";
    EXPECT_EQ(trackPopupMenu(file, TPM_RIGHTBUTTON, 10, 10, owner.hwnd()), 0u) << "dismissed";
    EXPECT_EQ(trackPopupMenu(file, TPM_RETURNCMD, 10, 10, owner.hwnd()), 403u) << "from a popup within";
    EXPECT_TRUE(owner.log.empty() || owner.log.back() == "init") << "the command is posted, not sent";
    ui.pump(0);
    EXPECT_EQ(owner.log.back(), "command 401 0");
    ASSERT_EQ(ui.popups().size(), 4u);
    EXPECT_EQ(ui.popups()[0].items.size(), 4u);
    EXPECT_TRUE(ui.popups()[0].items[0].flags & MF_DEFAULT);
    EXPECT_TRUE(destroyMenu(menu));
}

TEST_F(MenuTest, MenuBarItemsAreChosenByAPersonOnlyWhenEnabled) {
    TestDialog dlg(150);
    const HMENU bar = loadMenu(400);
    ui.on(150, [&](DialogView& d) {
        const RECT before = getClientRect(d.hwnd());
        ASSERT_TRUE(setMenu(d.hwnd(), bar));
        EXPECT_EQ(height(getClientRect(d.hwnd())), height(before) - 19) << "the bar takes room from the client area";
        EXPECT_EQ(d.menuState(402), UINT(MF_GRAYED | MF_DISABLED));
        EXPECT_FALSE(menuItems(getSubMenu(bar, 0))[1].enabled());
        d.chooseMenu(401);
        (void)enableMenuItem(bar, 401, MF_BYCOMMAND | MF_GRAYED);
        EXPECT_EQ(d.menuText(401), "&Open");
        d.click(IDOK);
    });
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(dlg.log[1], "command 401 0");
}

TEST_F(MenuTest, MissingMenuFailsCleanly) {
    EXPECT_EQ(loadMenu(999), nullptr);
    EXPECT_EQ(lastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(getSubMenu(nullptr, 0), nullptr);
    EXPECT_EQ(getMenuItemCount(nullptr), -1);
}

// The notification area.
using TrayTest = UiTest;

TEST_F(TrayTest, IconsAreAddedChangedAndRemovedAndAClickReachesTheOwner) {
    TestDialog owner(150);
    ASSERT_TRUE(owner.create());
    const HICON normal = loadIcon(1602);
    const HICON busy = loadIcon(2682);
    ASSERT_TRUE(normal && busy);
    NOTIFYICONDATA nid;
    nid.hWnd = owner.hwnd();
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_USER + 100;
    nid.hIcon = normal;
    std::snprintf(nid.szTip, sizeof nid.szTip, "%s", "Quillet Maxiro");
    EXPECT_FALSE(shellNotifyIcon(NIM_MODIFY, &nid)) << "not there yet";
    EXPECT_TRUE(shellNotifyIcon(NIM_ADD, &nid));
    EXPECT_FALSE(shellNotifyIcon(NIM_ADD, &nid)) << "already there";

    nid.uFlags = NIF_ICON;
    nid.hIcon = busy;
    std::snprintf(nid.szTip, sizeof nid.szTip, "%s", "ignored without NIF_TIP");
    EXPECT_TRUE(shellNotifyIcon(NIM_MODIFY, &nid));
    auto icons = trayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].icon, busy);
    EXPECT_EQ(icons[0].tip, "Quillet Maxiro");
    EXPECT_EQ(iconInfo(icons[0].icon)->id, 2682);

    UINT got = 0;
    LPARAM mouse = 0;
    (void)setWindowProc(owner.hwnd(), [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 100) got = UINT(w), mouse = l;
        return 0;
    });
    EXPECT_TRUE(ui.clickTrayIcon(owner.hwnd(), 0, WM_RBUTTONDOWN));
    EXPECT_EQ(mouse, LPARAM(WM_RBUTTONDOWN));
    EXPECT_EQ(got, 0u);

    EXPECT_TRUE(shellNotifyIcon(NIM_DELETE, &nid));
    EXPECT_TRUE(trayIcons().empty());
    EXPECT_FALSE(shellNotifyIcon(NIM_DELETE, &nid));
}

TEST_F(TrayTest, RefusedRequestsChangeNothing) {
    TestDialog owner(150);
    ASSERT_TRUE(owner.create());
    NOTIFYICONDATA nid;
    nid.hWnd = owner.hwnd();
    nid.uFlags = NIF_TIP;
    ui.refuseTrayRequests(1);
    EXPECT_FALSE(shellNotifyIcon(NIM_ADD, &nid));
    EXPECT_TRUE(trayIcons().empty());
    EXPECT_TRUE(shellNotifyIcon(NIM_ADD, &nid));
    EXPECT_TRUE(shellNotifyIcon(NIM_DELETE, &nid));
}

}  // namespace
}  // namespace win::testing
