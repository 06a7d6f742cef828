#pragma once
// Property sheets and their pages (the class library's CPropertySheet and
// CPropertyPage).
//
// A sheet is a dialog made in memory around its pages: a tab per page (the
// page template's caption), the pages' area, and OK, Cancel and Apply. A
// page's window is made the first time the page is activated (its
// onInitDialog runs then); onSetActive runs on every activation and
// onKillActive when another page is chosen (false keeps the page). OK and
// Apply ask the active page to let go (onKillActive), then call onApply on
// every page that was created, in order (false stops and shows that page);
// OK then ends the sheet with IDOK, Apply only clears the modified state.
// Cancel asks the active page (onQueryCancel), calls onReset on the created
// pages and ends with IDCANCEL. Commands the sheet does not take itself
// (menu items of its menu bar among them) go to the active page.
//
//   class CBackupSetsPage : public win::PropertyPage { ... };
//   class SettingsTab : public win::PropertySheet {
//   public:
//       SettingsTab() : PropertySheet("Settings") { addPage(&sets_); addPage(&drives_); }
//   };
//   int result = SettingsTab().doModal();

#include <string>
#include <vector>

#include "win/ui/dialog.h"

namespace win {

class PropertySheet;

class PropertyPage : public Dialog {
public:
    explicit PropertyPage(int templateId);

    PropertySheet* sheet() const { return sheet_; }
    // Enables the sheet's Apply button (SetModified); false withdraws it.
    void setModified(bool changed = true);
    bool modified() const { return modified_; }

    // False keeps the previous page.
    virtual bool onSetActive() { return true; }
    // False keeps this page active.
    virtual bool onKillActive() { return true; }
    // OK and Apply; false refuses. The default calls onOK().
    virtual bool onApply() {
        onOK();
        return true;
    }
    // Cancel; the default calls onCancel().
    virtual void onReset() { onCancel(); }
    // False keeps the sheet open.
    virtual bool onQueryCancel() { return true; }

protected:
    // A page's OK and Cancel do nothing unless a page says otherwise.
    void onOK() override {}
    void onCancel() override {}
    // The sheet shows a page without its caption (the tab's title) and enabled.
    void adjustTemplate(DialogTemplate& dialogTemplate) override;

private:
    friend class PropertySheet;
    PropertySheet* sheet_ = nullptr;
    bool modified_ = false;
};

// The ids of the sheet's own controls, as Windows numbers them.
inline constexpr int kSheetTabId = 0x3020;
inline constexpr int ID_APPLY_NOW = 0x3021;
enum : int { PSBTN_OK = 3, PSBTN_APPLYNOW = 4, PSBTN_CANCEL = 5 };

class PropertySheet : public Dialog {
public:
    explicit PropertySheet(std::string caption, HWND parent = {}, int startPage = 0);

    // Pages are the caller's; add them before the sheet is shown.
    void addPage(PropertyPage* page);
    int pageCount() const { return int(pages_.size()); }
    PropertyPage* page(int index) const;
    int activeIndex() const { return active_; }
    PropertyPage* activePage() const { return page(active_); }
    // As choosing its tab: the active page must let go first.
    bool setActivePage(int index);
    // PSBTN_OK, PSBTN_APPLYNOW or PSBTN_CANCEL, as the buttons do.
    bool pressButton(int button);

protected:
    bool onCommand(int id, int code, HWND control) override;
    LRESULT onNotify(int id, NMHDR& header) override;
    void onOK() override;
    void onCancel() override;
    void prepareDialog() override;
    void adjustTemplate(DialogTemplate& dialogTemplate) override;

private:
    bool activate(int index);
    bool apply();
    void updateApply();
    friend class PropertyPage;

    std::vector<PropertyPage*> pages_;
    int start_ = 0;
    int active_ = -1;
    RECT pageArea_{};  // dialog units of the sheet
};

}  // namespace win
