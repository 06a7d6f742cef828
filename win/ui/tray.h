#pragma once
// The notification area (Shell_NotifyIcon): icons that programs add,
// change and remove, each with a tip and a callback message that the shell
// sends to the owner window with the icon's id and the mouse message.
//
// The area is this process's and shown by the front end (win/ui/frontend.h),
// which may refuse a request, as the shell does before it is ready; the test
// driver refuses on demand. A person's click is a message to the owner:
// postMessage(owner, callbackMessage, id, WM_RBUTTONDOWN).
//
//   win::NOTIFYICONDATA nid;
//   nid.hWnd = launcher;
//   nid.uFlags = win::NIF_MESSAGE | win::NIF_ICON | win::NIF_TIP;
//   nid.uCallbackMessage = 0x464;
//   nid.hIcon = win::loadIcon(6604);
//   std::snprintf(nid.szTip, sizeof nid.szTip, "%s", tip);
//   if (!win::shellNotifyIcon(win::NIM_ADD, &nid)) retryLater();

#include <string>
#include <vector>

#include "win/msg/messages.h"
#include "win/ui/graphics.h"

namespace win {

enum : DWORD { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
enum : UINT { NIF_MESSAGE = 0x0001, NIF_ICON = 0x0002, NIF_TIP = 0x0004 };

struct NOTIFYICONDATA {
    DWORD cbSize = 488;  // as the suite's Windows fills it; not checked
    HWND hWnd{};
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    char szTip[128] = {};
};

// An icon as the area shows it.
struct TrayIcon {
    HWND owner{};
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::string tip;
};

// False when the request is refused: adding an icon that is there, changing
// or removing one that is not, or the front end refusing.
bool shellNotifyIcon(DWORD message, const NOTIFYICONDATA* data);
std::vector<TrayIcon> trayIcons();

}  // namespace win
