/*
 * Runs a settings page that lists the backup sets beside the items of the selected one and turns
 * its buttons into changes to the sets in memory. Rows count from 0 and sets from 1, so a row is
 * turned into a set number by adding 1. Commands arrive through onCommand, list notifications
 * through onNotify and mouse messages through windowProc. onInitDialog has to come first, as it
 * makes the controller and takes the measurements the splitter works from. onOK replaces the
 * stored sets with those in memory, and OnRunNow does the same before it starts the backup
 * program.
 */
#include "settings/backup_sets_page.h"

#include <algorithm>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/shell_icon_list.h"
#include "settings/list_controllers.h"
#include "settings/resource_ids.h"
#include "settings/set_editor.h"
#include "settings/set_model.h"
#include "settings/settings_sheet.h"
#include "win/process/process.h"
#include "win/ui/control_messages.h"
#include "win/ui/window_ex.h"

namespace {

const win::HKEY kCU = win::HKEY_CURRENT_USER;

// The length goes along with the text, so a string_view without a terminating zero will do.
void writeText(const std::string& key, const char* name, std::string_view text) {
    WriteRegistryValue(kCU, key.c_str(), name, win::REG_SZ, text.data(), win::DWORD(text.size()));
}

// The two halves are signed 16-bit numbers. During a drag the mouse may be left of or above the
// window, and the cast then turns 0xFFFF into -1 instead of 65535.
win::POINT pointOf(win::LPARAM lParam) {
    return {int(std::int16_t(lParam & 0xFFFF)), int(std::int16_t((lParam >> 16) & 0xFFFF))};
}

// The left edge of the splitter bar stays between these x positions of the page, so neither list
// can be dragged away to nothing on the left.
constexpr int kSplitterMinX = 50;
constexpr int kSplitterMaxX = 500;

}  // namespace

CBackupSetsPage::CBackupSetsPage() : PropertyPage(IDD_SETS_PAGE) {}

CBackupSetsPage::~CBackupSetsPage() = default;

bool CBackupSetsPage::onInitDialog() {
    const win::HWND sets = item(IDC_SETS_LIST);
    const win::HWND items = item(IDC_ITEMS_LIST);
    setsClient_ = win::getClientRect(sets);
    // The two window rectangles are in screen coordinates and are taken once, before a list is
    // moved. onLButtonUp later uses only differences between them, so the place of the page on the
    // screen cancels out.
    itemsWindow_ = win::getWindowRect(items);
    setsWindow_ = win::getWindowRect(sets);
    // Width of the left and right 3D borders together, the difference between a list's window and
    // its client area: borders of 2 pixels give 4.
    edge_ = 2 * win::getSystemMetrics(win::SM_CXEDGE);
    win::ListView(sets).setImageList(GetShellIconList()->GetSmallList(), win::LVSIL_SMALL);

    LoadBackupSets();
    controller_ = std::make_unique<CSetListController>(win::ListView(sets), win::ListView(items));

    SetWinLeft = ReadMiscValue(kSetWinLeftValue, 0);
    SetWinLength = ReadMiscValue(kSetWinLengthValue, 0);
    ItemWinLeft = ReadMiscValue(kItemWinLeftValue, 0);
    ItemWinLength = ReadMiscValue(kItemWinLengthValue, 0);
    // A value that was never stored reads as 0, so unless all four are there the lists keep the
    // places the dialog template gave them.
    if (SetWinLeft && SetWinLength && ItemWinLeft && ItemWinLength) {
        // With SWP_NOMOVE the two zeros are ignored, and SetWinLeft and SetWinLength act as the
        // width and height of the sets list, not as a position.
        win::setWindowPos(sets, {}, 0, 0, SetWinLeft, SetWinLength, win::SWP_NOMOVE | win::SWP_NOZORDER);
        win::setWindowPos(items, {}, ItemWinLeft, top_ - 1, ItemWinLength, setsClient_.bottom + edge_,
                          win::SWP_NOZORDER);
        // The splitter's place is derived from the client width of the sets list, so it is
        // measured again after the resize.
        setsClient_ = win::getClientRect(sets);
    }
    return true;
}

int CBackupSetsPage::SelectedRow() const { return win::ListView(item(IDC_SETS_LIST)).nextItem(-1, win::LVNI_SELECTED); }

bool CBackupSetsPage::onSetActive() {
    const int row = SelectedRow();
    CBackupSet* set = row >= 0 ? GetBackupSet(row + 1) : nullptr;
    if (SettingsTab* sheet = GetSettingsSheet()) sheet->SetPageMenu(1, set && set->Enabled);
    UpdateSetButtons();
    controller_->ShowSetItems(set);
    return PropertyPage::onSetActive();
}

