/*
 * Fills and edits the lists of backup sets and of their items. A row holds the address of its
 * model object as item data and no text of its own, so the list view asks for text through
 * GetDispInfo, which reads the object at that moment. Row r stands for set or item r + 1, and the
 * edit and delete code depends on both orders staying in step. The set editor leaves its work in
 * the last set of the model, which is then kept, put in place of the old set, or deleted on
 * cancel.
 */
#include "settings/list_controllers.h"

#include <cstring>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/shell_icon_list.h"
#include "engine/catalog.h"
#include "settings/browse_dlg.h"
#include "settings/resource_ids.h"
#include "settings/set_editor.h"
#include "settings/set_model.h"
#include "settings/set_versions.h"
#include "win/files/volumes.h"
#include "win/msg/loop.h"
#include "win/shell/shell.h"
#include "win/ui/control_messages.h"
#include "win/ui/window_ex.h"

namespace {

constexpr int kEnabledSetSlot = 8;   // icon 2682 in the shell icon list
constexpr int kDisabledSetSlot = 9;  // icon 2683
// Item data of the two message rows. GetDispInfo has to test for these values before it treats the
// data as the address of a CBackupSetItem.
constexpr win::LPARAM kNoSetRow = 0;
constexpr win::LPARAM kNoItemsRow = -1;

int setIcon(const CBackupSet* set) {
    return GetShellIconList()->IconIndex(set->Enabled ? kEnabledSetSlot : kDisabledSetSlot);
}

// LVIS_DROPHILITED is in the mask but not in the state, so a drop highlight left on the row is
// cleared in the same call.
void selectAndFocus(const win::ListView& list, int row) {
    list.setItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                      win::LVIS_SELECTED | win::LVIS_FOCUSED | win::LVIS_DROPHILITED);
}

}  // namespace

// The number of columns is read at insertion, so the columns must exist before the first row. The
// later columns are set on the index the list returned, which can differ from the row asked for.
int InsertCallbackRow(const win::ListView& list, int row, int image, win::LPARAM data) {
    const int at = list.insertItem(row, win::LPSTR_TEXTCALLBACK, image, data);
    for (int column = 1; column < list.columnCount(); ++column) list.setItemText(at, column, win::LPSTR_TEXTCALLBACK);
    return at;
}

int ReadMiscValue(const char* name, int defaultValue) {
    const std::string key = SettingsRegistryRoot() + kMiscKey;
    win::DWORD value = 0;
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, &value, sizeof value)) return defaultValue;
    return int(value);
}

void WriteMiscValue(const char* name, int value) {
    const std::string root = SettingsRegistryRoot();
    // With an empty root the key would be kMiscKey alone, directly under the current user's hive,
    // so nothing is written.
    if (root.empty()) return;
    const std::string key = root + kMiscKey;
    const win::DWORD stored = win::DWORD(value);
    WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, win::REG_DWORD, &stored, sizeof stored);
}

// strncpy leaves no terminator when the text fills the buffer, so the last place is set by hand:
// with cchTextMax 260, at most 259 characters are copied and index 259 becomes the zero. A missing
// buffer or the callback marker in its place is left alone.
void CListController::GiveText(win::NMLVDISPINFO& info, const std::string& text) {
    if (!info.item.pszText || info.item.pszText == win::LPSTR_TEXTCALLBACK || info.item.cchTextMax <= 0) return;
    std::strncpy(info.item.pszText, text.c_str(), std::size_t(info.item.cchTextMax) - 1);
    info.item.pszText[info.item.cchTextMax - 1] = '\0';
}

