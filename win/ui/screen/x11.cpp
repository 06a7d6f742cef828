// What only X11 can tell, kept apart: its headers define names (Status,
// None, Bool) that clash with ours.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <cstdio>

namespace win::screen {

bool notificationAreaExists() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return display != nullptr;
    char name[40];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d",
                  gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, name)) !=
           None;
}

bool windowManagerRunning() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return display != nullptr;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SUPPORTING_WM_CHECK");
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &items, &after, &data) == Success &&
                       items == 1;
    if (data) XFree(data);
    return found;
}

}  // namespace win::screen
