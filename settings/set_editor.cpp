/*
 * Runs the dialog that edits one backup set held at the end of the program-wide list. onInitDialog
 * appends that set before it builds the item controller, which is given the set's number; later
 * steps find the set again through working(). Name, options and kind stay in the controls until
 * onOK copies them into the set and runs the checks of the kind. A check that refuses, corrects a
 * path or gets No for an answer leaves the dialog open. The caller learns of changes through the
 * pathsChanged pointer.
 */
#include "settings/set_editor.h"

#include "core/options.h"
#include "core/shell_icon_list.h"
#include "engine/catalog.h"
#include "settings/list_controllers.h"
#include "settings/resource_ids.h"
#include "settings/schedule_dlgs.h"
#include "settings/set_versions.h"
#include "settings/settings_sheet.h"
#include "win/files/volumes.h"
#include "win/ui/control_messages.h"
#include "win/ui/window_ex.h"

namespace {

// Running check(id, id == wanted) over this table sets one radio and clears the other three.
constexpr int kKindRadios[] = {IDC_NORMAL, IDC_BACKGROUND, IDC_VERSIONS, IDC_SYNCHRO};

}  // namespace

// setNumber counts only in edit mode and nameNumber only for a new set. pathsChanged may be null;
// otherwise it must stay valid while the dialog runs, since onOK writes through it.
CSetEditorDlg::CSetEditorDlg(std::uint8_t mode, int setNumber, int nameNumber, int* pathsChanged, win::HWND parent)
    : Dialog(IDD_SET_EDITOR, parent),
      mode_(mode),
      setNumber_(setNumber),
      nameNumber_(nameNumber),
      pathsChanged_(pathsChanged) {}

// Defined here because the header only declares CItemListController, and unique_ptr needs the
// complete type to delete it.
CSetEditorDlg::~CSetEditorDlg() = default;

// Looked up afresh on each call, so it follows whatever set is last at that moment. It is the
// editor's own set only after onInitDialog has appended one and while nothing else is appended
// behind it.
CBackupSet* CSetEditorDlg::working() const { return GetBackupSet(GetSetCount()); }

bool CSetEditorDlg::onInitDialog() {
    const win::ListView list(item(IDC_SETS_LIST));
    list.setImageList(GetShellIconList()->GetSmallList(), win::LVSIL_SMALL);
    for (int id : {IDC_SYNCHRO, IDC_VERSIONS, IDC_BACKGROUND}) enableItem(id, false);

    std::string name;
    if (mode_ == kModeEdit) {
        // From here on GetSetCount() is the number of the copy; the set being edited keeps its
        // place and its values.
        const CBackupSet* set = CopySetToEnd(setNumber_);
        name = set->Name;
        check(IDC_VERIFY, set->Verify);
        check(IDC_UNATTENDED, set->Unattended);
        if (set->Unattended) {
            check(IDC_SHUTDOWN, set->Shutdown);
        } else {
            check(IDC_SHUTDOWN, 0);
            enableItem(IDC_SHUTDOWN, false);
        }
        // The starting values are read back from the boxes, not from the set. A set with Shutdown
        // 1 but Unattended 0 shows the shutdown box cleared, so initialShutdown_ is 0 and an
        // untouched OK does not count as a change.
        initialVerify_ = std::uint8_t(isChecked(IDC_VERIFY));
        initialUnattended_ = std::uint8_t(isChecked(IDC_UNATTENDED));
        initialShutdown_ = std::uint8_t(isChecked(IDC_SHUTDOWN));
        // Only one radio can stand for a set that carries several kinds, so the first match wins:
        // with both Synchro and Versions set, the synchro radio is checked. applyKind compares
        // against this value to see whether the user changed the kind.
        initialKind_ = set->BackgroundBackup ? IDC_BACKGROUND
                       : set->Synchro        ? IDC_SYNCHRO
                       : set->Versions       ? IDC_VERSIONS
                                             : IDC_NORMAL;
    } else {
        name = LoadText(IDS_NEW_SET_NAME) + " " + std::to_string(nameNumber_);
        enableItem(IDC_SHUTDOWN, false);
        // The new set starts enabled, with every other flag 0, version number 0 and schedule type
        // 0, which is described as not scheduled.
        AddBackupSet(name, 1, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0));
        initialKind_ = IDC_NORMAL;
    }
    check(initialKind_, 1);
    // Needs the working set to be in the list already, as it takes its number, and must come
    // before UpdateItemButtons, which asks items_ about the placeholder.
    items_ = std::make_unique<CItemListController>(list, win::ListView(), GetSetCount());

    setItemText(IDC_SET_NAME, name);
    setText(LoadText(IDS_EDITOR_CAPTION) + name);
    // schedule_ is the editor's own copy for the text line; EditSchedule refreshes it after a
    // confirmed change.
    schedule_ = working()->Schedule;
    ShowScheduleText();
    UpdateItemButtons();
    return true;
}

