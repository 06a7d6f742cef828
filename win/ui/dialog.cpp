/*
 * Turns a dialog template into a window with child controls and routes that window's messages to
 * the virtual handlers of a Dialog object. doModal and create both go through makeWindow, which
 * hands the object to the window procedure at WM_CREATE; later messages pass through
 * dialogDispatch to windowProc. hwnd_ is set only while the window exists, and windowGone clears
 * it and takes the object off the thread's list. A set result_ means the dialog has been ended,
 * even before it was shown. Keys take an earlier path: preTranslateMessage picks the outermost
 * dialog and isDialogMessage turns Enter, Escape, Tab and F1 into messages to it.
 */
#include "win/ui/dialog.h"

#include <algorithm>
#include <charconv>

#include "win/res/resource_handle.h"
#include "win/ui/frontend.h"
#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win {

using namespace uidetail;

namespace {

HWND handleOf(LPARAM l) { return HWND{std::uint64_t(l)}; }

// The first visible, enabled control with a tab stop.
HWND firstTabStop(HWND dialog) {
    for (HWND c = getWindow(dialog, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) {
        const DWORD style = getWindowStyle(c);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return c;
    }
    return {};
}

// Treats the usable tab stops as a ring. When the focus is on none of them, the walk starts at the
// first stop, or at the last when going back.
HWND nextTabStop(HWND dialog, HWND from, bool previous) {
    std::vector<HWND> stops;
    for (HWND c = getWindow(dialog, GW_CHILD); c; c = getWindow(c, GW_HWNDNEXT)) {
        const DWORD style = getWindowStyle(c);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) stops.push_back(c);
    }
    if (stops.empty()) return {};
    const auto it = std::find(stops.begin(), stops.end(), from);
    if (it == stops.end()) return previous ? stops.back() : stops.front();
    const std::ptrdiff_t i = it - stops.begin();
    const std::ptrdiff_t n = std::ptrdiff_t(stops.size());
    // Going back adds n - 1 rather than subtracting 1, so the operand of % never goes negative:
    // with 4 stops, index 0 going back gives 3, and index 3 going forward gives 0.
    return stops[std::size_t((i + (previous ? n - 1 : 1)) % n)];
}

void focusControl(HWND control) {
    (void)setFocus(control);
    // Selects the whole text of controls that report DLGC_HASSETSEL, so typing after the move
    // replaces the old contents.
    if (sendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) (void)sendMessage(control, EM_SETSEL, 0, -1);
}

bool isPushButton(HWND h) { return sendMessage(h, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON); }

}  // namespace

LRESULT dialogDispatch(Dialog& dialog, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The order matters: the handler runs while hwnd_ is still set, so onDestroy can reach the
    // controls through item(). windowGone then detaches the object before the default handling.
    if (message == WM_DESTROY) {
        const LRESULT r = dialog.windowProc(message, wParam, lParam);
        dialog.windowGone();
        (void)controlDefault(hwnd, message, wParam, lParam);
        return r;
    }
    const LRESULT r = dialog.windowProc(message, wParam, lParam);
    // shown_ latches, so the front end hears of the first showing only; hiding and showing again
    // stays silent until makeWindow resets the flag.
    if (message == WM_SHOWWINDOW && wParam && !dialog.shown_) {
        dialog.shown_ = true;
        frontEnd().dialogShown(dialog);
    }
    return r;
}

namespace uidetail {

WindowProc dialogClassProc() {
    return [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_CREATE) {
            // The object's address arrives only here, as the creation parameter passed by
            // makeWindow. It is kept in the window's record, where each later message looks it up.
            // WM_CREATE itself does not reach windowProc.
            const auto& cs = *reinterpret_cast<const CREATESTRUCT*>(l);
            auto* dialog = static_cast<Dialog*>(cs.lpCreateParams);
            if (auto win = created(h, cs)) win->dialog = dialog;
            return 0;
        }
        const auto win = find(h);
        // Also the path taken once ~Dialog has cleared the record's pointer: the window still gets
        // default handling but calls no Dialog.
        if (!win || !win->dialog) return controlDefault(h, m, w, l);
        return dialogDispatch(*win->dialog, h, m, w, l);
    };
}

}  // namespace uidetail

