// A dialog as a person sees it, and what a person does to it.
#include "win/ui/dialog_view.h"

#include <algorithm>

#include "win/ui/controls.h"
#include "win/ui/frontend.h"
#include "win/ui/input.h"
#include "win/ui/window_ex.h"

namespace win {

namespace {

// Reads a dialog and works it through its own windows. Each call first checks that the dialog is
// still open or looks the control up again by id, since a message sent earlier may have closed or
// changed it. Clicks and typing must pass actionable, which gives a null handle and records a
// refusal when the control is out of reach. Mouse actions are sent straight to the control, while
// keys pass through isDialogMessage on the outermost dialog. A true result means that the messages
// were sent, not that the program did anything with them.
LPARAM pointParam(POINT p) { return MAKELPARAM(WORD(std::int16_t(p.x)), WORD(std::int16_t(p.y))); }

// The dialog whose keyboard and menu bar serve this one (a page's sheet).
HWND rootDialog(HWND h) {
    // Climbs from a page to the sheet around it for as long as the dialog is a child window, and
    // stops early when the parent is not a dialog. A handle that belongs to no dialog comes back
    // unchanged.
    Dialog* d = dialogFromWindow(h);
    while (d && d->hwnd() && (getWindowStyle(d->hwnd()) & WS_CHILD)) {
        Dialog* outer = dialogFromWindow(getParent(d->hwnd()));
        if (!outer) break;
        d = outer;
    }
    return d ? d->hwnd() : h;
}

// Names the dialog in refusal texts: a message box by its caption and text, another dialog by
// template and caption, such as: dialog 102 "Options".
std::string describe(Dialog& d) {
    if (const MessageBoxInfo* box = messageBoxInfo(d)) return "message box \"" + box->caption + "\": " + box->text;
    return "dialog " + std::to_string(d.templateId()) + " \"" + d.text() + "\"";
}

}  // namespace

// The window handle is saved beside the pointer so that alive can later tell whether this is still
// the same dialog.
DialogView::DialogView(Dialog* dialog) : dialog_(dialog), hwnd_(dialog ? dialog->hwnd() : HWND{}) {}

bool DialogView::alive() const {
    if (!dialog_ || !hwnd_) return false;
    const auto open = openDialogs();
    // The pointer is looked for among the open dialogs before it is followed, because the dialog
    // may have been destroyed since. Comparing the handles then rules out another dialog that was
    // created at the same address. Swapping the two tests would read freed memory.
    return std::find(open.begin(), open.end(), dialog_) != open.end() && dialog_->hwnd() == hwnd_;
}

int DialogView::templateId() const { return alive() ? dialog_->templateId() : 0; }
std::string DialogView::caption() const { return alive() ? dialog_->text() : std::string(); }
bool DialogView::isMessageBox() const { return alive() && messageBoxInfo(*dialog_) != nullptr; }
// No control handle is kept between calls. A closed dialog gives a null handle.
HWND DialogView::item(int id) const { return alive() ? dialog_->item(id) : HWND{}; }

std::string DialogView::text(int id) const { return getWindowText(item(id)).valueOr(""); }
bool DialogView::enabled(int id) const { return Control(item(id)).enabled(); }
bool DialogView::visible(int id) const { return isWindowVisible(item(id)); }
UINT DialogView::checked(int id) const { return Button(item(id)).checked(); }

int DialogView::focusedId() const {
    const HWND f = getFocus();
    // Focus on the dialog window itself gives 0, as a window is not its own child. Focus deeper
    // down gives the id of the innermost window, not of the control around it.
    return f && isChild(hwnd_, f) ? int(getDlgCtrlID(f)) : 0;
}

int DialogView::defaultId() const { return alive() ? dialog_->defaultId() : 0; }
int DialogView::comboSelection(int id) const { return ComboBox(item(id)).curSel(); }

namespace {
template <typename Box>
std::vector<std::string> stringsOf(const Box& box) {
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i) items.push_back(box.itemText(i));
    return items;
}
}  // namespace

std::vector<std::string> DialogView::comboItems(int id) const { return stringsOf(ComboBox(item(id))); }

int DialogView::listBoxSelection(int id) const { return ListBox(item(id)).curSel(); }

std::vector<std::string> DialogView::listBoxItems(int id) const { return stringsOf(ListBox(item(id))); }

