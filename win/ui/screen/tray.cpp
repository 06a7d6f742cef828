/*
 * Mirrors the tray model as GTK status icons, matching the two by owner window and id together.
 * Control starts in sync(), which reads trayIcons(), drops the icons the model has lost, adds the
 * new ones and changes image or tooltip where they differ. widgets() reads the state back from
 * GTK, while onButton() turns a press or release into a message posted to the owner. They meet in
 * icons_, whose entries double as the signals' data, so an entry has to stay at its address while
 * its status icon can still signal.
 */
#include "win/ui/screen/tray.h"

#include <wx/bitmap.h>

#include <algorithm>
#include <cstdio>

#include "win/ui/controls.h"
#include "win/ui/screen/images.h"
#include "win/ui/window_ex.h"

// GtkStatusIcon is deprecated in GTK 3 but is what docks in an XEmbed
// notification area, which is what the desktops we run under offer.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace win::screen {

namespace {
constexpr int kIconSize = 32;  // the area scales it to its own
}

Tray::~Tray() {
    // Icon has no destructor of its own, so the reference from gtk_status_icon_new() is given back
    // here.
    for (const auto& icon : icons_) g_object_unref(icon->status);
}

bool Tray::available() const { return notificationAreaExists(); }

void Tray::sync() {
    const std::vector<TrayIcon> model = trayIcons();
    std::erase_if(icons_, [&](const std::unique_ptr<Icon>& icon) {
        const bool kept = std::any_of(model.begin(), model.end(),
                                      [&](const TrayIcon& m) { return m.owner == icon->owner && m.id == icon->id; });
        if (!kept) {
            // Hidden before the reference goes, so the icon leaves the area even if something else
            // still holds the object.
            gtk_status_icon_set_visible(icon->status, FALSE);
            g_object_unref(icon->status);
        }
        return !kept;
    });
    for (const TrayIcon& m : model) {
        auto it = std::find_if(icons_.begin(), icons_.end(),
                               [&](const auto& icon) { return icon->owner == m.owner && icon->id == m.id; });
        if (it == icons_.end()) {
            auto icon = std::make_unique<Icon>();
            icon->owner = m.owner;
            icon->id = m.id;
            icon->status = gtk_status_icon_new();
            // The handler gets the Icon's heap address, which stays the same when icons_ grows and
            // moves its pointers.
            g_signal_connect(icon->status, "button-press-event", G_CALLBACK(onButton), icon.get());
            g_signal_connect(icon->status, "button-release-event", G_CALLBACK(onButton), icon.get());
            icons_.push_back(std::move(icon));
            it = icons_.end() - 1;
        }
        Icon& icon = **it;
        // A new entry has shown null, which would equal a model icon that is null too; the empty
        // image makes it load at least once.
        if (icon.shown != m.icon || icon.image.empty()) {
            const Picture p = iconPicture(m.icon, kIconSize);
            gtk_status_icon_set_from_pixbuf(icon.status, p.bitmap.GetPixbuf());
            icon.shown = m.icon;
            icon.image = p.description;
        }
        // GTK returns a copy to be freed, or null when no tooltip is set; null counts as
        // different.
        gchar* tip = gtk_status_icon_get_tooltip_text(icon.status);
        const bool same = tip && m.tip == tip;
        g_free(tip);
        if (!same) gtk_status_icon_set_tooltip_text(icon.status, m.tip.c_str());
        gtk_status_icon_set_visible(icon.status, TRUE);
    }
}

std::vector<TrayWidget> Tray::widgets() const {
    std::vector<TrayWidget> out;
    for (const auto& icon : icons_) {
        TrayWidget w;
        w.owner = icon->owner;
        w.id = icon->id;
        gchar* tip = gtk_status_icon_get_tooltip_text(icon->status);
        w.tip = tip ? tip : "";
        g_free(tip);
        w.image = icon->image;
        w.embedded = gtk_status_icon_is_embedded(icon->status);
        // Without an embedded icon whose geometry GTK knows, w.rect keeps its default.
        GdkRectangle area{};
        if (w.embedded && gtk_status_icon_get_geometry(icon->status, nullptr, &area, nullptr))
            w.rect = {area.x, area.y, area.x + area.width, area.y + area.height};
        out.push_back(std::move(w));
    }
    return out;
}

gboolean Tray::onButton(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    const auto* icon = static_cast<const Icon*>(data);
    UINT message = 0;
    const bool left = event->button == 1;
    if (event->button != 1 && event->button != 3) return FALSE;
    switch (event->type) {
        case GDK_BUTTON_PRESS: message = left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN; break;
        case GDK_2BUTTON_PRESS: message = left ? WM_LBUTTONDBLCLK : WM_RBUTTONDOWN; break;
        case GDK_BUTTON_RELEASE: message = left ? WM_LBUTTONUP : WM_RBUTTONUP; break;
        default: return TRUE;
    }
    // The model is read again at the click, so the current callback message is used and an icon
    // already removed there posts nothing.
    for (const TrayIcon& m : trayIcons()) {
        if (m.owner != icon->owner || m.id != icon->id) continue;
        // A popup opened for the click appears where the person clicked.
        setCursorPos(int(event->x_root), int(event->y_root));
        (void)postMessage(m.owner, m.callbackMessage, m.id, LPARAM(message));
    }
    return TRUE;
}

}  // namespace win::screen

G_GNUC_END_IGNORE_DEPRECATIONS
