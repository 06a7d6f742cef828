/*
 * Compares what the toolkit has on screen with what the window model says should be there, and
 * drives the screen as a person would. expected() walks the model's window tree, expectedOf()
 * turns a window's state into a Widget, and showsModel() polls until that list equals the one read
 * from the screen. The polling is waitUntil(), which pumps messages, flushes the screen and then
 * asks the condition. Input goes through wxUIActionSimulator, so a test waits for its effect
 * afterwards. Steps runs a script from a timer, which lets it act while a modal loop holds the
 * thread.
 */
#include "support.h"

#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "win/base/strings.h"
#include "win/msg/loop.h"
#include "win/res/resource_handle.h"
#include "win/ui/controls.h"
#include "win/ui/menu.h"
#include "win/ui/window_ex.h"

namespace win::screen::testing {

namespace {

using Steady = std::chrono::steady_clock;

// Control text as Windows draws it: "&x" underlines x, "&&" is '&'.
std::string withoutPrefix(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the ampersand and copies the character after it, so "&File" gives "File" and "A &&
        // B" gives "A & B". A lone ampersand at the end has nothing after it and stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Pictures known only by name: a bitmap made from a file as the file's
// picture; the shell's own icons as it draws them; the system's (IDI_*),
// other modules' and a path's as stock art; any other name a placeholder.
std::string picture(int id, const std::string& name, bool icon) {
    // A non-zero resource id wins over the name; with neither, the result is empty and stands for
    // no picture.
    if (id) return std::string(icon ? "icon " : "bitmap ") + std::to_string(id);
    if (name.empty()) return {};
    if (!icon && name.size() > 2 && name[1] == ':') return "file " + name;
    // Tested before the stock rule, whose ".dll," search would match a shell32 name as well.
    if (findNoCase(name, "shell32.dll,") != std::string::npos) return "icon " + name;
    const bool stock =
        name.rfind("IDI_", 0) == 0 || name.find(".dll,") != std::string::npos || (name.size() > 2 && name[1] == ':');
    return (stock ? "stock " : "placeholder ") + name;
}

std::string iconPicture(HICON icon) {
    const auto info = iconInfo(icon);
    return info ? picture(info->id, info->name, true) : std::string();
}

// The font size of the template a window's dialog came from.
int templatePoints(HWND h) {
    const Dialog* d = dialogFromWindow(h);
    // No dialog, no template id or no such template counts as 8 points, for which modelBaseUnits()
    // gives 6 by 13.
    if (!d || !d->templateId()) return 8;
    const auto t = currentResources().dialog(d->templateId());
    return t ? t->fontPoints : 8;
}

// Names the kind that expectedOf() branches on. The top window is a dialog whatever its class, and
// a class matched by no rule becomes "window".
std::string kindOf(HWND h, bool top) {
    if (top) return "dialog";
    const std::string cls = getClassName(h).valueOr("");
    const DWORD style = getWindowStyle(h);
    if (equalsNoCase(cls, "#32770")) return "dialog";
    if (equalsNoCase(cls, "Static")) {
        // The type is a number in the low bits, not a set of flags, so it is masked out and
        // compared whole.
        const DWORD type = style & SS_TYPEMASK;
        return type == SS_ICON || type == SS_BITMAP ? "picture" : "text";
    }
    if (equalsNoCase(cls, "Button")) {
        switch (style & BS_TYPEMASK) {
            case BS_GROUPBOX: return "group";
            case BS_OWNERDRAW: return "owner-drawn";
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE: return "check";
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON: return "radio";
            // Plain and default push buttons both land here; expectedOf() tells them apart by
            // BS_DEFPUSHBUTTON.
            default: return "button";
        }
    }
    static const std::pair<const char*, const char*> classes[] = {{"Edit", "edit"},
                                                                  {"ComboBox", "combo"},
                                                                  {"ListBox", "list"},
                                                                  {"msctls_progress32", "progress"},
                                                                  {"msctls_statusbar32", "status"},
                                                                  {"SysTabControl32", "tabs"},
                                                                  {"SysTreeView32", "tree"},
                                                                  {"SysListView32", "list-view"}};
    for (const auto& [name, kind] : classes)
        if (equalsNoCase(cls, name)) return kind;
    return "window";
}

// Serves ComboBox and ListBox alike, since it needs just count() and itemText().
template <typename Box>
std::vector<std::string> strings(const Box& box) {
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i));
    return out;
}

// The model's state of one window, as it should show.
Widget expectedOf(HWND h, const std::string& kind, BaseUnits real, BaseUnits model) {
    // Fills in everything but the rectangle, which expected() sets because it depends on the
    // parent's place on screen.
    Widget w;
    w.hwnd = h;
    w.kind = kind;
    const DWORD style = getWindowStyle(h);
    const DWORD ex = getWindowExStyle(h);
    // This is the window's own visible bit: a control with WS_VISIBLE counts as shown even while
    // its parent is hidden.
    w.shown = style & WS_VISIBLE;
    w.enabled = isWindowEnabled(h);
    const std::string text = getWindowText(h).valueOr("");
    const auto sx = [&](int px) { return toScreenX(px, model, real); };
    if (kind == "dialog") {
        w.text = text;
        if (!(style & WS_CHILD)) {
            // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; a border
            // alone is no caption.
            if ((style & WS_CAPTION) == WS_CAPTION) w.traits.push_back("caption");
            if (style & WS_SYSMENU) w.traits.push_back("close-box");
            if (ex & WS_EX_TOPMOST) w.traits.push_back("topmost");
            if (getCursor() == HCURSOR{IDC_WAIT}) w.traits.push_back("wait-cursor");
            if (const HMENU bar = getMenu(h))
                for (const MenuItem& i : menuItems(bar)) w.items.push_back(withoutPrefix(i.text));
        }
    } else if (kind == "text") {
        w.text = (style & SS_NOPREFIX) ? text : withoutPrefix(text);
        if ((style & SS_SUNKEN) || (ex & WS_EX_CLIENTEDGE)) w.traits.push_back("sunken");
        if ((style & SS_TYPEMASK) == SS_CENTER) w.traits.push_back("centre");
        if ((style & SS_TYPEMASK) == SS_RIGHT) w.traits.push_back("right");
    } else if (kind == "picture") {
        const Static s(h);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            w.image = iconPicture(s.icon());
        } else if (const auto info = bitmapInfo(s.bitmap())) {
            w.image = picture(info->id, info->name, false);
        }
        if ((style & SS_SUNKEN) || (ex & WS_EX_CLIENTEDGE)) w.traits.push_back("sunken");
        if (style & SS_CENTERIMAGE) w.traits.push_back("centre-image");
    } else if (kind == "group" || kind == "button" || kind == "check" || kind == "radio") {
        w.text = withoutPrefix(text);
        const DWORD type = style & BS_TYPEMASK;
        if (kind == "button" && type == BS_DEFPUSHBUTTON) {
            w.traits.push_back("default");
            w.traits.push_back("emphasised");
        }
        if (kind == "check" || kind == "radio") w.checked = int(Button(h).checked());
        if (kind == "check" && (type == BS_3STATE || type == BS_AUTO3STATE)) w.traits.push_back("three-state");
        if (kind != "group" && kind != "button" && (style & BS_LEFTTEXT)) w.traits.push_back("left-text");
        // Folds whatever non-zero state a radio reports into BST_CHECKED, so a radio is either 0
        // or checked.
        if (kind == "radio" && w.checked) w.checked = BST_CHECKED;
    } else if (kind == "owner-drawn" || kind == "window") {
        w.text = text;
    } else if (kind == "edit") {
        w.text = text;
        // The two ends come back through these variables because the message's return value has
        // just 16 bits for each.
        DWORD start = 0, end = 0;
        (void)sendMessage(h, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        // For an edit the pair is the start and end of the selected text, equal when there is just
        // a caret; for lists the numbers are item indexes.
        w.selection = {int(start), int(end)};
        if (style & ES_PASSWORD) w.traits.push_back("password");
        if (style & ES_MULTILINE) w.traits.push_back("multiline");
        if (style & ES_READONLY) w.traits.push_back("read-only");
    } else if (kind == "combo") {
        const ComboBox box(h);
        w.items = strings(box);
        // With nothing chosen this is {-1}, whereas a single-choice list box in that state leaves
        // the selection empty.
        w.selection = {box.curSel()};
        // The low two bits hold the combo type as a number: CBS_SIMPLE is 1, CBS_DROPDOWN 2 and
        // CBS_DROPDOWNLIST 3.
        const DWORD type = style & 3;
        w.text = text;
        // The toolkit's editable field and its list's choice are one: a
        // field edited away from the chosen item shows no choice.
        if (type == CBS_DROPDOWN && box.curSel() >= 0 && box.itemText(box.curSel()) != text) w.selection = {-1};
        w.traits.push_back(type == CBS_DROPDOWNLIST ? "drop-down-list" : type == CBS_DROPDOWN ? "drop-down" : "simple");
    } else if (kind == "list") {
        const ListBox box(h);
        w.items = strings(box);
        if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            w.selection = box.selectedItems();
        } else if (box.curSel() >= 0) {
            w.selection = {box.curSel()};
        }
        if (style & LBS_MULTIPLESEL) w.traits.push_back("multiple");
        else if (style & LBS_EXTENDEDSEL) w.traits.push_back("extended");
    } else if (kind == "progress") {
        w.progress = ProgressBar(h).pos();
        if (style & PBS_VERTICAL) w.traits.push_back("vertical");
        if (style & PBS_SMOOTH) w.traits.push_back("smooth");
    } else if (kind == "status") {
        const StatusBar bar(h);
        const std::vector<int> parts = bar.parts();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            w.items.push_back(bar.text(int(i)));
            // A part's value is its right edge in model pixels. A negative one means the part runs
            // to the end of the bar, so it becomes -1 and is not scaled.
            w.widths.push_back(parts[i] < 0 ? -1 : sx(parts[i]));
        }
        if (style & SBARS_SIZEGRIP) w.traits.push_back("grip");
    } else if (kind == "tabs") {
        const TabControl tabs(h);
        for (int i = 0; i < tabs.count(); ++i) w.items.push_back(tabs.itemText(i));
        w.selection = {tabs.curSel()};
    } else if (kind == "list-view") {
        const ListView list(h);
        const bool report = (style & LVS_TYPEMASK) == LVS_REPORT;
        const bool header = report && !(style & LVS_NOCOLUMNHEADER);
        // Cells are read by each column's sub-item number, not its position: columns with
        // sub-items 0, 2, 1 give a row's texts in that order, matching the headings.
        std::vector<int> subItems;
        if (report) {
            for (int c = 0; c < list.columnCount(); ++c) {
                LVCOLUMN col;
                col.mask = LVCF_SUBITEM;
                (void)list.send(LVM_GETCOLUMN, WPARAM(c), reinterpret_cast<LPARAM>(&col));
                subItems.push_back(col.iSubItem);
                if (header) {
                    w.items.push_back(list.columnHeading(c));
                    w.widths.push_back(sx(list.columnWidth(c)));
                }
            }
        }
        // Views other than report, and a report without columns, get one cell per row: the item's
        // own text.
        if (subItems.empty()) subItems = {0};
        const HIMAGELIST images = list.imageList(LVSIL_SMALL);
        for (int r = 0; r < list.itemCount(); ++r) {
            std::vector<std::string> cells;
            for (int sub : subItems) cells.push_back(list.itemText(r, sub));
            w.rows.push_back(std::move(cells));
            const int image = list.itemImage(r);
            // An entry goes in for each row, empty when the index lies outside the image list, so
            // rowImages stays in step with rows.
            w.rowImages.push_back(
                image >= 0 && image < imageListCount(images) ? iconPicture(imageListIcon(images, image)) : "");
            if (list.itemState(r, LVIS_SELECTED)) w.selection.push_back(r);
        }
        // Searching from -1 starts at the first item; the result is -1 when no row has the focus.
        w.focusedRow = list.nextItem(-1, LVNI_FOCUSED);
        if (!header) w.traits.push_back("no-header");
        if (style & LVS_SINGLESEL) w.traits.push_back("single-select");
    }
    return w;
}