int DialogView::rowCount(int id) const { return ListView(item(id)).itemCount(); }

std::string DialogView::cell(int id, int row, int column) const {
    const ListView list(item(id));
    LVCOLUMN c;
    c.mask = LVCF_SUBITEM;
    // A column can show a subitem with another number: if column 0 was inserted with iSubItem 2,
    // the text comes from subitem 2. Without column data, as in a list that has no columns, the
    // column number serves as the subitem.
    if (!list.send(LVM_GETCOLUMN, WPARAM(column), reinterpret_cast<LPARAM>(&c))) c.iSubItem = column;
    return list.itemText(row, c.iSubItem);
}

std::vector<std::string> DialogView::row(int id, int r) const {
    std::vector<std::string> cells;
    // At least one cell is read, so a list without columns still yields the item's own text.
    const int columns = std::max(ListView(item(id)).columnCount(), 1);
    for (int c = 0; c < columns; ++c) cells.push_back(cell(id, r, c));
    return cells;
}

std::vector<std::string> DialogView::columnHeadings(int id) const {
    const ListView list(item(id));
    std::vector<std::string> headings;
    for (int c = 0; c < list.columnCount(); ++c) headings.push_back(list.columnHeading(c));
    return headings;
}

std::vector<int> DialogView::columnWidths(int id) const {
    const ListView list(item(id));
    std::vector<int> widths;
    for (int c = 0; c < list.columnCount(); ++c) widths.push_back(list.columnWidth(c));
    return widths;
}

std::vector<int> DialogView::selectedRows(int id) const {
    const ListView list(item(id));
    std::vector<int> rows;
    // Each search starts after the row it is given, so -1 begins at row 0 and passing r back moves
    // on. A negative result ends the loop.
    for (int r = list.nextItem(-1, LVNI_SELECTED); r >= 0; r = list.nextItem(r, LVNI_SELECTED)) rows.push_back(r);
    return rows;
}

int DialogView::focusedRow(int id) const { return ListView(item(id)).nextItem(-1, LVNI_FOCUSED); }
LPARAM DialogView::rowData(int id, int r) const { return ListView(item(id)).itemData(r); }
int DialogView::rowImage(int id, int r) const { return ListView(item(id)).itemImage(r); }
int DialogView::progress(int id) const { return ProgressBar(item(id)).pos(); }
std::string DialogView::statusText(int id, int part) const { return StatusBar(item(id)).text(part); }
std::vector<DrawOp> DialogView::drawn(int id) const { return windowDrawing(id ? item(id) : hwnd_); }

UINT DialogView::menuState(UINT command) const {
    // A page is asked through its outermost dialog, because the menu bar belongs to that window.
    const HMENU bar = alive() ? getMenu(rootDialog(hwnd_)) : nullptr;
    return bar ? getMenuState(bar, command, MF_BYCOMMAND) : kMenuError;
}

std::string DialogView::menuText(UINT command) const {
    const HMENU bar = alive() ? getMenu(rootDialog(hwnd_)) : nullptr;
    return bar ? getMenuString(bar, command, MF_BYCOMMAND) : std::string();
}

namespace {
HWND tabControlOf(HWND dialog) {
    // Looks at direct children only and takes the first tab control in sibling order. Tab controls
    // nested inside a page are not found.
    for (HWND c = getWindow(dialog, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT))
        if (getClassName(c).valueOr("") == "SysTabControl32") return c;
    return {};
}
}  // namespace

std::vector<std::string> DialogView::tabs() const {
    const TabControl tab(alive() ? tabControlOf(rootDialog(hwnd_)) : HWND{});
    std::vector<std::string> names;
    for (int i = 0; i < tab.count(); ++i) names.push_back(tab.itemText(i));
    return names;
}

int DialogView::activeTab() const { return TabControl(alive() ? tabControlOf(rootDialog(hwnd_)) : HWND{}).curSel(); }

