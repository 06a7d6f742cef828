// The views of the basic kinds: frames, drawn surfaces, statics, buttons and
// edits. Lists, bars and tabs are in views_lists.cpp.
#include "win/ui/screen/views.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "win/base/strings.h"
#include "win/msg/window.h"
#include "win/ui/controls.h"
#include "win/ui/dialog.h"
#include "win/ui/menu.h"
#include "win/ui/screen/draw.h"
#include "win/ui/screen/images.h"
#include "win/ui/window_ex.h"

namespace win::screen {

// makeView() falls back to this for each kind that has no case of its own.
std::unique_ptr<View> makeListView(Kind kind, Renderer& renderer, Node& node, wxWindow* parent);

Surface::Surface(wxWindow* parent, long style, std::function<void(wxDC&)> paint)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxFULL_REPAINT_ON_RESIZE),
      paint_(std::move(paint)) {
    // With this style wx leaves the background alone, so the paint handler has to clear the whole
    // area before paint_ draws. Without the clear, old pixels would show through between the new
    // ones.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(this);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        // An empty function is allowed and leaves a plain background.
        if (paint_) paint_(dc);
    });
}

namespace {

// The border a window's style asks for.
long borderOf(HWND h) {
    const DWORD style = getWindowStyle(h);
    const DWORD ex = getWindowExStyle(h);
    // The first match wins: a window with both WS_EX_CLIENTEDGE and WS_BORDER gets the sunken
    // border alone.
    if (ex & WS_EX_CLIENTEDGE) return wxBORDER_SUNKEN;
    if (ex & WS_EX_STATICEDGE) return wxBORDER_STATIC;
    if (style & WS_BORDER) return wxBORDER_SIMPLE;
    return wxBORDER_NONE;
}

// A failed read counts as empty text, so callers have no error to handle.
std::string textOf(HWND h) { return getWindowText(h).valueOr(""); }

wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string utf8(const wxString& s) { return std::string(s.utf8_str()); }

// "needs WxH, has WxH" when needs exceeds has either way.
std::optional<std::string> unfitSize(wxSize needs, wxSize has) {
    // An equal size fits, and one side too large is enough to fail: 80x13 in 75x20 gives "needs
    // 80x13, has 75x20" although the height has room.
    if (needs.x <= has.x && needs.y <= has.y) return std::nullopt;
    return "needs " + std::to_string(needs.x) + "x" + std::to_string(needs.y) + ", has " + std::to_string(has.x) + "x" +
           std::to_string(has.y);
}

// A toolkit button's text against its size: what the toolkit asks for it
// (its label in the font, the indicator of a check box or radio, the
// padding) beyond what the template gave.
std::optional<std::string> unfitWidget(wxWindow* w) {
    // Without a label there is no text to be cut off, whatever size the toolkit would like.
    if (w->GetLabel().empty()) return std::nullopt;
    int minimum = 0, natural = 0, minimumHeight = 0, naturalHeight = 0;
    gtk_widget_get_preferred_width(w->m_widget, &minimum, &natural);
    gtk_widget_get_preferred_height(w->m_widget, &minimumHeight, &naturalHeight);
    // The natural size is what counts, as GTK's minimum can be smaller than what the widget wants
    // for its content.
    return unfitSize({natural, naturalHeight}, w->GetSize());
}

// Data for a GTK signal of a window: the renderer and the window, so a
// signal that outlives the view finds nothing rather than a dangling view.
struct SignalTarget {
    Renderer* renderer;
    HWND hwnd;
};
// GLib calls this when the connection's closure goes away, so the target lives exactly as long as
// the signal can fire.
void freeTarget(gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); }
gboolean markGeometry(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    t->renderer->changed(t->hwnd, Change::Geometry);
    // FALSE lets GTK go on with its own handling of the event.
    return FALSE;
}

// ---- what surfaces draw ----