// One line of a failure message. Fields that are empty or zero are mostly left out to keep it
// short, and showsModel() compares these lines to pick the pairs it prints.
std::string describe(const Widget& w) {
    std::ostringstream s;
    s << w.kind << " " << w.hwnd.value << " [" << w.rect.left << "," << w.rect.top << " " << width(w.rect) << "x"
      << height(w.rect) << "] \"" << w.text << "\"" << (w.shown ? " shown" : " hidden")
      << (w.enabled ? "" : " disabled");
    if (w.checked) s << " checked=" << w.checked;
    if (!w.selection.empty()) {
        s << " selection=";
        for (int i : w.selection) s << i << ",";
    }
    if (!w.items.empty()) {
        s << " items=";
        for (const auto& i : w.items) s << "\"" << i << "\",";
    }
    if (!w.widths.empty()) {
        s << " widths=";
        for (int i : w.widths) s << i << ",";
    }
    for (std::size_t r = 0; r < w.rows.size(); ++r) {
        s << " row" << r << "=";
        for (const auto& c : w.rows[r]) s << "\"" << c << "\",";
        if (r < w.rowImages.size()) s << "(" << w.rowImages[r] << ")";
    }
    if (w.focusedRow >= 0) s << " focus=" << w.focusedRow;
    if (w.progress) s << " progress=" << w.progress;
    if (!w.image.empty()) s << " image=" << w.image;
    for (const auto& t : w.traits) s << " " << t;
    return s.str();
}