// Finds the window for an id, or gives null with the reason in why. A null why asks silently,
// which is how usable leaves the last refusal untouched.
HWND DialogView::reachable(int id, std::string* why) const {
    if (!alive()) {
        if (why) *why = "the dialog is no longer open";
        return {};
    }
    const HWND h = id ? dialog_->item(id) : hwnd_;
    if (!h) {
        if (why) *why = describe(*dialog_) + " has no control " + std::to_string(id);
        return {};
    }
    // The control and every window around it must be visible and enabled. For a button on a page
    // whose sheet is disabled by a message box, the button and the page pass but the sheet fails,
    // so the button is refused with "(a window around it)".
    for (HWND w = h;; w = getParent(w)) {
        if (!isWindowVisible(w) || !isWindowEnabled(w)) {
            if (why)
                *why = "control " + std::to_string(id) + " of " + describe(*dialog_) +
                       " cannot be used: " + (isWindowVisible(w) ? "disabled" : "hidden") +
                       (w == h ? "" : " (a window around it)");
            return {};
        }
        // This test comes after the check so that the first window that is not a child is checked
        // too. Its owner is not looked at.
        if (!(getWindowStyle(w) & WS_CHILD)) break;
    }
    return h;
}

bool DialogView::usable(int id) const { return bool(reachable(id, nullptr)); }

// The gate for actions: the same test as usable, but a failure is reported through refused.
// Callers need only return false.
HWND DialogView::actionable(int id) const {
    std::string why;
    const HWND h = reachable(id, &why);
    if (!h) refused(why);
    return h;
}

bool DialogView::mouse(HWND target, UINT message, POINT at, WPARAM keys) const {
    POINT screen = at;
    (void)clientToScreen(target, screen);
    // The cursor is moved before the message is sent, so a handler that asks for the cursor
    // position finds the point it was clicked at. The message carries client coordinates as signed
    // 16-bit halves, so a drag to x = -5 left of the control arrives as 0xFFFB and reads back as
    // -5.
    setCursorPos(screen.x, screen.y);
    (void)sendMessage(target, message, keys, pointParam(at));
    // The handler has already run by now and may have destroyed the target. The result is always
    // true, so callers can return it directly.
    return true;
}

bool DialogView::click(int id) {
    const HWND h = actionable(id);
    if (!h) return false;
    const RECT r = getClientRect(h);
    // The middle of the client area: a button of 75 by 23 is hit at (37, 11).
    const POINT c{width(r) / 2, height(r) / 2};
    mouse(h, WM_LBUTTONDOWN, c, MK_LBUTTON);
    // The key state describes the moment after the release, so the left button is no longer in it.
    return mouse(h, WM_LBUTTONUP, c, 0);
}

bool DialogView::doubleClick(int id) {
    const HWND h = actionable(id);
    if (!h) return false;
    const RECT r = getClientRect(h);
    const POINT c{width(r) / 2, height(r) / 2};
    mouse(h, WM_LBUTTONDOWN, c, MK_LBUTTON);
    mouse(h, WM_LBUTTONUP, c, 0);
    // Windows reports the second press as WM_LBUTTONDBLCLK in place of a button-down, so a whole
    // single click comes first and its handlers run before this.
    mouse(h, WM_LBUTTONDBLCLK, c, MK_LBUTTON);
    return mouse(h, WM_LBUTTONUP, c, 0);
}

