#pragma once
// Inside the engine: WRITE_BACKUP's copy of every listed file, and
// BACKUP_FOLDER.
//
// A file is copied into a temporary name in the engine's work folder, given the
// source's times, attributes and security, verified from the drive when the
// run asks for it, and only then renamed over the target. A failure, a cancel
// or a verify mismatch deletes the temporary file and leaves the previous
// copy as it was; the source's archive bit is cleared only after the copy
// (and its verify) succeeded; ownership taken to read a file is handed back
// on every path out.

#include <string>
#include <string_view>

#include "engine/src/engine_run.h"
#include "engine/src/transfer_list.h"

namespace savelane {

// Bytes moved per read and write; progress is still reported per 64 KiB.
inline constexpr std::size_t kCopyBlock = 1 << 20;
inline constexpr std::size_t kProgressChunk = 65'536;

// 0, 1067, 12, or the Windows error of the list; a failed file is counted
// and logged and does not change the result.
DWORD WriteBackupBody(CEngineRun& run);
// Always 0.
DWORD BackupFolderBody(CEngineRun& run, std::string_view modelFolder, std::string_view newFolder, int kind,
                       int setNumber);

// Copies are written into a folder of the engine's own at the root of the
// target's volume ("E:\~qlwork"), whose short path leaves room for the
// temporary name whatever the target's length; beside the target only when
// that folder cannot be made. It is removed when the copy ends, and what a
// killed copy left in it goes with the next scan.
inline constexpr char kWorkFolderName[] = "~qlwork";
std::string WorkFolderOf(std::string_view path);
// The temporary name a copy of `target` is written under ("~ql3FA2C801.tmp",
// from the whole target path); `attempt` picks another when that name is taken.
std::string TransferTempName(std::string_view target, unsigned attempt = 0);
// Where it lies when the work folder holds it.
std::string TransferTempPath(std::string_view target, unsigned attempt = 0);
// A temporary file an interrupted copy left behind (never listed by a scan).
bool IsTransferTemp(std::string_view name, win::DWORD attributes);
// Deletes the temporary files of the work folder of a drive, and the folder
// when that empties it.
void RemoveTransferLeftovers(char driveLetter);

}  // namespace savelane