// Sorting the traits lets == ignore the order in which they were added. The widgets themselves
// keep their order, so both lists must name the windows in the same sequence.
void normalise(std::vector<Widget>& widgets) {
    for (Widget& w : widgets) std::sort(w.traits.begin(), w.traits.end());
}

}  // namespace

void ScreenTest::SetUp() {
    useReal_ = std::make_unique<ScopedClock>(realClock);
    std::string why;
    screen = Screen::start(&why);
    // A failed ASSERT leaves SetUp at once, so the front end is replaced only after the screen has
    // started.
    ASSERT_NE(screen, nullptr) << why;
    previous_ = setFrontEnd(screen);
    // The gui tests' wrapper starts IceWM unless the test starts its own.
    if (!std::getenv("QUILLET_GUI_NO_WM")) {
        ASSERT_TRUE(waitUntil([&] { return screen->windowManagerRunning(); })) << "no window manager";
    }
}

void ScreenTest::TearDown() {
    // Leftover dialogs are destroyed and flushed while this screen is still the front end. Then
    // the earlier front end returns, and the replaced clock goes last, the reverse of SetUp.
    for (Dialog* d : openDialogs()) (void)d->destroyWindow();
    screen->flush();
    (void)setFrontEnd(previous_);
    useReal_.reset();
}