void CListController::ShowSetItems(CBackupSet* set) {
    Second.deleteAllItems();
    if (!set) {
        InsertCallbackRow(Second, 0, win::I_IMAGENONE, kNoSetRow);
        return;
    }
    // Counts from 1 to match GetItem. Row index 1 in an emptied list is past the end, and a list
    // view then appends, so item 1 still lands in row 0.
    for (int i = 1; i <= set->GetItemCount(); ++i)
        InsertCallbackRow(Second, i, win::I_IMAGENONE, win::LPARAM(set->GetItem(i)));
    if (set->GetItemCount() == 0) InsertCallbackRow(Second, 0, win::I_IMAGENONE, kNoItemsRow);
}

// ---- the sets ----

CSetListController::CSetListController(win::ListView sets, win::ListView items)
    : CListController(sets, items), noSetText_(LoadText(IDS_NO_SET)), noItemsText_(LoadText(IDS_SET_NO_ITEMS)) {
    // A virtual call in a constructor reaches this class's version in any case; the qualified name
    // makes that plain. The message texts are already loaded, since members are initialised before
    // the body runs.
    CSetListController::Fill();
}

void CSetListController::Fill() {
    const int nameWidth = ReadMiscValue(kSetNameWidthValue, 100);
    const int schedWidth = ReadMiscValue(kSetSchedWidthValue, 166);
    const int optionWidth = ReadMiscValue(kSetOptionWidthValue, 51);
    const int srcWidth = ReadMiscValue(kSetSrcWidthValue, 125);
    const int dstWidth = ReadMiscValue(kSetDstWidthValue, 87);
    First.insertColumn(0, LoadText(IDS_NAME_COLUMN), win::LVCFMT_LEFT, nameWidth);
    First.insertColumn(1, LoadText(IDS_SCHEDULE_COLUMN), win::LVCFMT_LEFT, schedWidth);
    First.insertColumn(2, LoadText(IDS_OPTIONS_COLUMN), win::LVCFMT_LEFT, optionWidth);
    Second.insertColumn(0, LoadText(IDS_SOURCE_COLUMN), win::LVCFMT_LEFT, srcWidth);
    Second.insertColumn(1, LoadText(IDS_DESTINATION_COLUMN), win::LVCFMT_LEFT, dstWidth);

    First.setImageList(GetShellIconList()->GetSmallList(), win::LVSIL_SMALL);
    // Rows count from 0 and sets from 1, and this loop sets up the rule that row r shows set r +
    // 1.
    for (int r = 0; r < GetSetCount(); ++r) {
        const CBackupSet* set = GetBackupSet(r + 1);
        InsertCallbackRow(First, r, setIcon(set), win::LPARAM(set));
    }
    if (First.itemCount() > 0) selectAndFocus(First, 0);
}

int CSetListController::Add(int* changed) {
    CYRTOptions* options = GetOptions();
    // While the two option values differ, no set may be made: the user gets a message and the
    // model stays untouched. Edit has the same gate.
    if (options->YRTAlwaysAvail != options->AlwaysAvailLoaded) {
        win::messageBox(win::getParent(First.hwnd()), LoadText(IDS_ALWAYS_AVAIL_CHANGED),
                        LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONEXCLAMATION);
        return LIST_NOTHING;
    }
    CSetEditorDlg editor(CSetEditorDlg::kModeNew, 0, First.itemCount() + 1, changed, win::getParent(First.hwnd()));
    if (editor.doModal() == win::IDOK) {
        // After OK the new set is the last one, so with 4 sets it is number 4 and goes into row 3.
        const CBackupSet* set = GetBackupSet(GetSetCount());
        InsertCallbackRow(First, GetSetCount() - 1, setIcon(set), win::LPARAM(set));
        return LIST_DONE;
    }
    // A cancelled editor still leaves its working set at the end of the model, so it is removed
    // here.
    DeleteBackupSet(GetSetCount());
    return LIST_NOTHING;
}

