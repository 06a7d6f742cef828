#pragma once
// Private: the model's menus as the toolkit shows them. A window's menu bar
// is the toolkit's own (wxMenuBar); a tracked popup is a GTK menu shown at
// the pointer without a loop of its own, so the thread's pump serves it.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win/ui/menu.h"

class wxFrame;
class wxMenu;
class wxMenuItem;

namespace win::screen {

class MenuBar {
public:
    // Makes the frame's menu bar show the model's (rebuilt when its items
    // changed; states applied every time, since the toolkit toggles checks).
    // True when the bar was replaced (the client area changed).
    bool update(wxFrame* frame, HMENU bar);
    // The command of a toolkit menu id, or 0.
    UINT command(int wxId) const;
    GtkWidget* itemWidget(UINT command) const;
    GtkWidget* titleWidget(int position) const;

private:
    wxMenu* build(HMENU menu);
    void apply(HMENU menu);

    std::string signature_;
    std::map<int, UINT> commands_;       // toolkit id -> command
    std::map<UINT, wxMenuItem*> items_;  // command -> item
    wxFrame* frame_ = nullptr;
};

class Popup {
public:
    // closed runs when the menu closes (chosen or dismissed), wherever the
    // toolkit's events are handled.
    Popup(HMENU menu, std::function<void()> closed);
    ~Popup();
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;

    // Shows it where the pointer is; false when it could not be shown.
    bool show();
    bool closed() const { return closed_; }
    UINT chosen() const { return chosen_; }
    GtkWidget* itemWidget(UINT command) const;

private:
    GtkWidget* build(HMENU menu);
    static void onActivate(GtkMenuItem* item, gpointer self);
    static void onDeactivate(GtkMenuShell* shell, gpointer self);

    GtkWidget* menu_ = nullptr;
    std::map<UINT, GtkWidget*> items_;
    std::map<GtkWidget*, UINT> ids_;
    bool closed_ = false;
    UINT chosen_ = 0;
    std::function<void()> onClosed_;
};

// Signature of a menu's items, to tell when it changed.
std::string menuSignature(HMENU menu);
// A model item's text as a GTK mnemonic label ("&File" -> "_File").
std::string mnemonicLabel(const std::string& text);

}  // namespace win::screen