// Brings the buttons and the page menu in line with the selected row. Handlers that change the
// selection or a set's state call it afterwards.
void CBackupSetsPage::UpdateSetButtons() {
    SettingsTab* sheet = GetSettingsSheet();
    const int row = SelectedRow();
    // Without a selection there is no set to ask about, so everything that needs one is switched
    // off and the lookup below is not reached.
    if (row < 0) {
        for (int id : {IDC_EDIT, IDC_DELETE, IDC_ENABLE, IDC_SCHEDULE, IDC_RUN_NOW}) enableItem(id, false);
        if (sheet) sheet->SetMenuState(4);
        return;
    }
    const CBackupSet* set = GetBackupSet(row + 1);
    // The button names what a click will do, so an enabled set shows the disabling text.
    setItemText(IDC_ENABLE, LoadText(set->Enabled ? IDS_DISABLE : IDS_ENABLE));
    if (sheet) sheet->SetPageMenu(1, set->Enabled);
    for (int id : {IDC_EDIT, IDC_DELETE, IDC_ENABLE, IDC_RUN_NOW}) enableItem(id, true);
    // Sets that synchronise or run in the background take no schedule.
    const bool schedulable = !set->Synchro && !set->BackgroundBackup;
    enableItem(IDC_SCHEDULE, schedulable);
    if (!schedulable && sheet) sheet->SetMenuState(5);
}

void CBackupSetsPage::OnSetsClick() {
    UpdateSetButtons();
    const int row = SelectedRow();
    controller_->ShowSetItems(row >= 0 ? GetBackupSet(row + 1) : nullptr);
}

// A row out of range is ignored, so callers may pass the -1 of SelectedRow, or a row that has
// since gone.
void CBackupSetsPage::selectRow(int row) {
    const win::ListView sets(item(IDC_SETS_LIST));
    if (row < 0 || row >= sets.itemCount()) return;
    // The drop highlight is in the mask but not in the state, which clears it while the other two
    // are set.
    sets.setItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                      win::LVIS_SELECTED | win::LVIS_FOCUSED | win::LVIS_DROPHILITED);
    win::setFocus(sets.hwnd());
    sets.ensureVisible(row);
}

void CBackupSetsPage::setRowIcon(int row) {
    const CBackupSet* set = GetBackupSet(row + 1);
    const int slot = set->Enabled ? 8 : 9;  // icons 2682 and 2683 of the shell icon list
    win::ListView(item(IDC_SETS_LIST)).setItemImage(row, GetShellIconList()->IconIndex(slot));
}

void CBackupSetsPage::OnNew() {
    const int row = SelectedRow();
    // Only a finished dialog marks the page as modified. The earlier selection is restored either
    // way.
    if (controller_->Add(&PathsChanged) == LIST_DONE) setModified();
    selectRow(row);
}

void CBackupSetsPage::OnEdit() {
    const int row = SelectedRow();
    if (controller_->Edit(&PathsChanged) == LIST_DONE) setModified();
    selectRow(row);
    // Editing may have changed whether the set is enabled, so its icon is chosen again. Row -1 is
    // left out, as it would ask for set 0.
    if (row >= 0) setRowIcon(row);
    UpdateSetButtons();
}

void CBackupSetsPage::OnDelete() {
    if (!controller_->Delete()) return;
    // Delete takes no pointer to the flag, unlike Add and Edit, so it is set here for onOK to
    // store.
    PathsChanged = 1;
    UpdateSetButtons();
    setModified();
}

void CBackupSetsPage::OnToggleEnable() {
    const int row = SelectedRow();
    if (row < 0) return;
    CBackupSet* set = GetBackupSet(row + 1);
    // Only the set in memory changes; the icon and the button text are then derived from the new
    // state.
    set->Enabled = !set->Enabled;
    setRowIcon(row);
    selectRow(row);
    UpdateSetButtons();
    setModified();
}

