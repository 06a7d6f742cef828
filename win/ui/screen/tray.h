#pragma once
// Private: the process's notification-area icons as GTK status icons, which
// dock in the desktop's notification area (and again by themselves when it
// comes back). A click on one is posted to its owner as the icon's callback
// message, as the shell sends it.

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "win/ui/screen/screen.h"
#include "win/ui/tray.h"

namespace win::screen {

// Whether the display has a notification area now (its manager owns the
// system tray selection).
bool notificationAreaExists();
// Whether a window manager runs on the display (it announces itself on the root window).
bool windowManagerRunning();

class Tray {
public:
    Tray() = default;
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Whether a notification area exists now.
    bool available() const;
    // Shows the model's icons (trayIcons()).
    void sync();
    std::vector<TrayWidget> widgets() const;

private:
    struct Icon {
        HWND owner{};
        UINT id = 0;
        GtkStatusIcon* status = nullptr;
        HICON shown = nullptr;
        std::string image;
    };
    static gboolean onButton(GtkStatusIcon* status, GdkEventButton* event, gpointer icon);

    std::vector<std::unique_ptr<Icon>> icons_;
};

}  // namespace win::screen
