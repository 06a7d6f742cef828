#pragma once
// A dialog as a person sees it: what its controls show, and what a person
// does to them, refused when a person could not do it (the control is
// missing, hidden or disabled, or its dialog is disabled by a dialog above
// it). The test driver (testing/driver.h) scripts dialogs with it; the
// headless front end answers from an answer file with it, so both act on a
// dialog the one way a person would.
//
//   win::DialogView d(dialog);
//   if (!d.type(1629, "secret") || !d.click(win::IDOK)) log(d.refusal());

#include <string>
#include <string_view>
#include <vector>

#include "win/ui/dialog.h"
#include "win/ui/graphics.h"
#include "win/ui/menu.h"

namespace win {

class DialogView {
public:
    DialogView() = default;
    explicit DialogView(Dialog* dialog);
    virtual ~DialogView() = default;
    DialogView(const DialogView&) = default;
    DialogView& operator=(const DialogView&) = default;

    explicit operator bool() const { return alive(); }
    bool alive() const;
    // Ended (endDialog was called) but not yet gone.
    bool ended() const { return alive() && dialog_->result().has_value(); }
    Dialog* dialog() const { return alive() ? dialog_ : nullptr; }
    // The dialog as the program's own class.
    template <typename T>
    T* as() const {
        return dynamic_cast<T*>(dialog());
    }
    HWND hwnd() const { return hwnd_; }
    int templateId() const;
    std::string caption() const;
    bool isMessageBox() const;
    HWND item(int id) const;

    // Reading.
    std::string text(int id) const;
    bool enabled(int id) const;
    bool visible(int id) const;
    UINT checked(int id) const;
    int focusedId() const;  // the control with the focus, 0 when none of this dialog
    int defaultId() const;
    int comboSelection(int id) const;
    std::vector<std::string> comboItems(int id) const;
    int listBoxSelection(int id) const;
    std::vector<std::string> listBoxItems(int id) const;
    int rowCount(int id) const;
    // A cell's shown text (callback texts are asked of the dialog, as painting does).
    std::string cell(int id, int row, int column) const;
    std::vector<std::string> row(int id, int row) const;
    std::vector<std::string> columnHeadings(int id) const;
    std::vector<int> columnWidths(int id) const;
    std::vector<int> selectedRows(int id) const;
    int focusedRow(int id) const;
    LPARAM rowData(int id, int row) const;
    int rowImage(int id, int row) const;
    int progress(int id) const;
    std::string statusText(int id, int part) const;
    // What was drawn on a control (0: the dialog itself).
    std::vector<DrawOp> drawn(int id = 0) const;
    // A menu bar item's MF_ state (kMenuError when there is none).
    UINT menuState(UINT command) const;
    std::string menuText(UINT command) const;
    // A property sheet's tabs and the active one.
    std::vector<std::string> tabs() const;
    int activeTab() const;

    // Whether a person could act on the control (0: the dialog) now.
    bool usable(int id) const;

    // Acting.
    bool click(int id);
    bool doubleClick(int id);
    // Focus on an edit (its text selected, as Tab does) and type characters.
    bool type(int id, std::string_view text);
    // A programmatic text (WM_SETTEXT), for controls a person cannot type into.
    bool setText(int id, std::string_view text);
    bool selectComboItem(int id, int index);
    bool selectListBoxItem(int id, int index, bool ctrl = false);
    bool doubleClickListBoxItem(int id, int index);
    bool clickRow(int id, int row, bool ctrl = false);
    bool doubleClickRow(int id, int row);
    bool rightClickRow(int id, int row);
    // A click in the list below the last row.
    bool clickListBackground(int id);
    bool clickColumn(int id, int column);
    // The arrow keys to a row: selection and focus move, no click is sent.
    bool keySelectRow(int id, int row);
    bool focus(int id);
    // A key to the control with the focus, through the dialog's keyboard.
    bool pressKey(UINT vk);
    bool pressEnter() { return pressKey(VK_RETURN); }
    bool pressEscape() { return pressKey(VK_ESCAPE); }
    bool pressF1() { return pressKey(VK_F1); }
    // The close box.
    bool close();
    bool chooseMenu(UINT command);
    bool selectTab(int index);
    // The mouse on a control (0: the dialog), in its client coordinates.
    bool mouseDown(int id, POINT at);
    bool mouseMove(int id, POINT at);
    bool mouseUp(int id, POINT at);

    // Why the latest refused action was refused (empty until one is).
    const std::string& refusal() const { return refusal_; }

protected:
    // A refused action: recorded, and told to whoever stands behind the view.
    virtual void refused(const std::string& why) const;

private:
    HWND actionable(int id) const;
    HWND reachable(int id, std::string* why) const;
    bool stillOpen() const;  // fails the test when not
    bool mouse(HWND target, UINT message, POINT at, WPARAM keys) const;
    Dialog* dialog_ = nullptr;
    HWND hwnd_{};
    mutable std::string refusal_;
};

}  // namespace win
