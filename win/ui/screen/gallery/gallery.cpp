/*
 * Builds a dialog full of sample controls, with a menu bar, a drawn canvas, message boxes and a
 * three-page property sheet. onInitDialog fills the controls; after that the handlers answer
 * commands and notifications and append lines to log, which tells what happened and in what order.
 * The report list is given no text of its own: its cells are fetched from rows when
 * LVN_GETDISPINFO asks. A sheet gathers a log of its own, which joins the dialog's when it closes.
 */
#include "win/ui/screen/gallery/gallery.h"

#include <cstdio>
#include <mutex>

#include "win/ui/controls.h"
#include "win/ui/menu.h"
#include "win/ui/window_ex.h"

namespace win::screen {

namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255);

std::string rowOf(int row) { return "row " + std::to_string(row); }

// Every kind of drawing the canvas records, laid out left to right.
void drawEveryKind(Canvas& dc, const RECT& area) {
    dc.fillRect(area, RGB(250, 250, 240));
    dc.fillRect({area.left + 4, area.top + 4, area.left + 40, area.top + 30}, RGB(200, 40, 40));
    dc.fillRect({area.left + 44, area.top + 4, area.left + 80, area.top + 30}, RGB(40, 160, 60));
    // Lies across the red box, the 4-pixel gap and the green box, so three different colours are
    // inverted at once.
    dc.invertRect({area.left + 20, area.top + 14, area.left + 60, area.top + 22});
    dc.setPen(RGB(0, 0, 160));
    dc.moveTo(area.left + 4, area.bottom - 6);
    dc.lineTo(area.left + 84, area.top + 34);
    // Goes on from where the last line ended, so the two make a corner at (84, 34) from the area's
    // top left.
    dc.lineTo(area.left + 84, area.bottom - 6);
    // A picture that fails to load is left out and the rest is still drawn.
    if (const HBITMAP b = loadBitmap(kGalleryBitmap)) dc.drawBitmap(b, area.left + 92, area.top + 4, kMagenta);
    if (const HICON i = loadIcon(kGalleryIcon)) dc.drawIcon(i, area.left + 146, area.top + 4);
    dc.setTextColor(RGB(0, 0, 0));
    dc.textOut(area.left + 92, area.top + 40, "Text out");
    dc.drawText("&Centred", {area.left + 180, area.top, area.right, area.bottom},
                DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Repaints the whole client area on each WM_PAINT, so the canvas keeps no state between paints;
// other messages get the default handling.
LRESULT canvasProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return defWindowProc(h, m, w, l);
    Canvas dc = beginPaint(h);
    drawEveryKind(dc, getClientRect(h));
    return 0;
}

}  // namespace

// With a null text each cell is marked as a callback and the list asks its parent for the words.
// Otherwise column 0 gets the text and the others are empty. The row number is stored as lParam,
// which onNotify uses as an index into rows; row % 2 switches between the two images.
void addRow(const ListView& list, int row, int columns, const char* text) {
    (void)list.insertItem(row, text ? text : LPSTR_TEXTCALLBACK, row % 2, LPARAM(row));
    for (int c = 1; c < columns; ++c) (void)list.setItemText(row, c, text ? "" : LPSTR_TEXTCALLBACK);
}

namespace {

// Takes at most 3 columns, the length of the tables below. Names repeat after four rows, so row 4
// is "Alpha" again.
void fillList(const ListView& list, int columns, int rows, bool callback) {
    static const char* headings[] = {"Name", "Size", "Kind"};
    static const int formats[] = {LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_LEFT};
    static const int widths[] = {140, 60, 80};
    for (int c = 0; c < columns; ++c) list.insertColumn(c, headings[c], formats[c], widths[c]);
    // Icons get their index in the order they are added, 0 and then 1, which is what row % 2 in
    // addRow picks from.
    const HIMAGELIST images = imageListCreate(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2);
    (void)imageListAddIcon(images, loadIcon(kGalleryIcon));
    (void)imageListAddIcon(images, loadIcon(kOtherIcon));
    (void)list.setImageList(images, LVSIL_SMALL);
    static const char* names[] = {"Alpha", "Beta", "Gamma", "Delta"};
    for (int r = 0; r < rows; ++r) addRow(list, r, columns, callback ? nullptr : names[r % 4]);
}

}  // namespace

