#pragma once
// The job builder and the link to the backup engine.
//
// The job builder turns the registry's backup sets into the run's job: it
// decides which sets take part (IsSetDue), records their last backup, clears
// every set's Scheduled mark, and makes one item per set item. The engine
// link loads "Savelane.dll" by name, estimates the job's size with a quick
// pre-scan, and calls the engine's exports with the progress dialog each one
// needs; the engine calls the program back through the four exports of
// callbacks.cpp, which find that dialog as the current progress dialog.
//
//   CEngineLink link(&job);
//   if (!link.Missing.empty()) return stop(link.Missing);   // no engine
//   if (!link.PreScan()) return stop();                     // nothing due
//   if (link.ScanSources(&log, 0)) link.CopyFiles(&log, 0, LoadText(IDS_STATUS_PLAIN));
//
// Where ours differs: a missing library or export is reported in Missing
// (the run then ends); an exception thrown by an engine call closes that
// call's progress dialog and counts as its failure; an item whose source or
// destination path is empty or too long for a Windows path is left out of
// the job, named in the log and in one message; the detour through the
// settings program rebuilds the job as for a run the launcher did not start.

#include <cstdint>
#include <string>

#include "engine/savelane.h"
#include "win/module/module.h"

class CYRTOptions;
class CBackupLog;
class CProgressDlg;

class CFileListDlg;

// Answers of the file list (ShowFileList): the list's command to back up
// everything (also the choice dialog's command to show the list).
inline constexpr int kFileListBackUpAll = 1500;

class CEngineLink {
public:
    explicit CEngineLink(CBackupJob* job);
    virtual ~CEngineLink();
    CEngineLink(const CEngineLink&) = delete;
    CEngineLink& operator=(const CEngineLink&) = delete;

    // Builds the job from the due sets (unless it has items) and estimates
    // it. 0: nothing is due. A rebuild (the summary's settings detour) takes
    // the sets as for a run the launcher did not start and asks nothing.
    int PreScan(int rebuild = 0);
    // CREATE_BACKUP_DIRECTORY under the scan's progress dialog: 1 go on, 0 stop.
    int ScanSources(CBackupLog* log, int restore);
    int BuildPurgeList(CBackupLog* log);
    int BackupFolder(CBackupLog* log, char* modelFolder, const char* newFolder, int kind, int setNumber);
    // WRITE_BACKUP under the copy's progress dialog (the transfer's with a
    // transfer mode), then CREATE_VERSIONED_PURGE_LIST for versioned items:
    // 1 go on, 0 the copy failed.
    int CopyFiles(CBackupLog* log, int transferMode, const std::string& title);
    int ShowFileList();

    CProgressDlg* ProgressDialog = nullptr;  // the engine call's, null between calls
    CFileListDlg* FileList = nullptr;
    win::HMODULE Library = nullptr;
    CREATE_BACKUP_DIRECTORY_FN* CreateBackupDirectory = nullptr;
    BUILD_PURGE_LIST_FN* BuildPurgeListExport = nullptr;
    CREATE_VERSIONED_PURGE_LIST_FN* CreateVersionedPurgeList = nullptr;
    WRITE_BACKUP_FN* WriteBackup = nullptr;
    BACKUP_FOLDER_FN* BackupFolderExport = nullptr;
    CBackupJob* Job;
    BackupStats* Stats;
    // The link that was current before this one, current again after it (an
    // action of the file list runs its own link inside the run's).
    CEngineLink* Previous;
    // What is missing of the engine ("Savelane.dll could not be loaded ..."),
    // empty when the library and its five exports are there.
    std::string Missing;
};

// The program's current engine link (the newest one made and not deleted);
// ADD_LIST_ITEM reaches its file list.
CEngineLink* CurrentEngineLink();

// Job builder. The job is built once: one with items is left as it is.
// Shows the no-set question when nothing is due (unless rebuilding).
int BuildJobFromSets(CBackupJob* job, int rebuild = 0);
// Set N (its key setKey) takes part in this run. launcherRun: the run was
// started by the launcher (BackupLaunch "Launcher").
int IsSetDue(const char* setKey, int setNumber, int launcherRun);
// The files of folder (ending in a backslash) and its subfolders whose
// names match the mask: their bytes, files and folders are added.
void CountMatchingFiles(const char* folder, const char* mask, double* bytes, int* files, std::uint16_t* folders);
// 0 when the name matches the mask, 1 when it does not.
int MatchWildcard(const char* mask, const char* name);

// A zeroed block of size bytes holding the text (cut to fit), or null when
// memory ran out; the items' path blocks (freed with std::free).
char* pathBlock(const std::string& text, std::size_t size);
inline constexpr std::size_t kSourceBlock = 264;
inline constexpr std::size_t kBackupBlock = 300;

// Frees the job's items (paths and item blocks), empties the list and sets
// ItemCount to 0; a job without items is left as it is.
void FreeJobItems(CBackupJob* job);
