/*
 * Gives windowed controls their shared message handling, registers their window classes once, and
 * turns typed method calls into window messages. A wrapper method packs its arguments into wParam
 * and lParam, passes them through Control::send to the window's procedure and converts the numeric
 * answer back to an index, handle, string or rectangle. The wrappers shown here work from the
 * window handle and keep no copy of the control's content, so the window remains the source of
 * truth. Strings and structures are passed by pointer to locals, which stay alive because the send
 * returns before the method does.
 */
#include "win/ui/controls.h"

#include <mutex>

#include "win/ui/model.h"
#include "win/ui/window_ex.h"

namespace win {

namespace uidetail {

// Each of these returns the window procedure that registerControlClasses binds to a class name.
WindowProc staticClassProc();
WindowProc buttonClassProc();
WindowProc editClassProc();
WindowProc comboBoxClassProc();
WindowProc listBoxClassProc();
WindowProc progressClassProc();
WindowProc statusClassProc();
WindowProc tabClassProc();
WindowProc treeClassProc();
WindowProc listViewClassProc();
WindowProc dialogClassProc();

// Fallback for messages a control does not treat specially. Besides the default handling, it
// requests repaints, reports changes through notify and drops the window's record when it is
// destroyed.
LRESULT controlDefault(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_SETTEXT: {
            // The default procedure runs first, so the new text is in place before the repaint is
            // requested and listeners are told. Its result is kept because the sender of
            // WM_SETTEXT must still get it.
            const LRESULT r = defWindowProc(h, m, w, l);
            invalidateWindow(h);
            notify(h, Change::Text);
            return r;
        }
        // Both messages end here with 0 and do not reach defWindowProc; a control that needs more
        // must act before it falls back to this function.
        case WM_SHOWWINDOW:
        case WM_ENABLE:
            invalidateWindow(h);
            notify(h, Change::State);
            return 0;
        case WM_DESTROY:
            // The order matters: listeners are told while the window's record still exists, and
            // only then is it forgotten.
            notify(h, Change::Destroyed);
            forget(h);
            return 0;
        default: return defWindowProc(h, m, w, l);
    }
}

// May be called repeatedly and from several threads: call_once lets one caller register while the
// others wait until it has finished.
void registerControlClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::pair<const char*, WindowProc> classes[] = {
            {"Static", staticClassProc()},
            {"Button", buttonClassProc()},
            {"Edit", editClassProc()},
            {"ComboBox", comboBoxClassProc()},
            {"ListBox", listBoxClassProc()},
            {"msctls_progress32", progressClassProc()},
            {"msctls_statusbar32", statusClassProc()},
            {"SysTabControl32", tabClassProc()},
            {"SysTreeView32", treeClassProc()},
            {"SysListView32", listViewClassProc()},
            {"#32770", dialogClassProc()},
        };
        // The result is discarded, so a class that could not be registered does not stop the
        // remaining ones and is not reported here.
        for (const auto& [name, proc] : classes) (void)registerClass({name, proc});
    });
}

}  // namespace uidetail

namespace {
// Message answers are integers. Going through uintptr_t gives the cast to a handle an integer of
// pointer width, and an answer of 0 becomes a null handle.
template <typename H>
H handleFrom(LRESULT r) {
    return reinterpret_cast<H>(std::uintptr_t(r));
}
template <typename H>
LPARAM asParam(H h) {
    return LPARAM(reinterpret_cast<std::uintptr_t>(h));
}
// A string_view need not end in a zero, but the messages expect a C string, so the text is copied
// into keep. The returned pointer is valid only while keep lives unchanged, which is why callers
// declare keep before the send. A receiver reading a C string stops at the first zero inside the
// text.
LPARAM textParam(std::string_view text, std::string& keep) {
    keep.assign(text);
    return reinterpret_cast<LPARAM>(keep.c_str());
}
}  // namespace

// ---- Control ----

std::string Control::text() const { return getWindowText(hwnd_).valueOr(""); }

// The buffer is terminated before the send, so it holds an empty string even when there is no
// window and send just answers 0. A size of zero or less leaves the buffer untouched, since there
// is no room for the terminator.
int Control::text(char* buffer, int size) const {
    if (size <= 0) return 0;
    buffer[0] = '\0';
    return int(send(WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buffer)));
}

