// The views of lists, bars and tabs: combo boxes, list boxes, list views,
// progress and status bars, tab controls and tree views.
#include <gtk/gtk.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/imaglist.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "win/msg/window.h"
#include "win/ui/controls.h"
#include "win/ui/input.h"
#include "win/ui/screen/images.h"
#include "win/ui/screen/views.h"
#include "win/ui/window_ex.h"

namespace win::screen {

namespace {

// The model's strings are treated as UTF-8 on the way in and out. FromUTF8 gives an empty string
// for bytes that are not valid UTF-8, so such a text shows as blank instead of failing.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string utf8(const wxString& s) { return std::string(s.utf8_str()); }

// The right and bottom edges are exclusive, as in any RECT. A 30 by 5 rectangle at (10, 20) in a
// window whose client area starts at (100, 200) on screen becomes {110, 220, 140, 225}.
RECT onScreen(wxWindow* w, const wxRect& client) {
    const wxPoint p = w->ClientToScreen(client.GetPosition());
    return {p.x, p.y, p.x + client.width, p.y + client.height};
}

// A template because combo boxes and list boxes share no base used here; anything with count() and
// itemText() will do.
template <typename Box>
wxArrayString stringsOf(const Box& box) {
    wxArrayString out;
    for (int i = 0; i < box.count(); ++i) out.Add(wx(box.itemText(i)));
    return out;
}

// Reads from the toolkit's widget, not from the model, so that read() reports what is really on
// display.
template <typename Items>
std::vector<std::string> itemsOf(const Items& items) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < items.GetCount(); ++i) out.push_back(utf8(items.GetString(i)));
    return out;
}

int fieldHeight(const Node& n) { return comboFieldHeight(n.real); }

// Caps the height only. With a field height of 24, a rectangle 200 high is cut to 24, while one 18
// high stays 18.
wxRect field(const wxRect& r, const Node& n) { return wxRect(r.x, r.y, r.width, std::min(r.height, fieldHeight(n))); }

// The model's strings and choice on a toolkit list of strings.
void showChoice(wxItemContainer& c, const wxArrayString& strings, int sel) {
    // Set drops the widget's selection, so the strings go first and the selection is compared
    // afterwards. Comparing before each call leaves an unchanged widget alone. SetSelection sends
    // no command event, so showing the model's choice does not come back through choose().
    if (c.GetStrings() != strings) c.Set(strings);
    if (c.GetSelection() != sel) c.SetSelection(sel >= 0 ? sel : wxNOT_FOUND);
}

// A person's choice from a drop-down list goes to the model; the widget
// shows the model's choice again until the model says otherwise.
void choose(Renderer& r, HWND h, int index) {
    // Posted, not sent, so the toolkit's event handler returns before the model acts on the
    // choice. An index of -1, meaning no item, posts nothing.
    if (usable(h) && index >= 0) (void)postMessage(h, UIM_USERSELECT, WPARAM(index), 0);
    // Runs even when nothing was posted, since the widget may already have moved its own selection
    // and has to be brought back to the model's.
    r.changed(h, Change::State);
}

// Presses on a combo box open its list (the toolkit's) and give the model
// the press; a disabled one opens nothing.
void bindComboPress(Renderer& r, HWND h, wxWindow* w) {
    // Returning without Skip swallows the press, which is how a disabled box stays shut. In the
    // usable case Skip is what lets the toolkit go on and open the list. The lambda holds the
    // window handle and the widget, not a view, so it does not depend on how long the view lives.
    w->Bind(wxEVT_LEFT_DOWN, [&r, h, w](wxMouseEvent& e) {
        if (!usable(h)) return;
        r.postMouse(h, w, e, WM_LBUTTONDOWN);
        e.Skip();
    });
    w->Bind(wxEVT_MOUSEWHEEL, [](wxMouseEvent&) {});  // no choosing by the wheel
}

class ChoiceView final : public View {
public:
    ChoiceView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd), node_(n) {
        choice_ = new wxChoice(parent, wxID_ANY);
        choice_->SetFont(n.font);
        r.bindKeys(n.hwnd, choice_);
        bindComboPress(r, n.hwnd, choice_);
        wxChoice* c = choice_;
        // The index is read from the widget when the event arrives. The widget pointer is captured
        // in place of the view, because a toolkit window can outlive the view that made it; the
        // other views' handlers follow the same rule.
        choice_->Bind(wxEVT_CHOICE, [&r, h = n.hwnd, c](wxCommandEvent&) { choose(r, h, c->GetSelection()); });
    }
    wxWindow* window() override { return choice_; }
    void place(const wxRect& r) override { choice_->SetSize(field(r, node_)); }
    // Carries the model's state to the widget, while read() below goes the other way and describes
    // the widget. Keeping the two apart lets a difference between model and screen show up in what
    // read() returns.
    void update() override {
        const ComboBox box(hwnd_);
        showChoice(*choice_, stringsOf(box), box.curSel());
    }
    void read(Widget& w) override {
        w.text = utf8(choice_->GetStringSelection());
        w.items = itemsOf(*choice_);
        w.selection = {choice_->GetSelection()};
        w.traits.push_back("drop-down-list");
    }

