#include "win/ui/tray.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "win/ui/frontend.h"
#include "win/ui/model.h"

namespace win {

namespace {

struct Tray {
    std::mutex mu;
    std::vector<TrayIcon> icons;
};

Tray& tray() {
    static Tray* t = new Tray;
    return *t;
}

}  // namespace

bool shellNotifyIcon(DWORD message, const NOTIFYICONDATA* data) {
    if (!data || message > NIM_DELETE) return false;
    TrayIcon next;
    {
        Tray& t = tray();
        std::lock_guard lock(t.mu);
        const auto it = std::find_if(t.icons.begin(), t.icons.end(),
                                     [&](const TrayIcon& i) { return i.owner == data->hWnd && i.id == data->uID; });
        if ((message == NIM_ADD) == (it != t.icons.end())) return false;
        next = it != t.icons.end() ? *it : TrayIcon{data->hWnd, data->uID, 0, nullptr, {}};
        if (data->uFlags & NIF_MESSAGE) next.callbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) next.icon = data->hIcon;
        if (data->uFlags & NIF_TIP) next.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
    }
    if (!frontEnd().trayRequest(message, next)) return false;
    {
        Tray& t = tray();
        std::lock_guard lock(t.mu);
        const auto it = std::find_if(t.icons.begin(), t.icons.end(),
                                     [&](const TrayIcon& i) { return i.owner == next.owner && i.id == next.id; });
        if (message == NIM_DELETE) {
            if (it != t.icons.end()) t.icons.erase(it);
        } else if (it != t.icons.end()) {
            *it = next;
        } else {
            t.icons.push_back(next);
        }
    }
    uidetail::notify(data->hWnd, Change::Tray);
    return true;
}

std::vector<TrayIcon> trayIcons() {
    Tray& t = tray();
    std::lock_guard lock(t.mu);
    return t.icons;
}

}  // namespace win