bool Control::setText(std::string_view text) const { return bool(setWindowText(hwnd_, text)); }
bool Control::enabled() const { return hwnd_ && isWindowEnabled(hwnd_); }
bool Control::visible() const { return isWindowVisible(hwnd_); }
bool Control::enable(bool on) const { return enableWindow(hwnd_, on); }
bool Control::show(bool on) const { return showWindow(hwnd_, on ? SW_SHOW : SW_HIDE); }
// Without a window the answer is 0. That suits counts and flags, but 0 is also a valid index, so
// methods that return an index test hwnd_ themselves and answer -1 instead.
LRESULT Control::send(UINT message, WPARAM wParam, LPARAM lParam) const {
    return hwnd_ ? sendMessage(hwnd_, message, wParam, lParam) : 0;
}

// ---- Static ----

HBITMAP Static::setBitmap(HBITMAP bitmap) const {
    return handleFrom<HBITMAP>(send(STM_SETIMAGE, IMAGE_BITMAP, asParam(bitmap)));
}
HBITMAP Static::bitmap() const { return handleFrom<HBITMAP>(send(STM_GETIMAGE, IMAGE_BITMAP)); }
// Icons travel through the same STM_SETIMAGE message as bitmaps; wParam tells the two kinds apart.
HICON Static::setIcon(HICON icon) const { return handleFrom<HICON>(send(STM_SETIMAGE, IMAGE_ICON, asParam(icon))); }
HICON Static::icon() const { return handleFrom<HICON>(send(STM_GETIMAGE, IMAGE_ICON)); }

// ---- Button ----

UINT Button::checked() const { return UINT(send(BM_GETCHECK)); }
void Button::setCheck(UINT state) const { (void)send(BM_SETCHECK, state); }
UINT Button::state() const { return UINT(send(BM_GETSTATE)); }
void Button::setState(bool pushed) const { (void)send(BM_SETSTATE, pushed); }
void Button::click() const { (void)send(BM_CLICK); }
// The low 16 bits of a window style belong to the control class; the high word holds the general
// WS_ bits, which the mask removes.
DWORD Button::buttonStyle() const { return getWindowStyle(hwnd_) & 0xFFFF; }
void Button::setButtonStyle(DWORD style, bool redraw) const { (void)send(BM_SETSTYLE, style, redraw); }
HBITMAP Button::setBitmap(HBITMAP bitmap) const {
    return handleFrom<HBITMAP>(send(BM_SETIMAGE, IMAGE_BITMAP, asParam(bitmap)));
}
HBITMAP Button::bitmap() const { return handleFrom<HBITMAP>(send(BM_GETIMAGE, IMAGE_BITMAP)); }

// ---- Edit ----

void Edit::limitText(int limit) const { (void)send(EM_LIMITTEXT, WPARAM(limit)); }
int Edit::limitText() const { return int(send(EM_GETLIMITTEXT)); }
void Edit::setSel(int start, int end) const { (void)send(EM_SETSEL, WPARAM(start), LPARAM(end)); }
void Edit::replaceSel(std::string_view text) const {
    // The wParam of 1 is the message's flag that the replacement can be undone.
    std::string keep;
    (void)send(EM_REPLACESEL, 1, textParam(text, keep));
}
bool Edit::modified() const { return send(EM_GETMODIFY) != 0; }
void Edit::setModified(bool on) const { (void)send(EM_SETMODIFY, on); }
void Edit::setReadOnly(bool on) const { (void)send(EM_SETREADONLY, on); }
// The cast to an unsigned byte prevents sign extension where char is signed: the character 0xE9 is
// sent as 233, not as a huge value with all upper bits set.
void Edit::setPasswordChar(char c) const { (void)send(EM_SETPASSWORDCHAR, std::uint8_t(c)); }

// ---- ComboBox ----

namespace {
// Shared by the combo box and the list box, whose length and text messages differ in number but
// take the same arguments. An invalid index makes the length negative and gives an empty string,
// which looks the same as an item with empty text.
std::string listText(const Control& c, UINT lenMessage, UINT textMessage, int index) {
    if (!c) return {};
    const LRESULT n = c.send(lenMessage, WPARAM(index));
    if (n < 0) return {};
    // One byte more than the length, because the control also writes the terminating zero. For
    // "abc" n is 3, the buffer has 4 bytes and the resize below cuts it back to 3.
    std::string text(std::size_t(n) + 1, '\0');
    (void)c.send(textMessage, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::size_t(n));
    return text;
}
}  // namespace

