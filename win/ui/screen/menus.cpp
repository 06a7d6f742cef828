/*
 * Shows the model's menus in two ways: as a frame's menu bar made of wxMenu items, and as a
 * free-standing GTK popup. MenuBar::update rebuilds the bar when the menu's signature or the frame
 * differs, and then applies the item states whether it rebuilt or not. Both classes fill maps
 * between toolkit items and command ids while building, and the later lookups rest on these. Popup
 * only records that it closed and what was chosen; acting on it is left to its owner.
 */
#include "win/ui/screen/menus.h"

#include <wx/frame.h>
#include <wx/menu.h>

namespace win::screen {

namespace {

// Toolkit ids of our items, clear of the toolkit's stock ids.
constexpr int kFirstMenuId = 20000;

bool choosable(const MenuItem& i) { return !(i.flags & (MF_GRAYED | MF_DISABLED)); }

std::string escapeMarkup(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
    return out;
}

// The default item is drawn bold, as Windows draws it.
void embolden(GtkWidget* item, const std::string& text) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (!label || !GTK_IS_LABEL(label)) return;
    // The & prefixes must become underscores before escaping, or the escaped text would be read as
    // prefixes. "&Save && Exit" first becomes "_Save & Exit", and then its remaining ampersand is
    // escaped for the markup.
    gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), ("<b>" + escapeMarkup(mnemonicLabel(text)) + "</b>").c_str());
}

// A tab in a menu text separates an accelerator's name; show it as a gap.
std::string itemText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t') c = ' ';
    return out;
}

}  // namespace

// Windows marks a mnemonic with & and doubles it for a literal one; GTK does the same with the
// underscore. So "Save_as && &quit" becomes "Save__as & _quit". A marked underscore gives three:
// one mark and a doubled literal. An & at the very end marks nothing and is kept.
std::string mnemonicLabel(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            out += text[i] == '&' ? "&" : "_" + std::string(1, text[i]);
            if (text[i] == '_') out += '_';
            continue;
        }
        out += text[i] == '_' ? std::string("__") : std::string(1, text[i]);
    }
    return out;
}

// Flags are part of the signature, so checking or graying an item counts as a change just as a new
// text does. Submenus are included by recursion.
std::string menuSignature(HMENU menu) {
    std::string s = "[";
    for (const MenuItem& i : menuItems(menu)) {
        s += std::to_string(i.id) + ":" + std::to_string(i.flags) + ":" + i.text;
        if (i.popup) s += menuSignature(i.popup);
        s += ";";
    }
    return s + "]";
}

// ---- the menu bar ----

bool MenuBar::update(wxFrame* frame, HMENU bar) {
    // No bar gives an empty signature, which a real menu cannot have, since even one without items
    // gives "[]".
    const std::string signature = bar ? menuSignature(bar) : std::string();
    bool replaced = false;
    if (signature != signature_ || frame != frame_) {
        signature_ = signature;
        frame_ = frame;
        // Both maps are emptied before build() runs: it numbers items by the size of commands_,
        // and items_ points into the old bar, which is about to be deleted.
        commands_.clear();
        items_.clear();
        if (!bar) {
            if (frame->GetMenuBar()) {
                wxMenuBar* old = frame->GetMenuBar();
                frame->SetMenuBar(nullptr);
                delete old;
                replaced = true;
            }
            return replaced;
        }
        auto* menuBar = new wxMenuBar;
        // A command on the bar itself gets an empty menu so that positions match the model's,
        // which EnableTop below and titleWidget count on.
        for (const MenuItem& i : menuItems(bar)) {
            if (i.popup) menuBar->Append(build(i.popup), wxString::FromUTF8(itemText(i.text)));
            else menuBar->Append(new wxMenu, wxString::FromUTF8(itemText(i.text)));  // a command on the bar itself
        }
        wxMenuBar* old = frame->GetMenuBar();
        frame->SetMenuBar(menuBar);
        // The frame gives up the old bar when another is set, so it is deleted here; a frame that
        // had none gives null, which delete accepts.
        delete old;
        replaced = true;
    }
    if (bar && frame->GetMenuBar()) {
        const auto top = menuItems(bar);
        for (std::size_t p = 0; p < top.size() && p < frame->GetMenuBar()->GetMenuCount(); ++p)
            frame->GetMenuBar()->EnableTop(p, choosable(top[p]));
        apply(bar);
    }
    return replaced;
}

// Ids run on through submenus: the first command gets 20000, the next 20001, wherever it sits.
// Separators and submenu titles take none.
wxMenu* MenuBar::build(HMENU menu) {
    auto* m = new wxMenu;
    for (const MenuItem& i : menuItems(menu)) {
        if (i.flags & MF_SEPARATOR) {
            m->AppendSeparator();
            continue;
        }
        const wxString text = wxString::FromUTF8(itemText(i.text));
        if (i.popup) {
            wxMenuItem* sub = m->AppendSubMenu(build(i.popup), text);
            sub->Enable(choosable(i));
            continue;
        }
        const int wxId = kFirstMenuId + int(commands_.size());
        commands_[wxId] = i.id;
        // An item is made checkable only if it is checked now. One checked later changes its flags
        // and so the signature, and the bar is rebuilt with a check item.
        wxMenuItem* item = (i.flags & MF_CHECKED) ? m->AppendCheckItem(wxId, text) : m->Append(wxId, text);
        items_[i.id] = item;
    }
    return m;
}

