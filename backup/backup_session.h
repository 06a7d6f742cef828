#pragma once
// One backup run, from telling the launcher that a run has begun to the end
// of the copy.
//
// RunBackup builds the job from the due sets, checks that the destinations'
// drive is there (its letters, or a wait for it), shows the summary, takes
// the drive's password off, writes the log's header, has the engine scan the
// sources, checks the free space, has the engine copy and sets the drive's
// password again. The launcher's polling is paused for the whole run and
// resumed whatever happened. Result: 1 files were copied; 2 the run failed,
// was cancelled or nothing was due; 3 nothing was new.
//
//   CBackupSession session;                       // binds the device library, sets the log's path
//   int result = session.RunBackup(&job);
//
// The drive password: a stored password the drive refuses is not tried
// again (each try spends one of the drive's five attempts), the password
// dialog asks instead. An unlock undone because the drive was not detached
// sets the user password again at the drive's level, as RelockDrive does.
// The record the \Device walk matched is the one unlocked. After the
// drive-letter dialog's OK this run's items move with the sets.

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

// ISSUE_SCSI_ONE_BUTTON of the program's copy of the device library's I/O
// half: turns the selected drive's button on (1) or off (0). Non-zero when
// the drive took it; 0 when no drive is selected.
int SendOneButton(CYRTOptions* options, int on);

// The exclusion patterns of \Exclude Files into the job: 1 loaded, 0 out of
// memory (the patterns read so far stay).
int LoadExclusions(CBackupJob* job);
void FreeExclusions(CBackupJob* job);