int CSetListController::Edit(int* changed) {
    CYRTOptions* options = GetOptions();
    if (options->YRTAlwaysAvail != options->AlwaysAvailLoaded) {
        win::messageBox(win::getParent(First.hwnd()), LoadText(IDS_ALWAYS_AVAIL_CHANGED),
                        LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONEXCLAMATION);
        return LIST_NOTHING;
    }
    const int r = First.nextItem(-1, win::LVNI_SELECTED);
    if (r < 0) return LIST_NOTHING;
    CSetEditorDlg editor(CSetEditorDlg::kModeEdit, r + 1, 0, changed, win::getParent(First.hwnd()));
    if (editor.doModal() == win::IDOK) {
        const int image = First.itemImage(r);
        First.deleteItem(r);
        // The edited copy is the last set at this point, so its address must be taken before
        // ReplaceSetWithLast changes the order. With 3 sets and row 1 selected, the copy is set 4
        // and takes the place of set 2.
        InsertCallbackRow(First, r, image, win::LPARAM(GetBackupSet(GetSetCount())));
        ReplaceSetWithLast(r + 1);
        ShowSetItems(GetBackupSet(r + 1));
        return LIST_DONE;
    }
    DeleteBackupSet(GetSetCount());
    return LIST_NOTHING;
}

bool CSetListController::ConfirmDeleteVersions(unsigned versionNumber) {
    win::WaitCursor wait;
    if (win::messageBox(First.hwnd(), LoadText(IDS_DELETE_VERSIONS), LoadText(IDS_SETTINGS_CAPTION),
                        win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_SYSTEMMODAL) != win::IDYES)
        return false;
    DeleteSetVersions(CVersionCatalog::Instance(), versionNumber);
    return true;
}

// Returns 0 only when the user declines to delete the set's versions; the row and the set are then
// both kept.
int CSetListController::Delete() {
    int r = First.nextItem(-1, win::LVNI_SELECTED);
    if (r >= 0) {
        const int s = r + 1;
        const CBackupSet* set = GetBackupSet(s);
        if (set->Versions && !ConfirmDeleteVersions(set->VersionNumber)) return 0;
        // The row goes before the set, so the list cannot ask for the text of a set that has been
        // deleted.
        First.deleteItem(r);
        DeleteBackupSet(s);
        // The selection stays at the same index unless the last row went. Deleting row 2 of 3
        // leaves a count of 2, so row 1 is chosen; deleting the only row gives -1, and the items
        // list then shows the no-set row.
        if (r == First.itemCount()) r = r - 1;
        if (r >= 0) {
            selectAndFocus(First, r);
            win::setFocus(First.hwnd());
        }
    }
    ShowSetItems(r >= 0 ? GetBackupSet(r + 1) : nullptr);
    return 1;
}

// Answers only requests for text, and tells the two lists apart by control id: item data is a
// CBackupSet in the sets list, and a marker or a CBackupSetItem in the other.
int CSetListController::GetDispInfo(unsigned, int controlId, win::NMLVDISPINFO& info) {
    if (!(info.item.mask & win::LVIF_TEXT)) return 0;
    std::string text;
    if (controlId == IDC_SETS_LIST) {
        const auto* set = reinterpret_cast<CBackupSet*>(info.item.lParam);
        if (!set) return 0;
        switch (info.item.iSubItem) {
            case 0:
                info.item.iImage = setIcon(set);
                text = set->Name;
                break;
            case 1: text = const_cast<CBackupSet*>(set)->Schedule.GetDescription(); break;
            case 2: BuildOptionsText(set, text); break;
            default: break;
        }
    } else {
        const win::LPARAM data = info.item.lParam;
        if (data == kNoSetRow) {
            if (info.item.iSubItem == 0) text = noSetText_;
        } else if (data == kNoItemsRow) {
            if (info.item.iSubItem == 0) text = noItemsText_;
        } else {
            const auto* item = reinterpret_cast<const CBackupSetItem*>(data);
            text = info.item.iSubItem == 0 ? item->PathName : info.item.iSubItem == 1 ? item->BackupPath : "";
        }
    }
    GiveText(info, text);
    return 0;
}

