#pragma once
// Inside the engine: the scan of CREATE_BACKUP_DIRECTORY, which decides for
// every source file whether it goes to its target and writes the transfer
// list.
//
// Items are scanned in item order (synchronising items first, each in two
// passes: source to backup, then backup to source). Each folder is listed
// once; its files are compared with the times that listing gave and with one
// listing of the target folder. Files whose names a Windows volume cannot
// hold are logged as not backed up.

#include <cstddef>
#include <string_view>

#include "engine/src/engine_run.h"
#include "engine/src/transfer_list.h"

namespace savelane {

// kind kKindBackup or kKindRestore. 0, 1067, 12, 28 or a Windows error; the list
// exists afterwards only on 0.
DWORD BuildTransferList(CEngineRun& run, int kind, int useArchiveBit, std::size_t flushAt = kListFlushAt);

// The exclusions, compared with full paths without regard to case: the
// transfer list itself; on Windows 2000 and later the restore and volume
// information folders; a pattern holding '*' excludes every path beginning
// with its text before the first '*'; a pattern without '*' excludes that
// one file.
bool IsFolderIncluded(const CEngineRun& run, std::string_view path);
bool IsFileIncluded(const CEngineRun& run, std::string_view path);

// How an item maps one source path to its target: 1 with the target (a
// template for ITEM_PLAIN, to which the path below its drive root is
// appended), 0 a versioned item with no stored copy, -1 no target.
struct ResolvedTarget {
    int result = -1;
    std::string target;
};
ResolvedTarget ResolveTarget(const BackupItem& item, std::string_view path, std::string_view name, bool singleFile,
                             int kind);

}  // namespace savelane
