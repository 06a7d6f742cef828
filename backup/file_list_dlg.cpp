/*
 * Collects the files reported to it, shows them in a list beside their backup copies, and backs
 * up, restores or deletes the ones the user picks. AddListItem turns a report into an entry of one
 * of three kinds, with a counter for each. The rows of the list view hold pointers to the entries
 * and ask for texts and icons through onNotify. An entry that leaves the list is marked Removed
 * and freed only with the dialog. Menu, buttons and filters go by the kinds and their counters, so
 * entries and counters have to change together.
 */
#include "backup/file_list_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backup/backup_app.h"
#include "backup/engine_link.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "core/free_space.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/shell_icon_list.h"
#include "win/base/datefmt.h"
#include "win/base/error.h"
#include "win/base/strings.h"
#include "win/base/time.h"
#include "win/files/files.h"
#include "win/shell/shell.h"
#include "win/ui/app.h"
#include "win/ui/controls.h"
#include "win/ui/menu.h"
#include "win/ui/window_ex.h"

namespace {

constexpr win::DWORD kFolder = win::FILE_ATTRIBUTE_DIRECTORY;
constexpr int kColumns = 7;
constexpr std::size_t kVersionRootLength = 16;  // "E:\@\" + 10-character name + "\"
constexpr std::size_t kPlaceholderLength = 17;
constexpr unsigned kMaxFilterableEntries = 500;

struct Column {
    unsigned title;
    int width;
    int format;
};
// The position in this table is the column number used elsewhere: onNotify picks the text by it
// and CompareEntries the order. A row moved here needs the same move in both.
constexpr Column kColumnTable[kColumns] = {
    {IDS_LIST_COLUMN_NAME, 277, win::LVCFMT_LEFT},
    {IDS_LIST_COLUMN_SIZE, 75, win::LVCFMT_RIGHT},
    {IDS_LIST_COLUMN_BACKUP_SIZE, 75, win::LVCFMT_RIGHT},
    {IDS_LIST_COLUMN_MODIFIED, 107, win::LVCFMT_LEFT},
    {IDS_LIST_COLUMN_BACKUP_MODIFIED, 107, win::LVCFMT_LEFT},
    {IDS_LIST_COLUMN_BACKUP_IN, 80, win::LVCFMT_LEFT},
    {IDS_LIST_COLUMN_ITEM, 80, win::LVCFMT_LEFT},
};

bool versioned(std::uint32_t flags) { return (flags & ITEM_VERSIONS) != 0; }

// A copy made with malloc (freed with std::free), or null when memory ran out.
char* copyText(std::string_view text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Accepts null and an entry whose texts are only partly set: calloc left the others null, which
// std::free ignores.
void freeEntry(FileListEntry* entry) {
    if (!entry) return;
    std::free(entry->Path);
    std::free(entry->ItemSource);
    std::free(entry->BackupRoot);
    std::free(entry);
}

// A relative path that stays where it is put: no empty, "." or ".." part,
// no wildcard.
bool staysBelow(std::string_view rest) {
    if (rest.empty() || rest.find_first_of("*?") != std::string_view::npos) return false;
    // Walks the parts between backslashes. "Data\a.txt" has two good parts; "Data\..\x" fails at
    // the second, and a doubled or trailing backslash fails as an empty part.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rest.find('\\', start);
        const std::string_view part =
            rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The path when it lies strictly below root, else "".
// The path (without a trailing backslash) when it lies strictly below root,
// else "".
std::string belowRoot(std::string_view root, std::string_view path) {
    // The root has to end in a backslash, or "E:\Set" would also take in "E:\Set2\a" as a path
    // below it.
    if (root.empty() || root.back() != '\\' || !win::startsWithNoCase(path, root)) return {};
    // Only a path longer than the root loses its backslash. Cut from a path equal to the root, it
    // would leave the text shorter than the root and substr would throw; as it is, the rest is
    // empty and the answer is "".
    if (path.size() > root.size() && path.back() == '\\') path.remove_suffix(1);
    return staysBelow(path.substr(root.size())) ? std::string(path) : std::string();
}

// "MM/dd/yy hh:mm tt" in local time, or "" when the time has no local form.
void formatListTime(win::FILETIME time, char (&out)[18]) {
    // The 18 bytes are just enough: nine characters for the date with its blank, eight for a clock
    // with a two-letter AM or PM, and the zero. Emptied first, so that a failure on the way leaves
    // a valid text.
    out[0] = '\0';
    win::SYSTEMTIME local{};
    if (!LocalTimeOf(win::unixSeconds(time), local)) return;
    const auto date = win::formatDate(local, "MM'/'dd'/'yy ");
    const auto clock = win::formatTime(local, "hh':'mm tt");
    if (date && clock) std::snprintf(out, sizeof out, "%s%s", date->c_str(), clock->c_str());
}

void copyString(unsigned id, char (&out)[32]) { std::snprintf(out, sizeof out, "%s", LoadText(id).c_str()); }

std::string formatSize(double value, int unitMode) {
    char buffer[64];
    const std::string suffix = LoadText(IDS_LIST_BYTES);
    FormatSize(buffer, value, unitMode, suffix.c_str(), 0, sizeof buffer);
    return buffer;
}

std::string wholeNumber(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

void decrement(std::uint32_t& counter) {
    // The counters are unsigned: taking one from 0 would give 4294967295 rather than -1.
    if (counter) --counter;
}

// Nothing for the local job's copy to do.
bool nothingToCopy(const BackupStats& stats) {
    return stats.FilesToCopy == 0 && stats.FilesDeleted == 0 && stats.FoldersRemoved == 0 && stats.ListEntries == 0;
}

struct SortContext {
    const CFileListDlg* dialog;
    int column;
};

int compareRows(win::LPARAM a, win::LPARAM b, win::LPARAM context) {
    // The list view hands over the lParam of two rows, not their numbers, and those are the entry
    // pointers that ShowEntry stored.
    const auto* c = reinterpret_cast<const SortContext*>(context);
    return c->dialog->CompareEntries(reinterpret_cast<const FileListEntry*>(a),
                                     reinterpret_cast<const FileListEntry*>(b), c->column);
}

bool compareRequested() {
    const auto* app = dynamic_cast<const CBackupApp*>(win::application());
    return app && app->CompareRequested;
}

}  // namespace

std::string BackupCopyPath(const FileListEntry& entry) {
    // Only the drive is replaced: "C:\Data\a.txt" with the root "E:\Sets\" gives
    // "E:\Sets\Data\a.txt". A path needs its letter, colon, backslash and at least one more
    // character; anything else gives "", and the callers here then pass over the entry.
    const std::string_view path = entry.Path ? entry.Path : "";
    if (path.size() < 4 || path[1] != ':' || path[2] != '\\' || !entry.BackupRoot) return {};
    const std::string root = entry.BackupRoot;
    return belowRoot(root, root + std::string(path.substr(3)));
}

// ---- collecting ----

CFileListDlg::CFileListDlg(CBackupJob* job, BackupStats* stats, win::HWND parent)
    : Dialog(IDD_FILE_LIST, parent), Job(job), Stats(stats) {
    GetLogFilePath(GetOptions(), 0, Log.Path);
    Log.Detailed = 0;
    // AddListItem only adds to these figures, so they have to start from zero before the first
    // file is reported.
    Stats->ListedBytes = 0;
    Stats->PurgeBytes = 0;
    Stats->ListEntries = 0;
    Stats->OrphanEntries = 0;
    Stats->NewEntries = 0;
    Stats->ChangedEntries = 0;
    copyString(IDS_LIST_NO_BACKUP, NoBackupText);
    copyString(IDS_LIST_NO_SOURCE, NoSourceText);
    copyString(IDS_LIST_VERSIONS, VersionText);
    copyString(IDS_NOT_AVAILABLE, NoTimeText);
}

CFileListDlg::~CFileListDlg() {
    Closing = 1;
    Icons = nullptr;  // the shell's, never ours to destroy
    for (FileListEntry* entry : Entries) freeEntry(entry);
    Entries.clear();
    Stats->ListEntries = 0;
    if (Changed) Stats->StartTicks = 0xFFFFFFFF;
    if (Menu_ && hwnd() == win::HWND{}) (void)win::destroyMenu(Menu_);
}

// Makes one entry from one reported file. A null lastWrite means that the source is gone and only
// the copy is left. The return is 0 only when memory ran out; a report left out on purpose gives
// 1, like one that was added.
int CFileListDlg::AddListItem(const char* pathA, const char* pathB, int itemIndex, win::FILETIME* lastWrite,
                              double* size, win::DWORD attributes, int itemFlags, int itemSet) {
    const BackupItem* item = nullptr;
    for (std::size_t i = 0; i < JobVectorSize(Job->Items); ++i) {
        item = Job->Items.Begin[i];
        if (item->Index == std::uint32_t(itemIndex)) break;
    }
    const std::string_view reported = pathB ? pathB : "";
    auto* entry = static_cast<FileListEntry*>(std::calloc(1, sizeof(FileListEntry)));
    if (entry) {
        entry->Path = copyText(pathA ? pathA : "");
        entry->ItemSource = copyText(item && item->SourcePath ? item->SourcePath : "");
        // A versioned item's root is cut from the reported path: "E:\@\0123456789\Data\a.txt"
        // gives "E:\@\0123456789\", 3 + 2 + 10 + 1 = 16 characters. Other items use their own
        // destination.
        entry->BackupRoot = versioned(std::uint32_t(itemFlags))
                                ? copyText(reported.substr(0, kVersionRootLength))
                                : copyText(item && item->BackupPath ? item->BackupPath : "");
    }
    if (!entry || !entry->Path || !entry->ItemSource || !entry->BackupRoot) {
        freeEntry(entry);
        (void)messageBox(LoadText(IDS_OUT_OF_MEMORY), LoadText(IDS_PRODUCT), win::MB_OK);
        return 0;
    }
    entry->Attributes = attributes;
    entry->ItemFlags = std::uint32_t(itemFlags);
    entry->ItemSet = std::uint32_t(itemSet);
    entry->Kind = LIST_CHANGED;

    // The engine's paths are used only below the item's backup root; what
    // would lead elsewhere is left out of the list.
    const std::string copy =
        lastWrite && !versioned(entry->ItemFlags) ? BackupCopyPath(*entry) : belowRoot(entry->BackupRoot, reported);
    win::Result<win::Finder> found =
        copy.empty() ? win::failure<win::Finder>(win::ERROR_FILE_NOT_FOUND) : win::findFirst(copy);
    // An orphan whose backup file is gone too has nothing left to show.
    if (copy.empty() || (!lastWrite && !found)) {
        freeEntry(entry);
        return 1;
    }

    // From here the entry has a source, a copy or both. It is counted in exactly one of
    // OrphanEntries, NewEntries and ChangedEntries, which Forget relies on when it takes the count
    // back.
    if (lastWrite) {
        entry->SourceSize = size ? *size : 0;
        Stats->ListedBytes += entry->SourceSize;
        entry->SourceTime = *lastWrite;
        formatListTime(*lastWrite, entry->SourceTimeText);
    } else {
        entry->Kind = LIST_ORPHANED;
        (void)win::copyField(entry->SourceTimeText, NoTimeText);
        Stats->OrphanEntries += 1;
        // -1 marks a size that does not exist, as 0 is a valid file size. The sums skip it, and an
        // ascending sort puts it before empty files.
        entry->SourceSize = -1;
    }
    if (!found) {
        entry->Kind = LIST_NEW;
        entry->BackupSize = -1;
        (void)win::copyField(entry->BackupTimeText, NoTimeText);
        Stats->NewEntries += 1;
    } else {
        const win::FindData& data = found->data();
        // The size comes in two 32-bit halves, and the high one counts in units of 4294967296:
        // high 1 and low 5 make 4294967301 bytes.
        entry->BackupSize = double(data.sizeHigh()) * 4294967296.0 + double(data.sizeLow());
        entry->BackupTime = data.lastWriteTime;
        formatListTime(data.lastWriteTime, entry->BackupTimeText);
        if (lastWrite) Stats->ChangedEntries += 1;
    }
    entry->ItemIndex = std::uint8_t(itemIndex);
    Entries.push_back(entry);
    Stats->ListEntries += 1;
    return 1;
}

// ---- the dialog ----

bool CFileListDlg::onInitDialog() {
    Filter = 0;
    // A requested compare goes straight to the list. Otherwise the choice dialog comes first, and
    // its cancel or OK ends this dialog before the controls are set up; OK is passed on as the
    // answer to back up everything.
    if (!compareRequested()) {
        const int choice = CListChoiceDlg(Stats, hwnd()).doModal();
        if (choice == win::IDCANCEL) {
            endDialog(win::IDCANCEL);
            return true;
        }
        if (choice == win::IDOK) {
            endDialog(kFileListBackUpAll);
            return true;
        }
    }
    if (Stats->ListEntries == 0) {
        endDialog(win::IDOK);
        return true;
    }
    List = item(IDC_FILE_LIST);
    CancelButton = item(win::IDCANCEL);
    RestoreButton = item(IDC_LIST_RESTORE);
    BackUpButton = item(IDC_LIST_BACK_UP);
    DeleteButton = item(IDC_LIST_DELETE);
    const win::RECT client = win::getClientRect(hwnd());
    if (auto bar = win::createWindowEx(0, "msctls_statusbar32", "", win::WS_CHILD | win::WS_VISIBLE, 0,
                                       client.bottom - 20, client.right, 20, hwnd(), IDC_LIST_STATUS))
        StatusBar = *bar;
    win::StatusBar(StatusBar).setParts({client.right / 2, -1});
    Icons = GetShellIconList()->GetSmallList();
    const win::ListView list(List);
    (void)list.setImageList(Icons, win::LVSIL_SMALL);
    for (int c = 0; c < kColumns; ++c)
        (void)list.insertColumn(c, LoadText(kColumnTable[c].title), kColumnTable[c].format, kColumnTable[c].width);
    if (Stats->NewEntries == 0 && Stats->ChangedEntries == 0) (void)enableItem(IDC_LIST_BACK_UP, false);
    OnSize(client.right, client.bottom);
    // Shown by the framework once filled, so the first sight is the whole list.
    UpdateMenu(1);
    FillAll(&Count);
    Closing = 0;
    return true;
}

FileListEntry* CFileListDlg::EntryAt(int row) const {
    return reinterpret_cast<FileListEntry*>(win::ListView(List).itemData(row));
}

std::vector<int> CFileListDlg::SelectedRows() const {
    std::vector<int> rows;
    const win::ListView list(List);
    for (int row = list.nextItem(-1, win::LVNI_SELECTED); row != -1; row = list.nextItem(row, win::LVNI_SELECTED))
        rows.push_back(row);
    return rows;
}

void CFileListDlg::ShowEntry(FileListEntry* entry) {
    // Texts and icon are left to callbacks, so the row stores nothing but the entry pointer and
    // onNotify reads the values from the entry when they are drawn.
    const win::ListView list(List);
    const int row = list.insertItem(list.itemCount(), win::LPSTR_TEXTCALLBACK, win::I_IMAGECALLBACK,
                                    reinterpret_cast<win::LPARAM>(entry));
    for (int c = 1; row >= 0 && c < kColumns; ++c) (void)list.setItemText(row, c, win::LPSTR_TEXTCALLBACK);
}

void CFileListDlg::FillAll(int* count) {
    Fill(count, false);
    SortBy(0);
    Sorted = 1;
    UpdateStatusBar(*count, Stats->ListedBytes);
}

void CFileListDlg::FillFiltered(int* count) {
    Fill(count, true);
    UpdateStatusBar(*count, Stats->ListedBytes);
}

void CFileListDlg::Fill(int* count, bool filtered) {
    win::WaitCursor wait;
    *count = 0;
    // Summed anew from the rows that are shown, so under a filter the total in the status bar
    // covers just those. Forget later subtracts from the same sum.
    Stats->ListedBytes = 0;
    (void)win::ListView(List).deleteAllItems();
    for (FileListEntry* entry : Entries) {
        if (entry->Removed) continue;
        // The numbers of Filter are also the positions in OnFilter's table and in UpdateMenu's
        // list of commands: 0 all, 1 new, 2 orphaned, 3 changed. A further filter has to be added
        // in all three places.
        const bool admitted = !filtered || Filter == 0 || (Filter == 1 && entry->Kind == LIST_NEW) ||
                              (Filter == 2 && entry->Kind == LIST_ORPHANED) ||
                              (Filter == 3 && entry->Kind != LIST_NEW && entry->Kind != LIST_ORPHANED);
        if (!admitted) continue;
        ShowEntry(entry);
        *count += 1;
        if (entry->SourceSize != -1) Stats->ListedBytes += entry->SourceSize;
    }
}

int CFileListDlg::CompareEntries(const FileListEntry* entry1, const FileListEntry* entry2, int column) const {
    // The sign is taken from the double itself, since a difference such as 5000000000 bytes would
    // not fit an int.
    const auto sign = [](double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; };
    const auto order = [](win::FILETIME a, win::FILETIME b) {  // CompareFileTime
        return a < b ? -1 : b < a ? 1 : 0;
    };
    int result = 0;
    switch (column) {
        case 0: result = win::compareNoCase(entry1->Path, entry2->Path); break;
        case 1: result = sign(entry1->SourceSize - entry2->SourceSize); break;
        case 2: result = sign(entry1->BackupSize - entry2->BackupSize); break;
        // A missing time is still the zero that calloc left, so it counts as earlier than any real
        // one.
        case 3: result = order(entry1->SourceTime, entry2->SourceTime); break;
        case 4: result = order(entry1->BackupTime, entry2->BackupTime); break;
        case 5: result = win::compareNoCase(entry1->BackupRoot, entry2->BackupRoot); break;
        case 6: result = win::compareNoCase(entry1->ItemSource, entry2->ItemSource); break;
        default: return 0;
    }
    return Ascending_[column] ? result : -result;
}

void CFileListDlg::SortBy(int column) {
    SortContext context{this, column};
    (void)win::ListView(List).sortItems(compareRows, reinterpret_cast<win::LPARAM>(&context));
}

void CFileListDlg::OnColumnClick(int column) {
    if (column < 0 || column >= kColumns) return;
    // Worked out before the flip below: a click on column 0 that turns descending into ascending
    // sets Sorted, and any other click clears it.
    Sorted = column == 0 && !Ascending_[0] ? 1 : 0;
    Ascending_[column] = Ascending_[column] ? 0 : 1;
    SortBy(column);
}

void CFileListDlg::UpdateStatusBar(int count, double total) {
    const win::StatusBar bar(StatusBar);
    (void)bar.setText(0, LoadText(IDS_LIST_FILES) + formatSize(count, 0));
    (void)bar.setText(1, LoadText(IDS_LIST_TOTAL) + formatSize(total, 0) + LoadText(IDS_LIST_BYTES) + "  (" +
                             formatSize(total, 2) + ")");
    (void)win::ListView(List).setItemState(0, win::LVIS_FOCUSED, win::LVIS_FOCUSED);
}

void CFileListDlg::UpdateMenu(int withFilters) {
    bool changed = false, added = false, orphaned = false;
    // A selection may mix kinds. A button is enabled when at least one selected row suits it, and
    // the actions skip the rest: with one new and one orphaned row selected, all three buttons are
    // on.
    for (int row : SelectedRows()) {
        const FileListEntry* entry = EntryAt(row);
        if (!entry) continue;
        changed |= entry->Kind == LIST_CHANGED;
        added |= entry->Kind == LIST_NEW;
        orphaned |= entry->Kind == LIST_ORPHANED;
    }
    // Loaded anew each time, so that gray items, check marks and the popup deleted below start
    // again from the resource's state.
    const win::HMENU menu = win::loadMenu(IDM_FILE_LIST);
    const auto enable = [&](win::HWND button, int command, bool on) {
        (void)win::Control(button).enable(on);
        (void)win::enableMenuItem(menu, win::UINT(command),
                                  win::MF_BYCOMMAND | (on ? win::MF_ENABLED : win::MF_GRAYED));
    };
    // With nothing selected, Back up stays enabled until an action has changed something, because
    // RunSelection then offers to back up everything. With only orphans selected it is off.
    enable(BackUpButton, IDC_LIST_BACK_UP, changed || added || (!changed && !added && !orphaned && !Changed));
    enable(RestoreButton, IDC_LIST_RESTORE, changed || orphaned);
    enable(DeleteButton, IDC_LIST_DELETE, orphaned);

    if (withFilters) {
        const std::uint32_t n = Stats->NewEntries, o = Stats->OrphanEntries, c = Stats->ChangedEntries;
        const int kinds = (n ? 1 : 0) + (o ? 1 : 0) + (c ? 1 : 0);
        const auto gray = [&](int command, bool off) {
            (void)win::enableMenuItem(menu, win::UINT(command),
                                      win::MF_BYCOMMAND | (off ? win::MF_GRAYED : win::MF_ENABLED));
        };
        // A filter is gray when it is the current one or would show nothing new: with four new
        // entries and no others, all four commands are off.
        gray(IDM_SHOW_ALL, Filter == 0 || kinds <= 1);
        gray(IDM_SHOW_NEW, n == 0 || Filter == 1 || (o == 0 && c == 0));
        gray(IDM_SHOW_ORPHANED, o == 0 || Filter == 2 || (n == 0 && c == 0));
        gray(IDM_SHOW_CHANGED, c == 0 || Filter == 3 || (o == 0 && n == 0));
        const int current[] = {IDM_SHOW_ALL, IDM_SHOW_NEW, IDM_SHOW_ORPHANED, IDM_SHOW_CHANGED};
        for (int f = 0; f < 4; ++f)
            (void)win::checkMenuItem(menu, win::UINT(current[f]),
                                     win::MF_BYCOMMAND | (f == Filter ? win::MF_CHECKED : win::MF_UNCHECKED));
    }
    // Filtering a long list takes too long to offer.
    if (Stats->ListEntries > kMaxFilterableEntries) (void)win::deleteMenu(menu, 1, win::MF_BYPOSITION);
    // The new menu is attached before the old one is destroyed, so that the window never holds a
    // destroyed menu.
    const win::HMENU previous = Menu_;
    (void)win::setMenu(hwnd(), menu);
    Menu_ = menu;
    if (previous) (void)win::destroyMenu(previous);
}

void CFileListDlg::OnFilter(int command) {
    const std::uint32_t n = Stats->NewEntries, o = Stats->OrphanEntries, c = Stats->ChangedEntries;
    // Per filter: its command, whether the other kinds leave anything to hide,
    // and whether backing up stays possible (orphans cannot be backed up).
    struct FilterCommand {
        int command;
        bool othersListed;
        bool backUp;
    };
    const FilterCommand table[] = {
        {IDM_SHOW_ALL, true, true},
        {IDM_SHOW_NEW, o != 0 || c != 0, true},
        {IDM_SHOW_ORPHANED, n != 0 || c != 0, false},
        {IDM_SHOW_CHANGED, n != 0 || o != 0, true},
    };
    for (std::int16_t f = 0; f < 4; ++f) {
        if (table[f].command != command) continue;
        // The same conditions that gray the command in UpdateMenu, so refilling the list for an
        // unchanged view is avoided here too.
        if (Filter == f || !table[f].othersListed) return;
        if (table[f].backUp) (void)win::Control(BackUpButton).setText(LoadText(IDS_LIST_BACK_UP_SELECTED));
        Filter = f;
        if (f == 0) FillAll(&Count);
        else FillFiltered(&Count);
        UpdateMenu(1);
        return;
    }
}

void CFileListDlg::SelectShown(bool invert) {
    const win::ListView list(List);
    for (int row = 0; row < list.itemCount(); ++row) {
        const bool on = !invert || !list.itemState(row, win::LVIS_SELECTED);
        (void)list.setItemState(row, on ? win::UINT(win::LVIS_SELECTED) : 0u, win::LVIS_SELECTED);
    }
}

bool CFileListDlg::onCommand(int id, int code, win::HWND control) {
    switch (id) {
        case IDM_SHOW_ALL:
        case IDM_SHOW_NEW:
        case IDM_SHOW_ORPHANED:
        case IDM_SHOW_CHANGED: OnFilter(id); return true;
        case IDM_SELECT_ALL: SelectShown(false); return true;
        case IDM_INVERT_SELECTION: SelectShown(true); return true;
        case IDC_LIST_BACK_UP: RunSelection(false); return true;
        case IDC_LIST_RESTORE: RunSelection(true); return true;
        case IDC_LIST_DELETE: OnDeleteSelected(); return true;
        default: return Dialog::onCommand(id, code, control);
    }
}

win::LRESULT CFileListDlg::onNotify(int id, win::NMHDR& header) {
    if (id != IDC_FILE_LIST) return 0;
    if (header.code == win::LVN_GETDISPINFO) {
        auto& info = reinterpret_cast<win::NMLVDISPINFO&>(header);
        const auto* entry = reinterpret_cast<const FileListEntry*>(info.item.lParam);
        if (!entry) return 0;
        if (info.item.mask & win::LVIF_IMAGE) {
            // With SHGFI_USEFILEATTRIBUTES the shell goes by the name and attributes and does not
            // look for the file, so an orphan whose source is gone still gets its icon.
            win::SHFILEINFO file{};
            (void)win::shGetFileInfo(entry->Path, entry->Attributes, &file,
                                     win::SHGFI_SYSICONINDEX | win::SHGFI_SMALLICON | win::SHGFI_USEFILEATTRIBUTES);
            info.item.iImage = file.iIcon;
        }
        // The buffer belongs to the list view and holds cchTextMax characters, so a longer path is
        // cut to fit.
        if ((info.item.mask & win::LVIF_TEXT) && info.item.pszText && info.item.cchTextMax > 0) {
            std::string text;
            switch (info.item.iSubItem) {
                case 0: text = entry->Path; break;
                case 1: text = entry->Kind == LIST_ORPHANED ? NoSourceText : wholeNumber(entry->SourceSize); break;
                case 2: text = entry->Kind == LIST_NEW ? NoBackupText : wholeNumber(entry->BackupSize); break;
                case 3: text = entry->SourceTimeText; break;
                case 4: text = entry->BackupTimeText; break;
                case 5: text = versioned(entry->ItemFlags) ? VersionText : entry->BackupRoot; break;
                case 6: text = entry->ItemSource; break;
                default: break;
            }
            win::copyBounded(info.item.pszText, std::size_t(info.item.cchTextMax), text);
        }
        return 0;
    }
    if (header.code == win::LVN_COLUMNCLICK) {
        OnColumnClick(reinterpret_cast<win::NMLISTVIEW&>(header).iSubItem);
        return 0;
    }
    if (header.code == win::LVN_ITEMCHANGED && !Closing) {
        const auto& change = reinterpret_cast<win::NMLISTVIEW&>(header);
        if (change.uChanged & win::LVIF_STATE) UpdateMenu(1);
    }
    return 0;
}

win::LRESULT CFileListDlg::windowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_SIZE) OnSize(int(lParam & 0xFFFF), int((lParam >> 16) & 0xFFFF));
    return Dialog::windowProc(message, wParam, lParam);
}

void CFileListDlg::OnSize(int width, int height) {
    // WM_SIZE can arrive before onInitDialog has stored the handles, when there is nothing to move
    // yet. onInitDialog calls OnSize itself once they are there.
    if (!List) return;
    (void)win::moveWindow(List, 5, 0, std::max(0, width - 10), std::max(0, height - 65), true);
    if (StatusBar) {
        (void)win::moveWindow(StatusBar, 0, height - 20, width, 20, true);
        (void)win::StatusBar(StatusBar).setParts({width / 2, -1});
    }
    const auto size = [](win::HWND button) {
        const win::RECT r = win::getWindowRect(button);
        return std::pair{int(r.right - r.left), int(r.bottom - r.top)};
    };
    // In a client area of 800 by 600 the list takes 790 by 535, the buttons start at 543 and the
    // status bar at 580. Restore ends at 395 and Back up starts at 405, five to each side of the
    // centre; Cancel and Delete stand ten further out.
    const int top = height - 57;
    const int centre = width / 2;
    const auto [restoreW, restoreH] = size(RestoreButton);
    const auto [cancelW, cancelH] = size(CancelButton);
    const auto [backUpW, backUpH] = size(BackUpButton);
    const auto [deleteW, deleteH] = size(DeleteButton);
    const int restoreX = centre - 5 - restoreW;
    (void)win::moveWindow(RestoreButton, restoreX, top, restoreW, restoreH, true);
    (void)win::moveWindow(CancelButton, restoreX - 10 - cancelW, top, cancelW, cancelH, true);
    (void)win::moveWindow(BackUpButton, centre + 5, top, backUpW, backUpH, true);
    (void)win::moveWindow(DeleteButton, centre + 5 + backUpW + 10, top, deleteW, deleteH, true);
    // The strip between list and status bar is repainted whole, as the buttons may have left their
    // old places in it.
    const win::RECT band{0, height - 65, width, height - 20};
    (void)win::invalidateRect(hwnd(), &band, true);
}

// ---- actions ----

void CFileListDlg::RunSelection(bool restore) {
    CYRTOptions* options = GetOptions();
    const std::vector<int> rows = SelectedRows();
    if (!restore && rows.empty() && !Changed) {
        if (messageBox(LoadText(IDS_LIST_BACK_UP_ALL), LoadText(IDS_PRODUCT), win::MB_YESNO) == win::IDYES)
            endDialog(kFileListBackUpAll);
        return;
    }
    // The action has a job and a link of its own, so its engine calls get this job and not the
    // run's. The job is declared first because the link frees its items and therefore has to go
    // before it.
    CBackupJob job{};
    auto link = std::make_unique<CEngineLink>(&job);
    const int detailed = Log.Detailed;
    win::WaitCursor wait;
    bool ok = link->Missing.empty();
    std::uint32_t index = 0;
    for (int row : rows) {
        FileListEntry* entry = EntryAt(row);
        if (!ok || !entry || entry->Kind == LIST_PLACEHOLDER) continue;
        // Restoring needs a copy, so new entries are passed over; backing up needs a source, so
        // orphans are.
        if (entry->Kind == (restore ? LIST_NEW : LIST_ORPHANED)) continue;
        const std::string copy = BackupCopyPath(*entry);
        if (copy.empty()) continue;
        // A folder does not become an item of the job: BackupFolder deals with it at once. It gets
        // the folder that serves as the model and the one to make, and on a restore the two change
        // places.
        if (entry->Attributes & kFolder) {
            std::string model = (restore ? copy : std::string(entry->Path)) + "\\";
            const std::string made = (restore ? std::string(entry->Path) : copy) + "\\";
            (void)link->BackupFolder(&Log, model.data(), made.c_str(), int(entry->ItemFlags & 0xFF),
                                     int(entry->ItemSet));
            Changed = 1;
            continue;
        }
        auto* item = static_cast<BackupItem*>(std::calloc(1, sizeof(BackupItem)));
        if (item) {
            item->SourcePath = pathBlock(entry->Path, restore ? kSourceBlock : kBackupBlock);
            // A restore names the exact copy. A versioned backup gives only the drive, "E:\" out
            // of "E:\@\0123456789\", with the set's number in VersionSet below; any other backup
            // gives the item's whole root.
            const std::string target = restore                       ? copy
                                       : versioned(entry->ItemFlags) ? std::string(entry->BackupRoot).substr(0, 3)
                                                                     : std::string(entry->BackupRoot);
            item->BackupPath = pathBlock(target, kBackupBlock);
        }
        // An item that did not get into the job is out of the link's reach and is released here;
        // those appended before it are left to the link.
        if (!item || !item->SourcePath || !item->BackupPath || !AppendJobItem(&job, item)) {
            if (item) {
                std::free(item->SourcePath);
                std::free(item->BackupPath);
                std::free(item);
            }
            (void)messageBox(LoadText(IDS_OUT_OF_MEMORY), LoadText(IDS_PRODUCT), win::MB_OK);
            ok = false;
            break;
        }
        item->Index = ++index;
        item->Flags = restore ? ITEM_PLAIN : entry->ItemFlags;
        item->VersionSet = !restore && versioned(entry->ItemFlags) ? entry->ItemSet : 0;
        job.ItemCount = std::int16_t(job.ItemCount + 1);
        // Added to the run's statistics, not to this job's: onCancel later hands the sum on as
        // BytesToCopy.
        if (entry->SourceSize != -1) Stats->BytesDone += entry->SourceSize;
        Changed = 1;
    }
    if (ok && job.ItemCount != 0) {
        // PreScan finds a job with items and keeps it, so here it only counts. The chain stops at
        // the first step that answers 0, and the rows then stay in the list.
        ok = link->PreScan() && link->ScanSources(&Log, restore ? 1 : 0) && CheckFreeSpace(options, &Log, &job, 1);
        if (ok) {
            // Raised for the transfer alone; the old value is put back below, on a failure too.
            Log.Detailed = 1;
            Log.WriteTransferHeader();
            if (!nothingToCopy(job.Stats))
                ok = link->CopyFiles(&Log, 2, LoadText(restore ? IDS_STATUS_RESTORE : IDS_STATUS_PLAIN)) != 0;
        }
    }
    if (ok) {
        const win::ListView list(List);
        // From the bottom up, because a removed row moves those below it up by one and would spoil
        // the numbers still to come.
        for (int row = list.itemCount() - 1; row >= 0; --row)
            if (list.itemState(row, win::LVIS_SELECTED)) RemoveEntry(row, 0);
    }
    Log.Detailed = detailed;
    AfterListAction();
    link.reset();
}

void CFileListDlg::OnDeleteSelected() {
    if (messageBox(LoadText(IDS_LIST_ASK_DELETE), LoadText(IDS_PRODUCT), win::MB_YESNO) == win::IDNO) return;
    win::WaitCursor wait;
    const win::ListView list(List);
    for (int row = list.nextItem(-1, win::LVNI_SELECTED); row != -1; row = list.nextItem(row, win::LVNI_SELECTED)) {
        const FileListEntry* entry = EntryAt(row);
        if (!entry || entry->Kind != LIST_ORPHANED) continue;
        const std::string path = BackupCopyPath(*entry);
        if (path.empty()) continue;
        // What stands at the copy's path now decides between deleting a tree and deleting a file,
        // not the attributes stored in the entry.
        const auto attributes = win::getFileAttributes(path);
        const bool folder = attributes && (*attributes & kFolder);
        if (folder) {
            std::string tree = path + "\\";
            int files = 0, folders = 0, failures = 0;
            DeleteFolderTree(&Log, tree.data(), &files, &folders, &failures);
            Stats->FilesDeleted += std::uint32_t(files);
            Stats->FoldersRemoved += std::uint32_t(folders);
            Stats->ErrorCount += failures;
        } else {
            (void)win::setFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
            // DeleteFile refuses a read-only file, which is why the attributes were reset just
            // before. A failure ends the loop: rows already deleted stay gone, the remaining ones
            // stay listed.
            if (const win::Status deleted = win::deleteFile(path); !deleted) {
                const win::DWORD error = deleted.error();
                (void)messageBox(LoadText(IDS_LIST_DELETE_FAILED) + std::to_string(error) + " " +
                                     win::systemMessage(error) + "\n\n" + LoadText(IDS_LIST_DELETE_STOPPED),
                                 LoadText(IDS_LIST_DELETE_CAPTION), win::MB_ICONERROR);
                break;
            }
            Stats->FilesDeleted += 1;
        }
        RemoveEntry(row, folder ? 1 : 0);
        Changed = 1;
        // The removed row's place is taken by the one below: after row 4 goes, the old row 5 is
        // row 4. nextItem looks behind the number it is given, so the search has to go on from 3.
        row -= 1;
    }
    AfterListAction();
}

void CFileListDlg::Forget(FileListEntry* entry, int row) {
    // The entry itself stays in Entries, since freeing it is the destructor's job. The mark makes
    // Fill skip it, so that a later refill does not bring it back.
    entry->Removed = 1;
    switch (entry->Kind) {
        case LIST_NEW: decrement(Stats->NewEntries); break;
        case LIST_ORPHANED: decrement(Stats->OrphanEntries); break;
        default: decrement(Stats->ChangedEntries); break;
    }
    (void)win::ListView(List).deleteItem(row);
    if (entry->SourceSize != -1) Stats->ListedBytes -= entry->SourceSize;
    Count -= 1;
    decrement(Stats->ListEntries);
}

void CFileListDlg::RemoveEntry(int item, int withChildren) {
    FileListEntry* entry = EntryAt(item);
    if (!entry) return;
    // The backslash at the end keeps "C:\Old2" in the list when "C:\Old" goes. A file gets an
    // empty prefix, which must not reach RemoveChildren: every path starts with it.
    const std::string prefix = entry->Attributes & kFolder ? std::string(entry->Path) + "\\" : std::string();
    Forget(entry, item);
    if (withChildren && !prefix.empty()) RemoveChildren(prefix, item);
    UpdateStatusBar(Count, Stats->ListedBytes);
}

void CFileListDlg::RemoveChildren(const std::string& prefix, int item) {
    // The whole list is walked: in neither direction of the name order do a
    // folder's children all stand right after it ("Old-2" sorts between
    // "Old" and "Old\a").
    (void)item;
    const win::ListView list(List);
    for (int row = 0; row < list.itemCount();) {
        FileListEntry* entry = EntryAt(row);
        if (!entry || !win::startsWithNoCase(entry->Path, prefix)) {
            ++row;
            continue;
        }
        // The row number is not advanced, because the next row has moved into this place.
        Forget(entry, row);
    }
}

void CFileListDlg::AfterListAction() {
    if (win::ListView(List).itemCount() == 0) {
        // An empty view can mean two things. With no entries left, one placeholder row says so;
        // otherwise the filter hides the remaining ones, and the list goes back to showing all.
        if (Stats->ListEntries == 0) {
            auto* entry = static_cast<FileListEntry*>(std::calloc(1, sizeof(FileListEntry)));
            if (entry) {
                entry->Path = copyText(LoadText(IDS_LIST_EMPTY).substr(0, kPlaceholderLength));
                entry->ItemSource = copyText("");
                entry->BackupRoot = copyText("");
            }
            if (entry && entry->Path && entry->ItemSource && entry->BackupRoot) {
                // Kept in Entries so that the destructor frees it, but not added to ListEntries,
                // which stays 0.
                Entries.push_back(entry);
                ShowEntry(entry);
                Count = 1;
            } else {
                freeEntry(entry);
            }
        } else {
            Filter = 0;
            FillAll(&Count);
        }
    }
    UpdateMenu(1);
}

void CFileListDlg::onCancel() {
    // After an action, closing counts as OK: the figures of what was done take the place of the
    // planned ones, so the caller sees the work of the list and not the scan's estimate.
    if (Changed) {
        Stats->BytesToCopy = Stats->BytesDone;
        Stats->FilesToCopy = std::int32_t(Stats->FilesDone);
        Stats->StartTicks = 0xFFFFFFFF;
        endDialog(win::IDOK);
        return;
    }
    endDialog(win::IDCANCEL);
}

// ---- the choice before the list ----

CListChoiceDlg::CListChoiceDlg(BackupStats* stats, win::HWND parent)
    : Dialog(IDD_LIST_CHOICE, parent),
      EntryCount(int(stats->ListEntries)),
      Bytes(stats->BytesToCopy > 0 ? stats->BytesToCopy : stats->PurgeBytes) {}

bool CListChoiceDlg::onInitDialog() {
    DontAsk = item(IDC_LIST_DONT_ASK);
    // The check box takes part only while RestoreFiles is on. CheckLive remembers that, so that
    // End leaves the option alone in the other case.
    if (GetOptions()->RestoreFiles) {
        (void)enableItem(IDC_LIST_DONT_ASK, true);
        CheckLive = 1;
    }
    char buffer[64];
    FormatSize(buffer, EntryCount, 0, nullptr, 0, sizeof buffer);
    (void)setItemText(IDC_LIST_CHOICE_COUNT, buffer);
    FormatSize(buffer, Bytes, 2, nullptr, 0, sizeof buffer);
    (void)setItemText(IDC_LIST_CHOICE_BYTES, buffer);
    return true;
}

// OK, cancel and the command to show the list all come through here, so the check box is read
// while the window still exists. A tick clears RestoreFiles; without one it stays 1.
void CListChoiceDlg::End(int result) {
    if (CheckLive) GetOptions()->RestoreFiles = isChecked(IDC_LIST_DONT_ASK) ? 0 : 1;
    endDialog(result);
}

void CListChoiceDlg::onOK() { End(win::IDOK); }

void CListChoiceDlg::onCancel() { End(win::IDCANCEL); }

bool CListChoiceDlg::onCommand(int id, int code, win::HWND control) {
    if (id == kFileListBackUpAll) {
        End(kFileListBackUpAll);
        return true;
    }
    return Dialog::onCommand(id, code, control);
}