void GalleryScreenTest::SetUp() {
    ScreenTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the gallery is opened.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open(gallery));
    ASSERT_TRUE(showsModel(gallery.hwnd()));
}

bool GalleryScreenTest::logged(const std::string& line) const {
    return std::find(gallery.log.begin(), gallery.log.end(), line) != gallery.log.end();
}

bool ScreenTest::waitUntil(const std::function<bool()>& cond, int timeoutMs) {
    // The bound is kept on the steady clock, so neither the replaceable clock() nor a change of
    // the system time affects it.
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG m;
        while (peekMessage(m, {}, 0, 0, PM_REMOVE)) {
            // The peek has taken WM_QUIT off the queue, so it is posted again for the loop
            // outside, and the wait ends with the condition as it stands.
            if (m.message == WM_QUIT) {
                postQuitMessage(int(m.wParam));
                return cond();
            }
            if (!preTranslateMessage(m)) (void)dispatchMessage(m);
        }
        screen->flush();
        // Asked before the deadline is checked, so even a timeout of 0 pumps and tries once, and a
        // condition met in the last round still counts.
        if (cond()) return true;
        if (Steady::now() >= deadline) return false;
        (void)msgWaitForInput(10);
    }
}

std::vector<Widget> ScreenTest::expected(HWND top) {
    std::vector<Widget> out;
    const std::vector<Widget> now = screen->widgets(top);
    // Nothing on screen gives an empty list, because the top window's place below is taken from
    // what is shown.
    if (now.empty()) return out;
    const BaseUnits real = screen->baseUnitsOf(top);
    // Each window lies at its parent's place plus its own, as it shows.
    const std::function<void(HWND, POINT)> add = [&](HWND h, POINT parentOrigin) {
        const bool isTop = h == top;
        const std::string kind = kindOf(h, isTop);
        const BaseUnits model = modelBaseUnits(templatePoints(h));
        // A window without base units of its own, seen by a zero cx, is measured with the top
        // window's.
        const BaseUnits units = screen->baseUnitsOf(h).cx ? screen->baseUnitsOf(h) : real;
        Widget w = expectedOf(h, kind, units, model);
        RECT r{};
        if (isTop) {
            const RECT client = getClientRect(top);
            // The place comes from the screen itself, so a top-level window's position is not
            // compared; its size comes from the model's client area.
            r = {now.front().rect.left, now.front().rect.top,
                 now.front().rect.left + toScreenX(width(client), model, units),
                 now.front().rect.top + toScreenY(height(client), model, units)};
        } else {
            // Window rectangles are in the model's screen coordinates, so the parent's client
            // origin is taken off first. With that origin at (100, 50), a control at (111, 61) of
            // 75 by 23 becomes {11, 11, 86, 34}. Mapped from 6 by 13 to 7 by 15 it is {12, 13,
            // 100, 39}, and a parent shown at (200, 100) puts its corner at (212, 113).
            RECT rel = getWindowRect(h);
            POINT o{0, 0};
            (void)clientToScreen(getParent(h), o);
            rel = toScreen(offsetRect(rel, -o.x, -o.y), model, units);
            r = offsetRect(rel, parentOrigin.x, parentOrigin.y);
            // A combo with a drop-down list is compared by its closed field, so a model height
            // that is larger is cut to the field's height; a smaller one stays.
            if (kind == "combo" && (getWindowStyle(h) & 3) != CBS_SIMPLE)
                r.bottom = r.top + std::min(height(r), comboFieldHeight(units));
        }
        w.rect = r;
        out.push_back(std::move(w));
        // Parents come before their children, and siblings follow in window order. The list is
        // compared by position, so this order matters.
        for (HWND c = getWindow(h, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) add(c, {r.left, r.top});
    };
    add(top, {});
    normalise(out);
    return out;
}

::testing::AssertionResult ScreenTest::showsModel(HWND top, int timeoutMs) {
    std::vector<Widget> want, got;
    const bool same = waitUntil(
        [&] {
            // Both lists are read again in each round, so they describe the same moment, and the
            // last pair is what the failure message reports.
            got = screen->widgets(top);
            normalise(got);
            want = expected(top);
            // Two empty lists would be equal, so a window that is not shown at all must be ruled
            // out.
            return !got.empty() && got == want;
        },
        timeoutMs);
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << "the screen does not show the model after " << timeoutMs << " ms:\n";
    // Widgets are paired by position, so one extra or missing widget also makes those after it
    // differ.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string a = i < want.size() ? describe(want[i]) : "(nothing)";
        const std::string b = i < got.size() ? describe(got[i]) : "(nothing)";
        if (a != b) failure << "  model:  " << a << "\n  screen: " << b << "\n";
    }
    return failure;
}