bool DialogView::focus(int id) {
    const HWND h = actionable(id);
    if (!h) return false;
    (void)setFocus(h);
    // Controls that report DLGC_HASSETSEL, as the edit does, get all their text selected: 0 and -1
    // mean from the start to the end. The first character typed afterwards replaces the old text.
    if (sendMessage(h, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) (void)sendMessage(h, EM_SETSEL, 0, -1);
    return true;
}

bool DialogView::type(int id, std::string_view text) {
    if (!focus(id)) return false;
    const HWND h = item(id);
    // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 is sent as 0xE9, not as a
    // huge value. The control may still drop characters, for instance letters in a number-only
    // edit, and the result is true all the same.
    for (char c : text) (void)sendMessage(h, WM_CHAR, std::uint8_t(c), 0);
    return true;
}

bool DialogView::setText(int id, std::string_view text) {
    // Only the control's existence matters here, so hidden and disabled controls can be set too.
    const HWND h = item(id);
    if (!h) {
        refused("no control " + std::to_string(id));
        return false;
    }
    return bool(setWindowText(h, text));
}

bool DialogView::selectComboItem(int id, int index) {
    const HWND h = actionable(id);
    if (!h) return false;
    // The index is checked before the focus moves, so a refused choice changes nothing in the
    // dialog.
    if (index < 0 || index >= ComboBox(h).count()) {
        refused("combo box " + std::to_string(id) + " has no item " + std::to_string(index));
        return false;
    }
    (void)setFocus(h);
    (void)sendMessage(h, UIM_USERSELECT, WPARAM(index), 0);
    return true;
}

bool DialogView::selectListBoxItem(int id, int index, bool ctrl) {
    const HWND h = actionable(id);
    if (!h) return false;
    const auto at = listBoxItemPoint(h, index);
    if (!at) {
        refused("list box " + std::to_string(id) + " has no item " + std::to_string(index));
        return false;
    }
    mouse(h, WM_LBUTTONDOWN, *at, MK_LBUTTON | (ctrl ? WPARAM(MK_CONTROL) : WPARAM(0)));
    return mouse(h, WM_LBUTTONUP, *at, 0);
}

bool DialogView::doubleClickListBoxItem(int id, int index) {
    if (!selectListBoxItem(id, index)) return false;
    // The first click runs the program's handlers, which may rebuild the list or close the dialog.
    // Control and point are therefore looked up again, and a vanished item ends the action without
    // a new refusal text.
    const auto at = listBoxItemPoint(item(id), index);
    if (!at) return false;
    mouse(item(id), WM_LBUTTONDBLCLK, *at, MK_LBUTTON);
    return mouse(item(id), WM_LBUTTONUP, *at, 0);
}

bool DialogView::clickRow(int id, int r, bool ctrl) {
    const HWND h = actionable(id);
    if (!h) return false;
    const auto at = listViewRowPoint(h, r);
    if (!at) {
        refused("list " + std::to_string(id) + " has no row " + std::to_string(r));
        return false;
    }
    mouse(h, WM_LBUTTONDOWN, *at, MK_LBUTTON | (ctrl ? WPARAM(MK_CONTROL) : WPARAM(0)));
    // Control stays down through the release, so both messages carry it.
    return mouse(h, WM_LBUTTONUP, *at, ctrl ? WPARAM(MK_CONTROL) : WPARAM(0));
}

bool DialogView::doubleClickRow(int id, int r) {
    if (!clickRow(id, r)) return false;
    const HWND h = item(id);
    // The row may have moved or gone during the first click, so its point is worked out afresh.
    const auto at = listViewRowPoint(h, r);
    if (!at) return false;
    mouse(h, WM_LBUTTONDBLCLK, *at, MK_LBUTTON);
    return mouse(h, WM_LBUTTONUP, *at, 0);
}

bool DialogView::rightClickRow(int id, int r) {
    const HWND h = actionable(id);
    if (!h) return false;
    const auto at = listViewRowPoint(h, r);
    if (!at) {
        refused("list " + std::to_string(id) + " has no row " + std::to_string(r));
        return false;
    }
    mouse(h, WM_RBUTTONDOWN, *at, MK_RBUTTON);
    return mouse(h, WM_RBUTTONUP, *at, 0);
}

bool DialogView::clickListBackground(int id) {
    const HWND h = actionable(id);
    if (!h) return false;
    const auto at = listViewBackgroundPoint(h);
    if (!at) {
        refused("list " + std::to_string(id) + " has no room below its rows");
        return false;
    }
    mouse(h, WM_LBUTTONDOWN, *at, MK_LBUTTON);
    return mouse(h, WM_LBUTTONUP, *at, 0);
}

bool DialogView::clickColumn(int id, int column) {
    const HWND h = actionable(id);
    if (!h) return false;
    const auto at = listViewColumnPoint(h, column);
    if (!at) {
        refused("list " + std::to_string(id) + " shows no column " + std::to_string(column));
        return false;
    }
    mouse(h, WM_LBUTTONDOWN, *at, MK_LBUTTON);
    return mouse(h, WM_LBUTTONUP, *at, 0);
}

bool DialogView::keySelectRow(int id, int r) {
    // Keys go to whichever window has the focus, so the list must get it before the first press.
    if (!focus(id)) return false;
    if (r < 0 || r >= rowCount(id)) {
        refused("list " + std::to_string(id) + " has no row " + std::to_string(r));
        return false;
    }
    if (!pressKey(VK_HOME)) return false;
    // Home goes to the first row and each Down moves one further: row 3 takes Home and three
    // Downs. A press can fail halfway if a selection handler closes the dialog.
    for (int i = 0; i < r; ++i)
        if (!pressKey(VK_DOWN)) return false;
    return true;
}

bool DialogView::stillOpen() const {
    if (!alive()) refused("the dialog is no longer open");
    return alive();
}

bool DialogView::pressKey(UINT vk) {
    if (!stillOpen()) return false;
    const HWND root = rootDialog(hwnd_);
    if (!isWindowEnabled(root) || !isWindowVisible(root)) {
        refused(describe(*dialog_) + " takes no keys now (hidden, or below another dialog)");
        return false;
    }
    const HWND focused = getFocus();
    // Focus outside this dialog tree is ignored and the key goes to the outermost dialog instead.
    const HWND target = focused && (focused == root || isChild(root, focused)) ? focused : root;
    MSG m{};
    m.hwnd = target;
    m.message = WM_KEYDOWN;
    m.wParam = vk;
    (void)isDialogMessage(root, m);
    // The key-down may have closed the dialog, as Enter or Escape often does, so the key-up is
    // sent only if the target still exists.
    if (isWindow(target)) {
        m.message = WM_KEYUP;
        (void)isDialogMessage(root, m);
    }
    return true;
}

bool DialogView::close() {
    // Id 0 stands for the dialog itself, so one that is disabled by a dialog above it cannot be
    // closed. The dialog may also ignore WM_CLOSE and stay open.
    if (!actionable(0)) return false;
    (void)sendMessage(hwnd_, WM_CLOSE, 0, 0);
    return true;
}

bool DialogView::chooseMenu(UINT command) {
    if (!stillOpen()) return false;
    const HWND root = rootDialog(hwnd_);
    const HMENU bar = getMenu(root);
    MenuItem found;
    if (!bar || !findMenuCommand(bar, command, found)) {
        refused(describe(*dialog_) + " has no menu item " + std::to_string(command));
        return false;
    }
    // A greyed item is refused, and so is an enabled one while the window that owns the bar is
    // disabled. Otherwise the command is sent with a high word of 0, which marks it as coming from
    // a menu.
    if (!found.enabled() || !isWindowEnabled(root)) {
        refused("menu item " + std::to_string(command) + " (" + found.text + ") cannot be chosen");
        return false;
    }
    (void)sendMessage(root, WM_COMMAND, MAKEWPARAM(WORD(command), 0), 0);
    return true;
}

bool DialogView::selectTab(int index) {
    if (!stillOpen()) return false;
    const HWND tab = tabControlOf(rootDialog(hwnd_));
    const RECT r = TabControl(tab).itemRect(index);
    // The empty rectangle doubles as the range check for the index.
    if (!tab || isRectEmpty(r)) {
        refused(describe(*dialog_) + " has no tab " + std::to_string(index));
        return false;
    }
    if (!isWindowEnabled(rootDialog(hwnd_))) {
        refused("the tabs of " + describe(*dialog_) + " cannot be used now");
        return false;
    }
    // A tab from 4 to 64 across and 2 to 22 down is clicked at (34, 12).
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    mouse(tab, WM_LBUTTONDOWN, at, MK_LBUTTON);
    return mouse(tab, WM_LBUTTONUP, at, 0);
}

bool DialogView::mouseDown(int id, POINT at) {
    const HWND h = actionable(id);
    return h && mouse(h, WM_LBUTTONDOWN, at, MK_LBUTTON);
}

bool DialogView::mouseMove(int id, POINT at) {
    const HWND h = actionable(id);
    // A captured mouse is taken to mean that the button is held in a drag, so moves between
    // mouseDown and mouseUp carry MK_LBUTTON only if the control took the capture.
    return h && mouse(h, WM_MOUSEMOVE, at, getCapture() ? WPARAM(MK_LBUTTON) : WPARAM(0));
}

bool DialogView::mouseUp(int id, POINT at) {
    const HWND h = actionable(id);
    return h && mouse(h, WM_LBUTTONUP, at, 0);
}

// An override must call this version if refusal() is to report the reason, since refusal_ is
// private.
void DialogView::refused(const std::string& why) const { refusal_ = why; }

}  // namespace win
