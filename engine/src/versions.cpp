/*
 * Answers the scan's questions about the newest stored version of a set, and makes and checks
 * version folder names. NewestStoredEntries and NewestStoresFolder both ask the catalog for a
 * merged view and share one process-wide ParentChain, so listing a folder first saves a view when
 * its subfolders are asked about. StoredFolder takes such a list and hands out its files by name.
 * The chain has no lock, so these calls must come from one thread at a time.
 */
#include "engine/src/versions.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "engine/catalog.h"
#include "win/base/strings.h"
#include "win/system/system.h"

namespace savelane {

namespace {

// The group of a set as its version names hold it (the low eight bits).
const CSetVersions* groupOf(std::uint32_t versionSet) {
    return CVersionCatalog::Instance().FindSet(int(versionSet & 0xFF));
}

std::string asFolder(std::string_view folder) {
    std::string f(folder);
    if (f.empty() || f.back() != '\\') f += '\\';
    return f;
}

// The stored subfolder names of the folders along the scan's current path.
class ParentChain {
public:
    using Names = std::unordered_set<std::string>;

    // A new catalog serial or another set empties the chain before the lookup, so names from an
    // earlier catalog never answer. Null means the caller has to build the view and pass its names
    // to remember().
    const Names* find(std::uint32_t set, const std::string& key) {
        if (serial_ != CatalogSerial() || set_ != set) {
            chain_.clear();
            serial_ = CatalogSerial();
            set_ = set;
        }
        for (auto& [folder, names] : chain_)
            if (folder == key) return &names;
        return nullptr;
    }
    // Keeps the folder's names, and those of its ancestors only.
    const Names& remember(const std::string& key, Names names) {
        // Keeping "C:\DATA\NEW" retains "C:\DATA" but drops its sibling "C:\DATA\OLD". The
        // backslash test stops "C:\DA" from passing as an ancestor of "C:\DATA".
        std::erase_if(chain_, [&](const auto& e) {
            return !(key.size() > e.first.size() && key.starts_with(e.first) && key[e.first.size()] == '\\');
        });
        // The reference holds until the chain next changes, in remember() or in a find() that
        // clears it.
        return chain_.emplace_back(key, std::move(names)).second;
    }

private:
    std::uint64_t serial_ = ~0ull;
    std::uint32_t set_ = 0;
    std::vector<std::pair<std::string, Names>> chain_;
};

ParentChain& parents() {
    static ParentChain chain;
    return chain;
}

ParentChain::Names folderNames(const std::vector<CPathEntry>& entries) {
    ParentChain::Names names;
    for (const CPathEntry& e : entries)
        if (e.IsFolder()) names.insert(FoldedName(e.LastComponent()));
    return names;
}

}  // namespace

bool CatalogHasAnySet() { return CVersionCatalog::Instance().GetCount() > 0; }

std::vector<StoredEntry> NewestStoredEntries(std::uint32_t versionSet, std::string_view sourceFolder) {
    std::vector<StoredEntry> out;
    const CSetVersions* group = groupOf(versionSet);
    if (!group) return out;
    std::vector<CPathEntry> view;
    group->MergedView(-1, CPathEntry::FromText(asFolder(sourceFolder)), CSetVersions::kAllEntries, view);
    // Its folders answer NewestStoresFolder for its subfolders.
    const std::string key = win::toUpper(sourceFolder);
    // The names must be taken before the loop below moves the paths out of view.
    if (!parents().find(versionSet, key)) parents().remember(key, folderNames(view));
    out.reserve(view.size());
    for (CPathEntry& e : view) out.push_back({std::move(e.Path), e.LastWrite, e.Size, e.IsFolder()});
    return out;
}

bool NewestStoresFolder(std::uint32_t versionSet, std::string_view sourceFolder) {
    const CSetVersions* group = groupOf(versionSet);
    if (!group) return false;
    // "C:\Data\Old" splits into the parent "C:\Data" and the name "Old"; a path without a
    // backslash has no parent to ask and counts as not stored.
    const std::size_t cut = sourceFolder.rfind('\\');
    if (cut == std::string_view::npos) return false;
    const std::string parent(sourceFolder.substr(0, cut));
    const std::string key = win::toUpper(parent);
    const ParentChain::Names* names = parents().find(versionSet, key);
    if (!names) {
        std::vector<CPathEntry> view;
        group->MergedView(-1, CPathEntry::FromText(asFolder(parent)), CSetVersions::kFoldersOnly, view);
        names = &parents().remember(key, folderNames(view));
    }
    return names->contains(FoldedName(sourceFolder.substr(cut + 1)));
}

StoredFolder::StoredFolder(std::vector<StoredEntry> entries) : entries_(std::move(entries)) {
    // The index holds positions in entries_ and leaves folders out, so a file never matches a
    // stored folder of the same name.
    byName_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].folder) {
            const std::string_view path = entries_[i].path;
            byName_.emplace(FoldedName(path.substr(path.rfind('\\') + 1)), i);
        }
}

const StoredEntry* StoredFolder::take(std::string_view sourcePath) {
    const std::size_t cut = sourcePath.rfind('\\');
    auto found = byName_.find(FoldedName(cut == std::string_view::npos ? sourcePath : sourcePath.substr(cut + 1)));
    if (found == byName_.end()) return nullptr;
    const StoredEntry* entry = &entries_[found->second];
    // Only the index entry goes. entries_ stays as it is, so the returned pointer remains good
    // while this object lives unmoved.
    byName_.erase(found);
    return entry;
}

std::uint32_t VersionValue(std::uint32_t versionSet, const win::SYSTEMTIME& t) {
    // The leading :: is needed because this function's own name hides the global one.
    return ::VersionValue(versionSet, t.wYear, t.wMonth, t.wDay, t.wHour, t.wDayOfWeek);
}

std::string MakeVersionName(std::uint32_t versionSet, const win::SYSTEMTIME& t, char driveLetter) {
    return ::MakeVersionName(versionSet, t.wYear, t.wMonth, t.wDay, t.wHour, t.wDayOfWeek, driveLetter);
}

bool IsVersionFolderName(std::string_view name) {
    // One flag, eight digits and one letter make 10, as in "%01086575C". Hex digits and the drive
    // letter pass in either case.
    if (name.size() != 10 || std::string_view("^%+-").find(name[0]) == std::string_view::npos) return false;
    for (std::size_t i = 1; i <= 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return std::isalpha(static_cast<unsigned char>(name[9])) != 0;
}

win::SYSTEMTIME VersionClock() {
    win::SYSTEMTIME local;
    win::getLocalTime(local);
    // Only the year is raised: 5 March 1999 becomes 5 March 2000, with its day of the week
    // unchanged.
    if (local.wYear < 2000) local.wYear = 2000;
    return local;
}

}  // namespace savelane