bool ScreenTest::showsModelNow(HWND top) {
    // Looks once and pumps no messages: a step calls this from inside the timer's dispatch, and a
    // false answer simply brings a retry on a later tick.
    screen->flush();
    std::vector<Widget> got = screen->widgets(top);
    normalise(got);
    return !got.empty() && got == expected(top);
}

Widget ScreenTest::shown(HWND window) {
    // The screen lists widgets per top-level window, so a control is looked up by climbing out of
    // its WS_CHILD ancestors.
    HWND top = window;
    while (getWindowStyle(top) & WS_CHILD) top = getParent(top);
    for (const Widget& w : screen->widgets(top))
        if (w.hwnd == window) return w;
    // A window not found gives a default Widget, which screenRect() takes as not shown yet through
    // its empty rectangle.
    return {};
}

RECT ScreenTest::screenRect(HWND window) {
    RECT r{};
    // The failure is not fatal: after the timeout the test goes on with an empty rectangle.
    EXPECT_TRUE(waitUntil([&] {
        r = shown(window).rect;
        return !isRectEmpty(r);
    })) << "window "
        << window.value << " is not shown";
    return r;
}

// Points here and in the clicks are screen coordinates, such as those screenRect() returns, not
// the model's.
void ScreenTest::moveTo(POINT at) {
    wxUIActionSimulator sim;
    sim.MouseMove(at.x, at.y);
}