private:
    Node& node_;
    wxChoice* choice_;
};

class ComboView final : public View {
public:
    ComboView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd), node_(n) {
        combo_ =
            new wxComboBox(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN);
        combo_->SetFont(n.font);
        r.bindKeys(n.hwnd, combo_);
        bindComboPress(r, n.hwnd, combo_);
        wxComboBox* c = combo_;
        const HWND h = n.hwnd;
        combo_->Bind(wxEVT_COMBOBOX, [&r, h, c](wxCommandEvent&) { choose(r, h, c->GetSelection()); });
        // Reports that the toolkit's text differs now; the text itself is not passed along here.
        combo_->Bind(wxEVT_TEXT, [&r, h](wxCommandEvent&) { r.changed(h, Change::Text); });
    }
    wxWindow* window() override { return combo_; }
    void place(const wxRect& r) override { combo_->SetSize(field(r, node_)); }
    void update() override {
        const ComboBox box(hwnd_);
        // Selecting an item also changes the text in the field, so the list and its choice are
        // shown first and the model's own text is written last. In the other order the chosen item
        // would replace a text that differs from it.
        showChoice(*combo_, stringsOf(box), box.curSel());
        const wxString text = wx(getWindowText(hwnd_).valueOr(""));
        // ChangeValue sends no wxEVT_TEXT, whereas SetValue would run the handler above and report
        // the model's own text as a change. Comparing first keeps the caret where it is while the
        // texts agree.
        if (combo_->GetValue() != text) combo_->ChangeValue(text);
    }
    void read(Widget& w) override {
        w.text = utf8(combo_->GetValue());
        w.items = itemsOf(*combo_);
        w.selection = {combo_->GetSelection()};
        w.traits.push_back("drop-down");
    }
    void focus() override { combo_->SetFocus(); }

private:
    Node& node_;
    wxComboBox* combo_;
};

// A simple combo box: its field over its list, both always shown.
class SimpleComboView final : public View {
public:
    SimpleComboView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd), node_(n) {
        // The panel paints nothing itself (its paint function is empty) and only holds the two
        // children. It is the window the view reports, so both move and hide with it.
        panel_ = new Surface(parent, wxBORDER_NONE, {});
        text_ = new wxTextCtrl(panel_, wxID_ANY);
        list_ = new wxListBox(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
        for (wxWindow* w : {static_cast<wxWindow*>(text_), static_cast<wxWindow*>(list_)}) {
            w->SetFont(n.font);
            r.bindKeys(n.hwnd, w);
        }
        const HWND h = n.hwnd;
        wxListBox* list = list_;
        // No Skip here: the toolkit's list does not select by itself. The press is posted first
        // and the choice after it, and the selection on screen moves once the model has it. A
        // press below the last item gives -1 from HitTest, so only the press is posted.
        list_->Bind(wxEVT_LEFT_DOWN, [&r, h, list](wxMouseEvent& e) {
            if (!usable(h)) return;
            r.postMouse(h, list, e, WM_LBUTTONDOWN);
            choose(r, h, list->HitTest(e.GetPosition()));
        });
        // Skip lets the toolkit place the caret and start a text selection, which the model's copy
        // of the press cannot do for this widget.
        text_->Bind(wxEVT_LEFT_DOWN, [&r, h, t = text_](wxMouseEvent& e) {
            if (!usable(h)) return;
            r.postMouse(h, t, e, WM_LBUTTONDOWN);
            e.Skip();
        });
        text_->Bind(wxEVT_TEXT, [&r, h](wxCommandEvent&) { r.changed(h, Change::Text); });
    }
    wxWindow* window() override { return panel_; }
    void place(const wxRect& r) override {
        panel_->SetSize(r);
        // The field takes its height from the top and the list gets the rest: with a field height
        // of 24, a box 150 high gives 24 and 126. A box only 20 high gives the field 20 and the
        // list 0, never a negative height.
        const int top = std::min(r.height, fieldHeight(node_));
        text_->SetSize(0, 0, r.width, top);
        list_->SetSize(0, top, r.width, std::max(0, r.height - top));
    }
    void update() override {
        const ComboBox box(hwnd_);
        const int sel = box.curSel();
        // Must be taken before showChoice, which makes the two selections equal. The list scrolls
        // to the choice only when the choice moved, so other updates do not undo a person's
        // scrolling.
        const bool moved = list_->GetSelection() != sel;
        showChoice(*list_, stringsOf(box), sel);
        if (moved && sel >= 0) list_->EnsureVisible(sel);
        const wxString text = wx(getWindowText(hwnd_).valueOr(""));
        if (text_->GetValue() != text) text_->ChangeValue(text);
    }
    void read(Widget& w) override {
        w.text = utf8(text_->GetValue());
        w.items = itemsOf(*list_);
        w.selection = {list_->GetSelection()};
        w.traits.push_back("simple");
    }
    // The panel is only a holder, so the focus goes to the field, where typing belongs.
    void focus() override { text_->SetFocus(); }

private:
    Node& node_;
    Surface* panel_;
    wxTextCtrl* text_;
    wxListBox* list_;
};