void CSetEditorDlg::ShowScheduleText() { setItemText(IDC_SCHEDULE_TEXT, " " + schedule_.GetDescription()); }

void CSetEditorDlg::UpdateItemButtons() {
    const win::ListView list(item(IDC_SETS_LIST));
    // The placeholder is a row of the list without an item behind it, so a selected placeholder
    // must not enable Edit or Delete.
    if (list.nextItem(-1, win::LVNI_SELECTED) < 0 || items_->PlaceholderShown()) {
        enableItem(IDC_EDIT, false);
        enableItem(IDC_DELETE, false);
        return;
    }
    enableItem(IDC_EDIT, true);
    enableItem(IDC_DELETE, true);
    enableItem(IDC_SCHEDULE, !isChecked(IDC_BACKGROUND) && !isChecked(IDC_SYNCHRO));
}

// Puts selection and focus back on a row after another dialog was open. A row of -1, meaning
// nothing was selected, only moves the focus. LVIS_DROPHILITED is in the mask but not in the
// state, so a leftover drop highlight is cleared.
void CSetEditorDlg::reselect(int row) {
    const win::ListView list(item(IDC_SETS_LIST));
    if (row >= 0 && row < list.itemCount())
        list.setItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                          win::LVIS_SELECTED | win::LVIS_FOCUSED | win::LVIS_DROPHILITED);
    win::setFocus(list.hwnd());
    if (row >= 0) list.ensureVisible(row);
}

void CSetEditorDlg::OnAddItem() {
    // Remembered before the call, so that an add that was not completed can return to the row
    // selected earlier.
    const int row = win::ListView(item(IDC_SETS_LIST)).nextItem(-1, win::LVNI_SELECTED);
    // Once items were added, the controller has selected the last new one.
    if (items_->Add(&itemsChanged_) == LIST_DONE)
        reselect(win::ListView(item(IDC_SETS_LIST)).nextItem(-1, win::LVNI_SELECTED));
    else reselect(row);
    UpdateItemButtons();
}

void CSetEditorDlg::OnEditItem() {
    const int row = win::ListView(item(IDC_SETS_LIST)).nextItem(-1, win::LVNI_SELECTED);
    if (items_->Edit(&itemsChanged_) == LIST_DONE)
        reselect(win::ListView(item(IDC_SETS_LIST)).nextItem(-1, win::LVNI_SELECTED));
    else reselect(row);
}

void CSetEditorDlg::OnDeleteItem() {
    items_->Delete();
    // Only noted here; onOK passes it on, so a delete followed by Cancel reports nothing to the
    // caller.
    itemsChanged_ = 1;
    UpdateItemButtons();
}

// Shutdown is offered only together with Unattended. Clearing Unattended also clears the shutdown
// box, so onOK cannot store a shutdown the user can no longer switch off.
void CSetEditorDlg::OnUnattended() {
    if (isChecked(IDC_UNATTENDED)) {
        enableItem(IDC_SHUTDOWN, true);
        return;
    }
    check(IDC_SHUTDOWN, 0);
    enableItem(IDC_SHUTDOWN, false);
}

void CSetEditorDlg::OnNormalKind() { enableItem(IDC_SCHEDULE, true); }

void CSetEditorDlg::OnSchedule() { EditSchedule(-1); }

void CSetEditorDlg::OnHelp() { ShowHelpTopic(GetOptions(), "Chapter3.htm", "bSetOptions"); }

void CSetEditorDlg::OnItemsClick() { UpdateItemButtons(); }