void ScreenTest::click(POINT at, bool right) {
    wxUIActionSimulator sim;
    // The simulator clicks wherever the pointer is, so it has to be moved first.
    sim.MouseMove(at.x, at.y);
    sim.MouseClick(right ? wxMOUSE_BTN_RIGHT : wxMOUSE_BTN_LEFT);
}

void ScreenTest::doubleClick(POINT at) {
    wxUIActionSimulator sim;
    sim.MouseMove(at.x, at.y);
    sim.MouseDblClick();
}

void ScreenTest::type(const std::string& text) {
    // The text goes to whatever holds the keyboard focus, so the wanted control must have it
    // beforehand.
    wxUIActionSimulator sim;
    (void)sim.Text(text.c_str());
}

void ScreenTest::key(int code, int modifiers) {
    wxUIActionSimulator sim;
    (void)sim.Char(code, modifiers);
}

void ScreenTest::scene(const std::string& name, HWND window) {
    const char* folder = std::getenv("QUILLET_UI_SCREENSHOTS");
    // Unset and empty both mean no pictures are wanted, which is no failure; once a folder is
    // named, a picture that cannot be saved fails the test.
    if (!folder || !*folder) return;
    EXPECT_TRUE(screen->saveScreenshot(std::string(folder) + "/" + name + ".png", window)) << "scene " << name;
}

// ---- steps ----

Steps::~Steps() {
    // The timer's callback holds this object's address, so it must stop before the object goes.
    if (timer_) (void)killTimer({}, timer_);
    // Catches a script that was never started or was cut short; a step that timed out has already
    // been reported.
    if (!finished() && !failed_) ADD_FAILURE() << "the script ended before its step \"" << steps_[next_].first << "\"";
}

Steps& Steps::then(std::string what, std::function<bool()> step) {
    // A step that returns false is called again from its beginning, so whatever it does before
    // returning false must bear repeating.
    steps_.emplace_back(std::move(what), std::move(step));
    return *this;
}

void Steps::start() {
    // The first step's 10 s count from here, not from when it was added. If no timer can be made,
    // timer_ stays 0, no step runs and the destructor reports the first one.
    stepStarted_ = clock().tickCount64();
    timer_ = setTimer({}, 0, 20, [this](HWND, UINT, UINT_PTR, DWORD) { tick(); }).valueOr(0);
}

void Steps::tick() {
    // A step may pump messages itself, and the timer can then fire within it; the flag keeps that
    // inner tick from running the same step again.
    if (inside_ || finished()) return;
    inside_ = true;
    // At most one step is completed per tick, so the loop outside handles messages before the next
    // step looks at the result.
    if (steps_[next_].second()) {
        ++next_;
        stepStarted_ = clock().tickCount64();
    } else if (clock().tickCount64() - stepStarted_ > 10'000 && !failed_) {
        failed_ = true;
        ADD_FAILURE() << "step \"" << steps_[next_].first << "\" was not done within 10 s";
        // Leave: close what is open so the test ends (a popup menu by Escape).
        if (Screen* s = Screen::running(); s && s->popupOpen()) {
            wxUIActionSimulator sim;
            (void)sim.Char(WXK_ESCAPE);
        }
        // Ends the modal loops the test's own code is waiting in; modeless dialogs are left for
        // TearDown.
        for (Dialog* d : openDialogs())
            if (d->isModal() && d->hwnd()) d->endDialog(IDCANCEL);
        // Skips the remaining steps, so finished() is true after a timeout too; the failure
        // recorded above is what marks the test.
        next_ = steps_.size();
    }
    inside_ = false;
    // Clearing timer_ keeps the destructor from killing the same timer a second time.
    if (finished() && timer_) {
        (void)killTimer({}, timer_);
        timer_ = 0;
    }
}

}  // namespace win::screen::testing