void BuildOptionsText(const CBackupSet* set, std::string& text) {
    text.clear();
    // The order here must match the run of string ids that starts at IDS_OPTION_VERIFY, because
    // the index is added to that id. With Verify and Shutdown on, strings 0 and 2 of the run are
    // joined by a comma.
    const std::uint8_t on[] = {set->Verify,           set->Unattended, set->Shutdown,
                               set->BackgroundBackup, set->Synchro,    set->Versions};
    for (unsigned i = 0; i < std::size(on); ++i) {
        if (!on[i]) continue;
        if (!text.empty()) text += ", ";
        text += LoadText(IDS_OPTION_VERIFY + i);
    }
    if (text.empty()) text = LoadText(IDS_NO_OPTIONS);
}

// A path with a mask names no real file, so a path that exists is asked about instead.
// "C:\Data\*.*" becomes "C:\Data", while a mask under 7 characters, such as "D:\*.*", takes the
// first three characters of the Windows directory, the root of its drive.
int GetPathIcon(const std::string& path) {
    std::string shown = path;
    if (path.find('*') != std::string::npos) {
        if (path.size() < 7) shown = win::getWindowsDirectory().substr(0, 3);
        else shown = path.substr(0, path.rfind('\\'));
    }
    auto ask = [&] {
        win::SHFILEINFO info{};
        win::shGetFileInfo(shown, 0, &info, win::SHGFI_SYSICONINDEX | win::SHGFI_SMALLICON);
        return info.iIcon;
    };
    int index = ask();
    // Index 0 is taken as no answer yet: the lookup is tried once more after a wait, and the
    // second result stands whatever it is.
    if (index == 0) {
        win::msgWaitForInput(500);
        index = ask();
    }
    return index;
}

// ---- the items of the set under edit ----

CItemListController::CItemListController(win::ListView items, win::ListView unused, int setNumber)
    : CListController(items, unused), setNumber_(setNumber), placeholderText_(LoadText(IDS_ITEM_PLACEHOLDER)) {
    CItemListController::Fill();
}

void CItemListController::Fill() {
    First.setImageList(GetShellIconList()->GetSmallList(), win::LVSIL_SMALL);
    // The columns come first, so that the rows' texts come by callback in each.
    const int width = ReadMiscValue(kItemWidthValue, 240);
    const int toWidth = ReadMiscValue(kItemToWidthValue, 140);
    // A stored width of 0 would hide the column, so it is replaced by the default just as a
    // missing value is.
    First.insertColumn(0, LoadText(IDS_SOURCE_COLUMN), win::LVCFMT_LEFT, width ? width : 240);
    First.insertColumn(1, LoadText(IDS_DESTINATION_COLUMN), win::LVCFMT_LEFT, toWidth ? toWidth : 140);
    const CBackupSet* set = GetBackupSet(setNumber_);
    for (int i = 0; i < set->GetItemCount(); ++i) {
        const CBackupSetItem* item = set->GetItem(i + 1);
        InsertCallbackRow(First, i, GetPathIcon(item->PathName), win::LPARAM(item));
    }
    rowCount_ = set->GetItemCount();
    // An empty set gets one message row with item data 0. It is not counted in rowCount_, and
    // placeholder_ records that no item stands behind it.
    if (rowCount_ == 0) {
        InsertCallbackRow(First, 0, win::I_IMAGENONE, 0);
        placeholder_ = 1;
    }
    selectAndFocus(First, 0);
}

