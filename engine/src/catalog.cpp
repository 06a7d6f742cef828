// The catalog's two singletons (the sets' items, the version catalog), the
// groups of versions and the merged view.
#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/resource_library.h"
#include "engine/catalog.h"
#include "engine/src/catalog_internal.h"
#include "win/base/strings.h"
#include "win/system/system.h"

namespace {

constexpr unsigned IDS_UNNAMED_VERSION_SET = 8046;

// A null items or catalog means not built yet. Both depend on the system and source kept beside
// them, so a change of either has to drop them.
struct CatalogState {
    std::string system;  // the system the singletons describe (win::systemInstance)
    bool sourceSet = false;
    CatalogSource source;
    std::unique_ptr<CSetItemList> items;
    std::unique_ptr<CVersionCatalog> catalog;
};

// Goes up whenever the singletons are dropped and whenever a Build runs, so a caller that kept an
// earlier value can tell that its pointers into the catalog may be stale.
std::uint64_t serial = 0;

// Destroys both objects, so references from Instance and pointers to sets or records end here. The
// source stays as chosen.
void dropSingletons(CatalogState& s) {
    s.items.reset();
    s.catalog.reset();
    ++serial;
}

CatalogState& rawState() {
    static CatalogState s;
    return s;
}

// The state, dropped first when the process now works on another machine.
CatalogState& state() {
    CatalogState& s = rawState();
    // Checked on each access, since the process can switch systems between two calls. On the first
    // call the stored name is normally still empty, and the drop then finds nothing to free.
    const std::string here = win::systemInstance();
    if (here != s.system) {
        dropSingletons(s);
        s.system = here;
    }
    return s;
}

const CatalogSource& source() {
    CatalogState& s = state();
    // With no SetCatalogSource call yet, the current resource library decides. Its answer is kept,
    // so a library switched later has no effect here.
    if (!s.sourceSet) {
        s.source = CatalogSourceOf(CurrentResourceHandle());
        s.sourceSet = true;
    }
    return s.source;
}

// A singleton, made and filled when first asked for.
template <typename T>
T& builtOnFirstUse(std::unique_ptr<T>& slot, void (T::*fill)()) {
    if (!slot) {
        // The slot is filled before the fill method runs, so a nested Instance() call for the same
        // type gets this object and does not start another fill.
        slot = std::make_unique<T>();
        ((*slot).*fill)();
    }
    return *slot;
}

std::string readText(const std::string& key, const char* value) {
    char text[kSetTextMax + 2] = {};
    // The read gets one byte less than the zeroed buffer holds, so a NUL still follows a value
    // that uses the full size. A failed read gives an empty text.
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), value, text, kSetTextMax + 1)) return {};
    return text;
}

}  // namespace

// ---- source and counters ----

CatalogSource CatalogSourceOf(win::HMODULE resources) {
    // A text that cannot be read stays empty. With an empty registryRoot, Load finds no items and
    // LoadName falls back to the unnamed text.
    CatalogSource out;
    char root[win::MAX_PATH] = {};
    if (GetRegistryRoot(resources, root, sizeof root)) out.registryRoot = root;
    char text[256] = {};
    if (LoadResourceString(resources, IDS_UNNAMED_VERSION_SET, text, sizeof text)) out.unnamedSet = text;
    return out;
}

void SetCatalogSource(CatalogSource source) {
    CatalogState& s = state();
    // An equal source keeps what is built, so callers may set it repeatedly at no cost.
    if (s.sourceSet && s.source == source) return;
    dropSingletons(s);
    s.source = std::move(source);
    s.sourceSet = true;
}

void ResetCatalog() { dropSingletons(state()); }

std::uint64_t savelane::CatalogSerial() { return serial; }

CatalogWork& CatalogWorkDone() {
    static CatalogWork work;
    return work;
}

void ResetCatalogWork() { CatalogWorkDone() = CatalogWork{}; }

// ---- the sets' items ----

CSetItemList& CSetItemList::Instance() { return builtOnFirstUse(state().items, &CSetItemList::Load); }