class ListBoxView final : public View {
public:
    ListBoxView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        long style = wxLB_SINGLE;
        // If both style bits are set, LBS_MULTIPLESEL wins, because it is tested first.
        if (n.style & LBS_MULTIPLESEL) style = wxLB_MULTIPLE;
        else if (n.style & LBS_EXTENDEDSEL) style = wxLB_EXTENDED;
        list_ = new wxListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, style);
        list_->SetFont(n.font);
        r.bindKeys(n.hwnd, list_);
        // The toolkit finds the item under the pointer; the model gets the
        // press on that item as its own geometry has it.
        const HWND h = n.hwnd;
        wxListBox* list = list_;
        // The point of the last press, shared by the press and release handlers. It is on the heap
        // because each Bind stores its own copy of the lambda, and all the copies must see the
        // same point.
        auto at = std::make_shared<POINT>();
        // The event is not skipped, so the toolkit selects nothing itself; the selection changes
        // when the model has handled the press and update() runs.
        const auto press = [&r, h, list, at](wxMouseEvent& e, UINT message) {
            if (!usable(h)) return;
            const int index = list->HitTest(e.GetPosition());
            const ListBox box(h);
            // Without an item point, the press goes to the middle of the first empty row after the
            // last item, at x = 2. With 5 items and item 2 at the top, three rows are in use, so y
            // is three and a half item heights, which is below every item in the model.
            const auto p = index >= 0 ? listBoxItemPoint(h, index) : std::nullopt;
            *at = p ? *p : POINT{2, (box.count() - box.topIndex()) * kListBoxItemHeight + kListBoxItemHeight / 2};
            r.postMouse(h, list, e, message, *at);
        };
        list_->Bind(wxEVT_LEFT_DOWN, [press](wxMouseEvent& e) { press(e, WM_LBUTTONDOWN); });
        list_->Bind(wxEVT_LEFT_DCLICK, [press](wxMouseEvent& e) { press(e, WM_LBUTTONDBLCLK); });
        // The release is reported where the press was, not where the pointer is now. The model
        // then sees both at one spot, even if its rows and the toolkit's differ in height.
        list_->Bind(wxEVT_LEFT_UP, [&r, h, list, at](wxMouseEvent& e) {
            if (usable(h)) r.postMouse(h, list, e, WM_LBUTTONUP, *at);
        });
    }
    wxWindow* window() override { return list_; }
    void update() override {
        const ListBox box(hwnd_);
        // A single-selection list has one choice to compare; the other kinds need each item
        // checked against the model.
        if (!list_->HasMultipleSelection()) {
            showChoice(*list_, stringsOf(box), box.curSel());
        } else {
            const wxArrayString strings = stringsOf(box);
            // Set also clears the selection, so the loop below has to follow it: it puts back each
            // item the model has selected. Items that already agree are skipped.
            if (list_->GetStrings() != strings) list_->Set(strings);
            for (int i = 0; i < box.count(); ++i) {
                const bool on = box.selected(i);
                if (list_->IsSelected(i) == on) continue;
                if (on) list_->SetSelection(i);
                else list_->Deselect(i);
            }
        }
        // The model's first item shown, when the model moves it (a person's
        // scrolling is the toolkit's meanwhile).
        const int top = box.topIndex();
        // The new top is compared with the last one seen from the model, not with the widget's, so
        // a person's scrolling lasts until the model's top changes. The count check keeps an empty
        // list, whose top may be 0, from being asked for an item it lacks.
        if (top != top_ && top < box.count()) list_->SetFirstItem(top);
        top_ = top;
    }
    // Gives the part of an item that can be seen, in screen coordinates, or nothing for a bad
    // index, for a list without a screen rectangle, or for an item scrolled out of view.
    std::optional<RECT> itemRect(int index) override {
        GtkTreeView* tree = list_->m_treeview;
        const auto widget = gtkScreenRect(GTK_WIDGET(tree));
        if (index < 0 || index >= int(list_->GetCount()) || !widget) return std::nullopt;
        GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
        GdkRectangle cell{};
        // The cell is measured in the tree's inner (bin) window, which scrolls, so it has to be
        // converted to widget coordinates before the widget's screen position is added. The path
        // is allocated by GTK and must be freed here.
        gtk_tree_view_get_background_area(tree, path, nullptr, &cell);
        gtk_tree_path_free(path);
        gint x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x, cell.y, &x, &y);
        // What shows of it: the list shows part of an item at its bottom.
        const RECT item{widget->left + x, widget->top + y, widget->right, widget->top + y + cell.height};
        // For a list from y = 100 to 200 on screen, an item from 190 to 210 is cut to 190 to 200.
        // An item entirely below 200 leaves an empty rectangle, and the result is then nothing.
        const RECT visible = intersectRect(item, *widget);
        if (isRectEmpty(visible)) return std::nullopt;
        return visible;
    }
    void read(Widget& w) override {
        w.items = itemsOf(*list_);
        wxArrayInt selected;
        (void)list_->GetSelections(selected);
        for (int i : selected) w.selection.push_back(i);
        if (list_->HasFlag(wxLB_MULTIPLE)) w.traits.push_back("multiple");
        if (list_->HasFlag(wxLB_EXTENDED)) w.traits.push_back("extended");
    }