// Opens the schedule editor on the last set. With -1 that is the working set, and the text line
// and row selection are refreshed afterwards. With a set number, a copy of that set is appended
// first and is still the last set on return, confirmed or not; keeping or removing it is up to the
// caller.
int CSetEditorDlg::EditSchedule(int n) {
    int row = -1;
    if (n == -1) row = win::ListView(item(IDC_SETS_LIST)).nextItem(-1, win::LVNI_SELECTED);
    else CopySetToEnd(n);
    const int number = GetSetCount();
    const CSetSchedule copy = GetBackupSet(number)->Schedule;
    int result = 0;
    // The option picks the editor with dates and times or the simple one; BuildDescription reads
    // the same option, so the text shows a time only when the user could set one.
    if (GetOptions()->YRTAlwaysAvail) {
        CScheduleDlg editor(number, copy, hwnd());
        if (editor.doModal() == win::IDOK) {
            result = 1;
            if (n == -1) schedule_ = editor.GetSchedule();
        }
    } else {
        CSimpleScheduleDlg editor(number, copy, hwnd());
        if (editor.doModal() == win::IDOK) {
            result = 1;
            if (n == -1) schedule_ = editor.GetSchedule();
        }
    }
    if (n == -1) {
        if (result) ShowScheduleText();
        reselect(row);
    }
    return result;
}

// The kinds other than normal may not take in the whole drive that holds Windows. An item for a
// whole drive is recognised by its length: "C:\*.*" has exactly 6 characters, while "C:\Data\*.*"
// has 11 and passes.
bool CSetEditorDlg::CheckWholeSystemDrive() {
    if (!isChecked(IDC_SYNCHRO) && !isChecked(IDC_BACKGROUND) && !isChecked(IDC_VERSIONS)) return true;
    const std::string windows = win::getWindowsDirectory();
    const CBackupSet* set = working();
    for (const CBackupSetItem* i = set->FirstItem; i; i = i->Next) {
        if (!windows.empty() && !i->PathName.empty() && i->PathName[0] == windows[0] && i->PathName.size() == 6) {
            messageBox(LoadText(IDS_WHOLE_SYSTEM_DRIVE), LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONSTOP);
            return false;
        }
    }
    return true;
}

// On any answer but Yes the catalog is not touched and the caller has to restore the choice of
// kind.
bool CSetEditorDlg::ConfirmDeleteVersions(std::uint32_t versionNumber) {
    win::WaitCursor wait;
    if (messageBox(LoadText(IDS_VERSIONS_OFF), LoadText(IDS_SETTINGS_CAPTION),
                   win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_SYSTEMMODAL) != win::IDYES)
        return false;
    DeleteSetVersions(CVersionCatalog::Instance(), versionNumber);
    return true;
}

// Carries the checked kind into the set. False means a check refused or the user said No;
// corrected is set when backup paths were altered, so that the user sees them before the dialog
// closes.
bool CSetEditorDlg::applyKind(CBackupSet* set, bool& corrected) {
    const int kind = isChecked(IDC_SYNCHRO)      ? IDC_SYNCHRO
                     : isChecked(IDC_BACKGROUND) ? IDC_BACKGROUND
                     : isChecked(IDC_VERSIONS)   ? IDC_VERSIONS
                                                 : IDC_NORMAL;
    // A kind left as it was keeps what else the set carries (a set from a
    // setup file may carry two kinds): only a changed kind clears the others.
    if (kind != initialKind_) set->Synchro = set->Versions = set->BackgroundBackup = 0;
    switch (kind) {
        case IDC_SYNCHRO:
        case IDC_BACKGROUND:
            if (!CheckWholeSystemDrive()) return false;
            (kind == IDC_SYNCHRO ? set->Synchro : set->BackgroundBackup) = 1;
            // Synchro, background and versions all drop the system backup mark; a normal set keeps
            // it.
            set->SystemBackup = 0;
            return true;
        case IDC_VERSIONS: {
            if (!CheckWholeSystemDrive()) return false;
            // GetItem(1) throws for an empty set, which onOK has already turned away. The first
            // item's drive is the one the other items are moved to.
            const char drive = set->GetItem(1)->BackupPath.empty() ? '\0' : set->GetItem(1)->BackupPath[0];
            // Each question is asked at most once per OK; a Yes covers the remaining items as
            // well.
            bool askedRoot = false, askedDrive = false;
            const win::ListView list(item(IDC_SETS_LIST));
            for (int i = 1; i <= set->GetItemCount(); ++i) {
                CBackupSetItem* it = set->GetItem(i);
                if (it->BackupPath.size() > 3) {
                    if (!askedRoot && messageBox(LoadText(IDS_NOT_DRIVE_ROOT), LoadText(IDS_SETTINGS_CAPTION),
                                                 win::MB_YESNO | win::MB_ICONSTOP) != win::IDYES)
                        return false;
                    askedRoot = true;
                    // Three characters are the drive root: "E:\My Backup\" becomes "E:\".
                    it->BackupPath.resize(3);
                    // Hiding and showing the list makes it paint again, so the shortened path
                    // appears.
                    list.show(false);
                    list.show(true);
                    corrected = true;
                }
                if (!it->BackupPath.empty() && it->BackupPath[0] != drive) {
                    if (!askedDrive && messageBox(LoadText(IDS_NOT_ONE_DRIVE), LoadText(IDS_SETTINGS_CAPTION),
                                                  win::MB_YESNO | win::MB_ICONSTOP) != win::IDYES)
                        return false;
                    askedDrive = true;
                    // Only the letter is exchanged: with the first item on E:, "F:\" becomes
                    // "E:\".
                    it->BackupPath[0] = drive;
                    list.redrawItems(0, list.itemCount() - 1);
                    corrected = true;
                }
            }
            set->Versions = 1;
            set->SystemBackup = 0;
            return true;
        }
        default: return true;
    }
}