void CSetItemList::Load() {
    items_.clear();
    const std::string& root = source().registryRoot;
    if (root.empty()) return;
    // Sets and items are numbered from 1 without gaps: the first number not present ends the walk,
    // so with Set 3 absent Set 4 is not read.
    for (int n = 1; SetPresent(root, n, kSettingsLoadSets); ++n) {
        const std::string set = SetKeyPath(root, n);
        const bool versions = ReadYesNo(win::HKEY_CURRENT_USER, set.c_str(), kVersionsValue, kSettingsLoadYesNo);
        const bool synchro = ReadYesNo(win::HKEY_CURRENT_USER, set.c_str(), kSynchroValue, kSettingsLoadYesNo);
        const bool fullPaths = !ReadYesNo(win::HKEY_CURRENT_USER, set.c_str(), kFullPathsValue, kCatalogFullPathsNo);
        for (int m = 1; ItemPresent(root, n, m, kSettingsLoadItems); ++m) {
            const std::string item = ItemKeyPath(root, n, m);
            std::string source = readText(item, kPathNameValue);
            const std::string backup = readText(item, kBackupPathValue);
            // Cuts a pattern down to its folder: "C:\Data\*.doc" becomes "C:\Data\". Without a
            // backslash, npos + 1 wraps to 0 and the whole text goes.
            if (source.find('*') != std::string::npos) source.erase(source.rfind('\\') + 1);
            std::string folder = backup;
            if (backup.size() >= 3) {
                if (fullPaths) {
                    // The source path below its drive is repeated under the backup path:
                    // "E:\Backup\" and "C:\Data\Old\" give "E:\Backup\Data\Old\". The backup path
                    // must bring its own trailing backslash, as none is added.
                    folder = backup + (source.size() > 3 ? source.substr(3) : std::string());
                } else {
                    std::string_view s = source;
                    // The trailing backslash has to go first, or the last component would be
                    // empty. "C:\Data\Old\" yields "Old", hence "E:\Backup\Old\".
                    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
                    const std::size_t at = s.rfind('\\');
                    folder = backup + std::string(at == std::string_view::npos ? s : s.substr(at + 1)) + "\\";
                }
            }
            Add(folder, source, backup, versions, synchro);
        }
    }
}

void CSetItemList::Add(std::string_view backupFolder, std::string_view sourceFolder, std::string_view setBackupPath,
                       bool versions, bool synchro) {
    for (const CSetItem& it : items_)
        if (it.BackupFolder.Path == backupFolder && (it.Versions != 0) == versions) return;
    CSetItem item;
    item.Synchro = synchro ? 1 : 0;
    item.BackupFolder = CPathEntry(backupFolder);
    item.Source = CPathEntry(sourceFolder);
    item.DestinationRoot = CPathEntry(setBackupPath);
    item.Versions = versions ? 1 : 0;
    // Puts an enclosing folder ahead of those inside it: "C:\Data\" goes before an existing
    // "C:\Data\Old\". The test is a case-sensitive substring search, so an empty source matches at
    // once and goes first.
    auto at = std::find_if(items_.begin(), items_.end(),
                           [&](const CSetItem& it) { return it.Source.Path.find(sourceFolder) != std::string::npos; });
    items_.insert(at, std::move(item));
}

std::vector<CPathEntry> CSetItemList::VersionDrives() const {
    std::vector<CPathEntry> drives;
    for (const CSetItem& it : items_) {
        // A path under two characters has no drive to take.
        if (!it.Versions || it.BackupFolder.Path.size() < 2) continue;
        const std::string drive = it.BackupFolder.Path.substr(0, 2);
        const bool known = std::any_of(drives.begin(), drives.end(),
                                       [&](const CPathEntry& d) { return win::equalsNoCase(d.Path, drive); });
        if (!known) drives.emplace_back(drive, CPathEntry::kDrive);
    }
    return drives;
}

// ---- one set's versions ----

CSetVersions::CSetVersions(int position, int setNumber) : position_(position), setNumber_(setNumber) {}