private:
    wxListBox* list_;
    int top_ = -1;
};

class ProgressView final : public View {
public:
    ProgressView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        long style = (n.style & PBS_VERTICAL) ? wxGA_VERTICAL : wxGA_HORIZONTAL;
        if (n.style & PBS_SMOOTH) style |= wxGA_SMOOTH;
        gauge_ = new wxGauge(parent, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, style);
    }
    wxWindow* window() override { return gauge_; }
    void update() override {
        // The toolkit's gauge counts from 0, so the model's low end is subtracted here and added
        // back in read(). A range of 20 to 70 at position 45 becomes a gauge of 50 at 25, and
        // read() returns 45 again.
        const auto [low, high] = ProgressBar(hwnd_).range();
        low_ = std::min(low, high);
        // The ends may come in either order, hence the absolute difference. Equal ends would give
        // a range of 0, which is raised to 1.
        const int range = std::max(1, std::abs(high - low));
        // The range goes first because the gauge accepts values only up to its range: going from
        // 0..100 to 0..500 at position 300, the value would be too large for the old range.
        if (gauge_->GetRange() != range) gauge_->SetRange(range);
        const int value = ProgressBar(hwnd_).pos() - low_;
        if (gauge_->GetValue() != value) gauge_->SetValue(value);
    }
    void read(Widget& w) override {
        w.progress = gauge_->GetValue() + low_;
        if (gauge_->IsVertical()) w.traits.push_back("vertical");
        if (gauge_->HasFlag(wxGA_SMOOTH)) w.traits.push_back("smooth");
    }
    void focus() override {}

private:
    wxGauge* gauge_;
    int low_ = 0;
};

// A status bar, drawn as Windows draws one: sunken parts and the grip.
class StatusView final : public View {
public:
    StatusView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd), node_(n) {
        // Looks the view up by its window at each paint instead of capturing it, so a surface
        // painted when its view is gone draws nothing.
        surface_ = new Surface(parent, wxBORDER_NONE, [&r, h = n.hwnd](wxDC& dc) {
            if (auto* v = r.viewOf<StatusView>(h)) v->paint(dc);
        });
        surface_->SetFont(n.font);
        r.bindMouse(n.hwnd, surface_);
    }
    wxWindow* window() override { return surface_; }
    void update() override {
        const StatusBar bar(hwnd_);
        std::vector<std::string> texts;
        std::vector<int> rights;
        const std::vector<int> parts = bar.parts();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            texts.push_back(bar.text(int(i)));
            // A negative edge means that the part reaches the right end of the bar. It is kept as
            // -1 and not scaled, and paint() turns it into the width the bar has at that moment,
            // so resizing needs no new value.
            rights.push_back(parts[i] < 0 ? -1 : renderer_.sx(node_, parts[i]));
        }
        // update() only stores and asks for a repaint; paint() draws from the stored copies.
        // Comparing first avoids repainting the bar on each update that changes nothing.
        if (texts != texts_ || rights != rights_) {
            texts_ = std::move(texts);
            rights_ = std::move(rights);
            surface_->Refresh();
        }
    }
    void read(Widget& w) override {
        w.items = texts_;
        w.widths = rights_;
        if (grip()) w.traits.push_back("grip");
    }
    void focus() override {}
    void paint(wxDC& dc) {
        const wxSize size = surface_->GetClientSize();
        const wxPen shadow(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
        const wxPen light(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT));
        dc.SetFont(node_.font);
        int left = 0;
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            // Each part starts at the previous part's right edge and stops 2 pixels short of its
            // own. With edges 100 and -1 on a bar 300 wide, the parts are 98 wide at 0 and 198
            // wide at 100. An edge beyond the bar is cut to its width.
            const int right = rights_[i] < 0 ? size.x : std::min(rights_[i], size.x);
            const wxRect part(left, 2, std::max(0, right - left - 2), size.y - 2);
            dc.SetPen(shadow);
            dc.DrawLine(part.GetLeft(), part.GetTop(), part.GetRight(), part.GetTop());
            dc.DrawLine(part.GetLeft(), part.GetTop(), part.GetLeft(), part.GetBottom());
            dc.SetPen(light);
            // DrawLine leaves out its end point, so the extra pixel closes the bottom right
            // corner. The dark lines above and to the left, with the light ones below and to the
            // right, make the part look sunken.
            dc.DrawLine(part.GetLeft(), part.GetBottom(), part.GetRight() + 1, part.GetBottom());
            dc.DrawLine(part.GetRight(), part.GetTop(), part.GetRight(), part.GetBottom());
            dc.DrawLabel(wx(texts_[i]), part.Deflate(3, 1), wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
            left = right;
        }
        if (!grip()) return;
        // Three pairs of diagonal lines in the corner.
        for (int k = 0; k < 3; ++k) {
            // The distance from the corner is 4, 8 and then 12 pixels. Each light line runs one
            // pixel further out than its dark one, which gives the ridge its raised look.
            const int d = 4 + 4 * k;
            dc.SetPen(shadow);
            dc.DrawLine(size.x - d, size.y - 1, size.x - 1, size.y - d);
            dc.SetPen(light);
            dc.DrawLine(size.x - d - 1, size.y - 1, size.x - 1, size.y - d - 1);
        }
    }