// A static's text: wrapped at words, aligned, "&x" underlined, as Windows draws it.
class TextView final : public View {
public:
    TextView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd), node_(n) {
        const DWORD style = n.style;
        // SS_SUNKEN is a style of statics that borderOf() does not look at, so it is tested first
        // and wins over the general border styles.
        surface_ = new Surface(parent, (style & SS_SUNKEN) ? long(wxBORDER_SUNKEN) : borderOf(n.hwnd),
                               [&r, h = n.hwnd](wxDC& dc) {
                                   // The view is looked up by its handle at each paint instead of
                                   // being captured, so a paint for a handle without such a view
                                   // draws nothing.
                                   if (auto* v = r.viewOf<TextView>(h)) v->paint(dc);
                               });
        surface_->SetFont(n.font);
        r.bindMouse(n.hwnd, surface_);
    }
    wxWindow* window() override { return surface_; }
    void update() override {
        const std::string text = textOf(hwnd_);
        // text_ holds the model's text with its prefixes still in; lay() needs them to find the
        // underlined letter. A repaint is asked for when that text differs.
        if (text != text_) {
            text_ = text;
            surface_->Refresh();
        }
        // Drawing works from text_, not from the label. The label is what read() reports, and it
        // is set each time because shown() also depends on the current SS_NOPREFIX style.
        surface_->SetLabel(shown());
    }
    void read(Widget& w) override {
        w.text = utf8(surface_->GetLabel());
        const DWORD style = getWindowStyle(hwnd_);
        if (surface_->HasFlag(wxBORDER_SUNKEN)) w.traits.push_back("sunken");
        // The type bits hold one number, not separate flags, so they are masked and compared as a
        // whole.
        if ((style & SS_TYPEMASK) == SS_CENTER) w.traits.push_back("centre");
        if ((style & SS_TYPEMASK) == SS_RIGHT) w.traits.push_back("right");
    }

    void paint(wxDC& dc) {
        const DWORD style = getWindowStyle(hwnd_);
        const wxSize size = surface_->GetClientSize();
        // An etched line is a shadow line with a white one right below it; the text and the rest
        // of the height are ignored.
        if ((style & SS_TYPEMASK) == SS_ETCHEDHORZ) {
            dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
            dc.DrawLine(0, 0, size.x, 0);
            dc.SetPen(*wxWHITE_PEN);
            dc.DrawLine(0, 1, size.x, 1);
            return;
        }
        dc.SetFont(node_.font);
        dc.SetTextForeground(isWindowEnabled(hwnd_) ? surface_->GetForegroundColour()
                                                    : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
        // Laid out again at each paint, since the breaks depend on the current width and font.
        const Laid laid = lay(dc, style, size.x);
        const wxString& text = laid.text;
        const int mnemonic = laid.mnemonic;
        int align = wxALIGN_LEFT | wxALIGN_TOP;
        if ((style & SS_TYPEMASK) == SS_CENTER) align = wxALIGN_CENTER_HORIZONTAL | wxALIGN_TOP;
        if ((style & SS_TYPEMASK) == SS_RIGHT) align = wxALIGN_RIGHT | wxALIGN_TOP;
        // The index counts characters in the laid-out text, line ends included; at -1 nothing is
        // underlined.
        dc.DrawLabel(text, wxRect(size), align, mnemonic);
    }

    std::optional<std::string> unfit() override {
        const DWORD style = getWindowStyle(hwnd_);
        const DWORD type = style & SS_TYPEMASK;
        // The other static types are not measured. text_ is filled by update(), so before the
        // first update there is nothing to measure either.
        if (text_.empty() || (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT)) return std::nullopt;
        wxClientDC dc(surface_);
        dc.SetFont(node_.font);
        const wxSize size = surface_->GetClientSize();
        // The same layout as in paint(), so what is measured is what is drawn. Text that wraps to
        // too many lines fails by its height, and a single word wider than the static fails by its
        // width.
        const Laid laid = lay(dc, style, size.x);
        const wxSize needs = dc.GetMultiLineTextExtent(laid.text);
        return unfitSize(needs, size);
    }

private:
    wxString shown() const {
        return (getWindowStyle(hwnd_) & SS_NOPREFIX) ? wx(text_) : Renderer::withoutPrefix(text_);
    }

    // The text as drawn: prefixes taken out (where the underlined letter
    // is), wrapped at words to the width as Windows wraps a static.
    struct Laid {
        wxString text;
        int mnemonic = -1;
    };
    Laid lay(wxDC& dc, DWORD style, int width) const {
        Laid out;
        wxString& text = out.text;
        if (style & SS_NOPREFIX) {
            text = wx(text_);
        } else {
            const wxString raw = wx(text_);
            for (std::size_t i = 0; i < raw.length(); ++i) {
                // An "&" is dropped and the character after it kept, so "&&" gives "&", and an "&"
                // at the very end stays. The first "&" before another character sets the mnemonic:
                // "Save &As" becomes "Save As" with index 5, and "A && &B" becomes "A & B" with
                // index 4. Later ones are dropped without moving it.
                if (raw[i] == '&' && i + 1 < raw.length()) {
                    ++i;
                    if (raw[i] != '&' && out.mnemonic < 0) out.mnemonic = int(text.length());
                }
                text += raw[i];
            }
        }
        // Word wrap: a space where a line breaks becomes the line's end, so
        // the underline keeps its place.
        std::size_t lineStart = 0;
        // With letters 10 wide and a width of 50, "one two three" first overflows at "one tw". The
        // space at 3 becomes a line end and the next line starts at 4. "two th" overflows in turn
        // and the space at 7 breaks, giving "one", "two" and "three".
        std::size_t lastSpace = wxString::npos;
        for (std::size_t i = 0; i < text.length(); ++i) {
            // A line end already in the text starts a fresh line, and a space before it can no
            // longer be used as a break.
            if (text[i] == '\n') {
                lineStart = i + 1;
                lastSpace = wxString::npos;
                continue;
            }
            if (text[i] == ' ') lastSpace = i;
            // Without a space to break at, a long word stays whole and runs past the width. A
            // space that opens the line does not count, as breaking there would leave an empty
            // line.
            if (dc.GetTextExtent(text.Mid(lineStart, i - lineStart + 1)).x > width && lastSpace != wxString::npos &&
                lastSpace > lineStart) {
                text[lastSpace] = '\n';
                lineStart = lastSpace + 1;
                // The space just used was the last one up to i, so the rest of the new line so far
                // has none to remember.
                lastSpace = wxString::npos;
            }
        }
        return out;
    }

    // A reference, so the node must outlive its view.
    Node& node_;
    Surface* surface_;
    std::string text_;
};