CSetVersions::~CSetVersions() = default;

bool CSetVersions::AddVersion(std::unique_ptr<CVersionRecord> record) {
    if (!record || record->GetSetNumber() != setNumber_) return false;
    // Newest first; a record goes after those that compare higher or equal.
    auto at = std::partition_point(records_.begin(), records_.end(), [&](const auto& r) {
        return CVersionRecord::Compare(*r, *record, false, false) >= 0;
    });
    if (record->IsBase()) hasBase_ = 1;
    const std::string drive = record->GetSourceDrive().Drive();
    const bool known = std::any_of(sourceDrives_.begin(), sourceDrives_.end(),
                                   [&](const CPathEntry& d) { return d.Drive() == drive; });
    if (!known) sourceDrives_.push_back(record->GetSourceDrive());
    records_.insert(at, std::move(record));
    // The name comes from the registry, which does not change while the
    // catalog is built: once per group.
    if (!named_) LoadName();
    return true;
}

void CSetVersions::LoadName() {
    // Set before the search, so a set without a registry name is not searched for again with every
    // version added.
    named_ = true;
    name_.clear();
    const std::string& root = source().registryRoot;
    if (!root.empty())
        for (int n = 1; SetPresent(root, n, kSettingsLoadSets); ++n) {
            const std::string set = SetKeyPath(root, n);
            std::uint32_t number = 0;
            if (ReadRegistryValue(win::HKEY_CURRENT_USER, set.c_str(), kVersionNumberValue, &number, 4) &&
                number == std::uint32_t(setNumber_))
                name_ = readText(set, kSetNameValue);
        }
    if (name_.empty()) name_ = source().unnamedSet + std::to_string(setNumber_);
}

int CSetVersions::VersionCount() const {
    // Ignoring the drive makes versions of C: and D: from the same hour count as one. The walk
    // keeps the count, so the loop body is empty.
    CVersionIterator walk(records_, false, true);
    while (walk.Next()) {
    }
    return walk.GetCount();
}

const CVersionRecord* CSetVersions::FindVersion(int index) const {
    if (records_.empty()) return nullptr;
    if (index == -1) return records_.front().get();
    if (index < 0 || std::size_t(index) >= records_.size()) return nullptr;
    // Counts from the back, as the newest is first: of three records, 0 gives records_[2] and 2
    // gives records_[0]. The index counts records, one per source drive, so it can exceed
    // VersionCount().
    return records_[records_.size() - 1 - std::size_t(index)].get();
}

const CVersionRecord& CSetVersions::GetRecord(int i) const {
    if (i < 0 || std::size_t(i) >= records_.size()) throw std::out_of_range("CSetVersions::GetRecord");
    return *records_[std::size_t(i)];
}