Dialog::Dialog(int templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

// Members are initialised in the order they are declared, templateId_ before template_, so the id
// is read before the template is moved from.
Dialog::Dialog(DialogTemplate dialogTemplate, HWND parent)
    : templateId_(dialogTemplate.id), template_(std::move(dialogTemplate)), parent_(parent) {}

Dialog::~Dialog() {
    if (!hwnd_) return;
    // Copied first because windowGone clears hwnd_, and the handle is still needed to unhook and
    // destroy the window.
    const HWND h = hwnd_;
    windowGone();  // the derived object is gone: no more handlers
    if (auto w = find(h)) w->dialog = nullptr;
    (void)win::destroyWindow(h);
}

void Dialog::windowGone() {
    // Makes a second call harmless: both dialogDispatch and the destructor come here.
    if (!hwnd_) return;
    std::erase(threadDialogs(), this);
    hwnd_ = {};
    // A modal dialog's end is reported by doModal, so reporting it here as well would count it
    // twice. A modeless dialog closed without endDialog reports 0.
    if (!modal_) frontEnd().dialogEnded(*this, result_.value_or(0), shown_);
}

// Horizontal units are quarters of the base width and vertical ones eighths of the base height,
// rounded to nearest with halves away from zero. With base units 6 by 13, a width of 50 gives (300
// + 2) / 4 = 75, a height of 14 gives (182 + 4) / 8 = 23, and x = -3 gives -20 / 4 = -5.
RECT Dialog::mapDialogRect(RECT r) const {
    const auto x = [&](int v) { return (v * baseUnits_.cx + (v >= 0 ? 2 : -2)) / 4; };
    const auto y = [&](int v) { return (v * baseUnits_.cy + (v >= 0 ? 4 : -4)) / 8; };
    return {x(r.left), y(r.top), x(r.right), y(r.bottom)};
}

// On failure hwnd_ is empty, whether the template was missing, the window could not be made or a
// handler destroyed it during initialisation. Success does not mean the dialog is still wanted:
// callers must also look at result_.
Status Dialog::makeWindow(bool modal) {
    if (hwnd_) return fail(ERROR_ALREADY_EXISTS);
    registerControlClasses();
    DialogTemplate t;
    if (template_) {
        t = *template_;
    } else {
        auto loaded = currentResources().dialog(templateId_);
        if (!loaded) {
            setLastError(loaded.error());
            return fail(loaded.error());
        }
        t = std::move(*loaded);
    }
    // Works on the local copy, so template_ stays as given and the same object can be opened
    // again. It has to come before the font, style and rectangle are read below.
    adjustTemplate(t);
    const int points = std::max(t.fontPoints, 1);
    // Scales the 8-point base of 6 by 13 with rounding: 10 points give (60 + 4) / 8 = 8 and (130 +
    // 4) / 8 = 16.
    baseUnits_ = {(6 * points + 4) / 8, (13 * points + 4) / 8};

    const bool child = t.style & WS_CHILD;
    // The window is made hidden so that it does not appear before its controls exist and
    // onInitDialog has run. t.style keeps the bit for the decision at the end.
    const DWORD style = t.style & ~DWORD(WS_VISIBLE);
    HWND owner = parent_;
    // A control or child page may be given as the parent; its top-level window becomes the owner,
    // and that is the window doModal disables.
    if (!child && owner) owner = getAncestor(owner, GA_ROOT);
    const RECT client = mapDialogRect({t.rect.x, t.rect.y, t.rect.x + t.rect.cx, t.rect.y + t.rect.cy});
    // The template's rectangle is the client area. This scratch window only carries the styles, so
    // that frameOf can tell how much border and caption to add around it.
    UiWindow frame;
    frame.style = style;
    frame.exStyle = t.exStyle;
    const RECT f = frameOf(frame);
    const int cx = width(client) + f.left + f.right;
    const int cy = height(client) + f.top + f.bottom;
    int x = client.left;
    int y = client.top;
    // DS_CENTER overrides the template's position and centres on the screen, not on the owner.
    // Otherwise the position counts from the owner's client origin, and for a child from its
    // parent.
    if (!child && (t.style & DS_CENTER)) {
        x = (getSystemMetrics(SM_CXSCREEN) - cx) / 2;
        y = (getSystemMetrics(SM_CYSCREEN) - cy) / 2;
    } else if (!child && owner) {
        POINT origin{0, 0};
        (void)clientToScreen(owner, origin);
        x += origin.x;
        y += origin.y;
    }
    // Reset before the window is created, since messages can reach the object from then on and an
    // earlier run's result would look like an ended dialog.
    modal_ = modal;
    shown_ = false;
    result_.reset();
    initialising_ = true;
    DWORD exStyle = t.exStyle;
    if (t.style & DS_SYSMODAL) exStyle |= WS_EX_TOPMOST;
    auto h = createWindowEx(exStyle, "#32770", t.caption, style, x, y, cx, cy, child ? parent_ : owner,
                            child ? UINT_PTR(t.id) : 0, this);
    if (!h) {
        initialising_ = false;
        return fail(h.error());
    }
    // Must be set before createControls, which makes the controls as children of hwnd_, and before
    // WM_INITDIALOG, whose handlers find controls through item().
    hwnd_ = *h;
    threadDialogs().push_back(this);
    createControls(t);
    const HWND first = firstTabStop(hwnd_);
    const LRESULT wantsFocus = sendMessage(hwnd_, WM_INITDIALOG, WPARAM(first.value), 0);
    initialising_ = false;
    if (!hwnd_) return fail(ERROR_CANCELLED);  // destroyed inside its initialisation
    if (wantsFocus && !result_) {
        // Looked up again because onInitDialog may have hidden, disabled or added controls since
        // the first search.
        if (const HWND f2 = firstTabStop(hwnd_)) focusControl(f2);
    }
    if (!modal && (t.style & WS_VISIBLE) && !result_) showWindow(hwnd_, SW_SHOW);
    return ok();
}

void Dialog::createControls(const DialogTemplate& t) {
    for (const ControlTemplate& c : t.controls) {
        // Maps both corners instead of the size, so controls that touch in dialog units also touch
        // in pixels. At base width 6, a control at x 3 of width 3 spans pixels 5 to 9, and its
        // neighbour at x 6 starts at 9.
        const RECT r = mapDialogRect({c.rect.x, c.rect.y, c.rect.x + c.rect.cx, c.rect.y + c.rect.cy});
        // Negative ids become 0xFFFF, the same mapping item() uses, so both sides agree on the
        // number.
        const UINT_PTR id = c.id < 0 ? 0xFFFF : UINT_PTR(c.id);
        auto h = createWindowEx(c.exStyle, controlClassName(c.kind), c.text, c.style | WS_CHILD, r.left, r.top,
                                width(r), height(r), hwnd_, id);
        // A control that cannot be made is left out and the rest are still created, so item() may
        // find nothing for an id of the template.
        if (!h) continue;
        if (c.kind == ControlKind::Edit && c.textLimit > 0) (void)sendMessage(*h, EM_LIMITTEXT, WPARAM(c.textLimit), 0);
        if (c.kind == ControlKind::Picture && c.imageId) {
            if ((c.style & SS_TYPEMASK) == SS_ICON) {
                if (const HICON icon = loadIcon(c.imageId))
                    (void)sendMessage(*h, STM_SETIMAGE, IMAGE_ICON, LPARAM(reinterpret_cast<std::uintptr_t>(icon)));
            } else if (const HBITMAP bitmap = loadBitmap(c.imageId)) {
                (void)sendMessage(*h, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(reinterpret_cast<std::uintptr_t>(bitmap)));
            }
        }
        if (c.kind == ControlKind::DefaultPushButton && !defId_) defId_ = int(id);
    }
}

int Dialog::doModal() {
    if (hwnd_) {
        setLastError(ERROR_ALREADY_EXISTS);
        return -1;
    }
    const HWND focusBefore = getFocus();
    MessageLoop loop(MessageLoop::Options{.preTranslate = [](MSG& m) { return preTranslateMessage(m); }, .onIdle = {}});
    // Set before makeWindow so that endDialog inside onInitDialog can already reach the loop. The
    // loop lives in this stack frame, so each way out sets loop_ back to null.
    loop_ = &loop;
    if (!makeWindow(true)) {
        loop_ = nullptr;
        return -1;
    }
    const HWND owner = (getWindowStyle(hwnd_) & WS_CHILD) ? HWND{} : getParent(hwnd_);
    // Only an owner that was enabled is disabled and later enabled again. An owner already
    // disabled, for instance by another modal dialog, is left as it was.
    const bool disableOwner = owner && isWindowEnabled(owner);
    if (disableOwner) (void)enableWindow(owner, false);
    bool shown = false;
    // When onInitDialog has already ended the dialog, it is neither shown nor is its loop run.
    if (!result_) {
        showWindow(hwnd_, SW_SHOW);
        shown = true;
    }
    if (!result_) (void)loop.run();
    const int result = result_.value_or(IDCANCEL);  // a WM_QUIT ends it as Cancel would
    loop_ = nullptr;
    // Comes before the dialog is destroyed, the usual Win32 order, so that the owner can take
    // activation back. A handler may have destroyed the owner meanwhile, hence the isWindow test.
    if (disableOwner && isWindow(owner)) (void)enableWindow(owner, true);
    frontEnd().dialogEnded(*this, result, shown);
    // hwnd_ is already empty when a handler destroyed the window itself.
    if (hwnd_) (void)win::destroyWindow(hwnd_);
    if (focusBefore && isWindow(focusBefore)) (void)setFocus(focusBefore);
    return result;
}

Status Dialog::create() { return makeWindow(false); }

void Dialog::endDialog(int result) {
    // The result is kept here rather than taken from the loop, so the last call wins and a call
    // before the loop runs still counts. A modeless window is only hidden and lives on until
    // destroyWindow or the destructor.
    result_ = result;
    if (loop_) loop_->exit(result);
    if (hwnd_ && isWindowVisible(hwnd_)) showWindow(hwnd_, SW_HIDE);
}

Status Dialog::destroyWindow() {
    if (!hwnd_) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // The qualifier is needed: inside the class the plain name means this method. hwnd_ is cleared
    // on the way, when WM_DESTROY reaches dialogDispatch.
    return win::destroyWindow(hwnd_);
}

HWND Dialog::item(int id) const {
    if (!hwnd_) return {};
    return getDlgItem(hwnd_, id < 0 ? 0xFFFF : UINT_PTR(id));
}

std::string Dialog::itemText(int id) const { return getWindowText(item(id)).valueOr(""); }

int Dialog::itemText(int id, char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    // Leaves the caller an empty text when the control does not exist.
    buffer[0] = '\0';
    const HWND h = item(id);
    return h ? int(sendMessage(h, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buffer))) : 0;
}