private:
    // Asks the window for its style each time, so a style changed later shows at the next paint.
    bool grip() const { return getWindowStyle(hwnd_) & SBARS_SIZEGRIP; }

    Node& node_;
    Surface* surface_;
    std::vector<std::string> texts_;
    std::vector<int> rights_;
};

// Tab controls: the toolkit's tabs over empty pages; what a tab shows (a
// property page) is a window of its own laid over them.
class TabsView final : public View {
public:
    TabsView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        book_ = new wxNotebook(parent, wxID_ANY);
        book_->SetFont(n.font);
        r.bindKeys(n.hwnd, book_);
        const HWND h = n.hwnd;
        wxNotebook* book = book_;
        auto at = std::make_shared<POINT>();
        // The toolkit finds the tab, and the model gets a press in the middle of its own rectangle
        // for that tab: {10, 0, 70, 20} gives (40, 10). Without Skip the notebook does not switch
        // pages itself; the switch comes from the model through update(). A press beside the tabs
        // is dropped.
        book_->Bind(wxEVT_LEFT_DOWN, [&r, h, book, at](wxMouseEvent& e) {
            if (!usable(h)) return;
            const int tab = book->HitTest(e.GetPosition());
            const RECT t = TabControl(h).itemRect(tab);
            if (tab < 0 || isRectEmpty(t)) return;
            *at = POINT{(t.left + t.right) / 2, (t.top + t.bottom) / 2};
            r.postMouse(h, book, e, WM_LBUTTONDOWN, *at);
        });
        book_->Bind(wxEVT_LEFT_UP, [&r, h, book, at](wxMouseEvent& e) {
            if (usable(h)) r.postMouse(h, book, e, WM_LBUTTONUP, *at);
        });
        // Swallows the wheel, which could otherwise switch tabs without the model knowing.
        book_->Bind(wxEVT_MOUSEWHEEL, [](wxMouseEvent&) {});
    }
    wxWindow* window() override { return book_; }
    void update() override {
        const TabControl tabs(hwnd_);
        std::vector<std::string> titles;
        for (int i = 0; i < tabs.count(); ++i) titles.push_back(tabs.itemText(i));
        // A change in any title or in their number rebuilds all the pages. That is cheap because
        // the pages are empty, but it loses the notebook's selection, so the model's selection is
        // applied after this step.
        if (titles != titles_) {
            titles_ = titles;
            book_->DeleteAllPages();
            for (const std::string& title : titles_) book_->AddPage(new wxWindow(book_, wxID_ANY), wx(title));
        }
        // What the pages hold lies above them.
        for (std::size_t i = 0; i < book_->GetPageCount(); ++i) book_->GetPage(i)->Lower();
        const int sel = tabs.curSel();
        // ChangeSelection sends no page events, unlike SetSelection. When the model has no current
        // tab (-1), the notebook keeps the page it has.
        if (sel >= 0 && book_->GetSelection() != sel) (void)book_->ChangeSelection(std::size_t(sel));
    }
    // The rectangle is that of the tab's label widget, not of the page. GTK finds the label
    // through the page's widget, so the index has to be checked against the page count first.
    std::optional<RECT> itemRect(int index) override {
        if (index < 0 || std::size_t(index) >= book_->GetPageCount()) return std::nullopt;
        return gtkScreenRect(
            gtk_notebook_get_tab_label(GTK_NOTEBOOK(book_->m_widget), book_->GetPage(std::size_t(index))->m_widget));
    }
    void read(Widget& w) override {
        for (std::size_t i = 0; i < book_->GetPageCount(); ++i) w.items.push_back(utf8(book_->GetPageText(i)));
        w.selection = {book_->GetSelection()};
    }

private:
    wxNotebook* book_;
    std::vector<std::string> titles_;
};

class TreeView final : public View {
public:
    TreeView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        long style = wxTR_HIDE_ROOT | wxTR_NO_LINES;
        if (n.style & TVS_HASBUTTONS) style |= wxTR_HAS_BUTTONS;
        // The lines are off by default, so the bit that forbids them has to be cleared as well as
        // the new one set. Lines at the root are needed because the real root is hidden.
        if (n.style & TVS_HASLINES) style = (style & ~long(wxTR_NO_LINES)) | wxTR_LINES_AT_ROOT;
        tree_ = new wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxBORDER_SUNKEN);
        // The toolkit's tree needs a single root before it can hold anything; wxTR_HIDE_ROOT keeps
        // this one out of sight.
        tree_->AddRoot(wxString());
        r.bindMouse(n.hwnd, tree_);
        r.bindKeys(n.hwnd, tree_);
    }
    wxWindow* window() override { return tree_; }
    void update() override {}
    void read(Widget&) override {}