// A picture static: the bitmap at its top left (or centred), the icon at 32 pixels.
class PictureView final : public View {
public:
    PictureView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        surface_ = new Surface(parent, (n.style & SS_SUNKEN) ? long(wxBORDER_SUNKEN) : borderOf(n.hwnd),
                               [&r, h = n.hwnd](wxDC& dc) {
                                   if (auto* v = r.viewOf<PictureView>(h)) v->paint(dc);
                               });
        r.bindMouse(n.hwnd, surface_);
    }
    wxWindow* window() override { return surface_; }
    void update() override {
        const Static s(hwnd_);
        const bool icon = (getWindowStyle(hwnd_) & SS_TYPEMASK) == SS_ICON;
        // Without an icon or bitmap the picture is empty: its description clears the old image and
        // paint() then draws nothing over the background.
        Picture p = icon ? (s.icon() ? iconPicture(s.icon(), 32) : Picture{})
                         : (s.bitmap() ? bitmapPicture(s.bitmap()) : Picture{});
        // The description stands for the picture: while it stays the same, the bitmap held is kept
        // and no repaint is asked for.
        if (p.description != picture_.description) {
            picture_ = std::move(p);
            surface_->Refresh();
        }
    }
    void read(Widget& w) override {
        w.image = picture_.description;
        if (surface_->HasFlag(wxBORDER_SUNKEN)) w.traits.push_back("sunken");
        if (getWindowStyle(hwnd_) & SS_CENTERIMAGE) w.traits.push_back("centre-image");
    }
    void paint(wxDC& dc) {
        if (!picture_.bitmap.IsOk()) return;
        const wxSize size = surface_->GetClientSize();
        // A 32 pixel picture centred in 100 starts at (100 - 32) / 2 = 34. In a surface of 20 it
        // starts at -6, so both sides are cut alike.
        wxPoint at(0, 0);
        if (getWindowStyle(hwnd_) & SS_CENTERIMAGE)
            at = {(size.x - picture_.bitmap.GetWidth()) / 2, (size.y - picture_.bitmap.GetHeight()) / 2};
        // The last argument turns on the bitmap's transparency, so the surface's background shows
        // around an icon.
        dc.DrawBitmap(picture_.bitmap, at, true);
    }

private:
    Surface* surface_;
    Picture picture_;
};

// What the model recorded the window drawing: an owner-drawn button, a
// program's own window class, a page or other child dialog.
class DrawnView final : public View {
public:
    DrawnView(Renderer& r, Node& n, wxWindow* parent, Kind kind) : View(r, n.hwnd), node_(n), kind_(kind) {
        // wxWANTS_CHARS makes keys such as Tab, Enter and the arrows arrive here, where wx would
        // otherwise use them to move between controls.
        surface_ = new Surface(parent, borderOf(n.hwnd) | wxWANTS_CHARS, [&r, h = n.hwnd](wxDC& dc) {
            // The node is looked up by handle at paint time, so the current base units and font
            // are used, and a handle without a node draws nothing.
            if (Node* self = r.node(h)) replay(dc, windowDrawing(h), self->model, self->real, self->font);
        });
        surface_->SetFont(n.font);
        r.bindMouse(n.hwnd, surface_);
        r.bindKeys(n.hwnd, surface_);
    }
    wxWindow* window() override { return surface_; }
    // The surface does not draw its label; it is kept for read() to report.
    void update() override { surface_->SetLabel(wx(textOf(hwnd_))); }
    void read(Widget& w) override {
        // "#32770" is the class name Windows gives dialogs. As a child it is drawn like any other
        // surface, so the class alone tells it apart in the report.
        if (kind_ == Kind::Surface && equalsNoCase(node_.className, "#32770")) w.kind = "dialog";
        w.text = utf8(surface_->GetLabel());
    }

private:
    Node& node_;
    Kind kind_;
    Surface* surface_;
};

// ---- buttons ----

