#pragma once
// Menus: menu bars and popup menus, loaded by id or built, changed by
// position or by command, shown as a window's menu bar or tracked as a popup.
//
// As on Windows, a loaded menu is a bar (or container) whose items are
// popups; programs show getSubMenu(menu, 0) as their popup. An item is a
// command (its id goes to the owner as WM_COMMAND when chosen), a separator
// or a popup. Grayed (MF_GRAYED) and disabled (MF_DISABLED) items cannot be
// chosen. Destroying a menu destroys its popups; a menu set on a window
// belongs to it until replaced. TrackPopupMenu has no person to ask: the
// front end (win/ui/frontend.h) chooses the item, the test driver from its
// script; the headless one dismisses the menu.
//
//   win::HMENU tray = win::loadMenu(6603);
//   win::HMENU popup = win::getSubMenu(tray, 0);
//   win::modifyMenu(popup, 40605, win::MF_BYCOMMAND | win::MF_STRING, 40604, "Resume");
//   win::setMenuDefaultItem(popup, 0, true);
//   win::trackPopupMenu(popup, win::TPM_RIGHTBUTTON, pt.x, pt.y, launcherWindow);   // posts WM_COMMAND

#include <string>
#include <string_view>
#include <vector>

#include "win/msg/messages.h"
#include "win/res/resources.h"

namespace win {

struct MenuObject;
using HMENU = MenuObject*;

// Item flags beyond styles.h's MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP,
// MF_SEPARATOR and MF_DEFAULT.
enum : UINT {
    MF_STRING = 0x0000,
    MF_ENABLED = 0x0000,
    MF_UNCHECKED = 0x0000,
    MF_BYCOMMAND = 0x0000,
    MF_BYPOSITION = 0x0400,
};
inline constexpr UINT kMenuError = 0xFFFFFFFF;  // (UINT)-1 of the Get/Enable/Check calls

// LoadMenu from the current resource handle (win/res/resource_handle.h) or the given
// resources; null with the last error set when missing.
HMENU loadMenu(int id);
HMENU loadMenu(const Resources& resources, int id);
HMENU createMenu();
HMENU createPopupMenu();
// Also destroys its popups; false for a handle that is not a live menu.
bool destroyMenu(HMENU menu);
bool isMenu(HMENU menu);

int getMenuItemCount(HMENU menu);
HMENU getSubMenu(HMENU menu, int position);
// The command id at a position; kMenuError for popups, separators, nothing.
UINT getMenuItemID(HMENU menu, int position);
// MF_ flags of an item (a popup's also carry its item count in bits 8-15);
// kMenuError when there is no such item.
UINT getMenuState(HMENU menu, UINT item, UINT flags);
std::string getMenuString(HMENU menu, UINT item, UINT flags);

// An item by command is found at any depth; by position in this menu only.
bool appendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, std::string_view text);
bool insertMenu(HMENU menu, UINT item, UINT flags, UINT_PTR idOrPopup, std::string_view text);
// Replaces the item's id, text and flags (MF_STRING, MF_GRAYED ...).
bool modifyMenu(HMENU menu, UINT item, UINT flags, UINT_PTR newId, std::string_view text);
// RemoveMenu keeps a removed popup alive; DeleteMenu destroys it.
bool removeMenu(HMENU menu, UINT item, UINT flags);
bool deleteMenu(HMENU menu, UINT item, UINT flags);
// Return the previous MF_GRAYED|MF_DISABLED (or MF_CHECKED) bits, or kMenuError.
UINT enableMenuItem(HMENU menu, UINT item, UINT flags);
UINT checkMenuItem(HMENU menu, UINT item, UINT flags);
// One default item per menu; kMenuError clears it.
bool setMenuDefaultItem(HMENU menu, UINT item, bool byPosition);
UINT getMenuDefaultItem(HMENU menu, bool byPosition);

// A menu item as it stands, for front ends and tests.
struct MenuItem {
    UINT id = 0;     // commands
    UINT flags = 0;  // MF_ bits: MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_DEFAULT
    std::string text;
    HMENU popup = nullptr;
    bool enabled() const { return !(flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP)); }
};
std::vector<MenuItem> menuItems(HMENU menu);
// The command item of that id at any depth; false when there is none.
bool findMenuCommand(HMENU menu, UINT id, MenuItem& found);

// The window's menu bar; setMenu(window, nullptr) removes it (the window
// keeps its size, so its client area changes). The previous bar is not
// destroyed, as on Windows.
bool setMenu(HWND window, HMENU menu);
HMENU getMenu(HWND window);
bool drawMenuBar(HWND window);

enum : UINT {
    TPM_LEFTALIGN = 0x0000,
    TPM_RIGHTBUTTON = 0x0002,
    TPM_NONOTIFY = 0x0080,
    TPM_RETURNCMD = 0x0100,
};
// Sends WM_INITMENUPOPUP to the owner, asks the front end for an item, and
// posts WM_COMMAND for a chosen enabled command (TPM_RETURNCMD: returns its
// id instead). Returns 0 when nothing was chosen.
UINT trackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner);

}  // namespace win
