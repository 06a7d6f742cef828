/*
 * Walks the set's version records, passes each one's folder to the shared tree delete and notes
 * the start of its path, so that stores are looked at only after the last version is gone. One log
 * and one set of counters serve the whole run, and the failure count alone decides the result.
 */
#include "settings/set_versions.h"

#include <cstring>
#include <set>
#include <string>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/options.h"
#include "engine/catalog.h"
#include "win/base/paths.h"

namespace {

// DeleteFolderTree takes a MAX_PATH buffer and may append to it.
void deleteTree(CBackupLog* log, const std::string& folder, int* files, int* folders, int* failures) {
    char buffer[win::MAX_PATH] = {};
    // Stopping two short keeps at least two zero bytes behind the path for what gets appended.
    std::strncpy(buffer, folder.c_str(), sizeof buffer - 2);
    DeleteFolderTree(log, buffer, files, folders, failures);
}

}  // namespace

void DeleteSetVersions(CVersionCatalog& catalog, std::uint32_t versionNumber) {
    if (CSetVersions* versions = catalog.FindSet(int(versionNumber))) DeleteFolders(*versions);
    // Runs even when no set was found.
    catalog.Build();
}

int DeleteFolders(const CSetVersions& versions) {
    CBackupLog log;
    GetLogFilePath(GetOptions(), 0, log.Path, sizeof log.Path);
    int files = 0, folders = 0, failures = 0;
    // Every drive that held one of the versions, not only the last one's.
    std::set<std::string> stores;
    CVersionIterator walk(versions.Records(), false, false);
    while (const CVersionRecord* record = walk.Next()) {
        const std::string folder = record->FolderEntry().GetPath();
        deleteTree(&log, folder, &files, &folders, &failures);
        // "E:\@\^..." gives "E:\@\"; the set keeps one entry per drive.
        if (folder.size() >= 5) stores.insert(folder.substr(0, 5));
    }
    for (const std::string& store : stores) {
        const CFolderEntryList left(CPathEntry(store, CPathEntry::kFolder), false);
        if (left.GetCount() == 0) deleteTree(&log, store, &files, &folders, &failures);
    }
    return failures == 0 ? 1 : 0;
}
