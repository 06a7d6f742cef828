// The purge lists: what the backup drive still holds of sources that are
// gone. Plain items report candidates to the calling program, which deletes
// what the user picks; items that keep versions write "Deleted Files" lists,
// which the catalog's merged view applies.
#include <string>

#include "engine/catalog.h"
#include "engine/src/file_ops.h"
#include "engine/src/item_paths.h"
#include "engine/src/log_entries.h"
#include "engine/src/purge_and_second_chance.h"
#include "engine/src/scan.h"
#include "engine/src/transfer_temps.h"
#include "engine/src/versions.h"
#include "win/base/strings.h"
#include "win/files/files.h"

namespace savelane {

namespace {

bool exists(std::string_view path) { return win::getFileAttributes(path).ok(); }

void resetCounters(BackupStats& stats) {
    stats.FilesDeleted = 0;
    stats.FoldersRemoved = 0;
    stats.ErrorCount = 0;
}

class PurgeScan {
public:
    PurgeScan(CEngineRun& run, int listMode) : run_(run), listMode_(listMode) {}

    // Source folder S and backup folder B (both with their backslash), the
    // item's mask M. False when the calling program stopped the scan.
    bool scan(const std::string& source, const std::string& backup, const std::string& mask, int position, bool top);

private:
    bool isCandidate(std::string_view path, int position) const;
    // Reports one candidate; false when the calling program stops.
    bool report(const std::string& source, const std::string& backup, int position, bool folder);
    void count(const std::string& source) {
        BackupStats& stats = *run_.Stats;
        stats.ErrorCount = stats.ErrorCount + 1;
        WritePurgedEntry(run_, stats.ErrorCount, source);
    }