int ComboBox::addString(std::string_view text) const {
    std::string keep;
    // The window is tested here because send would answer 0 without one, which would read as a
    // successful insertion at index 0.
    return hwnd_ ? int(send(CB_ADDSTRING, 0, textParam(text, keep))) : CB_ERR;
}
int ComboBox::insertString(int index, std::string_view text) const {
    std::string keep;
    return hwnd_ ? int(send(CB_INSERTSTRING, WPARAM(index), textParam(text, keep))) : CB_ERR;
}
int ComboBox::deleteString(int index) const { return hwnd_ ? int(send(CB_DELETESTRING, WPARAM(index))) : CB_ERR; }
void ComboBox::resetContent() const { (void)send(CB_RESETCONTENT); }
int ComboBox::count() const { return int(send(CB_GETCOUNT)); }
int ComboBox::curSel() const { return hwnd_ ? int(send(CB_GETCURSEL)) : CB_ERR; }
int ComboBox::setCurSel(int index) const { return hwnd_ ? int(send(CB_SETCURSEL, WPARAM(index))) : CB_ERR; }
std::string ComboBox::itemText(int index) const { return listText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, index); }
// The search begins after startAfter; -1 starts at the first item. The cast to WPARAM keeps -1 as
// all one bits, the form the message expects.
int ComboBox::findString(int startAfter, std::string_view prefix) const {
    std::string keep;
    return hwnd_ ? int(send(CB_FINDSTRING, WPARAM(startAfter), textParam(prefix, keep))) : CB_ERR;
}
int ComboBox::findStringExact(int startAfter, std::string_view text) const {
    std::string keep;
    return hwnd_ ? int(send(CB_FINDSTRINGEXACT, WPARAM(startAfter), textParam(text, keep))) : CB_ERR;
}
int ComboBox::selectString(int startAfter, std::string_view prefix) const {
    std::string keep;
    return hwnd_ ? int(send(CB_SELECTSTRING, WPARAM(startAfter), textParam(prefix, keep))) : CB_ERR;
}
// Data of -1 cannot be told from CB_ERR, so do not store that value where the difference matters.
LPARAM ComboBox::itemData(int index) const { return hwnd_ ? send(CB_GETITEMDATA, WPARAM(index)) : CB_ERR; }
int ComboBox::setItemData(int index, LPARAM data) const {
    return hwnd_ ? int(send(CB_SETITEMDATA, WPARAM(index), data)) : CB_ERR;
}

// ---- ListBox ----

int ListBox::addString(std::string_view text) const {
    std::string keep;
    return hwnd_ ? int(send(LB_ADDSTRING, 0, textParam(text, keep))) : LB_ERR;
}
int ListBox::insertString(int index, std::string_view text) const {
    std::string keep;
    return hwnd_ ? int(send(LB_INSERTSTRING, WPARAM(index), textParam(text, keep))) : LB_ERR;
}
int ListBox::deleteString(int index) const { return hwnd_ ? int(send(LB_DELETESTRING, WPARAM(index))) : LB_ERR; }
void ListBox::resetContent() const { (void)send(LB_RESETCONTENT); }
int ListBox::count() const { return int(send(LB_GETCOUNT)); }
int ListBox::curSel() const { return hwnd_ ? int(send(LB_GETCURSEL)) : LB_ERR; }
int ListBox::setCurSel(int index) const { return hwnd_ ? int(send(LB_SETCURSEL, WPARAM(index))) : LB_ERR; }
// LB_SETSEL has its arguments the other way round from its neighbours: the flag goes in wParam and
// the index in lParam.
bool ListBox::setSel(int index, bool select) const { return hwnd_ && send(LB_SETSEL, select, LPARAM(index)) != LB_ERR; }
// The comparison is with greater than zero, not with nonzero, so that LB_ERR (-1) for a bad index
// counts as not selected.
bool ListBox::selected(int index) const { return hwnd_ && send(LB_GETSEL, WPARAM(index)) > 0; }
std::vector<int> ListBox::selectedItems() const {
    // LB_GETSELCOUNT answers LB_ERR for a single-selection list box, so such a list gives an empty
    // vector here even with an item selected; use curSel for it.
    const LRESULT n = hwnd_ ? send(LB_GETSELCOUNT) : LB_ERR;
    if (n <= 0) return {};
    std::vector<int> items(static_cast<std::size_t>(n), 0);
    items.resize(std::size_t(send(LB_GETSELITEMS, WPARAM(n), reinterpret_cast<LPARAM>(items.data()))));
    return items;
}
std::string ListBox::itemText(int index) const { return listText(*this, LB_GETTEXTLEN, LB_GETTEXT, index); }
int ListBox::findString(int startAfter, std::string_view prefix) const {
    std::string keep;
    return hwnd_ ? int(send(LB_FINDSTRING, WPARAM(startAfter), textParam(prefix, keep))) : LB_ERR;
}
int ListBox::findStringExact(int startAfter, std::string_view text) const {
    std::string keep;
    return hwnd_ ? int(send(LB_FINDSTRINGEXACT, WPARAM(startAfter), textParam(text, keep))) : LB_ERR;
}
LPARAM ListBox::itemData(int index) const { return hwnd_ ? send(LB_GETITEMDATA, WPARAM(index)) : LB_ERR; }
int ListBox::setItemData(int index, LPARAM data) const {
    return hwnd_ ? int(send(LB_SETITEMDATA, WPARAM(index), data)) : LB_ERR;
}
int ListBox::topIndex() const { return int(send(LB_GETTOPINDEX)); }