void CSetVersions::MergedView(int version, const CPathEntry& folder, int type, std::vector<CPathEntry>& out) const {
    const CVersionRecord* target = FindVersion(version);
    if (!target) return;
    ++CatalogWorkDone().mergedViews;
    // Reduces the folder to its part below the drive or version folder, so either form works. A
    // drive root gives an empty text, which stays without a backslash.
    std::string below = folder.PathBelowVersion();
    if (!below.empty() && below.back() != '\\') below += '\\';
    const std::string folderKey = win::toUpper(below);
    const std::string drive = folder.Drive();

    // Entries by folded name; a removed one stays in place, dead, so that the
    // others keep their order.
    std::vector<CPathEntry> merged = std::move(out);
    std::vector<bool> alive(merged.size(), true);
    savelane::NameIndex<std::size_t> index;
    index.reserve(merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i) index.emplace(savelane::FoldedName(merged[i].LastComponent()), i);

    // Runs from oldest to newest, so each later copy overwrites the earlier one and deletions act
    // on the state reached by then.
    for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
        const CVersionRecord& c = **r;
        if (CVersionRecord::Compare(c, *target, false, false) > 0) continue;
        if (!win::equalsNoCase(c.GetSourceDrive().Drive(), drive)) continue;
        // For "C:\Data\" in version "%01086575C" on E: this gives "E:\@\%01086575C\Data\". Two
        // characters are taken because the drive may be stored as "E:" or "E:\".
        const std::string stored = c.GetBackupDrive().Path.substr(0, 2) + "\\@\\" + c.GetName() + "\\" + below;
        const CFolderEntryList listing(CPathEntry::FromText(stored), false);
        for (const CPathEntry& e : listing.Entries()) {
            if ((type == kFilesOnly && !e.IsFile()) || (type == kFoldersOnly && !e.IsFolder())) continue;
            const std::string name = e.LastComponent();
            // The version's own list of deletions, at its root.
            if (below.empty() && e.IsFile() && win::equalsNoCase(name, "Deleted Files")) continue;
            // merged.size() is the position a new name is about to get, so the push must follow
            // directly. A known name keeps its place and takes the newer entry. A name deleted
            // earlier is out of the index, so its return adds a new entry at the end.
            auto [at, added] = index.emplace(savelane::FoldedName(name), merged.size());
            if (added) {
                merged.push_back(e);
                alive.push_back(true);
            } else {
                merged[at->second] = e;
            }
        }
        // Applied after the version's own files, so a path both stored and listed as deleted in
        // one version is left out.
        auto deleted = c.deletedByFolder_.find(folderKey);
        if (deleted == c.deletedByFolder_.end()) continue;
        for (const std::uint32_t d : deleted->second) {
            const CPathEntry gone = CPathEntry::FromText(c.deletedLine(d));
            auto at = index.find(savelane::FoldedName(gone.LastComponent()));
            // The index knows bare names, while entries passed in may come from other folders, so
            // the paths must match too. "E:\@\%01086575C\Data\a.txt" and "C:\Data\a.txt" both
            // reduce to "Data\a.txt".
            if (at == index.end() || !win::equalsNoCase(merged[at->second].PathBelowVersion(), gone.PathBelowVersion()))
                continue;
            // The position is read before the erase, which ends the iterator.
            alive[at->second] = false;
            index.erase(at);
        }
    }
    // out was moved from above, so its content is unspecified until cleared.
    out.clear();
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (alive[i]) out.push_back(std::move(merged[i]));
}

// ---- the catalog ----

CVersionCatalog& CVersionCatalog::Instance() { return builtOnFirstUse(state().catalog, &CVersionCatalog::Build); }

void CVersionCatalog::Build() {
    sets_.clear();
    // Build can also be called on an existing catalog, whose groups were just freed without a
    // drop.
    ++serial;
    ++CatalogWorkDone().builds;
    int index = 0;
    for (const CPathEntry& drive : CSetItemList::Instance().VersionDrives()) {
        const CSubfolderList folders(CPathEntry::FromText(drive.Path.substr(0, 2) + "\\@\\"), false);
        for (const CPathEntry& folder : folders.Entries()) {
            auto record = std::make_unique<CVersionRecord>(folder.LastComponent(), drive, index);
            if (!record->IsValid()) continue;
            // Counted for valid names alone and carried on across drives, so record indexes run
            // from 0 without gaps.
            ++index;
            const int set = record->GetSetNumber();
            FindOrAddSet(set).AddVersion(std::move(record));
        }
    }
}

CSetVersions* CVersionCatalog::FindSet(int setNumber) const {
    for (const auto& s : sets_)
        if (s->GetSetNumber() == setNumber) return s.get();
    return nullptr;
}

CSetVersions& CVersionCatalog::FindOrAddSet(int setNumber) {
    if (CSetVersions* found = FindSet(setNumber)) return *found;
    // Keeps sets_ in ascending number, while the position passed below is the order of creation:
    // set 5 added before set 2 is listed second but has position 1. Earlier references stay valid,
    // since the vector moves pointers, not groups.
    auto at = std::find_if(sets_.begin(), sets_.end(), [&](const auto& s) { return s->GetSetNumber() > setNumber; });
    return **sets_.insert(at, std::make_unique<CSetVersions>(int(sets_.size()) + 1, setNumber));
}