    CEngineRun& run_;
    int listMode_;
};

// A candidate unless another item's source folder holds the same path below
// it (whatever its drive letter) and that path exists there.
bool PurgeScan::isCandidate(std::string_view path, int position) const {
    for (std::size_t i = 0; i < run_.itemCount(); ++i) {
        const BackupItem* other = run_.item(i);
        if (!other || int(i) + 1 == position) continue;
        const std::string_view folder = UpToLastBackslash(SourceOf(*other));
        if (folder.size() <= 3 || path.size() < folder.size()) continue;
        if (!win::startsWithNoCase(path.substr(1), folder.substr(1))) continue;
        if (exists(std::string(folder) + std::string(path.substr(folder.size())))) return false;
    }
    return true;
}

bool PurgeScan::report(const std::string& source, const std::string& backup, int position, bool folder) {
    if (listMode_ == 1) {
        if (!run_.AddListItem) return true;
        const std::string shown = folder ? std::string(BeforeLastBackslash(source)) : source;
        return run_.AddListItem(shown.c_str(), backup.c_str(), position, nullptr, nullptr,
                                folder ? win::FILE_ATTRIBUTE_DIRECTORY : 0u, 0, 0) != 0;
    }
    if (!run_.PurgePrompt) return true;
    std::string s = source, b = backup;
    int cancel = 0;
    run_.PurgePrompt(&s, &b, &cancel);
    return cancel == 0;
}

bool PurgeScan::scan(const std::string& source, const std::string& backup, const std::string& mask, int position,
                     bool top) {
    const std::string listing = backup + mask;
    const bool singleName = !HasWildcard(mask);
    if (!IsFolderIncluded(run_, listing)) return true;
    const bool sourceGone = !exists(source);
    if (listMode_ == 1 && !singleName && sourceGone) {
        if ((!top || exists(BeforeLastBackslash(backup))) && isCandidate(source, position)) {
            if (!report(source, backup, position, true)) return false;
            count(source);
        }
    }

    auto find = win::findFirst(listing);
    if (!find) return true;
    do {
        const win::FindData& d = find->data();
        if (d.name == "." || d.name == "..") continue;
        if (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
            // The versions' store and the copies' work folder at a drive
            // root are no copies of any source.
            if (singleName || (backup.size() == 3 && (d.name == "@" || win::equalsNoCase(d.name, kWorkFolderName))))
                continue;
            if (!scan(source + d.name + "\\", backup + d.name + "\\", mask, position, false)) return false;
            continue;
        }
        if (IsTransferTemp(d.name, d.attributes)) continue;
        const std::string sourceFile = source + d.name;
        const std::string backupFile = singleName ? listing : backup + d.name;
        if (exists(sourceFile) || !IsFileIncluded(run_, backupFile) || !isCandidate(sourceFile, position)) continue;
        if (!report(sourceFile, backupFile, position, false)) return false;
        count(sourceFile);
        run_.Stats->PurgeBytes = run_.Stats->PurgeBytes + double(d.size);
    } while (find->next());

    if (listMode_ == 0 && !singleName && sourceGone && !report(source, backup, position, true)) return false;
    return true;
}

// The new version's list of what is gone since the newest stored version,
// for source folder S (with its backslash) and, through the folders that
// still exist, below it.
void listDeletedFiles(CEngineRun& run, const CSetVersions& set, const std::string& source, const std::string& version) {
    std::vector<CPathEntry> view;
    set.MergedView(-1, CPathEntry::FromText(source), CSetVersions::kAllEntries, view);
    for (const CPathEntry& entry : view) {
        // The name as listed on the backup drive, inside this source folder only.
        const std::string path = source + entry.LastComponent() + (entry.IsFolder() ? "\\" : "");
        if (exists(path)) {
            if (entry.IsFolder()) listDeletedFiles(run, set, path, version);
            continue;
        }
        if (!CreateFolderChain(run, version, {}, false)) continue;
        auto list =
            win::createFile(version + "Deleted Files", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
        if (list && list->seek(0, win::FILE_END)) {
            const std::string line = path + "\r\n";
            (void)list->write(line.data(), line.size());
        }
        const std::string parent(UpToLastBackslash(path));
        if (parent.size() > 3 && exists(parent)) (void)CreateFolderChain(run, version + parent.substr(3), parent, true);
    }
}

}  // namespace

win::DWORD BuildPurgeListBody(CEngineRun& run, int listMode, int fullPaths) {
    resetCounters(*run.Stats);
    PurgeScan purge(run, listMode);
    for (std::size_t i = 0; i < run.itemCount(); ++i) {
        const BackupItem* item = run.item(i);
        if (!item || (item->Flags & ITEM_VERSIONS)) continue;
        const std::string_view source = SourceOf(*item);
        if (source.size() < 3 || source.find('\\') == std::string_view::npos || BackupOf(*item).size() < 3) continue;
        const std::string backup(
            UpToLastBackslash(std::string(BackupOf(*item)) + (fullPaths == 1 ? std::string(From(source, 3)) : "")));
        std::string mask(AfterLastBackslash(source));
        if (mask.empty()) mask = "*.*";
        if (!purge.scan(std::string(UpToLastBackslash(source)), backup, mask, int(i) + 1, true)) break;
    }
    return 0;
}

win::DWORD VersionedPurgeBody(CEngineRun& run) {
    resetCounters(*run.Stats);
    const CVersionCatalog& catalog = CVersionCatalog::Instance();
    if (catalog.GetCount() == 0) return 0;  // the first versioned run of all
    for (std::size_t i = 0; i < run.itemCount(); ++i) {
        const BackupItem* item = run.item(i);
        if (!item || !(item->Flags & ITEM_VERSIONS)) continue;
        const std::string_view name = win::fieldText(item->VersionName);
        const std::string source(UpToLastBackslash(SourceOf(*item)));
        const CSetVersions* set = catalog.FindSet(int(item->VersionSet & 0xFF));
        // Only a version this run's scan named, below the store it made.
        if (!set || !IsVersionFolderName(name) || source.size() < 3 || BackupOf(*item).size() < 3) continue;
        const std::string version = std::string(BackupOf(*item)) + "@\\" + std::string(name) + "\\";
        listDeletedFiles(run, *set, source, version);
    }
    return 0;
}

}  // namespace savelane