// Can be called for each dialog and from several threads; the class is registered by the first
// call alone.
void registerGalleryCanvas() {
    static std::once_flag once;
    std::call_once(once, [] { (void)registerClass({kCanvasClass, canvasProc}); });
}

// Shows a sample box for the icon and returns the button chosen. An icon not listed gets the
// information box.
int showIconBox(HWND owner, UINT icon) {
    switch (icon) {
        case MB_ICONSTOP:
            return messageBox(owner, "The backup could not start.\nThe drive is not there.", "Stop",
                              MB_OK | MB_ICONSTOP);
        case MB_ICONQUESTION:
            return messageBox(owner,
                              "Are you sure you want to delete these 3 files from the backup drive? Files deleted "
                              "from the drive cannot be brought back.",
                              "Question", MB_YESNO | MB_ICONQUESTION);
        case MB_ICONEXCLAMATION:
            return messageBox(owner, "The drive is almost full.", "Exclamation",
                              MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TOPMOST);
        default: return messageBox(owner, "Everything was backed up.", "Information", MB_OK | MB_ICONINFORMATION);
    }
}

// ---- the gallery ----

GalleryDialog::GalleryDialog(HWND parent) : Dialog(kGalleryDialog, parent) {}

// The canvas class is registered first, because the canvas child is created from it at the end.
// The window is enlarged for the menu bar before that child is placed.
bool GalleryDialog::onInitDialog() {
    registerGalleryCanvas();
    for (int id : {kDropDownList, kDropDown, kSimpleCombo}) {
        const ComboBox box = control<ComboBox>(id);
        for (const char* s : {"Alpha", "Beta", "Gamma", "Delta"}) box.addString(s);
        box.setCurSel(1);
    }
    // Given out of order and in mixed case, so that any sorting done by the control can be seen.
    for (const char* s : {"Pear", "apple", "Mango", "banana"}) control<ComboBox>(kSortedCombo).addString(s);
    for (int id : {kSingleList, kMultipleList, kExtendedList})
        for (const char* s : {"First", "Second", "Third", "Fourth", "Fifth"}) control<ListBox>(id).addString(s);
    control<ListBox>(kSingleList).setCurSel(0);
    // Indexes start at 0, so this selects "Second" and the next line "Fourth".
    control<ListBox>(kMultipleList).setSel(1, true);
    control<ListBox>(kMultipleList).setSel(3, true);
    control<ProgressBar>(kProgress).setPos(40);
    control<ProgressBar>(kSmoothProgress).setPos(70);
    control<ProgressBar>(kVerticalProgress).setPos(55);
    check(kAutoCheck, BST_CHECKED);
    check(kThreeStateCheck, BST_INDETERMINATE);
    checkRadio(kRadioOne, kRadioTwo, kRadioOne);
    setItemText(kPlainEdit, "Plain text");
    setItemText(kPasswordEdit, "secret");
    setItemText(kMultilineEdit, "Two\nlines");
    setItemText(kReadOnlyEdit, "Read only");
    // One line for each entry of rows, with the text left to onNotify; the list view after it
    // holds its own text.
    fillList(control<ListView>(kReportView), 3, int(rows.size()), true);
    fillList(control<ListView>(kListView), 1, 4, false);
    const TabControl tabs = control<TabControl>(kTabs);
    // The current count is the index after the last tab, so each one is appended.
    for (const char* t : {"One", "Two", "Three"}) tabs.insertItem(tabs.count(), t);
    const StatusBar status = control<StatusBar>(kStatus);
    // These are right edges, not widths: the second part runs from 150 to 300, and -1 takes the
    // third to the end of the bar.
    status.setParts({150, 300, -1});
    status.setText(0, "Ready");
    status.setText(1, "Second part");
    // A menu bar takes its height from the client area: the window grows by it.
    (void)setMenu(hwnd(), loadMenu(kGalleryMenu));
    const RECT frame = getWindowRect(hwnd());
    (void)setWindowPos(hwnd(), {}, 0, 0, width(frame), height(frame) + getSystemMetrics(SM_CYMENU),
                       SWP_NOMOVE | SWP_NOZORDER);
    setIcon(loadIcon(kGalleryIcon), true);
    setIcon(loadIcon(kGalleryIcon), false);
    // In dialog units, 270 wide and 42 high; mapped to pixels because createWindowEx works in
    // pixels.
    const RECT canvas = mapDialogRect({7, 225, 7 + 270, 225 + 42});
    (void)createWindowEx(WS_EX_CLIENTEDGE, kCanvasClass, "", WS_CHILD | WS_VISIBLE, canvas.left, canvas.top,
                         width(canvas), height(canvas), hwnd(), kCanvas);
    return true;
}

