/*
 * Keeps a set of toolkit widgets in step with the model's windows and carries the person's input
 * back. changed() only marks windows and gives notice; sync() later creates, updates or destroys
 * nodes from those marks, and then brings menus, focus and carets up to date. A Node joins a
 * window to its view, its font and two sets of base units, by which places are scaled between the
 * model and the screen. Mouse and key events are turned into Windows messages and posted to the
 * model's windows. A parent's node must exist before its children's, since their widgets are made
 * inside its container.
 */
#include "win/ui/screen/renderer.h"

#include <gtk/gtk.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <map>
#include <tuple>

#include "win/base/strings.h"
#include "win/msg/window.h"
#include "win/res/resource_handle.h"
#include "win/ui/controls.h"
#include "win/ui/dialog.h"
#include "win/ui/screen/views.h"
#include "win/ui/window_ex.h"

namespace win::screen {

namespace {

// One bit for each kind of change, so that several changes to a window merge into one mark.
unsigned bit(Change what) { return 1u << unsigned(what); }

struct Font {
    int points = 8;
    std::string face = "MS Sans Serif";
};

// The template font of the dialog a window belongs to.
Font fontOf(HWND window) {
    // Kept by template id, so a template is looked up once and not for each of its controls. One
    // that is not found stores the default font.
    static std::map<int, Font> byTemplate;
    Dialog* d = dialogFromWindow(window);
    const int id = d ? d->templateId() : 0;
    if (id == 0) return {};
    if (const auto it = byTemplate.find(id); it != byTemplate.end()) return it->second;
    Font f;
    if (const auto t = currentResources().dialog(id)) f = {t->fontPoints, t->fontFace};
    return byTemplate[id] = f;
}

// Windows' base units of a font: the mean width of the 52 letters (rounded
// as Windows rounds it) and the height.
BaseUnits measure(const wxFont& font) {
    static std::map<std::tuple<wxString, int>, BaseUnits> cache;
    const auto key = std::make_tuple(font.GetFaceName(), font.GetPointSize());
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    wxBitmap scratch(1, 1);
    wxMemoryDC dc(scratch);
    dc.SetFont(font);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &w, &h);
    // Halves the width of a pair of letters, rounding up. A total of 338 pixels gives 338 / 26 =
    // 13 and (13 + 1) / 2 = 7 for a mean of 6.5; a total of 312 gives 12 and then 6.
    return cache[key] = BaseUnits{(w / 26 + 1) / 2, h};
}

// Returns 0 for a key with no entry here. postKey then posts no key message, and the key can still
// reach the model as a character through onChar.
UINT virtualKey(int code) {
    switch (code) {
        case WXK_BACK: return VK_BACK;
        case WXK_TAB: return VK_TAB;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER: return VK_RETURN;
        case WXK_ESCAPE: return VK_ESCAPE;
        case WXK_SPACE: return VK_SPACE;
        case WXK_PAGEUP: return VK_PRIOR;
        case WXK_PAGEDOWN: return VK_NEXT;
        case WXK_END: return VK_END;
        case WXK_HOME: return VK_HOME;
        case WXK_LEFT: return VK_LEFT;
        case WXK_UP: return VK_UP;
        case WXK_RIGHT: return VK_RIGHT;
        case WXK_DOWN: return VK_DOWN;
        case WXK_DELETE: return VK_DELETE;
        default: break;
    }
    if (code >= WXK_F1 && code <= WXK_F12) return VK_F1 + UINT(code - WXK_F1);
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return UINT(code);
    if (code >= 'a' && code <= 'z') return UINT(code - 'a' + 'A');
    return 0;
}

bool isEdit(HWND h) { return equalsNoCase(getClassName(h).valueOr(""), "Edit"); }

// The casts keep the sign within 16 bits, so x = -5 travels as 0xFFFB. Negative values occur when
// a window holding the capture gets the mouse from left of or above itself.
LPARAM pointParam(POINT p) { return MAKELPARAM(WORD(std::int16_t(p.x)), WORD(std::int16_t(p.y))); }

}  // namespace

