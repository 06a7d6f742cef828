#pragma once
// Private: the widgets that show the model's windows, and the way a person's
// input on them goes back to the model.
//
// Each shown window of the model has a node with a view: the toolkit's
// widget for its class and style. Changes the model announces mark windows;
// sync() makes the marked ones show the model's state again, creating and
// destroying widgets as windows come and go. A top-level window is shown
// (with all its descendants) once it becomes visible.

#include <wx/font.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/ui/graphics.h"
#include "win/ui/screen/screen.h"

typedef struct _GtkWidget GtkWidget;
class wxMouseEvent;
class wxKeyEvent;
class wxFrame;

namespace win::screen {

class Renderer;
class View;

struct Node {
    HWND hwnd{};
    HWND parent{};  // none for a top-level window
    HWND top{};     // its top-level window
    std::string className;
    DWORD style = 0;  // the style the view was made for
    BaseUnits model;  // of its dialog's font, in the model and as shown
    BaseUnits real;
    wxFont font;
    std::unique_ptr<View> view;
};

// The kinds of views; the class name and style of a window decide.
enum class Kind {
    Frame,
    Surface,  // a child dialog (page), a program's own class: what it drew
    Text,
    Picture,
    Group,
    Button,
    Check,
    Radio,
    OwnerDrawn,
    Edit,
    Choice,  // a drop-down list
    Combo,   // a drop-down or simple combo box
    ListBox,
    Progress,
    Status,
    Tabs,
    Tree,
    ListView,
};
Kind kindOf(const std::string& className, DWORD style, bool child);
const char* kindName(Kind kind);
// A GTK widget's rectangle on screen, once it is mapped.
std::optional<RECT> gtkScreenRect(GtkWidget* widget);
// Whether a person could act on the window now: it and every window around
// it up to its top-level one are visible and enabled in the model.
bool usable(HWND window);

class View {
public:
    View(Renderer& renderer, HWND hwnd) : renderer_(renderer), hwnd_(hwnd) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The widget placed at the window's rectangle.
    virtual wxWindow* window() = 0;
    // Where the window's children go.
    virtual wxWindow* container() { return window(); }
    // Makes the widget show the model's state (idempotent).
    virtual void update() = 0;
    // Places the widget; r is in its parent's client area, in screen pixels.
    virtual void place(const wxRect& r) { window()->SetSize(r); }
    // Fills in what the widget shows beyond the common fields.
    virtual void read(Widget& w) = 0;
    // The model's drawing of the window changed.
    virtual void redraw() { window()->Refresh(); }
    // Ends the widget (its children go with it).
    virtual void destroy() { window()->Destroy(); }
    // Takes the toolkit's focus, as the model's focus moved here.
    virtual void focus() { window()->SetFocus(); }
    // The widget's rectangle on screen (a top-level window's client area).
    virtual wxRect screenRect();
    // An item on screen: a tab's title, a list view's row, a list box's item.
    virtual std::optional<RECT> itemRect(int index) { return (void)index, std::nullopt; }
    // An edit's selection as the person left it (start, end).
    virtual std::optional<std::pair<long, long>> selection() { return std::nullopt; }
    // What the text needs beyond the widget's size ("needs WxH, has WxH"),
    // for the kinds whose text must fit; nothing when it fits.
    virtual std::optional<std::string> unfit() { return std::nullopt; }

protected:
    Renderer& renderer_;
    HWND hwnd_;
};

class Renderer {
public:
    Renderer();
    ~Renderer();

    // A model change, from the UI thread; notice() asks for a turn.
    void changed(HWND window, Change what);
    void setNotice(std::function<void()> notice) { notice_ = std::move(notice); }
    // Shows what was marked; true when anything was.
    bool sync();

    Node* node(HWND window);
    const Node* node(HWND window) const;
    // The window's view as its own class; null when it is gone, so toolkit
    // events that outlive a view find nothing.
    template <typename T>
    T* viewOf(HWND window) {
        Node* n = node(window);
        return n ? dynamic_cast<T*>(n->view.get()) : nullptr;
    }
    std::vector<Widget> widgets(HWND top);
    std::vector<std::string> unfitTexts(HWND top);
    // Every top-level window shown.
    std::vector<HWND> tops() const;
    wxFrame* frameOf(HWND top);

    // ---- for views ----

    // A mouse message to the model for an event on a widget of window; at
    // replaces the point (model client coordinates of window) where the
    // widget's own geometry differs from the model's (list rows, tabs).
    void postMouse(HWND window, wxWindow* widget, const wxMouseEvent& event, UINT message,
                   std::optional<POINT> at = std::nullopt);
    // Binds a widget's mouse buttons (and motion while pressed) to window.
    void bindMouse(HWND window, wxWindow* widget);
    // Binds a widget's keys: they go to the model's focus.
    void bindKeys(HWND window, wxWindow* widget);
    // The model's focus moved or input may have moved the toolkit's.
    void focusLater() { focusDirty_ = true; }
    void menusLater() { menusDirty_ = true; }
    // The toolkit moves an edit's caret (a key or click of its own).
    void caretLater(HWND window);
    // Screen pixels of a model length along x or y for this window.
    int sx(const Node& n, int modelPixels) const { return toScreenX(modelPixels, n.model, n.real); }
    int sy(const Node& n, int modelPixels) const { return toScreenY(modelPixels, n.model, n.real); }
    // A point on screen in the model's client coordinates of window.
    std::optional<POINT> fromReal(HWND window, wxPoint screen);
    // The model's text shown with '&' as Windows does ("&&" is '&').
    static wxString withoutPrefix(const std::string& text);

private:
    Node* materialize(HWND window);
    Node* create(HWND window, HWND parent, HWND top);
    void createChildren(HWND window, HWND top);
    void update(Node& n);
    void destroy(HWND window);
    void syncFocus();
    void postKey(HWND window, wxKeyEvent& event, UINT message);
    void onChar(HWND window, wxKeyEvent& event);
    HWND keyTarget(HWND window) const;
    bool nativeKey(HWND target, const wxKeyEvent& event) const;

    std::unordered_map<HWND, Node> nodes_;
    std::vector<HWND> dirtyOrder_;
    std::unordered_map<HWND, unsigned> dirty_;
    bool menusDirty_ = false;
    bool focusDirty_ = false;
    std::vector<HWND> carets_;
    std::function<void()> notice_;
    bool syncing_ = false;
};

}  // namespace win::screen