bool Dialog::setItemText(int id, std::string_view text) const {
    const HWND h = item(id);
    return h && setWindowText(h, text);
}

// Skips leading spaces, then requires all the rest to be a decimal int. " 42" and "-7" are
// numbers; an empty text, "42 ", "+5", "12a" and values out of int's range give nullopt.
std::optional<int> Dialog::itemInt(int id) const {
    const std::string text = itemText(id);
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    int value = 0;
    const char* begin = text.data() + i;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || p == begin || p != end) return std::nullopt;
    return value;
}

bool Dialog::setItemInt(int id, int value) const { return setItemText(id, std::to_string(value)); }

UINT Dialog::isChecked(int id) const {
    const HWND h = item(id);
    return h ? UINT(sendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

bool Dialog::check(int id, UINT state) const {
    const HWND h = item(id);
    if (!h) return false;
    (void)sendMessage(h, BM_SETCHECK, state, 0);
    return true;
}

bool Dialog::checkRadio(int first, int last, int id) const {
    bool any = false;
    // check() stands before || so that it runs for each id; the other way round the loop would
    // stop updating buttons after the first one found. Ids without a control are skipped, and an
    // id outside the range clears them all.
    for (int i = first; i <= last; ++i) any = check(i, i == id ? BST_CHECKED : BST_UNCHECKED) || any;
    return any;
}

bool Dialog::enableItem(int id, bool enable) const {
    const HWND h = item(id);
    // Passes on enableWindow's answer, which in Win32 tells whether the window was disabled
    // before. False is therefore not a sign of failure.
    return h && enableWindow(h, enable);
}

bool Dialog::showItem(int id, bool show) const {
    const HWND h = item(id);
    return h && showWindow(h, show ? SW_SHOW : SW_HIDE);
}

bool Dialog::itemEnabled(int id) const {
    const HWND h = item(id);
    return h && isWindowEnabled(h);
}

bool Dialog::itemVisible(int id) const { return isWindowVisible(item(id)); }

void Dialog::gotoItem(int id) const {
    if (const HWND h = item(id)) focusControl(h);
}

LRESULT Dialog::sendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
    const HWND h = item(id);
    return h ? sendMessage(h, message, wParam, lParam) : 0;
}

int Dialog::defaultId() const {
    if (!hwnd_) return 0;
    const LRESULT r = sendMessage(hwnd_, DM_GETDEFID, 0, 0);
    // The answer packs the id in the low word and the DC_HASDEFID mark in the high word; without
    // the mark there is no default.
    return HIWORD(std::uint64_t(r)) == DC_HASDEFID ? LOWORD(std::uint64_t(r)) : 0;
}

void Dialog::setDefaultId(int id) const {
    if (hwnd_) (void)sendMessage(hwnd_, DM_SETDEFID, WPARAM(id), 0);
}

std::string Dialog::text() const { return getWindowText(hwnd_).valueOr(""); }
bool Dialog::setText(std::string_view caption) const { return hwnd_ && setWindowText(hwnd_, caption); }
bool Dialog::show(bool visible) const { return hwnd_ && showWindow(hwnd_, visible ? SW_SHOW : SW_HIDE); }

void Dialog::setIcon(HICON icon, bool big) const {
    if (hwnd_)
        (void)sendMessage(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                          LPARAM(reinterpret_cast<std::uintptr_t>(icon)));
}

HICON Dialog::icon(bool big) const {
    if (!hwnd_) return nullptr;
    return reinterpret_cast<HICON>(std::uintptr_t(sendMessage(hwnd_, WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0)));
}

Result<UINT_PTR> Dialog::setTimer(UINT_PTR id, UINT elapseMs) const {
    if (!hwnd_) return failure<UINT_PTR>(ERROR_INVALID_WINDOW_HANDLE);
    return win::setTimer(hwnd_, id, elapseMs);
}

Status Dialog::killTimer(UINT_PTR id) const {
    if (!hwnd_) return fail(ERROR_INVALID_WINDOW_HANDLE);
    return win::killTimer(hwnd_, id);
}

int Dialog::messageBox(std::string_view text, std::string_view caption, UINT type) const {
    return win::messageBox(hwnd_, text, caption, type);
}

bool Dialog::onCommand(int id, int code, HWND) {
    if (code != BN_CLICKED) return false;  // a menu command's code is 0 as well, so a menu item IDOK is OK
    if (id == IDOK) {
        onOK();
        return true;
    }
    if (id == IDCANCEL) {
        onCancel();
        return true;
    }
    return false;
}

LRESULT Dialog::windowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Copied because a handler such as onHelp may destroy the window and clear hwnd_ while this
    // call still needs the handle.
    const HWND h = hwnd_;
    switch (message) {
        case WM_INITDIALOG: prepareDialog(); return onInitDialog();
        // onCommand's answer is dropped: the message returns 0 whether or not it was handled.
        case WM_COMMAND: (void)onCommand(LOWORD(wParam), HIWORD(wParam), handleOf(lParam)); return 0;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            return header ? onNotify(int(wParam), *header) : 0;
        }
        case WM_TIMER: onTimer(wParam); return 0;
        case WM_HELP: {
            const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
            if (info && onHelp(*info)) return 1;
            return defWindowProc(h, message, wParam, lParam);
        }
        case WM_PAINT: {
            Canvas canvas = beginPaint(h);
            onPaint(canvas);
            return 0;
        }
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            return item && onDrawItem(int(wParam), *item);
        }
        case WM_CLOSE: {
            // Closing is turned into a Cancel command, so overrides of onCommand and onCancel
            // decide what happens; nothing is destroyed here. A disabled Cancel button blocks
            // closing, a missing one does not.
            const HWND cancel = item(IDCANCEL);
            if (cancel && !isWindowEnabled(cancel)) return 0;
            (void)sendMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(cancel.value));
            return 0;
        }
        case WM_DESTROY: onDestroy(); return 0;
        case DM_GETDEFID: return defId_ ? LRESULT(MAKELPARAM(WORD(defId_), DC_HASDEFID)) : 0;
        case DM_SETDEFID: {
            const int id = int(wParam);
            // Takes the look of a default from the old button, then gives it to the new one: from
            // 1 to 2, button 1 becomes plain and 2 default. If both ids are equal it stays
            // default. The isPushButton test matters because BM_SETSTYLE would turn a check box
            // into a push button.
            for (const int old : {defId_, id}) {
                const HWND b = item(old);
                if (!b || !isPushButton(b)) continue;
                (void)sendMessage(b, BM_SETSTYLE, old == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 1);
            }
            defId_ = id;
            return 1;
        }
        case WM_SETICON:
        case WM_GETICON: {
            const auto w = find(h);
            if (!w) return 0;
            // Slot 1 holds the big icon and slot 0 the small one. Setting hands the previous icon
            // back to the caller, and neither icon is destroyed here.
            HICON& slot = w->icons[wParam == ICON_BIG ? 1 : 0];
            if (message == WM_GETICON) return LRESULT(reinterpret_cast<std::uintptr_t>(slot));
            const HICON previous = std::exchange(slot, reinterpret_cast<HICON>(std::uintptr_t(lParam)));
            notify(h, Change::State);
            return LRESULT(reinterpret_cast<std::uintptr_t>(previous));
        }
        case WM_NEXTDLGCTL:
            // lParam decides what wParam means: nonzero makes it the handle of the control to
            // focus, zero makes it a direction, where nonzero goes back.
            if (lParam) {
                focusControl(HWND{std::uint64_t(wParam)});
            } else {
                focusControl(nextTabStop(h, getFocus(), wParam != 0));
            }
            return 0;
        case WM_SETTEXT:
        case WM_SHOWWINDOW:
        case WM_ENABLE: return controlDefault(h, message, wParam, lParam);
        default: return defWindowProc(h, message, wParam, lParam);
    }
}