private:
    wxTreeCtrl* tree_;
};

// A list view: the toolkit's report list, virtual, so every text it shows
// is read from the model when it is drawn (callback texts are asked of the
// parent with LVN_GETDISPINFO then, as on Windows). Views other than report
// are shown as one column without headings.
class VirtualList final : public wxListCtrl {
public:
    VirtualList(wxWindow* parent, long style, HWND h)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style), h_(h) {}
    // The window of the rows (the other child is the headings').
    wxWindow* rows() const {
        // The child is found by its class name. If no child has that name, the list itself is
        // returned, so callers always get a window to bind to.
        for (wxWindow* c : GetChildren())
            if (wxString(c->GetClassInfo()->GetClassName()) == "wxListMainWindow") return c;
        return const_cast<VirtualList*>(this);
    }
    // For each toolkit column, the model's subitem it shows. updateColumns() fills it when it
    // rebuilds the columns. With {0, 2, 1}, the second column on screen shows subitem 2.
    std::vector<int> subItems;
    std::vector<std::string> images;  // what each image of the list shows

private:
    wxString OnGetItemText(long item, long column) const override {
        // A column without an entry falls back to subitem 0, the item's own text, so drawing
        // before the columns are set up stays within the vector.
        const int sub = column >= 0 && std::size_t(column) < subItems.size() ? subItems[std::size_t(column)] : 0;
        return wx(ListView(h_).itemText(int(item), sub));
    }
    int OnGetItemImage(long item) const override {
        const int image = ListView(h_).itemImage(int(item));
        // Returns -1, the toolkit's value for no image, when the model's index lies outside the
        // images loaded so far.
        return image >= 0 && std::size_t(image) < images.size() ? image : -1;
    }
    HWND h_;
};

