#pragma once
// The on-screen front end: the dialog framework's model shown in real
// windows (wxWidgets on GTK, X11), and a person's input given back to it.
//
// The model stays the truth. Every change a ModelListener hears marks its
// window; the renderer then makes the widgets show the model's state (text,
// checks, items, selection, geometry, what was drawn). Widgets never act on
// their own: a click, a key, a choice from a drop-down list, a menu item or a
// tray click is posted to the model as the messages the test driver sends
// (win/ui/input.h), and the widget shows only what the model made of it.
//
// One thread: the toolkit runs on the thread that made the front end, served
// by that thread's message pumps (win/msg's event source), so timers and
// other programs' messages keep flowing while a window or menu is up. Only
// the windows of that thread are shown.
//
// Dialog units become pixels with base units measured from the template's
// font as shown ("MS Sans Serif" 8 is shown as "DejaVu Sans Condensed" 8,
// 6 by 13 pixels at 96 dpi, the model's own); model pixels are scaled by the
// real over the model's base units, and pointer positions mapped back.
//
// The library is loaded by win/ui when QUILLET_UI chooses it (frontend.h);
// tools and tests may also start it directly:
//
//   std::string why;
//   win::screen::Screen* s = win::screen::Screen::start(&why);   // null without a display
//   win::setFrontEnd(s);
//   ... s->widgets(dialog.hwnd()) ...                              // what is shown, for tests

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/ui/frontend.h"
#include "win/ui/geometry.h"

namespace win::screen {

struct BaseUnits {
    int cx = 6;
    int cy = 13;
    friend bool operator==(const BaseUnits&, const BaseUnits&) = default;
};

// The model's fixed base units for a template font of this size.
BaseUnits modelBaseUnits(int points);
// MapDialogRect: dialog units to pixels, rounded as Windows rounds (MulDiv).
RECT mapDialogRect(const RECT& dialogUnits, BaseUnits units);
// Model pixels as shown: a value that is a whole number of dialog units under
// the model's base units is mapped again with the real ones (so a control of
// a template lands where Windows would put it); any other value is scaled by
// real over model. Equal base units change nothing.
RECT toScreen(const RECT& modelPixels, BaseUnits model, BaseUnits real);
int toScreenX(int modelPixels, BaseUnits model, BaseUnits real);
int toScreenY(int modelPixels, BaseUnits model, BaseUnits real);
// A pointer position shown on screen, back in model pixels.
POINT toModel(POINT screenPixels, BaseUnits model, BaseUnits real);
// The installed face a template's face is shown with.
std::string screenFace(std::string_view templateFace);
// A combo box shows its field (a line of its font and a frame); the rest of
// its rectangle is the drop-down list, shown when it opens.
inline int comboFieldHeight(BaseUnits real) { return real.cy + 8; }

// What is shown for one window, read back from the toolkit's widgets.
struct Widget {
    HWND hwnd{};
    // "dialog", "text", "picture", "group", "button", "check", "radio",
    // "owner-drawn", "edit", "combo", "list", "progress", "status",
    // "list-view", "tabs", "tree" or "window" (a program's own class)
    std::string kind;
    RECT rect{};  // screen; a top-level window's client area
    std::string text;
    bool shown = false;  // its own visibility
    bool enabled = false;
    int checked = 0;                             // BST_ value of check boxes and radios
    std::vector<int> selection;                  // rows, items or the tab; an edit's selection (start, end)
    std::vector<std::string> items;              // strings, tab titles, status parts, column headings
    std::vector<int> widths;                     // column widths, status part right edges
    std::vector<std::vector<std::string>> rows;  // a list view's cells
    std::vector<std::string> rowImages;          // and the picture of each row ("" for none)
    int focusedRow = -1;
    int progress = 0;
    std::string image;                // "bitmap 1670", "icon 2682", "stock IDI_HAND", "placeholder <name>"
    std::vector<std::string> traits;  // style shown: "sunken", "password", "vertical", "report" ...
    friend bool operator==(const Widget&, const Widget&) = default;
};

struct TrayWidget {
    HWND owner{};
    UINT id = 0;
    std::string tip;
    std::string image;
    bool embedded = false;  // docked in a notification area
    RECT rect{};            // screen, once docked
};

class Screen : public FrontEnd, public ModelListener {
public:
    // Starts the toolkit on the calling thread, once per process, and
    // returns the front end (the same one on later calls); null with the
    // reason when no display answers.
    static Screen* start(std::string* why);
    // The started front end, or null.
    static Screen* running();

    // Shows now whatever the model changed, as the thread's next pump would.
    virtual void flush() = 0;
    // Pumps the thread until the toolkit has drawn what is shown (bounded).
    virtual void settle() = 0;

    // The widgets of a top-level window, the window first, then its
    // descendants in the model's order; empty when it is not shown.
    virtual std::vector<Widget> widgets(HWND topLevel) = 0;
    virtual std::vector<TrayWidget> tray() = 0;
    // Whether a notification area exists (tray requests are refused otherwise).
    virtual bool trayAvailable() = 0;
    // Whether a window manager runs on the display.
    virtual bool windowManagerRunning() = 0;
    // The base units a window is shown with (its dialog's font).
    virtual BaseUnits baseUnitsOf(HWND window) = 0;
    // The static texts, buttons, check boxes and radios of a top-level
    // window whose text does not fit the control as shown (wrapped at words
    // where the control wraps), each as "<id> <kind> \"text\": needs WxH,
    // has WxH".
    virtual std::vector<std::string> unfitTexts(HWND topLevel) = 0;

    // Screen rectangles of menus, for tests that click them: a menu bar's
    // title by position, and a command of a menu that is open now.
    virtual std::optional<RECT> menuBarItemRect(HWND topLevel, int position) = 0;
    virtual std::optional<RECT> openMenuItemRect(UINT command) = 0;
    // An item of a control on screen, for tests that click it: a tab's
    // title, a list view's row (its label), a list box's item.
    virtual std::optional<RECT> itemRect(HWND control, int index) = 0;
    // Whether a tracked popup menu is open.
    virtual bool popupOpen() = 0;

    // A PNG of a window's screen area with its frame, or of the whole screen
    // (no window), after settling. False when it cannot be written.
    virtual bool saveScreenshot(const std::string& path, HWND window = {}) = 0;
};

}  // namespace win::screen

// The one export win/ui looks up: Screen::start.
extern "C" __attribute__((visibility("default"))) win::FrontEnd* QuilletScreenFrontEnd(std::string* why);