// A toolkit control shown in the window's font, its mouse and keys the model's.
template <typename W>
W* bound(Renderer& r, const Node& n, W* widget) {
    widget->SetFont(n.font);
    r.bindMouse(n.hwnd, widget);
    r.bindKeys(n.hwnd, widget);
    return widget;
}

// The label keeps its "&", which wx reads as the mnemonic mark just as Windows does. GetLabel()
// returns it with the mark, so the comparison holds, while the read() methods use GetLabelText(),
// which takes it out.
void showLabel(wxWindow* w, HWND h) {
    const wxString label = wx(textOf(h));
    if (w->GetLabel() != label) w->SetLabel(label);
}

class GroupView final : public View {
public:
    GroupView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        box_ = new wxStaticBox(parent, wxID_ANY, wxString());
        box_->SetFont(n.font);
    }
    wxWindow* window() override { return box_; }
    void update() override { showLabel(box_, hwnd_); }
    void read(Widget& w) override { w.text = utf8(box_->GetLabelText()); }
    // A group box is only a frame around other controls and takes no keyboard focus.
    void focus() override {}

private:
    wxStaticBox* box_;
};

class ButtonView final : public View {
public:
    ButtonView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        // wxBU_EXACTFIT keeps wx from raising the button to its standard minimum size, which could
        // be larger than the size the template gives.
        button_ =
            bound(r, n, new wxButton(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
    }
    wxWindow* window() override { return button_; }
    void update() override {
        showLabel(button_, hwnd_);
        const bool isDefault = (getWindowStyle(hwnd_) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        // The toolkit marks its default only while no other button has the
        // focus; the model's default push button is marked for the style sheet.
        GtkStyleContext* style = gtk_widget_get_style_context(button_->m_widget);
        // Adding a class that is present or removing one that is absent changes nothing, so this
        // can run at each update.
        if (isDefault) gtk_style_context_add_class(style, kDefaultButtonClass);
        else gtk_style_context_remove_class(style, kDefaultButtonClass);
        wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(button_));
        if (isDefault && top && top->GetDefaultItem() != button_) {
            button_->SetDefault();
        } else if (!isDefault && top && top->GetDefaultItem() == button_) {
            // wx and GTK each keep a default of their own, so both are cleared. The test above
            // limits this to a button that is still the default: one that took over earlier in the
            // same round of updates keeps its place.
            top->SetDefaultItem(nullptr);
            gtk_window_set_default(GTK_WINDOW(top->m_widget), nullptr);
        }
    }
    std::optional<std::string> unfit() override { return unfitWidget(button_); }
    void read(Widget& w) override {
        w.text = utf8(button_->GetLabelText());
        auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(button_));
        if (top && top->GetDefaultItem() == button_) w.traits.push_back("default");
        // Shown as the default: the toolkit's style gives it the black frame.
        GtkStyleContext* style = gtk_widget_get_style_context(button_->m_widget);
        // GTK allocates the colour it returns, so it is freed below. Opaque black, with red, green
        // and blue at 0 and alpha at 1, is what counts as emphasised.
        GdkRGBA* border = nullptr;
        gtk_style_context_get(style, gtk_style_context_get_state(style), "border-top-color", &border, nullptr);
        if (border && border->red == 0 && border->green == 0 && border->blue == 0 && border->alpha == 1)
            w.traits.push_back("emphasised");
        if (border) gdk_rgba_free(border);
    }

private:
    wxButton* button_;
};

class CheckView final : public View {
public:
    CheckView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        const DWORD type = n.style & BS_TYPEMASK;
        long style = (type == BS_3STATE || type == BS_AUTO3STATE) ? long(wxCHK_3STATE) : long(wxCHK_2STATE);
        // For a check box wxALIGN_RIGHT means the box stands to the right of its text.
        if (n.style & BS_LEFTTEXT) style |= wxALIGN_RIGHT;
        box_ = bound(r, n, new wxCheckBox(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style));
    }
    wxWindow* window() override { return box_; }
    std::optional<std::string> unfit() override { return unfitWidget(box_); }
    void update() override {
        showLabel(box_, hwnd_);
        const UINT check = Button(hwnd_).checked();
        const auto state = check == BST_CHECKED         ? wxCHK_CHECKED
                           : check == BST_INDETERMINATE ? wxCHK_UNDETERMINED
                                                        : wxCHK_UNCHECKED;
        // wx does not accept the undetermined state on a two-state box, so there it is shown as
        // checked. A two-state box whose model stays indeterminate differs at each update and is
        // set to checked again, which changes nothing.
        if (box_->Get3StateValue() != state)
            box_->Set3StateValue(box_->Is3State() ? state : state == wxCHK_UNCHECKED ? wxCHK_UNCHECKED : wxCHK_CHECKED);
    }
    void read(Widget& w) override {
        w.text = utf8(box_->GetLabelText());
        const auto state = box_->Get3StateValue();
        w.checked = state == wxCHK_CHECKED        ? int(BST_CHECKED)
                    : state == wxCHK_UNDETERMINED ? int(BST_INDETERMINATE)
                                                  : 0;
        if (box_->Is3State()) w.traits.push_back("three-state");
        if (box_->HasFlag(wxALIGN_RIGHT)) w.traits.push_back("left-text");
    }