void CBackupSetsPage::OnSchedule() {
    // Keyboard deselection leaves the button enabled: without a set there is
    // nothing to schedule.
    const int row = SelectedRow();
    if (row < 0) return;
    const int n = row + 1;
    CSetEditorDlg editor(CSetEditorDlg::kModeEdit, n, 0, nullptr, {});
    // The edited version is the last set in memory. A result of 0 drops it and leaves set n as it
    // was; otherwise it takes the place of set n.
    if (editor.EditSchedule(n) == 0) {
        DeleteBackupSet(GetSetCount());
    } else {
        const win::ListView sets(item(IDC_SETS_LIST));
        // The row carries a pointer to its set, so it is built anew around the edited one. Its
        // image must be read before the row is deleted, and the last set looked up before
        // ReplaceSetWithLast runs.
        const int image = sets.itemImage(row);
        sets.deleteItem(row);
        InsertCallbackRow(sets, row, image, win::LPARAM(GetBackupSet(GetSetCount())));
        ReplaceSetWithLast(n);
    }
    selectRow(row);
}

void CBackupSetsPage::OnRunNow() {
    const int row = SelectedRow();
    if (row < 0) return;  // no Set 0 is ever written
    if (messageBox(LoadText(IDS_RUN_NOW_QUESTION), LoadText(IDS_SETTINGS_CAPTION),
                   win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_DEFBUTTON2) != win::IDYES)
        return;
    // Pending edits are stored here even though OK was not pressed. Deleting first keeps sets that
    // were removed in memory from staying behind in the registry.
    DeleteStoredSets();
    SaveBackupSets();
    const std::string root = SettingsRegistryRoot();
    if (!root.empty()) {
        // These marks go in after the sets have been stored anew, so that the delete above cannot
        // take them away.
        writeText(root, kBackupLaunchValue, kBackupLaunchLauncher);
        writeText(SetKeyPath(root, row + 1), kScheduledValue, kYesText);
    }
    char folder[win::MAX_PATH] = {};
    GetProgramFolder(GetOptions()->ResourceHandle, folder, sizeof folder);
    // No separator is added, so the folder has to come with its closing backslash.
    const std::string program = std::string(folder) + LoadText(10000);
    auto started = win::createProcess(program.c_str(), nullptr, win::HIGH_PRIORITY_CLASS);
    // A failure that carries error 0 is passed over without a message.
    if (!started && started.error() != 0)
        messageBox(LoadText(IDS_BACKUP_NOT_STARTED), LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONSTOP);
}

void CBackupSetsPage::onOK() {
    const std::string root = SettingsRegistryRoot();
    if (PathsChanged && !root.empty()) writeText(root, kSetupPathsChangedValue, kYesText);
    DeleteStoredSets();
    SaveBackupSets();
    const win::ListView sets(item(IDC_SETS_LIST));
    const win::ListView items(item(IDC_ITEMS_LIST));
    WriteMiscValue(kSetNameWidthValue, sets.columnWidth(0));
    WriteMiscValue(kSetSchedWidthValue, sets.columnWidth(1));
    WriteMiscValue(kSetOptionWidthValue, sets.columnWidth(2));
    WriteMiscValue(kSetSrcWidthValue, items.columnWidth(0));
    WriteMiscValue(kSetDstWidthValue, items.columnWidth(1));
    // These four change only when read at the start or when the splitter is released. If they are
    // still 0, the next onInitDialog keeps the template's layout.
    WriteMiscValue(kSetWinLeftValue, SetWinLeft);
    WriteMiscValue(kSetWinLengthValue, SetWinLength);
    WriteMiscValue(kItemWinLeftValue, ItemWinLeft);
    WriteMiscValue(kItemWinLengthValue, ItemWinLength);
    CYRTOptions* options = GetOptions();
    // The launcher is told to reload only after everything is stored.
    NotifyLauncher(options, LAUNCHER_RELOAD_BACKGROUND);
    NotifyLauncher(options, LAUNCHER_RELOAD_MENU);
}

bool CBackupSetsPage::onApply() {
    CYRTOptions* options = GetOptions();
    NotifyLauncher(options, LAUNCHER_RELOAD_MENU);
    options->AlwaysAvailLoaded = options->YRTAlwaysAvail;
    onOK();
    return true;
}

bool CBackupSetsPage::onCommand(int id, int code, win::HWND control) {
    switch (id) {
        case IDC_NEW: OnNew(); return true;
        case IDC_EDIT: OnEdit(); return true;
        case IDC_DELETE: OnDelete(); return true;
        case IDC_ENABLE: OnToggleEnable(); return true;
        case IDC_SCHEDULE: OnSchedule(); return true;
        case IDC_RUN_NOW: OnRunNow(); return true;
        default: return PropertyPage::onCommand(id, code, control);
    }
}

