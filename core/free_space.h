#pragma once
// The check that the drives of a backup job have room for what is to be
// copied to (or from) them.
//
// For each drive letter A to Z, the bytes of the job's items whose backup
// path (or source path) begins with that upper-case letter are summed and set
// against the drive's free space. The first drive short of room is reported:
// the message goes to the log as a user message and into a yes/no box (go on
// anyway?); a drive whose free space cannot be read ends the check with an
// OK box. Paths that begin with a lower-case letter count for no drive. In
// a background run (RunBackground) no box is shown: the message is logged
// and the check answers 0.
//
//   if (!CheckFreeSpace(options, &log, &job, 1)) return cancelRun();

#include "core/job_view.h"

class CYRTOptions;
class CBackupLog;

// Non-zero to go on, 0 to stop. byDestination 1: the items' backup paths;
// 0: their source paths. The log's Path is set with GetLogFilePath first.
int CheckFreeSpace(CYRTOptions* options, CBackupLog* log, const JobView& job, int byDestination);
template <typename Job>
int CheckFreeSpace(CYRTOptions* options, CBackupLog* log, const Job* job, int byDestination) {
    return CheckFreeSpace(options, log, ViewOfJob(job), byDestination);
}