// Both browsers must end with OK before either output is written, so a cancel leaves the caller's
// values as they were.
bool CItemListController::Browse(std::vector<std::string>& sources, std::string& destination) {
    const win::HWND parent = win::getParent(First.hwnd());
    CBrowseDlg source(0, 0, 0, 1, LoadText(IDS_BROWSE_SOURCE), parent);
    if (source.doModal() != win::IDOK) return false;
    CBrowseDlg to(1, 0, 1, 1, LoadText(IDS_BROWSE_DESTINATION), parent);
    if (to.doModal() != win::IDOK) return false;
    sources.clear();
    for (const std::string& result : source.Results) sources.push_back(source.ResultFolder + result);
    // Only the first chosen entry counts as destination; with nothing chosen, the open folder
    // itself is used. "D:\Save\" with the entry "Jan" gives "D:\Save\Jan".
    destination = to.ResultFolder + (to.Results.empty() ? std::string() : to.Results[0]);
    return true;
}

// Adds to the model first, since the row needs the address of the stored item; that item must stay
// in place for as long as the row exists. With 3 rows and 2 sources the new rows are 3 and 4.
// Index -1 in setItemState means every row, which clears the old selection before row 4 is
// selected.
void CItemListController::AppendItems(const std::vector<std::string>& sources, const std::string& destination) {
    CBackupSet* set = GetBackupSet(setNumber_);
    for (const std::string& path : sources) {
        const CBackupSetItem* item = set->AddItem(path, destination);
        InsertCallbackRow(First, rowCount_++, GetPathIcon(item->PathName), win::LPARAM(item));
    }
    // The last new row is the one selected.
    First.setItemState(-1, 0, win::LVIS_SELECTED | win::LVIS_FOCUSED);
    if (rowCount_ > 0) selectAndFocus(First, rowCount_ - 1);
    win::setFocus(First.hwnd());
}

int CItemListController::Add(int* changed) {
    std::vector<std::string> sources;
    std::string destination;
    if (!Browse(sources, destination)) return LIST_NOTHING;
    // The message row has to go before real rows are added, or row r would no longer match item r
    // + 1.
    if (placeholder_) {
        First.deleteAllItems();
        placeholder_ = 0;
        rowCount_ = 0;
    }
    AppendItems(sources, destination);
    *changed = 1;
    return LIST_DONE;
}

int CItemListController::Edit(int* changed) {
    // The message row has no item to replace, so editing it amounts to adding.
    if (placeholder_) return Add(changed);
    std::vector<std::string> sources;
    std::string destination;
    if (!Browse(sources, destination)) return LIST_NOTHING;
    const int r = First.nextItem(-1, win::LVNI_SELECTED);
    if (r < 0) return LIST_NOTHING;
    // The replacement is a delete followed by an append, so the new items come at the end of the
    // list and not at the old position. Several sources may replace the one item.
    First.deleteItem(r);
    GetBackupSet(setNumber_)->DeleteItem(r + 1);
    --rowCount_;
    AppendItems(sources, destination);
    *changed = 1;
    return LIST_DONE;
}

int CItemListController::Delete() {
    int r = First.nextItem(-1, win::LVNI_SELECTED);
    if (placeholder_ || r < 0) return 1;
    First.deleteItem(r);
    GetBackupSet(setNumber_)->DeleteItem(r + 1);
    --rowCount_;
    // rowCount_ is already lowered here, so equality means the last row was deleted and the one
    // above it is selected.
    if (r == rowCount_) r = r - 1;
    if (r >= 0) selectAndFocus(First, r);
    return 1;
}

int CItemListController::GetDispInfo(unsigned, int, win::NMLVDISPINFO& info) {
    if (!(info.item.mask & win::LVIF_TEXT)) return 0;
    const win::LPARAM data = info.item.lParam;
    std::string text;
    // Item data 0 marks the message row, which has text in the first column only; it must be
    // caught before the cast below.
    if (data == 0) {
        if (info.item.iSubItem == 0) text = placeholderText_;
    } else {
        const auto* item = reinterpret_cast<const CBackupSetItem*>(data);
        text = info.item.iSubItem == 0 ? item->PathName : info.item.iSubItem == 1 ? item->BackupPath : "";
    }
    GiveText(info, text);
    return 0;
}
