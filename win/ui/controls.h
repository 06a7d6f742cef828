#pragma once
// Typed handles on the standard controls of a dialog (the class library's
// CButton, CEdit, CComboBox, CListBox, CListCtrl ...).
//
// Each wraps a control's window and sends it the messages of
// control_messages.h, so a control subclassed with setWindowProc answers
// for itself. A wrapper of no window (a missing id, an unshown dialog) does
// nothing and answers 0, -1 or an empty text. Programmatic changes send no
// notification, except where Windows sends one: an edit's text (EN_CHANGE)
// and a list view item's state (LVN_ITEMCHANGING/LVN_ITEMCHANGED).
//
//   win::ListView sets = dlg.control<win::ListView>(2643);
//   sets.insertColumn(0, "Name", win::LVCFMT_LEFT, 100);
//   int row = sets.insertItem(0, win::LPSTR_TEXTCALLBACK, 8, reinterpret_cast<win::LPARAM>(set));
//   sets.setItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED, win::LVIS_SELECTED | win::LVIS_FOCUSED);
//   int selected = sets.nextItem(-1, win::LVNI_SELECTED);      // -1 when none

#include <string>
#include <string_view>
#include <vector>

#include "win/msg/window.h"
#include "win/ui/control_messages.h"
#include "win/ui/graphics.h"

namespace win {

class Control {
public:
    Control() = default;
    explicit Control(HWND window) : hwnd_(window) {}
    HWND hwnd() const { return hwnd_; }
    explicit operator bool() const { return bool(hwnd_); }
    int id() const { return int(getDlgCtrlID(hwnd_)); }

    std::string text() const;
    // WM_GETTEXT: at most size - 1 bytes and a zero; the length copied.
    int text(char* buffer, int size) const;
    bool setText(std::string_view text) const;
    bool enabled() const;
    bool visible() const;
    // Return whether it was disabled / visible before, as Windows does.
    bool enable(bool on = true) const;
    bool show(bool on = true) const;
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

protected:
    HWND hwnd_{};
};

class Static : public Control {
public:
    using Control::Control;
    HBITMAP setBitmap(HBITMAP bitmap) const;
    HBITMAP bitmap() const;
    HICON setIcon(HICON icon) const;
    HICON icon() const;
};

class Button : public Control {
public:
    using Control::Control;
    // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
    UINT checked() const;
    void setCheck(UINT state) const;
    // BST_ bits: check, BST_PUSHED, BST_FOCUS.
    UINT state() const;
    void setState(bool pushed) const;
    // A click as the user's (BM_CLICK): it toggles automatic boxes and radios
    // and notifies the parent with BN_CLICKED.
    void click() const;
    DWORD buttonStyle() const;
    void setButtonStyle(DWORD style, bool redraw = true) const;
    HBITMAP setBitmap(HBITMAP bitmap) const;
    HBITMAP bitmap() const;
};

class Edit : public Control {
public:
    using Control::Control;
    // EM_LIMITTEXT: 0 means as much as the control holds.
    void limitText(int limit) const;
    int limitText() const;
    void setSel(int start, int end) const;
    void replaceSel(std::string_view text) const;
    bool modified() const;
    void setModified(bool on) const;
    void setReadOnly(bool on) const;
    void setPasswordChar(char c) const;
};

// The strings of a combo box or list box, with their item data.
class ComboBox : public Control {
public:
    using Control::Control;
    int addString(std::string_view text) const;  // index, CB_ERR
    int insertString(int index, std::string_view text) const;
    int deleteString(int index) const;  // items left, CB_ERR
    void resetContent() const;
    int count() const;
    int curSel() const;              // CB_ERR (-1) when none
    int setCurSel(int index) const;  // -1 clears (and answers CB_ERR)
    std::string itemText(int index) const;
    int findString(int startAfter, std::string_view prefix) const;
    int findStringExact(int startAfter, std::string_view text) const;
    int selectString(int startAfter, std::string_view prefix) const;
    LPARAM itemData(int index) const;
    int setItemData(int index, LPARAM data) const;
};

class ListBox : public Control {
public:
    using Control::Control;
    int addString(std::string_view text) const;  // index, LB_ERR
    int insertString(int index, std::string_view text) const;
    int deleteString(int index) const;
    void resetContent() const;
    int count() const;
    int curSel() const;
    int setCurSel(int index) const;
    // Multiple-selection boxes; index -1 means every item.
    bool setSel(int index, bool select) const;
    bool selected(int index) const;
    std::vector<int> selectedItems() const;
    std::string itemText(int index) const;
    int findString(int startAfter, std::string_view prefix) const;
    int findStringExact(int startAfter, std::string_view text) const;
    LPARAM itemData(int index) const;
    int setItemData(int index, LPARAM data) const;
    int topIndex() const;
};

class ProgressBar : public Control {
public:
    using Control::Control;
    void setRange(int low, int high) const;
    std::pair<int, int> range() const;
    int setPos(int pos) const;  // the previous position
    int pos() const;
    int setStep(int step) const;
    int stepIt() const;
};

class StatusBar : public Control {
public:
    using Control::Control;
    // The right edges of the parts; -1 reaches the end.
    bool setParts(const std::vector<int>& rightEdges) const;
    std::vector<int> parts() const;
    bool setText(int part, std::string_view text, UINT type = 0) const;
    std::string text(int part) const;
};

class TabControl : public Control {
public:
    using Control::Control;
    int insertItem(int index, std::string_view text) const;
    int count() const;
    int curSel() const;
    int setCurSel(int index) const;
    std::string itemText(int index) const;
    RECT itemRect(int index) const;
};

class ListView : public Control {
public:
    using Control::Control;
    int insertColumn(int column, std::string_view heading, int format = LVCFMT_LEFT, int width = -1,
                     int subItem = -1) const;
    bool deleteColumn(int column) const;
    int columnCount() const;
    int columnWidth(int column) const;
    bool setColumnWidth(int column, int width) const;
    std::string columnHeading(int column) const;
    int columnFormat(int column) const;

