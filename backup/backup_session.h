#pragma once
// One backup run, from telling the launcher that a run has begun to the end
// of the copy.
//
// RunBackup builds the job from the due sets, checks that the destinations'
// drive is there, shows the summary, writes the log's header, has the engine
// scan the sources, checks the free space and has the engine copy. The
// launcher's polling is paused for the whole run and resumed whatever
// happened. Result: 1 files were copied; 2 the run failed, was cancelled or
// nothing was due; 3 nothing was new.
//
//   CBackupSession session;                       // binds the device library, sets the log's path
//   int result = session.RunBackup(&job);
//
// The drive's own work (its password, letters that moved, the wait for a
// drive that is not there) and the compare list come with later parts of
// the program: UnlockDrive and RelockDrive have nothing to do, and a
// destination letter no drive has stops the run as a cancelled wait would.

#include "core/backup_log.h"
#include "engine/savelane.h"

class CDeviceLibLink;
class CYRTOptions;

enum : int {
    RUN_COPIED = 1,
    RUN_FAILED = 2,  // also cancelled, or nothing due
    RUN_NOTHING_NEW = 3,
};

class CBackupSession {
public:
    CBackupSession();
    virtual ~CBackupSession();
    CBackupSession(const CBackupSession&) = delete;
    CBackupSession& operator=(const CBackupSession&) = delete;

    int RunBackup(CBackupJob* job);
    int CheckBackupDevice(CBackupJob* job);
    int FindDriveByLetter(char letter);
    int UnlockDrive();
    int RelockDrive();

    CDeviceLibLink* DeviceLink;
    CBackupLog Log;
    char Password[32] = {};  // the drive's password for this run, wiped with the session
};

// ISSUE_SCSI_ONE_BUTTON of the device library's I/O half: turns the drive's
// button on (1) or off (0). Non-zero when the drive took it; 0 while the
// program carries no device library.
int SendOneButton(CYRTOptions* options, int on);

// The exclusion patterns of \Exclude Files into the job: 1 loaded, 0 out of
// memory (the patterns read so far stay).
int LoadExclusions(CBackupJob* job);
void FreeExclusions(CBackupJob* job);