// Logs each command, known or not, before acting on it. Ids without a case go on to the base
// class, which handles the standard buttons.
bool GalleryDialog::onCommand(int id, int code, HWND control) {
    log.push_back("command " + std::to_string(id) + " " + std::to_string(code));
    switch (id) {
        // The parameter control hides the member template of that name, hence this-> in this case.
        case kPushButton:
            (void)this->control<ProgressBar>(kProgress).stepIt();
            (void)this->control<StatusBar>(kStatus).setText(1, "Pushed");
            return true;
        case kShowSheet: {
            GallerySheet sheet(hwnd());
            const int result = sheet.doModal();
            // The sheet is local to this case, so its lines are copied before it goes. They stand
            // ahead of the line with its result.
            log.insert(log.end(), sheet.log.begin(), sheet.log.end());
            log.push_back("sheet " + std::to_string(result));
            return true;
        }
        case kStopBox:
        case kQuestionBox:
        case kExclamationBox:
        case kInformationBox: {
            // Relies on the four button ids being consecutive and in this order: kStopBox + 2
            // picks MB_ICONEXCLAMATION.
            static const UINT icons[] = {MB_ICONSTOP, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONINFORMATION};
            log.push_back("box " + std::to_string(showIconBox(hwnd(), icons[id - kStopBox])));
            return true;
        }
        case kShowPopup: {
            const HMENU menu = loadMenu(kTrayMenu);
            const POINT at = getCursorPos();
            // TPM_RETURNCMD makes the call wait and return the chosen command, so the menu can be
            // destroyed straight after.
            log.push_back("popup " +
                          std::to_string(trackPopupMenu(getSubMenu(menu, 0), TPM_RETURNCMD, at.x, at.y, hwnd())));
            (void)destroyMenu(menu);
            return true;
        }
        case kExit: endDialog(IDCANCEL); return true;
        default: return Dialog::onCommand(id, code, control);
    }
}

// What the result means depends on the notification: for LVN_ITEMCHANGING a nonzero value refuses
// the change, and the other branches return 0.
LRESULT GalleryDialog::onNotify(int id, NMHDR& header) {
    if (id == kReportView && header.code == LVN_GETDISPINFO) {
        auto& info = reinterpret_cast<NMLVDISPINFO&>(header);
        const auto row = std::size_t(info.item.lParam);
        // A negative lParam turns into a huge size_t and fails the first test, so a bad row or
        // column leaves the buffer untouched. snprintf cuts text that is longer than cchTextMax
        // allows.
        if (row < rows.size() && info.item.iSubItem >= 0 && info.item.iSubItem < 3)
            std::snprintf(info.item.pszText, std::size_t(info.item.cchTextMax), "%s",
                          rows[row][std::size_t(info.item.iSubItem)].c_str());
        return 0;
    }
    if (id == kReportView && (header.code == LVN_ITEMCHANGING || header.code == LVN_ITEMCHANGED)) {
        const auto& nm = reinterpret_cast<const NMLISTVIEW&>(header);
        // True just for the step from unselected to selected. Other state changes, such as focus
        // or deselecting, pass even on a locked row.
        const bool selecting = (nm.uNewState & LVIS_SELECTED) && !(nm.uOldState & LVIS_SELECTED);
        // A row is locked when its first cell reads "Locked"; the index is tested before rows is
        // read.
        const bool locked = std::size_t(nm.lParam) < rows.size() && rows[std::size_t(nm.lParam)][0] == "Locked";
        if (header.code == LVN_ITEMCHANGING) {
            log.push_back("LVN_ITEMCHANGING " + rowOf(nm.iItem) + (locked && selecting ? " refused" : ""));
            // Selecting a locked row returns 1 and the list keeps its old state; the log line then
            // ends in "refused".
            return locked && selecting;
        }
        log.push_back("LVN_ITEMCHANGED " + rowOf(nm.iItem) + " state " + std::to_string(nm.uNewState));
        return 0;
    }
    if (id == kReportView && (header.code == NM_CLICK || header.code == NM_DBLCLK || header.code == NM_RCLICK)) {
        const auto& nm = reinterpret_cast<const NMITEMACTIVATE&>(header);
        const char* name = header.code == NM_CLICK    ? "NM_CLICK "
                           : header.code == NM_DBLCLK ? "NM_DBLCLK "
                                                      : "NM_RCLICK ";
        log.push_back(name + rowOf(nm.iItem));
        return 0;
    }
    if (id == kReportView && header.code == LVN_COLUMNCLICK) {
        log.push_back("LVN_COLUMNCLICK " + std::to_string(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem));
        return 0;
    }
    if (id == kTabs && header.code == TCN_SELCHANGE) {
        log.push_back("TCN_SELCHANGE " + std::to_string(control<TabControl>(kTabs).curSel()));
        return 0;
    }
    return 0;
}