private:
    wxCheckBox* box_;
};

class RadioView final : public View {
public:
    RadioView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        // Each radio stands alone: the model keeps the groups.
        long style = wxRB_SINGLE;
        if (n.style & BS_LEFTTEXT) style |= wxALIGN_RIGHT;
        radio_ = bound(r, n, new wxRadioButton(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style));
        // A toolkit radio alone in its group is always on; a hidden partner
        // takes the group's one check when the model's radio is off.
        off_ = gtk_radio_button_new(nullptr);
        // A new GTK widget starts with a floating reference that a container would take over. This
        // one is put in no container, so the view takes the reference and its destructor gives it
        // back.
        g_object_ref_sink(off_);
        gtk_radio_button_join_group(GTK_RADIO_BUTTON(radio_->m_widget), GTK_RADIO_BUTTON(off_));
    }
    ~RadioView() override { g_object_unref(off_); }
    wxWindow* window() override { return radio_; }
    std::optional<std::string> unfit() override { return unfitWidget(radio_); }
    void update() override {
        showLabel(radio_, hwnd_);
        // Any state but unchecked counts as on, as a radio has no third look.
        const bool on = Button(hwnd_).checked() != BST_UNCHECKED;
        if (radio_->GetValue() == on) return;
        if (on) radio_->SetValue(true);
        else gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(off_), TRUE);
    }
    void read(Widget& w) override {
        w.text = utf8(radio_->GetLabelText());
        w.checked = radio_->GetValue() ? int(BST_CHECKED) : 0;
        if (radio_->HasFlag(wxALIGN_RIGHT)) w.traits.push_back("left-text");
    }

private:
    wxRadioButton* radio_;
    GtkWidget* off_;
};

// ---- edits ----

class EditView final : public View {
public:
    EditView(Renderer& r, Node& n, wxWindow* parent) : View(r, n.hwnd) {
        const DWORD style = n.style;
        // Any border the style asks for becomes the toolkit's own edit frame, so the kind of
        // border makes no difference here.
        long wxStyle = (borderOf(n.hwnd) == wxBORDER_NONE) ? long(wxBORDER_NONE) : 0;
        if (style & ES_PASSWORD) wxStyle |= wxTE_PASSWORD;
        if (style & ES_MULTILINE) wxStyle |= wxTE_MULTILINE;
        // The low two bits hold the alignment as a number: 0 is left, 1 centre and 2 right. Left
        // needs no flag.
        if ((style & 3) == ES_CENTER) wxStyle |= wxTE_CENTRE;
        if ((style & 3) == ES_RIGHT) wxStyle |= wxTE_RIGHT;
        text_ = new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxStyle);
        text_->SetFont(n.font);
        r.bindKeys(n.hwnd, text_);
        const HWND h = n.hwnd;
        wxTextCtrl* t = text_;
        // The mouse places the caret and selects as the toolkit does; the
        // model learns of the press (its focus) and of the selection before
        // the next change of text. Nothing else may change the text here.
        const auto pass = [&r, h, t](const wxEventTypeTag<wxMouseEvent>& type, UINT message, bool native) {
            t->Bind(type, [&r, h, t, message, native](wxMouseEvent& e) {
                // Returning without Skip() ends the event, so a click on an edit that is not
                // usable does not move the toolkit's caret either.
                if (!usable(h)) return;
                r.postMouse(h, t, e, message);
                // The right button goes to the model alone; if it reached the toolkit, the
                // toolkit's own edit menu could open and change the text.
                if (!native) return;
                // The toolkit acts on the click after this handler returns, so the new caret
                // cannot be read here yet.
                r.caretLater(h);
                e.Skip();
            });
        };
        pass(wxEVT_LEFT_DOWN, WM_LBUTTONDOWN, true);
        pass(wxEVT_LEFT_UP, WM_LBUTTONUP, true);
        pass(wxEVT_LEFT_DCLICK, WM_LBUTTONDBLCLK, true);
        pass(wxEVT_RIGHT_DOWN, WM_RBUTTONDOWN, false);
        pass(wxEVT_RIGHT_UP, WM_RBUTTONUP, false);
        text_->Bind(wxEVT_MIDDLE_DOWN, [](wxMouseEvent&) {});  // no pasting past the model
        text_->Bind(wxEVT_MIDDLE_UP, [](wxMouseEvent&) {});
        // This reports what the person types. Text set by update() does not come back through it,
        // because ChangeValue() sends no text event.
        text_->Bind(wxEVT_TEXT, [&r, h](wxCommandEvent&) { r.changed(h, Change::Text); });
    }
    wxWindow* window() override { return text_; }
    void update() override {
        const wxString text = wx(textOf(hwnd_));
        // Setting the text moves the caret, so it is done when the text differs and before the
        // selection is applied below.
        if (text_->GetValue() != text) text_->ChangeValue(text);
        const bool readOnly = getWindowStyle(hwnd_) & ES_READONLY;
        // One value says editable and the other read-only, so being equal means they disagree:
        // true and true is an editable control that should be read-only.
        if (text_->IsEditable() == readOnly) text_->SetEditable(!readOnly);
        DWORD start = 0, end = 0;
        (void)sendMessage(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        long from = 0, to = 0;
        text_->GetSelection(&from, &to);
        if (long(start) != from || long(end) != to) text_->SetSelection(long(start), long(end));
        // Kept so that selection() can tell a caret the person moved from the one placed here.
        applied_ = {long(start), long(end)};
    }
    void read(Widget& w) override {
        w.text = utf8(text_->GetValue());
        long from = 0, to = 0;
        text_->GetSelection(&from, &to);
        w.selection = {int(from), int(to)};
        if (text_->HasFlag(wxTE_PASSWORD)) w.traits.push_back("password");
        if (text_->IsMultiLine()) w.traits.push_back("multiline");
        if (!text_->IsEditable()) w.traits.push_back("read-only");
    }
    // Only when the person moved the caret since the model last placed it:
    // keys typed faster than the model answers keep the model's own caret.
    std::optional<std::pair<long, long>> selection() override {
        long from = 0, to = 0;
        text_->GetSelection(&from, &to);
        // With 3 to 3 applied and 1 to 4 selected by the person, the first call returns 1 to 4 and
        // records it; a second call returns nothing until the selection changes again.
        if (std::make_pair(from, to) == applied_) return std::nullopt;
        applied_ = {from, to};
        return applied_;
    }

private:
    wxTextCtrl* text_;
    // No real selection starts at -1, so a call before the first update() reports what the control
    // has.
    std::pair<long, long> applied_{-1, -1};
};

}  // namespace