class ListViewView final : public View {
public:
    ListViewView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd), node_(n) {
        long style = wxLC_REPORT | wxLC_VIRTUAL;
        if (n.style & LVS_SINGLESEL) style |= wxLC_SINGLE_SEL;
        // The views other than report have no headings in the model, so theirs are hidden whatever
        // LVS_NOCOLUMNHEADER says.
        if (!report() || (n.style & LVS_NOCOLUMNHEADER)) style |= wxLC_NO_HEADER;
        style |= (getWindowExStyle(n.hwnd) & WS_EX_CLIENTEDGE) || (n.style & WS_BORDER) ? long(wxBORDER_SUNKEN)
                                                                                        : long(wxBORDER_NONE);
        list_ = new VirtualList(parent, style, n.hwnd);
        list_->SetFont(n.font);
        r.bindKeys(n.hwnd, list_->rows());
        // Has to come after list_ is made, since it binds to the list's row window.
        bindRows(r);
        const HWND h = n.hwnd;
        list_->Bind(wxEVT_LIST_COL_BEGIN_DRAG, [](wxListEvent& e) { e.Veto(); });  // widths are the model's
        // The toolkit's event names a column but carries no mouse position, so a press and a
        // release are made up at the point the model gives for that heading. The press marks the
        // left button as down and the release does not.
        list_->Bind(wxEVT_LIST_COL_CLICK, [&r, h, l = list_](wxListEvent& e) {
            const auto at = listViewColumnPoint(h, e.GetColumn());
            if (!usable(h) || !at) return;
            wxMouseEvent down(wxEVT_LEFT_DOWN);
            down.SetLeftDown(true);
            r.postMouse(h, l, down, WM_LBUTTONDOWN, *at);
            r.postMouse(h, l, wxMouseEvent(wxEVT_LEFT_UP), WM_LBUTTONUP, *at);
        });
    }
    wxWindow* window() override { return list_; }
    void focus() override { list_->SetFocus(); }
    void update() override {
        const ListView view(hwnd_);
        // The order matters from here: columns and images are ready before rows are drawn from
        // them, and the item count is set before the states, because a state can only be set on a
        // row that exists.
        updateColumns(view);
        updateImages(view);
        const int count = view.itemCount();
        if (list_->GetItemCount() != count) list_->SetItemCount(count);
        for (int row = 0; row < count; ++row) {
            const UINT state = view.itemState(row, LVIS_SELECTED | LVIS_FOCUSED);
            const long want = ((state & LVIS_SELECTED) ? wxLIST_STATE_SELECTED : 0) |
                              ((state & LVIS_FOCUSED) ? wxLIST_STATE_FOCUSED : 0);
            const long mask = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
            // Only rows that differ from the model are touched. The mask covers both bits, so a
            // selection or focus that the model no longer has is cleared as well.
            if ((list_->GetItemState(row, mask) & mask) != want) list_->SetItemState(row, want, mask);
        }
        const int top = view.topIndex();
        // Only a change of the model's top row scrolls the list. A top row beyond the count is not
        // remembered, so it is tried again on a later update.
        if (top != top_ && top < count) {
            top_ = top;
            list_->EnsureVisible(top);
        }
        // The list stores no texts, so it cannot tell when one has changed; redrawing the rows
        // makes it ask the model again. An empty list is left out because its last row would be
        // -1.
        if (count > 0) list_->RefreshItems(0, count - 1);
    }
    std::optional<RECT> itemRect(int index) override {
        wxRect r;
        if (!list_->GetItemRect(index, r, wxLIST_RECT_LABEL)) return std::nullopt;
        return onScreen(list_, r);
    }
    void read(Widget& w) override {
        // At least one column is read per row, so a list without columns still reports its items'
        // texts.
        const int columns = std::max(list_->GetColumnCount(), 1);
        if (!list_->HasFlag(wxLC_NO_HEADER))
            for (int c = 0; c < list_->GetColumnCount(); ++c) {
                wxListItem col;
                col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
                (void)list_->GetColumn(c, col);
                w.items.push_back(utf8(col.GetText()));
                w.widths.push_back(col.GetWidth());
            }
        for (int row = 0; row < list_->GetItemCount(); ++row) {
            std::vector<std::string> cells;
            // The list is virtual, so this goes through OnGetItemText to the model and may make
            // the parent supply callback texts.
            for (int c = 0; c < columns; ++c) cells.push_back(utf8(list_->GetItemText(row, c)));
            w.rows.push_back(std::move(cells));
            const int image = ListView(hwnd_).itemImage(row);
            w.rowImages.push_back(
                image >= 0 && std::size_t(image) < list_->images.size() ? list_->images[std::size_t(image)] : "");
            if (list_->GetItemState(row, wxLIST_STATE_SELECTED)) w.selection.push_back(row);
        }
        // Gives -1 when no row has the focus.
        w.focusedRow = int(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
        if (list_->HasFlag(wxLC_NO_HEADER)) w.traits.push_back("no-header");
        if (list_->HasFlag(wxLC_SINGLE_SEL)) w.traits.push_back("single-select");
    }

private:
    bool report() const { return (node_.style & LVS_TYPEMASK) == LVS_REPORT; }

    void updateColumns(const ListView& view) {
        struct Column {
            std::string heading;
            int format;
            int width;
            int sub;
            bool operator==(const Column&) const = default;
        };
        std::vector<Column> want;
        if (report()) {
            for (int c = 0; c < view.columnCount(); ++c) {
                LVCOLUMN col;
                // A column's place and the subitem it shows can differ, so the subitem is asked
                // for explicitly instead of using c.
                col.mask = LVCF_SUBITEM;
                (void)view.send(LVM_GETCOLUMN, WPARAM(c), reinterpret_cast<LPARAM>(&col));
                want.push_back({view.columnHeading(c), view.columnFormat(c), renderer_.sx(node_, view.columnWidth(c)),
                                col.iSubItem});
            }
        } else {
            // The single column is as wide as the client area, with a minimum of 1 before the list
            // has a size. When the list is resized, the next update sees another width and
            // rebuilds it.
            want.push_back({"", LVCFMT_LEFT, std::max(list_->GetClientSize().x, 1), 0});
        }
        static_assert(sizeof(Column) > 0);
        // Columns are rebuilt only when their number, a heading, a width or the subitems differ
        // from what the list has now. This avoids removing and adding the headings on every
        // update.
        if (list_->GetColumnCount() == int(want.size())) {
            bool same = true;
            for (int c = 0; c < int(want.size()) && same; ++c) {
                wxListItem col;
                col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
                (void)list_->GetColumn(c, col);
                same = utf8(col.GetText()) == want[std::size_t(c)].heading &&
                       col.GetWidth() == want[std::size_t(c)].width && list_->subItems == subItemsOf(want);
            }
            if (same) return;
        }
        list_->DeleteAllColumns();
        for (int c = 0; c < int(want.size()); ++c) {
            const Column& col = want[std::size_t(c)];
            // Any format other than exactly right or centre is shown aligned left.
            const wxListColumnFormat format = col.format == LVCFMT_RIGHT    ? wxLIST_FORMAT_RIGHT
                                              : col.format == LVCFMT_CENTER ? wxLIST_FORMAT_CENTRE
                                                                            : wxLIST_FORMAT_LEFT;
            (void)list_->InsertColumn(c, wx(col.heading), format, col.width);
        }
        list_->subItems = subItemsOf(want);
    }

    // A template because Column is local to updateColumns and cannot be named here.
    template <typename Columns>
    static std::vector<int> subItemsOf(const Columns& columns) {
        std::vector<int> out;
        for (const auto& c : columns) out.push_back(c.sub);
        return out;
    }

    void updateImages(const ListView& view) {
        const HIMAGELIST small = view.imageList(LVSIL_SMALL);
        std::vector<HICON> icons;
        for (int i = 0; i < imageListCount(small); ++i) icons.push_back(imageListIcon(small, i));
        // Compares the icon handles, not their pictures, so the images are converted again only
        // when the model's list holds other handles or another number of them.
        if (icons == icons_) return;
        icons_ = icons;
        auto* images = new wxImageList(16, 16, true);  // the list owns it, and may outlive this view
        // The descriptions are refilled in step with the image list, so one index serves both: the
        // row's picture on screen and its description in read().
        list_->images.clear();
        for (HICON icon : icons_) {
            const Picture p = iconPicture(icon, 16);
            wxBitmap b = p.bitmap;
            // All the pictures in an image list have one size, so any other size is scaled to 16
            // by 16 before it is added.
            if (b.GetWidth() != 16 || b.GetHeight() != 16) b = wxBitmap(b.ConvertToImage().Scale(16, 16));
            images->Add(b);
            list_->images.push_back(p.description);
        }
        // AssignImageList passes ownership to the list control, so the images must not be deleted
        // here.
        list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
    }

    // The toolkit finds the row under the pointer; the model gets the press
    // there as its own geometry has it (at the same column).
    void bindRows(Renderer& r) {
        const HWND h = hwnd_;
        VirtualList* list = list_;
        wxWindow* rows = list_->rows();
        auto at = std::make_shared<POINT>();
        const auto press = [&r, h, list, rows, at](wxMouseEvent& e, UINT message) {
            if (!usable(h)) return;
            int flags = 0;
            // Both take the rows' window coordinates; the list scrolls them.
            const long row = list->HitTest(e.GetPosition(), flags);
            // The node is looked up at each press instead of being captured, so a window that no
            // longer has one is simply ignored.
            Node* n = r.node(h);
            if (!n) return;
            // Only x comes from the pointer. Scrolling is undone first: a press at 30 in a list
            // scrolled 50 pixels to the right counts as 80, which toModel then converts to the
            // model's units. The model uses x to tell which column was pressed.
            const int x = toModel({list->CalcUnscrolledPosition(e.GetPosition()).x, 0}, n->model, n->real).x;
            if (row >= 0) {
                const auto p = listViewRowPoint(h, int(row));
                *at = POINT{x, p ? p->y : 0};
            } else {
                // A press below the rows goes to a point the model counts as background. If it has
                // none, because the rows fill the view, the last line of the client area is used.
                const auto p = listViewBackgroundPoint(h);
                *at = p ? POINT{x, p->y} : POINT{x, height(getClientRect(h)) - 1};
            }
            r.postMouse(h, rows, e, message, *at);
        };
        rows->Bind(wxEVT_LEFT_DOWN, [press](wxMouseEvent& e) { press(e, WM_LBUTTONDOWN); });
        rows->Bind(wxEVT_LEFT_DCLICK, [press](wxMouseEvent& e) { press(e, WM_LBUTTONDBLCLK); });
        rows->Bind(wxEVT_RIGHT_DOWN, [press](wxMouseEvent& e) { press(e, WM_RBUTTONDOWN); });
        // Both releases reuse the point of the last press, so the model sees no movement between
        // the two.
        for (const auto& [type, message] :
             {std::pair{wxEVT_LEFT_UP, WM_LBUTTONUP}, std::pair{wxEVT_RIGHT_UP, WM_RBUTTONUP}})
            rows->Bind(type, [&r, h, rows, at, message](wxMouseEvent& e) {
                if (usable(h)) r.postMouse(h, rows, e, message, *at);
            });
        // Without Skip the movement ends here, so the toolkit's list starts no dragging of its
        // own.
        rows->Bind(wxEVT_MOTION, [](wxMouseEvent&) {});
        // Taking the focus, the toolkit's list makes a row current: show the model's again.
        rows->Bind(wxEVT_SET_FOCUS, [&r, h](wxFocusEvent& e) {
            r.changed(h, Change::State);
            e.Skip();
        });
    }

    Node& node_;
    VirtualList* list_;
    // The handles the toolkit's images were last made from; they are kept only to notice a change.
    std::vector<HICON> icons_;
    int top_ = 0;
};

}  // namespace

