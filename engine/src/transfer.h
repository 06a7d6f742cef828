#pragma once
// Inside the engine: WRITE_BACKUP, which reads the transfer list back and
// copies every listed file (file_transfer.h), and BACKUP_FOLDER.
//
// A file is copied into a temporary name in the engine's work folder
// (transfer_temps.h), given the source's times, attributes and security,
// verified from the drive when the run asks for it, and only then renamed
// over the target. A failure, a cancel or a verify mismatch deletes the
// temporary file and leaves the previous copy as it was; the source's archive
// bit is cleared only after the copy (and its verify) succeeded; ownership
// taken to read a file is handed back on every path out.

#include <string_view>

#include "engine/src/engine_run.h"
#include "engine/src/transfer_list.h"

namespace savelane {

// 0, 1067, 12, or the Windows error of the list; a failed file is counted
// and logged and does not change the result.
DWORD WriteBackupBody(CEngineRun& run);
// Always 0.
DWORD BackupFolderBody(CEngineRun& run, std::string_view modelFolder, std::string_view newFolder, int kind,
                       int setNumber);

}  // namespace savelane