// ---- frames ----

FrameView::FrameView(Renderer& r, Node& n) : View(r, n.hwnd), node_(n) {
    const DWORD style = n.style;
    long wxStyle = 0;
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared. A
    // plain bit test would give a title bar to a window that has just a border.
    if ((style & WS_CAPTION) == WS_CAPTION) wxStyle |= wxCAPTION;
    else wxStyle |= wxBORDER_NONE;
    if (style & WS_SYSMENU) wxStyle |= wxSYSTEM_MENU | wxCLOSE_BOX;
    wxFrame* owner = r.frameOf(getParent(n.hwnd));
    // A window with an owner stays above it and gets no taskbar entry of its own.
    if (owner) wxStyle |= wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
    frame_ = new wxFrame(owner, wxID_ANY, wx(textOf(n.hwnd)), wxDefaultPosition, wxDefaultSize, wxStyle);
    GtkWindow* gw = GTK_WINDOW(frame_->m_widget);
    // Positions name the client area, as the model's do.
    gtk_window_set_gravity(gw, GDK_GRAVITY_STATIC);
    if (equalsNoCase(n.className, "#32770")) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_DIALOG);
    frame_->SetFont(n.font);
    // As the frame's one child besides its bars, the surface is stretched by wx over the client
    // area, so its size and position stand for the client area in the methods below.
    surface_ = new Surface(frame_, wxWANTS_CHARS, [&r, h = n.hwnd](wxDC& dc) {
        if (Node* self = r.node(h)) replay(dc, windowDrawing(h), self->model, self->real, self->font);
    });
    surface_->SetFont(n.font);
    r.bindMouse(n.hwnd, surface_);
    r.bindKeys(n.hwnd, surface_);
    const HWND h = n.hwnd;
    frame_->Bind(wxEVT_CLOSE_WINDOW, [h](wxCloseEvent& e) {
        // A close that cannot be refused goes on to wx. Any other is refused and posted as
        // WM_CLOSE, so the program behind the window decides whether it really closes.
        if (!e.CanVeto()) return e.Skip();
        e.Veto();
        if (usable(h)) (void)postMessage(h, WM_CLOSE, 0, 0);  // the close box
    });
    frame_->Bind(wxEVT_MENU, [&r, h](wxCommandEvent& e) {
        Node* self = r.node(h);
        auto* view = self ? dynamic_cast<FrameView*>(self->view.get()) : nullptr;
        // The event carries the toolkit's id, which menus_ turns back into the model's command; 0
        // means there is none and nothing is posted.
        const UINT command = view ? view->menus_.command(e.GetId()) : 0;
        if (command && usable(h)) (void)postMessage(h, WM_COMMAND, MAKEWPARAM(WORD(command), 0), 0);
        r.menusLater();  // the toolkit may have toggled a check the model did not
    });
    // These signals tell of a move or resize and of the window appearing, after which sizes and
    // positions can be measured rather than estimated. Each connection gets its own target, as
    // each frees its own.
    for (const char* signal : {"configure-event", "map-event"})
        g_signal_connect_data(frame_->m_widget, signal, G_CALLBACK(markGeometry), new SignalTarget{&r, h}, freeTarget,
                              GConnectFlags(0));
}

