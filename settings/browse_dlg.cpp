/*
 * Lets the user walk through drives and folders in a list and pick folders or files, with an edit
 * field for a file mask or a folder name. folder_ says where the user is: empty for the list of
 * drives, otherwise a path that ends in a backslash. FillList rebuilds entries_ and the rows
 * together, and each row carries the index of its entry, through which text, icon, order and
 * result are found. A double-click or OnUp changes folder_ and fills the list again. onOK leaves
 * the place in ResultFolder and the names, relative to it, in Results.
 */
#include "settings/browse_dlg.h"

#include <algorithm>
#include <cstring>

#include "core/helpers.h"
#include "core/options.h"
#include "core/shell_icon_list.h"
#include "settings/resource_ids.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/shell/shell.h"
#include "win/ui/control_messages.h"
#include "win/ui/controls.h"
#include "win/ui/graphics.h"
#include "win/ui/window_ex.h"

namespace {

constexpr int kTitlePathMax = 64;

// A path whose attributes cannot be read counts as no folder.
bool isFolder(const std::string& path) {
    const auto attributes = win::getFileAttributes(path);
    return attributes && (*attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// The list passes the item data of two rows, which are indexes into the entries, and the third
// argument points to the vector itself. Asking CompareEntries both ways turns its yes or no into
// the -1, 1 or 0 the list wants.
int compareRows(win::LPARAM a, win::LPARAM b, win::LPARAM dialog) {
    const auto& entries = *reinterpret_cast<const std::vector<BrowseEntry>*>(dialog);
    const BrowseEntry& x = entries[std::size_t(a)];
    const BrowseEntry& y = entries[std::size_t(b)];
    if (CBrowseDlg::CompareEntries(x, y)) return -1;
    if (CBrowseDlg::CompareEntries(y, x)) return 1;
    return 0;
}

}  // namespace

CBrowseDlg::CBrowseDlg(std::uint32_t foldersOnly, std::uint32_t includeFloppies, std::uint32_t destinationMode,
                       std::uint32_t showMask, std::string title, win::HWND parent)
    : Dialog(IDD_BROWSE, parent),
      foldersOnly_(foldersOnly),
      includeFloppies_(includeFloppies),
      destinationMode_(destinationMode),
      showMask_(showMask),
      title_(std::move(title)) {}

CBrowseDlg::~CBrowseDlg() = default;

bool CBrowseDlg::CompareEntries(const BrowseEntry& a, const BrowseEntry& b) {
    // Kind 1 goes before kind 0, so a folder "zeta" stands above a file "alpha.txt".
    if (a.Kind != b.Kind) return a.Kind > b.Kind;
    return win::compareNoCase(a.Name, b.Name) < 0;
}

std::string CBrowseDlg::entryName(const BrowseEntry& entry) const {
    // The name of a drive entry is a display text such as "Data (D:)", no use in a path, so the
    // path part is made from the letter: "D:".
    if (entry.Drive) return std::string(1, entry.Drive) + ":";
    return entry.Name;
}

std::string CBrowseDlg::readEdit() const {
    char text[261] = {};
    itemText(IDC_MASK, text, 261);
    return text;
}

void CBrowseDlg::freeEntries() { entries_.clear(); }

bool CBrowseDlg::onInitDialog() {
    const win::RECT desktop = win::getWindowRect(win::getDesktopWindow());
    const win::RECT own = win::getWindowRect(hwnd());
    // The dialog sits right of and below the centre by a fraction of the screen: on one 1600
    // pixels wide, by 100 in destination mode and by 50 otherwise.
    const int d = destinationMode_ ? 16 : 32;
    const int W = desktop.right - desktop.left, H = desktop.bottom - desktop.top;
    const int w = own.right - own.left, h = own.bottom - own.top;
    win::setWindowPos(hwnd(), {}, W / 2 - w / 2 + W / d, H / 2 - h / 2 + H / d, 0, 0, win::SWP_NOSIZE);

    const win::ListView list(item(IDC_BROWSE_LIST));
    if (foldersOnly_) {
        // Picking folders allows one selection only; otherwise several rows may be chosen, and
        // onOK collects them all.
        win::setWindowStyle(list.hwnd(), win::getWindowStyle(list.hwnd()) | win::LVS_SINGLESEL);
        setItemText(IDC_MASK_TEXT, LoadText(IDS_FOLDER_NAME));
    } else {
        setItemText(IDC_MASK, "*.*");
    }
    if (!showMask_) {
        showItem(IDC_MASK, false);
        showItem(IDC_MASK_TEXT, false);
    }
    sendItemMessage(IDC_UP, win::BM_SETIMAGE, win::IMAGE_BITMAP, win::LPARAM(win::loadBitmap(IDB_UP_FOLDER)));
    list.setImageList(GetShellIconList()->GetSmallList(), win::LVSIL_SMALL);
    FillList();

    int row = 0;
    if (destinationMode_) {
        // Destination mode starts on the drive of the selected device, or on the last row if there
        // is no device. A letter that is not listed leaves the first row selected.
        const DeviceRecord* selected = GetOptions()->SelectedDeviceRecord;
        if (selected) {
            const char letter = selected->DriveLetters[0];
            // The drive list is not sorted, so the index of an entry is also its row. The letters
            // in the entries are upper case and are compared exactly.
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (entries_[i].Drive && entries_[i].Drive == letter) {
                    row = int(i);
                    break;
                }
        } else {
            row = list.itemCount() - 1;
        }
    }
    // An empty list gives row -1 above, or a row 0 that does not exist, and then nothing is
    // selected.
    if (row >= 0 && row < list.itemCount())
        list.setItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED, win::LVIS_SELECTED | win::LVIS_FOCUSED);
    return true;
}

void CBrowseDlg::FillList() {
    win::WaitCursor wait;
    const win::ListView list(item(IDC_BROWSE_LIST));
    list.deleteAllItems();
    // In destination mode the field takes the name of a subfolder, which makes sense only inside a
    // folder and not among the drives.
    if (destinationMode_) enableItem(IDC_MASK, !folder_.empty());
    if (folder_.empty()) {
        setText(title_);
    } else {
        std::string shown = folder_;
        // "C:\" has 3 characters and keeps its backslash; "C:\Data\" is shown as "C:\Data".
        if (shown.size() > 3) shown.pop_back();
        char shortened[kTitlePathMax + 1] = {};
        ShortenPath(shown.c_str(), shortened, kTitlePathMax);
        setText(std::string(" ") + shortened);
    }
    // The rows are already gone at this point, so no row is left with an index into the cleared
    // entries.
    freeEntries();

    if (folder_.empty()) {
        for (std::string root : win::logicalDriveRoots()) {
            if (root.empty()) continue;
            const char letter = char(std::toupper(static_cast<unsigned char>(root[0])));
            // Drive letters A and B are left out unless floppies were asked for.
            if (!includeFloppies_ && letter < 'C') continue;
            if (destinationMode_ && win::getDriveType(root) == win::DRIVE_CDROM) continue;
            std::string label;
            // A drive whose volume cannot be read is still listed, with an empty label before its
            // letter.
            if (auto volume = win::getVolumeInformation(root)) label = volume->label;
            BrowseEntry entry;
            entry.Kind = 1;
            entry.Name = label + " (" + std::string(1, letter) + ":)";
            entry.Drive = letter;
            entries_.push_back(std::move(entry));
            // The entry is added before its row, as the row refers to it by index. Text and icon
            // are asked for later, through onNotify.
            list.insertItem(list.itemCount(), win::LPSTR_TEXTCALLBACK, win::I_IMAGECALLBACK,
                            win::LPARAM(entries_.size() - 1));
        }
        return;
    }
    if (foldersOnly_) {
        AddEntries(true);
    } else {
        // A mask such as "*.txt" would hide the folders and leave no way down, so they are fetched
        // in a pass of their own. "*.*" finds folders and files in one pass.
        if (mask_ != "*.*") AddEntries(true);
        AddEntries(false);
    }
}

void CBrowseDlg::AddEntries(bool foldersOnly) {
    auto find = win::findFirst(folder_ + (foldersOnly ? std::string("*.*") : mask_));
    if (!find) return;
    const win::ListView list(item(IDC_BROWSE_LIST));
    do {
        const win::FindData& data = find->data();
        // Leaves out "." and "..", and with them any other name that begins with a dot.
        if (data.name.empty() || data.name[0] == '.') continue;
        const bool folder = (data.attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (foldersOnly && !folder) continue;
        BrowseEntry entry;
        entry.Kind = folder ? 1 : 0;
        entry.Name = data.name;
        entries_.push_back(std::move(entry));
        list.insertItem(list.itemCount(), win::LPSTR_TEXTCALLBACK, win::I_IMAGECALLBACK,
                        win::LPARAM(entries_.size() - 1));
    } while (find->next());
    // Only the rows change places. entries_ keeps its order, so the indexes the rows carry stay
    // valid.
    list.sortItems(compareRows, win::LPARAM(&entries_));
}

void CBrowseDlg::OnUp() {
    // Fewer than 4 characters means a drive root or the drive list itself, so the step up ends
    // among the drives, where there is nothing to mask.
    if (!destinationMode_ && folder_.size() < 4) enableItem(IDC_MASK, false);
    mask_ = readEdit();
    if (!folder_.empty()) {
        // The closing backslash goes first, then all after the one before it: "C:\Data\Old\"
        // becomes "C:\Data\". "C:\" becomes "C:", has no backslash left and so leads to the drive
        // list.
        folder_.pop_back();
        const std::size_t slash = folder_.rfind('\\');
        folder_ = slash == std::string::npos ? std::string() : folder_.substr(0, slash + 1);
    }
    FillList();
}

// Row -1 stands for all rows. With the selection gone, onOK falls back on what is typed in the
// field.
void CBrowseDlg::OnMaskFocus() { win::ListView(item(IDC_BROWSE_LIST)).setItemState(-1, 0, win::LVIS_SELECTED); }

void CBrowseDlg::onOK() {
    const std::string text = readEdit();
    if (destinationMode_) {
        mask_ = text;
    } else if (text != mask_) {
        mask_ = text;
        FillList();
        return;
    }
    const win::ListView list(item(IDC_BROWSE_LIST));
    std::vector<std::string> results;
    for (int row = list.nextItem(-1, win::LVNI_SELECTED); row >= 0; row = list.nextItem(row, win::LVNI_SELECTED)) {
        const BrowseEntry& entry = entries_.at(std::size_t(list.itemData(row)));
        const std::string name = entryName(entry);
        // With folders only, "Data" gives "Data\", and in destination mode with "Old" typed,
        // "Data\Old\". Otherwise a file gives its plain name and a folder gives its name with the
        // mask, such as "Data\*.txt".
        if (entry.Kind == 0 || foldersOnly_) {
            std::string result = name;
            if (foldersOnly_) result += "\\";
            if (destinationMode_ && !mask_.empty()) result += mask_ + "\\";
            results.push_back(result);
        } else {
            results.push_back(name + "\\" + mask_);
        }
    }
    if (results.empty()) {
        // Nothing is selected and no folder is open, so there is nothing to return and the dialog
        // stays.
        if (folder_.empty()) return;
        // Inside a folder, no selection means the folder itself: the mask alone for files, or for
        // folders the typed name or an empty string.
        if (!foldersOnly_) results.push_back(mask_);
        else results.push_back(destinationMode_ && !mask_.empty() ? mask_ + "\\" : std::string());
    }
    ResultFolder = folder_;
    Results = std::move(results);
    freeEntries();
    // The image list belongs to the shared shell icon list. A list view normally destroys its
    // image list along with itself, so it is detached first.
    list.setImageList(nullptr, win::LVSIL_SMALL);
    endDialog(win::IDOK);
}

void CBrowseDlg::onCancel() {
    freeEntries();
    win::ListView(item(IDC_BROWSE_LIST)).setImageList(nullptr, win::LVSIL_SMALL);
    endDialog(win::IDCANCEL);
}

bool CBrowseDlg::onCommand(int id, int code, win::HWND control) {
    if (id == IDC_UP) {
        OnUp();
        return true;
    }
    if (id == IDC_MASK && code == win::EN_SETFOCUS) {
        OnMaskFocus();
        return true;
    }
    return Dialog::onCommand(id, code, control);
}

win::LRESULT CBrowseDlg::onNotify(int id, win::NMHDR& header) {
    if (id != IDC_BROWSE_LIST) return Dialog::onNotify(id, header);
    if (header.code == win::LVN_GETDISPINFO) {
        auto& info = reinterpret_cast<win::NMLVDISPINFO&>(header);
        const std::size_t index = std::size_t(info.item.lParam);
        // Guards against a request for a row whose entry has been cleared, as happens just before
        // the dialog ends.
        if (index >= entries_.size()) return 0;
        const BrowseEntry& entry = entries_[index];
        if (info.item.mask & win::LVIF_IMAGE) {
            const std::string path = entry.Drive ? std::string(1, entry.Drive) + ":\\" : folder_ + entry.Name;
            win::SHFILEINFO file{};
            win::shGetFileInfo(path, 0, &file, win::SHGFI_SYSICONINDEX | win::SHGFI_SMALLICON);
            info.item.iImage = file.iIcon;
        }
        if ((info.item.mask & win::LVIF_TEXT) && info.item.pszText && info.item.cchTextMax > 0) {
            // strncpy writes no terminating zero when the name fills the space, so the last byte
            // is set by hand: room for 10 holds 9 characters of the name.
            std::strncpy(info.item.pszText, entry.Name.c_str(), std::size_t(info.item.cchTextMax) - 1);
            info.item.pszText[info.item.cchTextMax - 1] = '\0';
        }
        return 0;
    }
    if (header.code == win::NM_DBLCLK) {
        const win::ListView list(item(IDC_BROWSE_LIST));
        win::LVHITTESTINFO hit;
        hit.pt = win::getCursorPos();
        win::screenToClient(list.hwnd(), hit.pt);
        const int row = list.hitTest(hit);
        if (row < 0 || !(hit.flags & win::LVHT_ONITEM)) return 0;
        const BrowseEntry& entry = entries_.at(std::size_t(list.itemData(row)));
        const std::string path = folder_ + entryName(entry);
        // A drive is tested as "D:\", since "D:" alone means the current folder on that drive.
        // What is not a readable folder counts as a choice and acts like OK.
        if (!isFolder(entry.Drive ? path + "\\" : path)) {
            onOK();
            return 0;
        }
        if (!destinationMode_) enableItem(IDC_MASK, true);
        // path is a copy, so it is still good after FillList clears the entry it was made from.
        // The added backslash keeps folder_ in the form the other methods expect.
        folder_ = path + "\\";
        mask_ = readEdit();
        FillList();
        return 0;
    }
    return Dialog::onNotify(id, header);
}