win::LRESULT CBackupSetsPage::onNotify(int id, win::NMHDR& header) {
    // Both lists hold rows without text of their own, so the controller supplies it whenever a row
    // is drawn.
    if (header.code == win::LVN_GETDISPINFO && (id == IDC_SETS_LIST || id == IDC_ITEMS_LIST))
        return controller_->GetDispInfo(win::WM_NOTIFY, id, reinterpret_cast<win::NMLVDISPINFO&>(header));
    if (id == IDC_SETS_LIST && header.code == win::NM_CLICK) {
        OnSetsClick();
        return 0;
    }
    if (header.code == win::NM_DBLCLK) {
        // The id is not looked at; instead the cursor is tested against the sets list. A
        // double-click among the items or on empty space therefore opens no editor.
        const win::ListView sets(item(IDC_SETS_LIST));
        win::LVHITTESTINFO hit;
        hit.pt = win::getCursorPos();
        win::screenToClient(sets.hwnd(), hit.pt);
        if (sets.hitTest(hit) >= 0 && (hit.flags & win::LVHT_ONITEM)) OnEdit();
        return 0;
    }
    return PropertyPage::onNotify(id, header);
}

// ---- the splitter ----

bool CBackupSetsPage::inBar(win::POINT at) const {
    // The bar lies a fixed distance right of the sets list's client area. With a client width of
    // 200 it takes in x from 213 to 218, both included, while the top and bottom limits are left
    // out.
    const int w = setsClient_.right;
    return at.x >= w + leftOffset_ && at.x <= w + leftOffset_ + barWidth_ && at.y > top_ && at.y < top_ + setsHeight_;
}

// Inverting the same pixels twice restores them, so one call draws the bar and the next wipes it.
// Between the two, setsClient_.right must not change.
void CBackupSetsPage::invertBar() {
    if (dragContext_)
        dragContext_->patBlt(setsClient_.right + leftOffset_, top_, barWidth_, setsHeight_, win::DSTINVERT);
}

void CBackupSetsPage::onLButtonDown(win::POINT at) {
    // inBar reads both values, so they are refreshed before it is asked.
    setsClient_ = win::getClientRect(item(IDC_SETS_LIST));
    setsHeight_ = (setsWindow_.bottom - setsWindow_.top) - edge_;
    if (!inBar(at)) return;
    // Capture brings in the moves and the button release even when the mouse leaves the window.
    win::setCapture(hwnd());
    dragContext_.reset();
    dragContext_ = std::make_unique<win::Canvas>(win::getDC(hwnd()));
    invertBar();
}

void CBackupSetsPage::onMouseMove(win::POINT at) {
    if (inBar(at)) win::setCursor(win::loadCursor(win::IDC_SIZEWE));
    if (!dragContext_) return;
    // Wipes the bar at its old place before the position changes, then draws it at the new one.
    invertBar();
    const int x = std::clamp(at.x, kSplitterMinX, kSplitterMaxX);
    // While dragging, this holds the wanted width and not a measured one, chosen so that the bar
    // starts at x: 300 gives 287, and a mouse at 20 is held at 50 and gives 37.
    setsClient_.right = x - leftOffset_;
    invertBar();
}

void CBackupSetsPage::onLButtonUp() {
    if (!dragContext_) return;
    invertBar();
    win::releaseCapture();
    dragContext_.reset();
    const int w = setsClient_.right;
    // Turns the client width back into a window width. With w = 200 and edge_ = 4 the sets list
    // becomes 204 wide and the items list starts at 218.
    SetWinLeft = w + edge_;
    SetWinLength = setsHeight_ + edge_;
    win::setWindowPos(item(IDC_SETS_LIST), {}, 0, 0, SetWinLeft, SetWinLength, win::SWP_NOMOVE | win::SWP_NOZORDER);
    ItemWinLeft = w + leftOffset_ + edge_ + 1;
    // The items list takes what remains of the span from the left of the sets list to the old
    // right end of the items list: a span of 500 leaves 500 - 204 - 4 - 1 = 291.
    ItemWinLength = itemsWindow_.right - setsWindow_.left - SetWinLeft - edge_ - 1;
    win::setWindowPos(item(IDC_ITEMS_LIST), {}, ItemWinLeft, top_ - 1, ItemWinLength, setsHeight_ + edge_,
                      win::SWP_NOZORDER);
}

// The splitter only listens in: each message still goes on to the base class.
win::LRESULT CBackupSetsPage::windowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
        case win::WM_LBUTTONDOWN: onLButtonDown(pointOf(lParam)); break;
        case win::WM_MOUSEMOVE: onMouseMove(pointOf(lParam)); break;
        case win::WM_LBUTTONUP: onLButtonUp(); break;
        default: break;
    }
    return PropertyPage::windowProc(message, wParam, lParam);
}
