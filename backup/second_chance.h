#pragma once
// Second-chance files on the backup program's side.
//
// A file the engine could not read is listed in <Windows>\Quillet\QLDR.LOG;
// at the next boot the port driver copies it into the staging folder of its
// drive letter, <Windows>\Quillet\<letter>\ and its path below the root. At
// the start of a run PrepareSecondChanceList recreates the list with its
// header (the driver skips it: no backslash, no '$'); after the run's own
// copy TransferStagedFiles backs the staged copies up and empties staging.
//
//   PrepareSecondChanceList();                  // start of the run
//   ... the run's scan and copy ...
//   TransferStagedFiles(&job, &log);            // drive checked and unlocked
//
// Staged copies are backed up, never written over the computer's files: each
// staged file is one item whose BackupPath is that of the first plain or
// versioned item of this run covering its original (a versioned item's
// version folder of this run). A staged file is deleted once its copy stands
// on the drive, or (with a log line) when no set covers its original any
// more or the drive already holds a newer copy; otherwise it stays for the
// next run. Only single-letter folders A to Z are staging folders; any other
// entry of the Quillet folder but the list is removed. The Quillet folder
// admits only administrators and the system (the driver reads any file
// there unchecked). Nothing of this runs on Windows 9x, in a background run
// or without ResidentTransfer.

#include <array>
#include <string>

#include "engine/savelane.h"
#include "win/base/time.h"

class CBackupLog;

// The \Exclude Files entry of the user's hive files (with a bootable copy),
// then the list recreated with its header. A list that cannot be made is
// logged; the run goes on.
void PrepareSecondChanceList(CBackupLog* log);
// The staged files of earlier boots, backed up after runJob's copy.
void TransferStagedFiles(const CBackupJob* runJob, CBackupLog* log);

// <Windows>\Quillet\ (with its backslash).
std::string SecondChanceFolder();
// The list's three pieces, each written on its own, for the local time now.
std::array<std::string, 3> SecondChanceHeader(const win::SYSTEMTIME& now);
// Whether an item's source ("C:\Docs\*.*", "C:\Docs\*.doc", "C:\Docs\a.txt",
// "C:\Docs\") takes the file `original`: below its folder, the name accepted
// by its mask; a source without a wildcard takes only itself.
bool SourceCovers(const std::string& source, const std::string& original);
// The BackupPath of a staged copy of `original`: that of the first plain or
// versioned item of the job covering it ("X:\@\<VersionName>\" for a
// versioned one); "" when none does.
std::string StagedBackupPath(const CBackupJob* job, const std::string& original);
// Some plain or versioned set of the registry has an item covering `original`.
bool AnySetCovers(const std::string& original);