// The window and its ancestors up to the top-level one must be visible and enabled. The walk stops
// there because getParent of a top-level window gives its owner, whose state does not count. A
// null handle gives true, so callers check for it first.
bool usable(HWND h) {
    for (HWND w = h; w; w = getParent(w)) {
        if (!isWindowVisible(w) || !isWindowEnabled(w)) return false;
        if (!(getWindowStyle(w) & WS_CHILD)) break;
    }
    return true;
}

wxRect View::screenRect() {
    if (const auto r = gtkScreenRect(window()->m_widget)) return wxRect(r->left, r->top, width(*r), height(*r));
    // Hidden: where it is placed in its parent.
    wxWindow* w = window();
    // The position is relative to the parent, so the parent converts it to the screen. A hidden
    // window without a parent gives an empty rectangle.
    return w->GetParent() ? wxRect(w->GetParent()->ClientToScreen(w->GetPosition()), w->GetSize()) : wxRect();
}

std::optional<RECT> gtkScreenRect(GtkWidget* widget) {
    if (!widget || !gtk_widget_get_mapped(widget)) return std::nullopt;
    gint x = 0, y = 0;
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    // The allocation lies in the window of its parent (a window of its own
    // may exclude a border).
    GdkWindow* in =
        gtk_widget_get_has_window(widget) ? gtk_widget_get_parent_window(widget) : gtk_widget_get_window(widget);
    if (!in) return std::nullopt;
    gdk_window_get_origin(in, &x, &y);
    // Right and bottom lie just outside, as in Windows: a widget 20 wide at x 100 gives 100 and
    // 120.
    return RECT{x + a.x, y + a.y, x + a.x + a.width, y + a.y + a.height};
}

// A window that is not a child is a Frame whatever its class, and a child of an unlisted class is
// a Surface. update() calls this with the old and the new style to learn whether the widget can be
// kept.
Kind kindOf(const std::string& cls, DWORD style, bool child) {
    if (!child) return Kind::Frame;
    if (equalsNoCase(cls, "Static")) {
        // The type is a number in the low bits, not a set of flags, so it is masked out and
        // compared whole.
        const DWORD type = style & SS_TYPEMASK;
        return type == SS_ICON || type == SS_BITMAP ? Kind::Picture : Kind::Text;
    }
    if (equalsNoCase(cls, "Button")) {
        switch (style & BS_TYPEMASK) {
            case BS_GROUPBOX: return Kind::Group;
            case BS_OWNERDRAW: return Kind::OwnerDrawn;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE: return Kind::Check;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON: return Kind::Radio;
            default: return Kind::Button;
        }
    }
    if (equalsNoCase(cls, "Edit")) return Kind::Edit;
    // The low two bits hold the combo box's type: simple is 1, drop-down 2 and drop-down list 3.
    // Only the last has no text to edit, so it alone is a Choice.
    if (equalsNoCase(cls, "ComboBox")) return (style & 3) == CBS_DROPDOWNLIST ? Kind::Choice : Kind::Combo;
    if (equalsNoCase(cls, "ListBox")) return Kind::ListBox;
    if (equalsNoCase(cls, "msctls_progress32")) return Kind::Progress;
    if (equalsNoCase(cls, "msctls_statusbar32")) return Kind::Status;
    if (equalsNoCase(cls, "SysTabControl32")) return Kind::Tabs;
    if (equalsNoCase(cls, "SysTreeView32")) return Kind::Tree;
    if (equalsNoCase(cls, "SysListView32")) return Kind::ListView;
    return Kind::Surface;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Frame: return "dialog";
        case Kind::Surface: return "window";
        case Kind::Text: return "text";
        case Kind::Picture: return "picture";
        case Kind::Group: return "group";
        case Kind::Button: return "button";
        case Kind::Check: return "check";
        case Kind::Radio: return "radio";
        case Kind::OwnerDrawn: return "owner-drawn";
        case Kind::Edit: return "edit";
        case Kind::Choice:
        case Kind::Combo: return "combo";
        case Kind::ListBox: return "list";
        case Kind::Progress: return "progress";
        case Kind::Status: return "status";
        case Kind::Tabs: return "tabs";
        case Kind::Tree: return "tree";
        case Kind::ListView: return "list-view";
    }
    return "window";
}