    // An index beyond the count appends. text may be LPSTR_TEXTCALLBACK;
    // image I_IMAGECALLBACK or I_IMAGENONE. Returns the index or -1.
    int insertItem(int index, const char* text, int image = I_IMAGENONE, LPARAM data = 0) const;
    int insertItem(const LVITEM& item) const;
    bool setItem(const LVITEM& item) const;
    bool deleteItem(int index) const;
    bool deleteAllItems() const;
    int itemCount() const;
    // The text shown: asked of the parent (LVN_GETDISPINFO) for callback items.
    std::string itemText(int index, int subItem) const;
    bool setItemText(int index, int subItem, const char* text) const;
    LPARAM itemData(int index) const;
    bool setItemData(int index, LPARAM data) const;
    int itemImage(int index) const;
    bool setItemImage(int index, int image) const;
    // Index -1 applies to every row.
    bool setItemState(int index, UINT state, UINT mask) const;
    UINT itemState(int index, UINT mask) const;
    // The next row after start (-1: from the first) with all the flags' states.
    int nextItem(int start, UINT flags) const;
    int selectedCount() const;
    bool ensureVisible(int index, bool partialOk = false) const;
    int topIndex() const;
    int countPerPage() const;
    int hitTest(LVHITTESTINFO& info) const;
    RECT itemRect(int index, int code = LVIR_BOUNDS) const;
    HIMAGELIST setImageList(HIMAGELIST list, int which) const;
    HIMAGELIST imageList(int which) const;
    bool sortItems(PFNLVCOMPARE compare, LPARAM sortData) const;
    bool redrawItems(int first, int last) const;
    DWORD setExtendedStyle(DWORD style) const;
};

}  // namespace win