// ---- keyboard ----

bool isDialogMessage(HWND dialog, MSG& msg) {
    if (!dialog || !msg.hwnd || (msg.hwnd != dialog && !isChild(dialog, msg.hwnd))) return false;
    if (msg.message == WM_KEYDOWN) {
        const HWND focus = getFocus();
        const bool focusInside = focus && (focus == dialog || isChild(dialog, focus));
        // Asks the focused control which keys it wants for itself. With the focus outside the
        // dialog the code is 0, so no control can claim the key.
        const LRESULT code = focusInside ? sendMessage(focus, WM_GETDLGCODE, msg.wParam, 0) : 0;
        switch (msg.wParam) {
            case VK_TAB:
                // Leaves the switch for the dispatch below, so the control receives the key
                // itself.
                if (code & DLGC_WANTTAB) break;
                (void)sendMessage(dialog, WM_NEXTDLGCTL, 0, 0);
                return true;
            case VK_RETURN: {
                // Both are needed for Enter to stay with the control: an edit that wants all keys
                // but lacks ES_WANTRETURN still triggers the button.
                if ((code & DLGC_WANTALLKEYS) && (getWindowStyle(focus) & ES_WANTRETURN)) break;
                int id = 0;
                // A focused push button beats the default: with the focus on Cancel, Enter sends
                // IDCANCEL even if OK is the default. Without any default the command is IDOK.
                if (focusInside && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                    id = int(getDlgCtrlID(focus));
                } else {
                    const LRESULT def = sendMessage(dialog, DM_GETDEFID, 0, 0);
                    id = HIWORD(std::uint64_t(def)) == DC_HASDEFID ? LOWORD(std::uint64_t(def)) : IDOK;
                }
                const HWND button = getDlgItem(dialog, UINT_PTR(id));
                if (button && !isWindowEnabled(button)) return true;  // a disabled default does nothing
                (void)sendMessage(dialog, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), LPARAM(button.value));
                return true;
            }
            case VK_ESCAPE: {
                const HWND cancel = getDlgItem(dialog, IDCANCEL);
                if (cancel && !isWindowEnabled(cancel)) return true;
                (void)sendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(cancel.value));
                return true;
            }
            case VK_F1: {
                const HWND target = focusInside ? focus : dialog;
                // Can live on the stack because sendMessage returns only after the handlers are
                // done; a handler must not keep the pointer.
                HELPINFO info;
                info.iContextType = HELPINFO_WINDOW;
                info.iCtrlId = int(getDlgCtrlID(target));
                info.hItemHandle = target;
                info.MousePos = getCursorPos();
                (void)sendMessage(target, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
                return true;
            }
            default: break;
        }
    }
    (void)dispatchMessage(msg);
    // Everything for the dialog's windows counts as taken, other messages than keys included,
    // because it was dispatched here. A caller must not dispatch it a second time.
    return true;
}

bool preTranslateMessage(MSG& msg) {
    if (!msg.hwnd) return false;
    Dialog* d = dialogOf(msg.hwnd);
    // Pages and other child dialogs belong to the dialog that holds them.
    while (d && d->hwnd() && (getWindowStyle(d->hwnd()) & WS_CHILD)) {
        // Climbs until no outer dialog is found, so Enter on a page acts on the default button of
        // the dialog around it. A child dialog with no dialog above it handles its own keys.
        Dialog* outer = dialogOf(getParent(d->hwnd()));
        if (!outer) break;
        d = outer;
    }
    if (!d || !d->hwnd()) return false;
    // The range covers key down, key up and character messages with their system variants. The
    // rest is left to the loop, since isDialogMessage would dispatch it at once.
    if (msg.message < WM_KEYDOWN || msg.message > WM_SYSKEYDOWN + 3) return false;  // keys only
    return isDialogMessage(d->hwnd(), msg);
}

Dialog* dialogFromWindow(HWND window) { return dialogOf(window); }

// Returns a copy of the list, so closing dialogs while walking it does not disturb the walk. The
// pointers own nothing and go stale when a dialog object dies.
std::vector<Dialog*> openDialogs() { return threadDialogs(); }

}  // namespace win