Renderer::Renderer() = default;

Renderer::~Renderer() = default;

// Only records the change; no widget is touched here. A menu change without a window concerns the
// menus of the frames in general, while one with a window is an ordinary mark on it.
void Renderer::changed(HWND window, Change what) {
    if (what == Change::Menu && !window) {
        menusDirty_ = true;
    } else if (window) {
        unsigned& flags = dirty_[window];
        // Entered only at its first mark, so a window appears once in the order however often it
        // changes. sync() looks up the flags of each entry, so the two containers must be filled
        // together.
        if (flags == 0) dirtyOrder_.push_back(window);
        flags |= bit(what);
        if (what == Change::Focus) focusDirty_ = true;
    }
    if (notice_) notice_();
}

Node* Renderer::node(HWND window) {
    const auto it = nodes_.find(window);
    return it == nodes_.end() ? nullptr : &it->second;
}

const Node* Renderer::node(HWND window) const {
    const auto it = nodes_.find(window);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<HWND> Renderer::tops() const {
    std::vector<HWND> out;
    for (const auto& [h, n] : nodes_)
        if (!n.parent) out.push_back(h);
    return out;
}

wxFrame* Renderer::frameOf(HWND top) {
    Node* n = node(top);
    return n && !n->parent ? dynamic_cast<wxFrame*>(n->view->window()) : nullptr;
}

void Renderer::caretLater(HWND window) {
    // Only queued, because the toolkit moves the caret after the key handler returns; sync() reads
    // the selection later.
    if (std::find(carets_.begin(), carets_.end(), window) == carets_.end()) carets_.push_back(window);
    if (notice_) notice_();
}

bool Renderer::sync() {
    // Showing a window may lead back here. The inner call does nothing, and what was marked
    // meanwhile is left to the outer call or the next one.
    if (syncing_) return false;
    syncing_ = true;
    bool did = false;
    // Showing may change the model again (a list view asks its parent for
    // texts); what that marks is shown in a later round.
    for (int round = 0; round < 4 && !dirty_.empty(); ++round) {
        // Both are taken out before the loop, so marks made while showing go into fresh containers
        // and do not disturb this round. After four rounds the rest waits for the next sync(), so
        // views that keep marking windows cannot hold the thread.
        const auto order = std::exchange(dirtyOrder_, {});
        const auto flags = std::exchange(dirty_, {});
        for (HWND h : order) {
            did = true;
            const unsigned f = flags.at(h);
            // A window that has gone since it was marked is treated as destroyed, whatever its
            // marks say.
            if ((f & bit(Change::Destroyed)) || !isWindow(h)) {
                destroy(h);
                continue;
            }
            Node* n = node(h);
            // Creating a node reads the window's whole present state, so the individual marks no
            // longer matter.
            if (!n) {
                (void)materialize(h);
                continue;
            }
            // Redrawing comes first because update() may destroy the node when the window's kind
            // changed; n must not be used after it.
            if (f & bit(Change::Drawing)) n->view->redraw();
            if (f & ~bit(Change::Drawing)) update(*n);
        }
    }
    // Done after the windows, so frames created in this call get their menus too.
    if (menusDirty_) {
        menusDirty_ = false;
        did = true;
        for (auto& [h, n] : nodes_)
            if (auto* frame = dynamic_cast<FrameView*>(n.view.get())) frame->updateMenus();
    }
    if (focusDirty_) {
        // Cleared before the work, so a focus change caused by it is kept for the next sync().
        focusDirty_ = false;
        syncFocus();
    }
    // Where the person moved a caret, the model learns it (EM_SETSEL), as an
    // edit's own keys and clicks would tell it.
    for (HWND h : std::exchange(carets_, {}))
        if (Node* n = node(h))
            if (const auto sel = n->view->selection())
                (void)postMessage(h, EM_SETSEL, WPARAM(sel->first), LPARAM(sel->second));
    syncing_ = false;
    return did;
}

// Gives a window and its descendants their nodes, or returns the node it already has. Null means
// it cannot be shown yet; when its top-level window is created later, createChildren picks it up
// from the model.
Node* Renderer::materialize(HWND window) {
    if (Node* n = node(window)) return n;
    const DWORD style = getWindowStyle(window);
    if (!(style & WS_CHILD)) {
        if (!(style & WS_VISIBLE)) return nullptr;  // shown once it becomes visible
        Node* n = create(window, {}, window);
        createChildren(window, window);
        return n;
    }
    // Unlike a top-level window, a hidden child does get a widget, which update() then hides.
    const HWND parent = getParent(window);
    Node* p = node(parent);
    if (!p) return nullptr;  // its top-level window is not shown yet
    Node* n = create(window, parent, p->top);
    createChildren(window, n->top);
    return n;
}

void Renderer::createChildren(HWND window, HWND top) {
    // Goes depth first, creating each child before its own children because create() asks the
    // parent's node for its container. A child that has a node is passed over together with what
    // is below it.
    for (HWND c = getWindow(window, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) {
        if (node(c)) continue;
        (void)create(c, window, top);
        createChildren(c, top);
    }
}

Node* Renderer::create(HWND window, HWND parent, HWND top) {
    Node& n = nodes_[window];
    n.hwnd = window;
    n.parent = parent;
    n.top = top;
    n.className = getClassName(window).valueOr("");
    n.style = getWindowStyle(window);
    const Font f = fontOf(window);
    n.font = wxFont(wxFontInfo(f.points).FaceName(wxString::FromUTF8(screenFace(f.face))));
    // The units the model lays out with, beside those measured from the font really shown.
    // toScreen and toModel convert between the two, so that controls grow or shrink with their
    // text.
    n.model = modelBaseUnits(f.points);
    n.real = measure(n.font);
    Node* p = parent ? node(parent) : nullptr;
    // The view is made after the other fields because makeView is handed the node. A top-level
    // window has no container to go into and passes null.
    n.view = makeView(kindOf(n.className, n.style, bool(parent)), *this, n, p ? p->view->container() : nullptr);
    update(n);
    return &n;
}

void Renderer::update(Node& n) {
    const DWORD style = getWindowStyle(n.hwnd);
    // The stored style is the one the widget was made for, so comparing kinds shows whether
    // another sort of widget is needed. A changed style that leaves the kind alone keeps the
    // widget.
    if (kindOf(n.className, style, bool(n.parent)) != kindOf(n.className, n.style, bool(n.parent))) {
        // A new kind (a button made a check box): a new widget.
        const HWND h = n.hwnd;
        destroy(h);
        (void)materialize(h);
        // destroy() has erased n, so nothing may use it from here on. Its descendants went too,
        // and materialize() made them again.
        return;
    }
    if (n.parent) {
        RECT r = getWindowRect(n.hwnd);
        POINT o{0, 0};
        (void)clientToScreen(n.parent, o);
        // Screen coordinates become relative to the parent's client area before scaling: a window
        // at 130, 90 in a parent whose client area starts at 100, 60 is placed from 30, 30.
        r = toScreen(offsetRect(r, -o.x, -o.y), n.model, n.real);
        n.view->place(wxRect(r.left, r.top, width(r), height(r)));
        n.view->window()->Show(style & WS_VISIBLE);
        n.view->window()->Enable(isWindowEnabled(n.hwnd));
    }
    n.view->update();
}

void Renderer::destroy(HWND window) {
    Node* n = node(window);
    if (!n) return;
    // Descendants go with the widget; forget their nodes first.
    std::vector<HWND> gone;
    for (const auto& [h, other] : nodes_) {
        // Climbs the parents stored in the nodes, not the model's, since the windows themselves
        // may be gone by now. Matches are collected first because erasing inside the loop would
        // spoil the iteration.
        for (HWND p = other.parent; p; p = node(p) ? node(p)->parent : HWND{})
            if (p == window) {
                gone.push_back(h);
                break;
            }
    }
    for (HWND h : gone) nodes_.erase(h);  // their widgets die with the ancestor's
    n->view->destroy();
    nodes_.erase(window);
}

void Renderer::syncFocus() {
    const HWND f = getFocus();
    Node* n = node(f);
    if (!n) return;
    // Only a move: taking the focus again may select an edit's text.
    const wxWindow* now = wxWindow::FindFocus();
    // The toolkit's focus may be on an inner part of a view's widget, so the ancestors are
    // searched as well. A focus window without a node returned earlier and leaves the toolkit's
    // focus alone.
    for (const wxWindow* w = now; w; w = w->GetParent())
        if (w == n->view->window()) return;
    n->view->focus();
}

// Lists a shown top-level window and its descendants, a parent before its children and siblings in
// the model's order. A child or a window without a node gives an empty list.
std::vector<Widget> Renderer::widgets(HWND top) {
    std::vector<Widget> out;
    Node* t = node(top);
    if (!t || t->parent) return out;
    const std::function<void(HWND)> add = [&](HWND h) {
        Node* n = node(h);
        if (!n) return;
        Widget w;
        w.hwnd = h;
        w.kind = kindName(kindOf(n->className, n->style, bool(n->parent)));
        wxWindow* win = n->view->window();
        w.shown = win->IsShown();
        // This is the widget's own state; a control in a disabled dialog still reads as enabled.
        w.enabled = win->IsThisEnabled();
        const wxRect r = n->view->screenRect();
        w.rect = {r.x, r.y, r.x + r.width, r.y + r.height};
        n->view->read(w);
        out.push_back(std::move(w));
        for (HWND c = getWindow(h, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) add(c);
    };
    add(top);
    return out;
}

// Walks the same way as widgets(), but reports only the views that say their text does not fit. A
// line holds the control id, the kind, the quoted text and the reason.
std::vector<std::string> Renderer::unfitTexts(HWND top) {
    std::vector<std::string> out;
    Node* t = node(top);
    if (!t || t->parent) return out;
    const std::function<void(HWND)> add = [&](HWND h) {
        Node* n = node(h);
        if (!n) return;
        if (const auto why = n->view->unfit())
            out.push_back(std::to_string(getDlgCtrlID(h)) + " " + kindName(kindOf(n->className, n->style, true)) +
                          " \"" + getWindowText(h).valueOr("") + "\": " + *why);
        for (HWND c = getWindow(h, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) add(c);
    };
    add(top);
    return out;
}

// ---- input ----

std::optional<POINT> Renderer::fromReal(HWND window, wxPoint screen) {
    Node* n = node(window);
    Node* t = n ? node(n->top) : nullptr;
    if (!t) return std::nullopt;
    // The way leads through the top-level window: from screen pixels to its container, scaled into
    // model units, then out to the model's screen and into the target's client area. The model's
    // windows differ in place and size from the real ones, so the screen point cannot be used
    // directly.
    const wxPoint inTop = t->view->container()->ScreenToClient(screen);
    const POINT rel = toModel({inTop.x, inTop.y}, n->model, n->real);
    POINT p{0, 0};
    (void)clientToScreen(t->hwnd, p);
    p = {p.x + rel.x, p.y + rel.y};
    (void)screenToClient(window, p);
    return p;
}

void Renderer::postMouse(HWND window, wxWindow* widget, const wxMouseEvent& event, UINT message,
                         std::optional<POINT> at) {
    if (!node(window)) return;
    HWND target = window;
    POINT client{};
    // A given point is already in the window's client coordinates, and the capture is then not
    // consulted.
    if (at) {
        client = *at;
    } else {
        const auto p = fromReal(window, widget->ClientToScreen(event.GetPosition()));
        if (!p) return;
        client = *p;
        // A window holding the capture gets the mouse wherever it is.
        if (const HWND capture = getCapture(); capture && capture != window && node(capture)) {
            (void)clientToScreen(window, client);
            (void)screenToClient(capture, client);
            // The point was converted from the first window's client area to that of the capturing
            // one, so target has to change with it.
            target = capture;
        }
    }
    // A hidden or disabled window gets no mouse messages unless it holds the capture, so that a
    // release still arrives after the window was disabled during a press.
    if (!usable(target) && getCapture() != target) return;
    POINT screen = client;
    (void)clientToScreen(target, screen);
    // The model's cursor is moved before the message is posted, so a handler that asks for its
    // position finds one that fits the message.
    setCursorPos(screen.x, screen.y);
    WPARAM keys = 0;
    if (event.LeftIsDown()) keys |= MK_LBUTTON;
    if (event.RightIsDown()) keys |= MK_RBUTTON;
    if (event.ShiftDown()) keys |= MK_SHIFT;
    if (event.ControlDown()) keys |= MK_CONTROL;
    (void)postMessage(target, message, keys, pointParam(client));
    focusLater();
}

// The handlers do not skip the events, so the toolkit's own response to them does not run and the
// click is the model's to answer.
void Renderer::bindMouse(HWND window, wxWindow* widget) {
    const auto on = [this, window, widget](const wxEventTypeTag<wxMouseEvent>& type, UINT message) {
        widget->Bind(type, [this, window, widget, message](wxMouseEvent& e) { postMouse(window, widget, e, message); });
    };
    on(wxEVT_LEFT_DOWN, WM_LBUTTONDOWN);
    on(wxEVT_LEFT_UP, WM_LBUTTONUP);
    on(wxEVT_LEFT_DCLICK, WM_LBUTTONDBLCLK);
    on(wxEVT_RIGHT_DOWN, WM_RBUTTONDOWN);
    on(wxEVT_RIGHT_UP, WM_RBUTTONUP);
    widget->Bind(wxEVT_MOTION, [this, window, widget](wxMouseEvent& e) {
        // Plain movement is not posted; it matters only during a drag or while some window holds
        // the capture.
        if (e.Dragging() || getCapture()) postMouse(window, widget, e, WM_MOUSEMOVE);
    });
}

// The model's focus decides, not the widget that received the key. If the focus lies outside this
// top-level window, the window itself gets the key; null comes back only when the given window has
// no node.
HWND Renderer::keyTarget(HWND window) const {
    const Node* n = node(window);
    if (!n) return {};
    const HWND f = getFocus();
    if (f && (f == n->top || isChild(n->top, f))) return f;
    return n->top;
}

// True when the toolkit should handle the key itself: menu keys for any target, and caret or
// selection keys in an edit. postKey and onChar both ask, so the two must get the same answer for
// a key.
bool Renderer::nativeKey(HWND target, const wxKeyEvent& e) const {
    const int code = e.GetKeyCode();
    // The menu bar's own keys.
    if (code == WXK_F10 || (e.AltDown() && code != WXK_ALT)) return true;
    if (!isEdit(target)) return false;
    // Moving the caret and selecting is the edit's own; the model learns the
    // selection before the next change of text.
    if (e.ControlDown() && (code == 'A' || code == 'C' || code == 1 || code == 3)) return true;
    // Up, Down and the page keys move the caret only where there are several lines; in a
    // single-line edit they go to the model.
    const bool multiline = getWindowStyle(target) & ES_MULTILINE;
    switch (code) {
        case WXK_LEFT:
        case WXK_RIGHT:
        case WXK_HOME:
        case WXK_END: return true;
        case WXK_UP:
        case WXK_DOWN:
        case WXK_PAGEUP:
        case WXK_PAGEDOWN: return multiline;
        default: return false;
    }
}

// Drops the mnemonic marks: "&File" gives "File" and "A && B" gives "A & B". An & at the end has
// nothing after it and stays.
wxString Renderer::withoutPrefix(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return wxString::FromUTF8(out);
}

void Renderer::bindKeys(HWND window, wxWindow* widget) {
    // One press may arrive twice, as a key down and then as a character. The second comes only if
    // postKey skips the first, which it does on purpose for keys it has posted.
    widget->Bind(wxEVT_KEY_DOWN, [this, window](wxKeyEvent& e) { postKey(window, e, WM_KEYDOWN); });
    widget->Bind(wxEVT_KEY_UP, [this, window](wxKeyEvent& e) { postKey(window, e, WM_KEYUP); });
    widget->Bind(wxEVT_CHAR, [this, window](wxKeyEvent& e) { onChar(window, e); });
}

namespace {
// Tells the model where the person's caret is before text changes there.
void tellSelection(Renderer& r, HWND target) {
    Node* n = r.node(target);
    if (!n) return;
    // Posted, not applied at once, so it stands in the queue just ahead of the key or character
    // that the caller posts next. Views without a selection post nothing.
    if (const auto sel = n->view->selection())
        (void)postMessage(target, EM_SETSEL, WPARAM(sel->first), LPARAM(sel->second));
}
}  // namespace

void Renderer::postKey(HWND window, wxKeyEvent& e, UINT message) {
    const HWND target = keyTarget(window);

    if (!target || nativeKey(target, e)) {
        if (target) caretLater(target);  // the toolkit moves the caret next
        e.Skip();
        return;
    }
    const int code = e.GetKeyCode();
    // A modifier alone is not posted.
    if (code == WXK_SHIFT || code == WXK_CONTROL || code == WXK_ALT || code == WXK_RAW_CONTROL) {
        e.Skip();
        return;
    }
    // The top-level window is tested here, so a disabled dialog takes no keys even when its focus
    // control is itself enabled.
    if (!usable(node(window) ? node(window)->top : HWND{})) return;
    // 22 is the control character of Ctrl+V. The event is not skipped, so the toolkit does not
    // paste the text a second time.
    if (message == WM_KEYDOWN && e.ControlDown() && (code == 'V' || code == 22) && isEdit(target)) {
        // A paste types the clipboard's text.
        wxString text;
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data)) text = data.GetText();
            wxTheClipboard->Close();
        }
        tellSelection(*this, target);
        for (const wxUniChar c : text)
            if (c.GetValue() >= 0x20 && c.GetValue() < 0x7F)
                (void)postMessage(target, WM_CHAR, WPARAM(c.GetValue()), 0);
        focusLater();
        return;
    }
    const UINT vk = virtualKey(code);
    if (vk) {
        // Delete removes text at the caret, so the model must know the selection before the key
        // arrives.
        if (message == WM_KEYDOWN && vk == VK_DELETE && isEdit(target)) tellSelection(*this, target);
        (void)postMessage(target, message, vk, 0);
        focusLater();
    }
    // A key down goes on to become a character (onChar), which decides.
    if (message == WM_KEYDOWN) e.Skip();
}

void Renderer::onChar(HWND window, wxKeyEvent& e) {
    const HWND target = keyTarget(window);

    if (!target || nativeKey(target, e)) {
        e.Skip();
        return;
    }
    if (!usable(node(window) ? node(window)->top : HWND{})) return;
    const wxChar c = e.GetUnicodeKey();
    // Control combinations carry no text, and keys that make no character report WXK_NONE; neither
    // is typed.
    if (c == WXK_NONE || e.ControlDown()) return;
    // Printable ASCII and Backspace go as characters. Return, Tab and Escape fall outside this
    // range and have already been posted as key messages by postKey.
    if (c == WXK_BACK || (c >= 0x20 && c < 0x7F)) {
        if (isEdit(target)) tellSelection(*this, target);
        (void)postMessage(target, WM_CHAR, WPARAM(c), 0);
        focusLater();
    }
}

}  // namespace win::screen
