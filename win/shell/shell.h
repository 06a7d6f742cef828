#pragma once
// Shell services: file information with the system's icons, the system image
// lists, icons of a module by index, and the taskbar's place.
//
// Windows' shell answers SHGetFileInfo with an icon index into two image
// lists it keeps for the process (small and large icons), the item's display
// name and its type name. Here the lists hold our own icons, one per kind
// the suite shows (files of a few types, folders, drives by type), in a fixed
// order, so the same path always gets the same index in a process. Index 0 is
// the generic file, as on Windows; the shell also answers 0 for an item whose
// icon it has not built yet (the machine's `icon-not-ready` fault), which is
// why callers showing drives ask again a little later.
//
//   win::SHFILEINFO info;
//   auto small = reinterpret_cast<win::HIMAGELIST>(
//       win::shGetFileInfo("C:\\", 0, &info, win::SHGFI_SYSICONINDEX | win::SHGFI_SMALLICON));
//   listView.setImageList(small, win::LVSIL_SMALL);      // shared: never destroyed
//   int icon = info.iIcon;
//
//   win::APPBARDATA bar;
//   if (win::shAppBarMessage(win::ABM_GETTASKBARPOS, &bar) && bar.uEdge == win::ABE_BOTTOM) ...;
//
// Where ours differs: a path that does not exist still gets an icon and
// names, from its name alone (as with SHGFI_USEFILEATTRIBUTES); the icons are
// known by name ("shell32.dll,3") and drawn by this module (shellIconImage).
// There is no taskbar window ("Shell_TrayWnd"): the bar query needs none.

#include <cstdint>
#include <string_view>

#include "win/base/error.h"
#include "win/msg/messages.h"
#include "win/res/resources.h"
#include "win/ui/geometry.h"
#include "win/ui/graphics.h"

namespace win {

// SHGetFileInfo flags.
enum : UINT {
    SHGFI_LARGEICON = 0x0000,
    SHGFI_SMALLICON = 0x0001,
    SHGFI_OPENICON = 0x0002,
    SHGFI_USEFILEATTRIBUTES = 0x0010,
    SHGFI_ICON = 0x0100,
    SHGFI_DISPLAYNAME = 0x0200,
    SHGFI_TYPENAME = 0x0400,
    SHGFI_SYSICONINDEX = 0x4000,
};

struct SHFILEINFO {
    HICON hIcon = nullptr;  // SHGFI_ICON: the icon itself
    int iIcon = 0;          // index into the system image list
    DWORD dwAttributes = 0;
    char szDisplayName[260] = {};
    char szTypeName[80] = {};
};

// SHGetFileInfo for a file, folder or drive root ("C:\" or "C:"). With
// SHGFI_SYSICONINDEX the result is the system image list (small with
// SHGFI_SMALLICON, else large) as a number, else non-zero on success; 0 for
// an empty path or a null `info`. With SHGFI_USEFILEATTRIBUTES the volume is
// not asked: FILE_ATTRIBUTE_DIRECTORY in `fileAttributes` makes a folder.
DWORD_PTR shGetFileInfo(std::string_view path, DWORD fileAttributes, SHFILEINFO* info, UINT flags);

// The process's system image lists: made on first use, kept for the life of
// the process; imageListDestroy refuses them, so a list view that was given
// one without LVS_SHAREIMAGELISTS cannot take it from everyone else.
HIMAGELIST systemImageList(bool smallIcons);

// ExtractIcon: icon `index` of a module file, known by the name
// "<file>,<index>" (the name a front end draws it by).
HICON extractIcon(std::string_view file, UINT index);

// What this module draws for an icon of the shell's ("...shell32.dll,<n>"):
// an .ico with 16 and 32 pixel images. Icons it has no picture of get the
// generic file's; ERROR_RESOURCE_NAME_NOT_FOUND for icons of other modules.
Result<Icon> shellIconImage(HICON icon);

// SHAppBarMessage: only the taskbar's position is answered.
enum : DWORD { ABM_GETTASKBARPOS = 0x00000005 };
enum : UINT { ABE_LEFT = 0, ABE_TOP = 1, ABE_RIGHT = 2, ABE_BOTTOM = 3 };

struct APPBARDATA {
    DWORD cbSize = 48;  // as the suite's Windows fills it; not checked
    HWND hWnd{};
    UINT uCallbackMessage = 0;
    UINT uEdge = 0;
    RECT rc{};
    LPARAM lParam = 0;
};

// ABM_GETTASKBARPOS fills uEdge and rc (screen coordinates) from the
// machine's profile (default: bottom, 30 pixels) and the screen's size, and
// returns 1. Any other message, a null `data` or no machine returns 0.
UINT_PTR shAppBarMessage(DWORD message, APPBARDATA* data);

}  // namespace win