// Writes the controls into the working set before the checks run. A refused OK therefore leaves
// that set partly updated, which the next OK overwrites; the set it was copied from is not touched
// here.
void CSetEditorDlg::onOK() {
    CBackupSet* set = working();
    // Before anything else: a set without items is never accepted, so no
    // question may delete its versions first.
    if (set->GetItemCount() == 0) {
        messageBox(LoadText(IDS_NO_ITEMS), LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONSTOP);
        return;
    }
    char name[261] = {};
    itemText(IDC_SET_NAME, name, 260);
    set->SetName(name);

    set->Verify = std::uint8_t(isChecked(IDC_VERIFY) == 1);
    set->Unattended = std::uint8_t(isChecked(IDC_UNATTENDED) == 1);
    set->Shutdown = std::uint8_t(isChecked(IDC_SHUTDOWN) == 1);
    // For a new set the three starting values are 0, so any option switched on counts as a change.
    if (pathsChanged_ &&
        (set->Verify != initialVerify_ || set->Unattended != initialUnattended_ || set->Shutdown != initialShutdown_))
        *pathsChanged_ = 1;

    // Must be read before applyKind, which clears Versions when the kind changes.
    const bool keptVersions = set->Versions != 0;
    bool corrected = false;
    if (!applyKind(set, corrected)) return;
    if (corrected) return;  // shown to the user, who confirms again

    // Asked after the checks of the new kind, so that versions are not deleted for a kind that is
    // then refused.
    if (keptVersions && !set->Versions && !ConfirmDeleteVersions(set->VersionNumber)) {
        for (int id : kKindRadios) check(id, id == IDC_VERSIONS);
        set->Versions = 1;
        return;
    }
    // Fills the caller's value only while it is 0, so an itemsChanged_ of 0 cannot wipe out a
    // change noted above or by the caller.
    if (pathsChanged_ && *pathsChanged_ == 0) *pathsChanged_ = itemsChanged_;
    endDialog(win::IDOK);
}

// The item controller goes with the editor, never before: an OK or Cancel
// reaching the editor while one of its browsers is open must not take it
// from under the browser's caller.
void CSetEditorDlg::onCancel() { endDialog(win::IDCANCEL); }

bool CSetEditorDlg::onCommand(int id, int code, win::HWND control) {
    switch (id) {
        case IDC_NEW: OnAddItem(); return true;
        case IDC_EDIT: OnEditItem(); return true;
        case IDC_DELETE: OnDeleteItem(); return true;
        case IDC_SCHEDULE: OnSchedule(); return true;
        case IDC_UNATTENDED: OnUnattended(); return true;
        case IDC_NORMAL: OnNormalKind(); return true;
        case IDC_HELP_BUTTON: OnHelp(); return true;
        default: return Dialog::onCommand(id, code, control);
    }
}

win::LRESULT CSetEditorDlg::onNotify(int id, win::NMHDR& header) {
    // The list may ask for texts before onInitDialog has created the controller; such a request
    // goes to the base class.
    if (header.code == win::LVN_GETDISPINFO && items_)
        return items_->GetDispInfo(win::WM_NOTIFY, id, reinterpret_cast<win::NMLVDISPINFO&>(header));
    if (id == IDC_SETS_LIST && header.code == win::NM_CLICK) {
        OnItemsClick();
        return 0;
    }
    return Dialog::onNotify(id, header);
}

// Taken here: passed on, it would reach the sheet and open the page's help too.
bool CSetEditorDlg::onHelp(const win::HELPINFO&) {
    OnHelp();
    return true;
}