bool FrameView::mapped() const { return gtk_widget_get_mapped(frame_->m_widget); }

std::optional<wxRect> FrameView::frameExtents() const {
    GdkWindow* w = gtk_widget_get_window(frame_->m_widget);
    // Until the window is mapped, the extents of the frame the window manager adds are not known.
    if (!w || !mapped()) return std::nullopt;
    GdkRectangle r{};
    gdk_window_get_frame_extents(w, &r);
    return wxRect(r.x, r.y, r.width, r.height);
}

wxRect FrameView::screenRect() {
    if (const auto r = gtkScreenRect(surface_->m_widget)) return wxRect(r->left, r->top, width(*r), height(*r));
    return wxRect(surface_->GetScreenPosition(), surface_->GetClientSize());
}

// Keys are bound to the surface, so it takes the focus in place of the frame.
void FrameView::focus() { surface_->SetFocus(); }

void FrameView::sizeFrame(const wxSize& size) {
    if (!mapped()) {
        // Before mapping there is no settled allocation to measure, so wx works out the window's
        // size. wanted_ keeps repeated updates from asking for the same size again.
        if (size != wanted_) frame_->SetClientSize(size);
        wanted_ = size;
        return;
    }
    // The client area is what the window holds below its menu bar (the
    // toolkit learns the bar's height late): the window grows by what the
    // client area lacks.
    GtkAllocation a{};
    gtk_widget_get_allocation(surface_->m_widget, &a);
    if (a.width == size.x && a.height == size.y) return;
    GtkWindow* gw = GTK_WINDOW(frame_->m_widget);
    gint w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    // For a wanted client area of 300x200 and a window of 300x200 whose menu bar leaves 300x175,
    // the height grows by 25 to 225 and the client area gets its 200.
    w += size.x - a.width;
    h += size.y - a.height;
    // The person cannot resize it: its size is the model's.
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = w;
    fixed.min_height = fixed.max_height = h;
    // Set before the resize: GTK keeps a resize within the hints, so the limits of the old size
    // would hold the window back.
    gtk_window_set_geometry_hints(gw, nullptr, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(gw, w, h);
    wanted_ = size;
}

void FrameView::placeFrame() {
    const RECT client = getClientRect(hwnd_);
    const wxSize size(renderer_.sx(node_, width(client)), renderer_.sy(node_, height(client)));
    sizeFrame(size);
    POINT origin{0, 0};
    (void)clientToScreen(hwnd_, origin);
    // After the first placement a new origin in the model means the program moved the window. From
    // then on its position is followed instead of DS_CENTER, and the count of corrections starts
    // again.
    if (placed_ && (origin.x != modelOrigin_.x || origin.y != modelOrigin_.y)) {
        movedByProgram_ = true;
        corrections_ = 0;
    }
    modelOrigin_ = origin;
    wxPoint want(origin.x, origin.y);
    if ((node_.style & DS_CENTER) && !movedByProgram_) {
        // Centred with its real size and frame, on the real screen.
        const wxSize screen = wxGetDisplaySize();
        wxSize outer = size;
        wxPoint offset(0, 0);
        // On a 1920x1080 screen, a 400x300 client area in a 410x330 frame that starts 5 left of it
        // and 25 above puts the frame at (755, 375) and so the client area at (760, 400). Before
        // mapping the frame is unknown and the client area alone is centred.
        if (const auto extents = frameExtents()) {
            const wxRect now = screenRect();
            offset = now.GetPosition() - extents->GetPosition();
            // The frame's share is the outer size less the present client size; adding the wanted
            // size gives the outer size to come, even if a resize has not taken effect yet.
            outer = extents->GetSize() - now.GetSize() + size;
        }
        want = wxPoint((screen.x - outer.x) / 2, (screen.y - outer.y) / 2) + offset;
    }
    const bool first = !placed_;
    placed_ = true;
    // The first placement is made even before mapping. Later ones need a mapped window that is off
    // its place, and stop after four tries, so a window manager that insists on another position
    // is not asked without end.
    if (!first && (!mapped() || screenRect().GetPosition() == want || corrections_ >= 4)) return;
    if (!first) ++corrections_;
    // The window's origin lies above the client area by the menu bar.
    int above = 0;
    if (mapped()) {
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(frame_->m_widget), &x, &y);
        // Measured once mapped: a client area at y 425 in a window at 400 gives 25, so a wanted y
        // of 425 moves the window to 400. Before mapping, the menu bar's best height stands in.
        above = screenRect().y - y;
    } else if (frame_->GetMenuBar()) {
        above = frame_->GetMenuBar()->GetBestSize().y;
    }
    gtk_window_move(GTK_WINDOW(frame_->m_widget), want.x, want.y - above);
}

