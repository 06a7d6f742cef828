#include "win/ui/property_sheet.h"

#include <algorithm>

#include "win/res/resource_handle.h"
#include "win/ui/controls.h"
#include "win/ui/window_ex.h"

namespace win {

namespace {

DialogTemplate sheetTemplate(std::string caption) {
    DialogTemplate t;
    t.caption = std::move(caption);
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK;
    return t;
}

ControlTemplate button(int id, const char* text, int x, int y, DWORD extra) {
    ControlTemplate b;
    b.id = id;
    b.kind = (extra & BS_DEFPUSHBUTTON) ? ControlKind::DefaultPushButton : ControlKind::PushButton;
    b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra;
    b.rect = {x, y, 50, 14};
    b.text = text;
    return b;
}

}  // namespace

PropertyPage::PropertyPage(int templateId) : Dialog(templateId) {}

void PropertyPage::adjustTemplate(DialogTemplate& t) {
    t.style = (t.style & ~DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DISABLED | WS_VISIBLE | DS_MODALFRAME)) |
              WS_CHILD | DS_CONTROL;
}

void PropertyPage::setModified(bool changed) {
    modified_ = changed;
    if (sheet_) sheet_->updateApply();
}

PropertySheet::PropertySheet(std::string caption, HWND parent, int startPage)
    : Dialog(sheetTemplate(std::move(caption)), parent), start_(startPage) {}

void PropertySheet::addPage(PropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
}

PropertyPage* PropertySheet::page(int index) const {
    return index >= 0 && index < int(pages_.size()) ? pages_[std::size_t(index)] : nullptr;
}

void PropertySheet::adjustTemplate(DialogTemplate& t) {
    // The pages' area holds the largest page.
    int cx = 100;
    int cy = 50;
    const Resources resources = currentResources();
    for (PropertyPage* p : pages_)
        if (auto pt = resources.dialog(p->templateId())) {
            cx = std::max(cx, pt->rect.cx);
            cy = std::max(cy, pt->rect.cy);
        }
    const int tabX = 7, tabY = 7, tabRow = 14;
    pageArea_ = {tabX + 4, tabY + tabRow + 2, tabX + 4 + cx, tabY + tabRow + 2 + cy};
    const int tabCx = cx + 8;
    const int tabCy = cy + tabRow + 6;
    const int buttonsY = tabY + tabCy + 7;
    const int width = tabX + tabCx + 7;
    t.rect = {0, 0, width, buttonsY + 14 + 7};
    ControlTemplate tab;
    tab.id = kSheetTabId;
    tab.kind = ControlKind::TabControl;
    tab.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS;
    tab.rect = {tabX, tabY, tabCx, tabCy};
    t.controls = {tab};
    t.controls.push_back(button(IDOK, "OK", width - 7 - 3 * 50 - 2 * 4, buttonsY, BS_DEFPUSHBUTTON | WS_GROUP));
    t.controls.push_back(button(IDCANCEL, "Cancel", width - 7 - 2 * 50 - 4, buttonsY, 0));
    t.controls.push_back(button(ID_APPLY_NOW, "&Apply", width - 7 - 50, buttonsY, WS_DISABLED));
}

void PropertySheet::prepareDialog() {
    const TabControl tabs = control<TabControl>(kSheetTabId);
    const Resources resources = currentResources();
    for (PropertyPage* p : pages_) {
        auto pt = resources.dialog(p->templateId());
        tabs.insertItem(tabs.count(), pt ? pt->caption : std::string());
    }
    active_ = -1;
    if (!pages_.empty()) (void)activate(std::clamp(start_, 0, int(pages_.size()) - 1));
}

bool PropertySheet::activate(int index) {
    PropertyPage* p = page(index);
    if (!p || !hwnd()) return false;
    if (index == active_) return true;
    if (!p->hwnd()) {
        p->sheet_ = this;
        p->setParent(hwnd());
        if (!p->makeWindow(false)) return false;
        const RECT area = mapDialogRect(pageArea_);
        (void)setWindowPos(p->hwnd(), {}, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    const int previous = active_;
    active_ = index;
    if (!p->onSetActive() && previous >= 0) {
        active_ = previous;
        (void)control<TabControl>(kSheetTabId).setCurSel(previous);
        return false;
    }
    if (PropertyPage* old = page(previous); old && old != p && old->hwnd()) (void)old->show(false);
    (void)control<TabControl>(kSheetTabId).setCurSel(index);
    (void)p->show(true);
    return true;
}

bool PropertySheet::setActivePage(int index) {
    if (!page(index)) return false;
    if (PropertyPage* current = activePage(); current && index != active_ && !current->onKillActive()) return false;
    return activate(index);
}

bool PropertySheet::apply() {
    if (PropertyPage* current = activePage(); current && !current->onKillActive()) return false;
    for (int i = 0; i < int(pages_.size()); ++i) {
        PropertyPage* p = pages_[std::size_t(i)];
        if (!p->hwnd()) continue;  // never shown: nothing to apply
        if (!p->onApply()) {
            (void)activate(i);
            return false;
        }
    }
    for (PropertyPage* p : pages_) p->modified_ = false;
    updateApply();
    return true;
}

void PropertySheet::updateApply() {
    const bool any = std::any_of(pages_.begin(), pages_.end(), [](PropertyPage* p) { return p->modified_; });
    (void)enableItem(ID_APPLY_NOW, any);
}

void PropertySheet::onOK() {
    if (apply()) endDialog(IDOK);
}

void PropertySheet::onCancel() {
    if (PropertyPage* current = activePage(); current && !current->onQueryCancel()) return;
    for (PropertyPage* p : pages_)
        if (p->hwnd()) p->onReset();
    endDialog(IDCANCEL);
}

bool PropertySheet::pressButton(int which) {
    switch (which) {
        case PSBTN_OK: onOK(); return true;
        case PSBTN_APPLYNOW: return apply();
        case PSBTN_CANCEL: onCancel(); return true;
        default: return false;
    }
}

bool PropertySheet::onCommand(int id, int code, HWND control) {
    if (id == ID_APPLY_NOW && code == BN_CLICKED) {
        (void)apply();
        return true;
    }
    if (Dialog::onCommand(id, code, control)) return true;
    if (PropertyPage* current = activePage(); current && current->hwnd()) {
        (void)sendMessage(current->hwnd(), WM_COMMAND, MAKEWPARAM(WORD(id), WORD(code)), LPARAM(control.value));
        return true;
    }
    return false;
}

LRESULT PropertySheet::onNotify(int id, NMHDR& header) {
    if (id != kSheetTabId) return 0;
    if (header.code == TCN_SELCHANGING) {
        PropertyPage* current = activePage();
        return current && !current->onKillActive();  // nonzero keeps the tab
    }
    if (header.code == TCN_SELCHANGE) (void)activate(control<TabControl>(kSheetTabId).curSel());
    return 0;
}

}  // namespace win