// ---- ProgressBar ----

void ProgressBar::setRange(int low, int high) const { (void)send(PBM_SETRANGE32, WPARAM(low), LPARAM(high)); }
std::pair<int, int> ProgressBar::range() const {
    // Stands in for the PBRANGE structure, which is two ints, low then high. It stays {0, 0} when
    // there is no window.
    int r[2] = {0, 0};
    (void)send(PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(r));
    return {r[0], r[1]};
}
int ProgressBar::setPos(int pos) const { return int(send(PBM_SETPOS, WPARAM(pos))); }
int ProgressBar::pos() const { return int(send(PBM_GETPOS)); }
int ProgressBar::setStep(int step) const { return int(send(PBM_SETSTEP, WPARAM(step))); }
int ProgressBar::stepIt() const { return int(send(PBM_STEPIT)); }

// ---- StatusBar ----

bool StatusBar::setParts(const std::vector<int>& rightEdges) const {
    // wParam is the number of parts and lParam the array of their right edges in client
    // coordinates; an edge of -1 extends the part to the window's right border.
    return send(SB_SETPARTS, rightEdges.size(), reinterpret_cast<LPARAM>(rightEdges.data())) != 0;
}
std::vector<int> StatusBar::parts() const {
    // A status bar has at most 256 parts, so the buffer holds any answer; it is then cut to the
    // number of parts reported.
    std::vector<int> edges(256);
    edges.resize(std::size_t(send(SB_GETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()))));
    return edges;
}
bool StatusBar::setText(int part, std::string_view text, UINT type) const {
    std::string keep;
    // The part number sits in the low byte and the drawing type above it: part 2 with SBT_POPOUT
    // (0x0200) is sent as 0x0202. A part above 255 would spill into the type bits.
    return send(SB_SETTEXT, WPARAM(part) | type, textParam(text, keep)) != 0;
}
std::string StatusBar::text(int part) const {
    // The answer packs the length in the low word and the drawing type in the high word, so only
    // the low word may size the buffer.
    const auto n = LOWORD(std::uint64_t(send(SB_GETTEXTLENGTH, WPARAM(part))));
    std::string text(std::size_t(n) + 1, '\0');
    (void)send(SB_GETTEXT, WPARAM(part), reinterpret_cast<LPARAM>(text.data()));
    text.resize(n);
    return text;
}

// ---- TabControl ----

