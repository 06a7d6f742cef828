/*
 * Gives the tray tests a window that puts an icon in the notification area and records what comes
 * back. request() sends add, modify and delete; mouse messages on the icon arrive as kCallback and
 * go to clicks, and a menu choice arrives as WM_COMMAND and goes to commands.
 */
#pragma once
// A window that owns a notification-area icon, for the tray tests.

#include <cstdio>
#include <vector>

#include "win/msg/window.h"
#include "win/ui/menu.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/tray.h"
#include "win/ui/window_ex.h"

namespace win::screen::testing {

// A window that owns a tray icon as the launcher does: a right click opens
// the tray menu where the person clicked.
class TrayOwner {
public:
    // Messages from WM_APP up are left to programs, so this one cannot be taken for a system
    // message.
    static constexpr UINT kCallback = WM_APP + 5;
    static constexpr UINT kId = 7;

    TrayOwner() {
        (void)registerClass({"TrayOwner", {}});
        // The procedure captures this, so the object must stay where it is while the window lives.
        window = createWindow({.className = "TrayOwner",
                               .proc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                   if (m == kCallback) {
                                       // Recorded before the menu opens, since tracking it runs a
                                       // loop of its own until the menu closes.
                                       clicks.push_back(UINT(l));
                                       if (l == WM_RBUTTONDOWN) {
                                           const HMENU menu = loadMenu(kTrayMenu);
                                           const POINT at = getCursorPos();
                                           (void)trackPopupMenu(getSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, h);
                                           (void)destroyMenu(menu);
                                       }
                                       return 0;
                                   }
                                   if (m == WM_COMMAND) commands.push_back(LOWORD(w));
                                   return defWindowProc(h, m, w, l);
                               }})
                     .valueOr(HWND{});
    }
    ~TrayOwner() {
        (void)remove();
        (void)destroyWindow(window);
    }
    bool request(DWORD message, const char* tip) {
        NOTIFYICONDATA nid;
        nid.hWnd = window;
        // The window and this id together name the icon, so modify and delete must carry the same
        // pair as add.
        nid.uID = kId;
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = kCallback;
        nid.hIcon = loadIcon(kGalleryIcon);
        // A tip longer than szTip is cut to fit and still ends in a null.
        std::snprintf(nid.szTip, sizeof nid.szTip, "%s", tip);
        return shellNotifyIcon(message, &nid);
    }
    bool remove() { return request(NIM_DELETE, ""); }

    HWND window{};
    std::vector<UINT> clicks;
    std::vector<UINT> commands;
};

}  // namespace win::screen::testing