void FrameView::update() {
    const wxString title = wx(textOf(hwnd_));
    if (frame_->GetTitle() != title) frame_->SetTitle(title);
    gtk_window_set_keep_above(GTK_WINDOW(frame_->m_widget), (getWindowExStyle(hwnd_) & WS_EX_TOPMOST) != 0);
    const auto iconOf = [&](WPARAM which) {
        return reinterpret_cast<HICON>(std::uintptr_t(sendMessage(hwnd_, WM_GETICON, which, 0)));
    };
    const HICON small = iconOf(ICON_SMALL);
    const HICON big = iconOf(ICON_BIG);
    // The bundle is replaced as a whole, so a change of either icon loads both again; a null
    // handle just leaves its size out.
    if (small != icons_[0] || big != icons_[1]) {
        icons_[0] = small;
        icons_[1] = big;
        wxIconBundle bundle;
        for (const auto& [icon, size] : {std::pair{small, 16}, std::pair{big, 32}}) {
            if (!icon) continue;
            wxIcon i;
            i.CopyFromBitmap(iconPicture(icon, size).bitmap);
            bundle.AddIcon(i);
        }
        frame_->SetIcons(bundle);
    }
    (void)menus_.update(frame_, getMenu(hwnd_));
    // Comes after the menus, because the bar takes height from the client area, and before Show(),
    // so that the window first appears at its size and place.
    placeFrame();
    const bool visible = getWindowStyle(hwnd_) & WS_VISIBLE;
    if (frame_->IsShown() != visible) frame_->Show(visible);
    // An active window is not raised again, which would repeat the request at each update.
    if (visible && getForegroundWindow() == hwnd_ && !frame_->IsActive()) frame_->Raise();
}

void FrameView::updateMenus() {
    // A changed menu bar can change the height left to the client area, so the frame is sized and
    // placed again when menus_ returns true.
    if (menus_.update(frame_, getMenu(hwnd_))) placeFrame();
}

void FrameView::read(Widget& w) {
    w.text = utf8(frame_->GetTitle());
    if (frame_->HasFlag(wxCAPTION)) w.traits.push_back("caption");
    if (frame_->HasFlag(wxCLOSE_BOX)) w.traits.push_back("close-box");
    // Asked of the display's own window state and not of the model, so it tells whether the
    // request made in update() took effect. There is no GDK window before the frame is realized.
    if (GdkWindow* g = gtk_widget_get_window(frame_->m_widget); g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ABOVE))
        w.traits.push_back("topmost");
    if (wxMenuBar* bar = frame_->GetMenuBar())
        for (std::size_t i = 0; i < bar->GetMenuCount(); ++i) w.items.push_back(utf8(bar->GetMenuLabelText(i)));
    // A window without a cursor of its own returns null here and inherits its parent's, so it adds
    // no trait.
    if (GdkWindow* g = gtk_widget_get_window(frame_->m_widget))
        if (GdkCursor* c = gdk_window_get_cursor(g); c && gdk_cursor_get_cursor_type(c) == GDK_WATCH)
            w.traits.push_back("wait-cursor");
}

// ---- the factory ----

std::unique_ptr<View> makeView(Kind kind, Renderer& r, Node& n, wxWindow* parent) {
    switch (kind) {
        // A frame takes no parent, since its constructor finds the owner itself from the model.
        case Kind::Frame: return std::make_unique<FrameView>(r, n);
        case Kind::Text: return std::make_unique<TextView>(r, n, parent);
        case Kind::Picture: return std::make_unique<PictureView>(r, n, parent);
        case Kind::Group: return std::make_unique<GroupView>(r, n, parent);
        case Kind::Button: return std::make_unique<ButtonView>(r, n, parent);
        case Kind::Check: return std::make_unique<CheckView>(r, n, parent);
        case Kind::Radio: return std::make_unique<RadioView>(r, n, parent);
        case Kind::Edit: return std::make_unique<EditView>(r, n, parent);
        case Kind::Surface:
        // Both kinds replay recorded drawing; the kind is passed on because read() treats a
        // surface differently.
        case Kind::OwnerDrawn: return std::make_unique<DrawnView>(r, n, parent, kind);
        default: return makeListView(kind, r, n, parent);
    }
}

}  // namespace win::screen