int TabControl::insertItem(int index, std::string_view text) const {
    // A writable copy is needed because TCITEM holds a plain char pointer, which also serves for
    // reading text back.
    std::string keep(text);
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = keep.data();
    return hwnd_ ? int(send(TCM_INSERTITEM, WPARAM(index), reinterpret_cast<LPARAM>(&item))) : -1;
}
int TabControl::count() const { return int(send(TCM_GETITEMCOUNT)); }
int TabControl::curSel() const { return hwnd_ ? int(send(TCM_GETCURSEL)) : -1; }
int TabControl::setCurSel(int index) const { return hwnd_ ? int(send(TCM_SETCURSEL, WPARAM(index))) : -1; }
std::string TabControl::itemText(int index) const {
    // Holds at most 259 characters and the zero. It starts empty, so a failed request returns an
    // empty string.
    char buffer[260] = "";
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    (void)send(TCM_GETITEM, WPARAM(index), reinterpret_cast<LPARAM>(&item));
    return buffer;
}
RECT TabControl::itemRect(int index) const {
    RECT r{};
    (void)send(TCM_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&r));
    return r;
}

// ---- ListView ----

int ListView::insertColumn(int column, std::string_view heading, int format, int width, int subItem) const {
    std::string keep(heading);
    LVCOLUMN c;
    // A negative width or subItem leaves its bit out of the mask, which tells the control to
    // ignore the field. With width -1 and subItem 0 the mask is 0x0004 | 0x0001 | 0x0008 = 0x000D.
    c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? UINT(LVCF_WIDTH) : 0u) | (subItem >= 0 ? UINT(LVCF_SUBITEM) : 0u);
    c.pszText = keep.data();
    c.fmt = format;
    c.cx = width;
    c.iSubItem = subItem;
    return hwnd_ ? int(send(LVM_INSERTCOLUMN, WPARAM(column), reinterpret_cast<LPARAM>(&c))) : -1;
}
bool ListView::deleteColumn(int column) const { return send(LVM_DELETECOLUMN, WPARAM(column)) != 0; }
// Counts by asking for columns 0, 1, 2 and so on until one is refused. With three columns, index 3
// fails and n is 3. The cost is one message per column, so keep the result rather than calling
// this in a loop condition.
int ListView::columnCount() const {
    int n = 0;
    LVCOLUMN c;
    c.mask = LVCF_WIDTH;
    while (hwnd_ && send(LVM_GETCOLUMN, WPARAM(n), reinterpret_cast<LPARAM>(&c))) ++n;
    return n;
}
int ListView::columnWidth(int column) const { return int(send(LVM_GETCOLUMNWIDTH, WPARAM(column))); }
bool ListView::setColumnWidth(int column, int width) const {
    return send(LVM_SETCOLUMNWIDTH, WPARAM(column), LPARAM(width)) != 0;
}
std::string ListView::columnHeading(int column) const {
    char buffer[260] = "";
    LVCOLUMN c;
    c.mask = LVCF_TEXT;
    c.pszText = buffer;
    c.cchTextMax = sizeof buffer;
    (void)send(LVM_GETCOLUMN, WPARAM(column), reinterpret_cast<LPARAM>(&c));
    return buffer;
}
// If the request fails, the answer is LVCFMT_LEFT, the default of LVCOLUMN::fmt.
int ListView::columnFormat(int column) const {
    LVCOLUMN c;
    c.mask = LVCF_FMT;
    (void)send(LVM_GETCOLUMN, WPARAM(column), reinterpret_cast<LPARAM>(&c));
    return c.fmt;
}