// Draws the button from scratch in the state it is given. Returning false says that the item was
// not drawn here, either because it is another control or because there is nothing to draw on.
bool GalleryDialog::onDrawItem(int id, DRAWITEMSTRUCT& item) {
    if (id != kDrawnButton || !item.hDC) return false;
    Canvas& dc = *item.hDC;
    const RECT r = item.rcItem;
    const bool pressed = item.itemState & ODS_SELECTED;
    dc.fillRect(r, pressed ? RGB(180, 200, 230) : RGB(220, 230, 245));
    dc.setPen(RGB(60, 60, 120));
    // One stroke up the left side and along the top. The -1 keeps it inside, as right and bottom
    // lie just outside the rectangle.
    dc.moveTo(r.left, r.bottom - 1);
    dc.lineTo(r.left, r.top);
    dc.lineTo(r.right - 1, r.top);
    if (const HBITMAP b = loadBitmap(kGalleryBitmap)) dc.drawBitmap(b, r.left + 2, r.top + 2, 24, 16, kMagenta);
    if (const HICON i = loadIcon(kGalleryIcon)) dc.drawIcon(i, r.right - 18, r.top + 2, 16);
    if (pressed) dc.invertRect({r.left + 2, r.bottom - 4, r.right - 2, r.bottom - 2});
    dc.setTextColor(RGB(0, 0, 80));
    // The text starts 18 pixels down, just below the pictures, which begin at 2 and are 16 high.
    dc.drawText(itemText(kDrawnButton), {r.left, r.top + 18, r.right, r.bottom}, DT_CENTER | DT_SINGLELINE);
    return true;
}

// ---- the sheet ----

bool GalleryPage::onInitDialog() {
    // All pages share this class, so the template id tells which one is being set up; only the
    // third has a list.
    if (templateId() == kThirdPage) fillList(control<ListView>(kPageList), 3, 3, false);
    log_.push_back("init " + std::to_string(templateId()));
    return true;
}

bool GalleryPage::onCommand(int id, int code, HWND control) {
    if (id == kPageModify && code == BN_CLICKED) {
        // Marks the page as changed, which is what makes a property sheet offer Apply.
        setModified(true);
        return true;
    }
    return PropertyPage::onCommand(id, code, control);
}

LRESULT GalleryPage::onNotify(int, NMHDR&) { return 0; }

// Logs which page was applied and accepts the changes by returning true.
bool GalleryPage::onApply() {
    log_.push_back("apply " + std::to_string(templateId()));
    return true;
}

// The pages are members handed over by address, so they last as long as the sheet. They appear in
// the order added.
GallerySheet::GallerySheet(HWND parent) : PropertySheet("Gallery Sheet", parent) {
    addPage(&first_);
    addPage(&second_);
    addPage(&third_);
}

// Returning true marks the help request as handled; the log gets the id of the control it was
// asked for.
bool GallerySheet::onHelp(const HELPINFO& info) {
    log.push_back("help " + std::to_string(info.iCtrlId));
    return true;
}

}  // namespace win::screen