// Makes the view for the kinds handled here and returns null for any other, so the caller has to
// check. The caller owns the view, while the toolkit window inside belongs to its wx parent.
std::unique_ptr<View> makeListView(Kind kind, Renderer& r, Node& n, wxWindow* parent) {
    switch (kind) {
        case Kind::Choice: return std::make_unique<ChoiceView>(r, n, parent);
        case Kind::Combo:
            // The two lowest style bits hold the combo box type as a number, not as separate
            // flags: simple is 1, drop-down 2 and drop-down list 3. Testing with CBS_SIMPLE alone
            // would also match 3, so both bits are compared.
            if ((n.style & 3) == CBS_SIMPLE) return std::make_unique<SimpleComboView>(r, n, parent);
            return std::make_unique<ComboView>(r, n, parent);
        case Kind::ListBox: return std::make_unique<ListBoxView>(r, n, parent);
        case Kind::Progress: return std::make_unique<ProgressView>(r, n, parent);
        case Kind::Status: return std::make_unique<StatusView>(r, n, parent);
        case Kind::Tabs: return std::make_unique<TabsView>(r, n, parent);
        case Kind::Tree: return std::make_unique<TreeView>(r, n, parent);
        case Kind::ListView: return std::make_unique<ListViewView>(r, n, parent);
        default: return nullptr;
    }
}

}  // namespace win::screen