// The pointer is handed on without being read, so text may be LPSTR_TEXTCALLBACK. I_IMAGENONE
// leaves the image out of the mask, while I_IMAGECALLBACK is passed on like an ordinary image
// index.
int ListView::insertItem(int index, const char* text, int image, LPARAM data) const {
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM | (image != I_IMAGENONE ? UINT(LVIF_IMAGE) : 0u);
    item.iItem = index;
    item.pszText = const_cast<char*>(text);
    item.iImage = image;
    item.lParam = data;
    return insertItem(item);
}
int ListView::insertItem(const LVITEM& item) const {
    return hwnd_ ? int(send(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item))) : -1;
}
bool ListView::setItem(const LVITEM& item) const { return send(LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item)) != 0; }
bool ListView::deleteItem(int index) const { return send(LVM_DELETEITEM, WPARAM(index)) != 0; }
bool ListView::deleteAllItems() const { return send(LVM_DELETEALLITEMS) != 0; }
int ListView::itemCount() const { return int(send(LVM_GETITEMCOUNT)); }
// No mask is set because LVM_GETITEMTEXT is always about text; the item index goes in wParam and
// only the subitem in the structure. Text beyond 259 characters does not fit the buffer.
std::string ListView::itemText(int index, int subItem) const {
    char buffer[260] = "";
    LVITEM item;
    item.iSubItem = subItem;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    (void)send(LVM_GETITEMTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&item));
    return buffer;
}
bool ListView::setItemText(int index, int subItem, const char* text) const {
    LVITEM item;
    item.iSubItem = subItem;
    item.pszText = const_cast<char*>(text);
    return send(LVM_SETITEMTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&item)) != 0;
}
// Returns 0 on failure, the same as for an item whose data is 0.
LPARAM ListView::itemData(int index) const {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    return send(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) ? item.lParam : 0;
}
bool ListView::setItemData(int index, LPARAM data) const {
    LVITEM item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = data;
    return setItem(item);
}
int ListView::itemImage(int index) const {
    LVITEM item;
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iImage = I_IMAGENONE;
    return send(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) ? item.iImage : I_IMAGENONE;
}
bool ListView::setItemImage(int index, int image) const {
    LVITEM item;
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iImage = image;
    return setItem(item);
}
// Only bits in mask change. With state LVIS_SELECTED and mask LVIS_SELECTED | LVIS_FOCUSED, the
// item is selected and loses the focus mark. An index of -1 means all items, hence the widening
// that keeps its sign.
bool ListView::setItemState(int index, UINT state, UINT mask) const {
    LVITEM item;
    item.state = state;
    item.stateMask = mask;
    return send(LVM_SETITEMSTATE, WPARAM(std::int64_t(index)), reinterpret_cast<LPARAM>(&item)) != 0;
}
UINT ListView::itemState(int index, UINT mask) const {
    return UINT(send(LVM_GETITEMSTATE, WPARAM(index), LPARAM(mask)));
}
// The search excludes start itself, so -1 begins at the first item. To walk the selection, start
// with -1, pass each result back in with LVNI_SELECTED, and stop when -1 is returned.
int ListView::nextItem(int start, UINT flags) const {
    return hwnd_ ? int(send(LVM_GETNEXTITEM, WPARAM(std::int64_t(start)), LPARAM(flags))) : -1;
}
int ListView::selectedCount() const { return int(send(LVM_GETSELECTEDCOUNT)); }
bool ListView::ensureVisible(int index, bool partialOk) const {
    return send(LVM_ENSUREVISIBLE, WPARAM(index), partialOk) != 0;
}
int ListView::topIndex() const { return int(send(LVM_GETTOPINDEX)); }
int ListView::countPerPage() const { return int(send(LVM_GETCOUNTPERPAGE)); }
// The structure works both ways: the caller sets pt, and the control fills in the flags and the
// item found.
int ListView::hitTest(LVHITTESTINFO& info) const {
    return hwnd_ ? int(send(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info))) : -1;
}
RECT ListView::itemRect(int index, int code) const {
    // LVM_GETITEMRECT reads the wanted part from the left field before overwriting the rectangle,
    // so LVIR_LABEL is sent as {2, 0, 0, 0}. On failure an empty rectangle is returned instead of
    // r, or the code would look like a coordinate.
    RECT r{code, 0, 0, 0};
    if (!send(LVM_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&r))) return {};
    return r;
}
HIMAGELIST ListView::setImageList(HIMAGELIST list, int which) const {
    return handleFrom<HIMAGELIST>(send(LVM_SETIMAGELIST, WPARAM(which), asParam(list)));
}
HIMAGELIST ListView::imageList(int which) const {
    return handleFrom<HIMAGELIST>(send(LVM_GETIMAGELIST, WPARAM(which)));
}
// The comparison function receives the lParam values of two items, not their indices, so items
// need distinguishing data before sorting. sortData reaches it unchanged as the third argument.
bool ListView::sortItems(PFNLVCOMPARE compare, LPARAM sortData) const {
    return send(LVM_SORTITEMS, WPARAM(sortData), reinterpret_cast<LPARAM>(compare)) != 0;
}
bool ListView::redrawItems(int first, int last) const {
    return send(LVM_REDRAWITEMS, WPARAM(first), LPARAM(last)) != 0;
}
DWORD ListView::setExtendedStyle(DWORD style) const {
    // wParam is the mask of styles to change; 0 means no restriction, so bits absent from style
    // are cleared. To add one style, combine it with those already set.
    return DWORD(send(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LPARAM(style)));
}

}  // namespace win
