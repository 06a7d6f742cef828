// The catalog's building blocks: path entries, one-shot file and volume
// lookups, folder listings.
#include <stdexcept>

#include "engine/catalog.h"
#include "win/files/find_basic.h"
#include "win/files/volumes.h"

namespace {

bool endsWithBackslash(std::string_view path) { return !path.empty() && path.back() == '\\'; }

// A name a listing may hand on: one component that stays inside its folder.
bool staysInFolder(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace

// ---- CPathEntry ----

CPathEntry::CPathEntry(std::string_view path) : CPathEntry(FromText(path)) {
    // The text alone has set Path and Kind by now; what follows asks the disk. An empty path is
    // never looked up and keeps the defaults.
    if (Path.empty()) return;
    if (Kind == kDrive) {
        Exists = CVolumeInfo(Path).IsFound() ? 1 : 0;
    } else if (Kind == kFolder) {
        // Only the folder's existence is asked here, so LastWrite is left alone; the constructor
        // that takes a kind fills it in through CFolderInfo.
        Exists = win::getFileAttributes(Path).ok() ? 1 : 0;
    } else {
        const CFileInfo info(Path);
        Exists = info.Found;
        Size = info.GetSize();
        LastWrite = info.FindData.lastWriteTime;
    }
}

CPathEntry::CPathEntry(std::string_view path, int kind) : Path(path), Kind(kind) {
    // Length wins over the caller's kind: "E:" and "E:\" become drives even when kFolder was
    // passed.
    if (path.size() == 2 || path.size() == 3) Kind = kDrive;
    if (Kind == kDrive) {
        Exists = CVolumeInfo(Path).IsFound() ? 1 : 0;
    } else if (Kind == kFolder) {
        const CFolderInfo info(Path);
        Exists = info.Found;
        LastWrite = info.FindData.lastWriteTime;
    } else {
        const CFileInfo info(Path);
        Exists = info.Found;
        Size = info.GetSize();
        LastWrite = info.FindData.lastWriteTime;
    }
}

// Takes the caller's word for everything and asks the disk nothing, so a listing can make its
// entries without a further lookup for each.
CPathEntry::CPathEntry(std::string_view path, double size, win::FILETIME lastWrite, int kind)
    : Path(path), Kind(kind), Exists(1), Size(size), LastWrite(lastWrite) {}

CPathEntry CPathEntry::FromText(std::string_view path) {
    CPathEntry e;
    e.Path = std::string(path);
    if (path.empty()) return e;
    if (path.size() == 2 || path.size() == 3) e.Kind = kDrive;
    else if (endsWithBackslash(path)) e.Kind = kFolder;
    return e;
}

// A drive root has no backslash left after the trim, so "E:\" gives "E:", while "E:\Data\Old\"
// gives "Old".
std::string CPathEntry::LastComponent() const {
    std::string_view p = Path;
    if (endsWithBackslash(p)) p.remove_suffix(1);
    const std::size_t at = p.rfind('\\');
    return std::string(at == std::string_view::npos ? p : p.substr(at + 1));
}

std::string CPathEntry::Drive() const { return Path.substr(0, 2); }

std::string CPathEntry::PathBelowVersion() const {
    std::string_view p = Path;
    if (p.size() >= 2 && p[1] == ':') p = p.size() > 3 ? p.substr(3) : std::string_view();
    // A version's prefix is 13 characters: "@\", the ten of the name and a backslash.
    // "E:\@\%01306F75C\Data\a.txt" gives "Data\a.txt", just as "C:\Data\a.txt" does. The version
    // folder itself, with nothing below it, is not longer than 13 and keeps its prefix.
    if (p.size() > 13 && p[0] == '@' && std::string_view("^%-+").find(p[2]) != std::string_view::npos && p[12] == '\\')
        p.remove_prefix(13);
    return std::string(p);
}

// ---- lookups ----

CFileInfo::CFileInfo(std::string_view path) : Path(path) {
    std::string_view p = path;
    if (endsWithBackslash(p)) p.remove_suffix(1);
    // One name, never a mask.
    if (p.empty() || p.find_first_of("*?") != std::string_view::npos) return;
    auto find = win::findFirst(p);
    if (!find) return;
    FindData = find->data();
    Found = 1;
}

CVolumeInfo::CVolumeInfo(std::string_view root) : Root(root) {
    std::string r(root);
    // Windows wants a volume's root with its trailing backslash; Root keeps the text as it was
    // given.
    if (!endsWithBackslash(r)) r += '\\';
    if (auto info = win::getVolumeInformation(r)) {
        Label = info->label;
        FileSystem = info->fileSystemName;
        Found = 1;
    }
    // Asked whether or not the volume query succeeded: Found speaks for that query alone.
    if (auto space = win::getDiskFreeSpaceEx(r)) {
        TotalBytes = double(space->totalBytes);
        FreeBytes = double(space->totalFreeBytes);
    }
}

// ---- listings ----

CPathEntry CFolderListing::GetAt(int index) const {
    if (index < 0 || std::size_t(index) >= entries_.size()) throw std::out_of_range("CFolderListing::GetAt");
    return entries_[std::size_t(index)];
}

CFolderEntryList::CFolderEntryList(const CPathEntry& folder, bool skipStore) : folder_(folder) {
    std::string base = folder.Path;
    if (!endsWithBackslash(base)) base += '\\';
    // Names, sizes and write times: no entry's attribute record is read.
    auto find = win::findFirstBasic(base + "*.*");
    if (!find) return;
    CatalogWork& work = CatalogWorkDone();
    do {
        const win::FindData& d = find->basic();
        // The continue goes to find->next() in the loop's condition, so a skipped name still moves
        // the search along.
        if (!staysInFolder(d.name)) continue;
        ++work.listedEntries;
        const bool isFolder = (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
        std::string path = base + d.name;
        // Four characters are a root's three plus "@", so only the folder at the top of a drive is
        // left out; "E:\Data\@" stays. The test has to come before the backslash is added. The
        // entry has already been counted in listedEntries.
        if (skipStore && isFolder && d.name == "@" && path.size() == 4) continue;  // "E:\@"
        if (isFolder) path += '\\';
        entries_.emplace_back(path, isFolder ? 0.0 : double(d.size), d.lastWriteTime,
                              isFolder ? CPathEntry::kFolder : CPathEntry::kFile);
    } while (find->next());
}

namespace {

// Both callers make the whole listing and keep one kind of it, in the order found, so asking for
// subfolders and for files reads the folder twice.
void keepKind(std::vector<CPathEntry>& into, const CFolderEntryList& all, int kind) {
    for (const CPathEntry& e : all.Entries())
        if (e.Kind == kind) into.push_back(e);
}

}  // namespace

CSubfolderList::CSubfolderList(const CPathEntry& folder, bool skipStore) {
    keepKind(entries_, CFolderEntryList(folder, skipStore), CPathEntry::kFolder);
}

CFolderFileList::CFolderFileList(const CPathEntry& folder, bool skipStore) {
    keepKind(entries_, CFolderEntryList(folder, skipStore), CPathEntry::kFile);
}