void MenuBar::apply(HMENU menu) {
    for (const MenuItem& i : menuItems(menu)) {
        if (i.popup) {
            apply(i.popup);
            continue;
        }
        const auto it = items_.find(i.id);
        if (it == items_.end() || (i.flags & MF_SEPARATOR)) continue;
        wxMenuItem* item = it->second;
        item->Enable(choosable(i));
        // Check may only be called on a checkable item, hence the test.
        if (item->IsCheckable()) item->Check(i.flags & MF_CHECKED);
        if ((i.flags & MF_DEFAULT) && item->GetMenuItem()) embolden(item->GetMenuItem(), itemText(i.text));
    }
}

UINT MenuBar::command(int wxId) const {
    const auto it = commands_.find(wxId);
    return it == commands_.end() ? 0 : it->second;
}

GtkWidget* MenuBar::itemWidget(UINT command) const {
    const auto it = items_.find(command);
    return it == items_.end() ? nullptr : it->second->GetMenuItem();
}

GtkWidget* MenuBar::titleWidget(int position) const {
    wxMenuBar* bar = frame_ ? frame_->GetMenuBar() : nullptr;
    if (!bar || position < 0 || std::size_t(position) >= bar->GetMenuCount()) return nullptr;
    // m_owner is the GTK item that shows the menu's title on the bar.
    return bar->GetMenu(std::size_t(position))->m_owner;
}

// ---- popups ----

Popup::Popup(HMENU menu, std::function<void()> closed) : onClosed_(std::move(closed)) {
    menu_ = build(menu);
    // A new GTK menu has a floating reference; sinking it makes this object an owner, and the
    // unref in the destructor gives that up.
    g_object_ref_sink(menu_);
    g_signal_connect(menu_, "deactivate", G_CALLBACK(onDeactivate), this);
}

Popup::~Popup() {
    // Handlers go first, so that nothing emitted while the menu is taken down can reach a Popup
    // being destroyed. The items in ids_ are still alive at this point.
    g_signal_handlers_disconnect_by_data(menu_, this);
    for (const auto& [widget, id] : ids_) g_signal_handlers_disconnect_by_data(widget, this);
    gtk_menu_popdown(GTK_MENU(menu_));
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

GtkWidget* Popup::build(HMENU menu) {
    GtkWidget* m = gtk_menu_new();
    for (const MenuItem& i : menuItems(menu)) {
        GtkWidget* item = nullptr;
        if (i.flags & MF_SEPARATOR) {
            item = gtk_separator_menu_item_new();
        } else {
            const std::string label = mnemonicLabel(itemText(i.text));
            if (i.flags & MF_CHECKED) {
                item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                // Setting the check emits "activate", so it must come before the handler is
                // connected below, or building the menu would record a choice.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            } else {
                item = gtk_menu_item_new_with_mnemonic(label.c_str());
            }
            // Takes the model's text, not label, because embolden converts the mnemonics itself
            // and would double the underscores.
            if (i.flags & MF_DEFAULT) embolden(item, itemText(i.text));
            gtk_widget_set_sensitive(item, choosable(i));
            if (i.popup) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(i.popup));
            } else {
                // Items that open a submenu are left out of both maps, so they cannot be reported
                // as chosen.
                items_[i.id] = item;
                ids_[item] = i.id;
                g_signal_connect(item, "activate", G_CALLBACK(onActivate), this);
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
    }
    return m;
}

bool Popup::show() {
    gtk_widget_show_all(menu_);
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // A rectangle of one pixel at the pointer, in root window coordinates, serves as the anchor.
    GdkRectangle at{0, 0, 1, 1};
    gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
    gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    // GTK's popup call returns nothing, so whether the menu is visible afterwards tells if it
    // could be shown.
    return gtk_widget_get_visible(menu_);
}

GtkWidget* Popup::itemWidget(UINT command) const {
    const auto it = items_.find(command);
    return it == items_.end() ? nullptr : it->second;
}

void Popup::onActivate(GtkMenuItem* item, gpointer self) {
    auto* p = static_cast<Popup*>(self);
    const auto it = p->ids_.find(GTK_WIDGET(item));
    if (it != p->ids_.end()) p->chosen_ = it->second;
}

// GTK may close the menu before it activates the chosen item, so chosen() can still be 0 while
// onClosed_ runs.
void Popup::onDeactivate(GtkMenuShell*, gpointer self) {
    auto* p = static_cast<Popup*>(self);
    p->closed_ = true;
    if (p->onClosed_) p->onClosed_();
}

}  // namespace win::screen
