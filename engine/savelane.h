#pragma once
// The backup engine, the shared library "Savelane.dll": what crosses its
// boundary with the backup program.
//
// The backup program loads the library by name and calls its five exports
// with a job it built and owns: the items to back up, the exclusion patterns
// and the statistics block the engine fills. The engine has no window; it
// reports through callbacks that it looks up by name in the calling program
// (GetModuleFileName of the options' ModuleHandle, LoadLibrary of that file,
// GetProcAddress), so a program exports exactly the callbacks it wants called.
//
// The three records are packed to one byte and laid out field by field as the
// suite has always had them. Where ours differs: pointers are 8 bytes; the
// two vectors are plain (begin, end, limit) pointer triples that only the
// backup program grows and frees (AppendJobItem, AppendJobPattern,
// FreeJobVectors); and the folder counters Folders and FolderTally are wider,
// so large trees do not wrap them (the statistics block is private to the
// suite). Take no address of a packed member.
//
//   auto* scan = win::getProc<CREATE_BACKUP_DIRECTORY_FN>(savelane, "CREATE_BACKUP_DIRECTORY");
//   int result = scan(options, &log, &job, 1, ReadUseArchiveBit(options));
//   if (result == 0 && (job.Stats.FilesToCopy || job.Stats.Folders)) writeBackup(options, &log, &job);

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win/base/export.h"
#include "win/base/time.h"

class CYRTOptions;
class CBackupLog;

// BackupItem::Flags.
enum : std::uint32_t {
    ITEM_PLAIN = 0x0001,       // targets mirror the source path below its drive root
    ITEM_SYNCHRO = 0x0002,     // both ways: source to backup, then backup to source
    ITEM_VERSIONS = 0x0004,    // into a new version folder X:\@\<name>\ of the backup drive
    ITEM_STAGED = 0x0040,      // a second-chance staging folder, back to where it was staged from
    ITEM_BACKGROUND = 0x1000,  // passed on in callbacks only
    ITEM_MAPPED = 0x2000,      // restore targets found by the backup path inside the source path
};

#pragma pack(push, 1)

struct BackupItem {
    std::uint32_t SetNumber;
    std::uint32_t Index;  // from 1, in job order; passed back in ADD_LIST_ITEM
    char* SourcePath;     // "C:\Data\*.*", "C:\Data\*.doc" or "C:\Data\a.txt" (264-byte block)
    char* BackupPath;     // "E:\Backup\" (300-byte block); a versioned item's is the drive root
    std::uint32_t Flags;
    std::uint32_t VersionSet;   // VersionNumber of the set, written into version folder names
    double Bytes;               // listed by the scan
    std::uint64_t FolderTally;  // 0: no folder of the item needs work
    std::int32_t Taken;
    char VersionName[16];  // made by the last scan, e.g. "%01086575C"
};

struct BackupStats {
    std::uint32_t ProgressMode;
    std::uint32_t DetailFlag;
    double BytesDone;
    double BytesToCopy;
    std::uint32_t FilesDone;
    std::int32_t FilesToCopy;
    std::uint32_t Folders;  // 16 bits wide on Windows
    std::uint32_t FilesDeleted;
    std::uint32_t FoldersRemoved;
    std::int32_t ErrorCount;
    double FailedBytes;
    std::int32_t FilesLogged;
    const char* CurrentFile;  // the engine's, valid during its callbacks only
    double CurrentFileDone;
    double CurrentFileSize;
    std::int32_t CurrentFileComplete;
    double PreScanBytes;
    std::int32_t PreScanFiles;
    std::uint16_t PreScanFolders;
    double ListedBytes;
    double PurgeBytes;
    std::uint32_t ListEntries;
    std::uint32_t OrphanEntries;
    std::uint32_t NewEntries;
    std::uint32_t ChangedEntries;
    std::uint32_t StartTicks;
};

// A vector of pointers as the job carries it: [Begin, End) in use, up to Limit.
template <typename T>
struct __attribute__((packed)) JobVector {
    T** Begin;
    T** End;
    T** Limit;
};

struct CBackupJob {
    std::int16_t ItemCount;
    JobVector<BackupItem> Items;
    JobVector<char> ExcludePatterns;
    BackupStats Stats;
};

#pragma pack(pop)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(BackupItem) == 68);
static_assert(offsetof(BackupItem, SourcePath) == 8);
static_assert(offsetof(BackupItem, Flags) == 24);
static_assert(offsetof(BackupItem, Bytes) == 32);
static_assert(offsetof(BackupItem, FolderTally) == 40);
static_assert(offsetof(BackupItem, Taken) == 48);
static_assert(offsetof(BackupItem, VersionName) == 52);
static_assert(sizeof(BackupStats) == 138);
static_assert(offsetof(BackupStats, BytesToCopy) == 16);
static_assert(offsetof(BackupStats, Folders) == 32);
static_assert(offsetof(BackupStats, ErrorCount) == 44);
static_assert(offsetof(BackupStats, FailedBytes) == 48);
static_assert(offsetof(BackupStats, CurrentFile) == 60);
static_assert(offsetof(BackupStats, CurrentFileComplete) == 84);
static_assert(offsetof(BackupStats, PreScanFolders) == 100);
static_assert(offsetof(BackupStats, ListedBytes) == 102);
static_assert(offsetof(BackupStats, ListEntries) == 118);
static_assert(offsetof(BackupStats, StartTicks) == 134);
static_assert(sizeof(JobVector<BackupItem>) == 24 && alignof(JobVector<BackupItem>) == 1);
static_assert(offsetof(CBackupJob, Items) == 2);
static_assert(offsetof(CBackupJob, ExcludePatterns) == 26);
static_assert(offsetof(CBackupJob, Stats) == 50);
static_assert(sizeof(CBackupJob) == 188);
#pragma GCC diagnostic pop

// Reading the job's vectors (any module).
template <typename T>
inline std::size_t JobVectorSize(const JobVector<T>& v) {
    return v.Begin ? std::size_t(v.End - v.Begin) : 0;
}
inline BackupItem* JobItemAt(const CBackupJob* job, std::size_t i) {
    return i < JobVectorSize(job->Items) ? job->Items.Begin[i] : nullptr;
}

// Growing and freeing them: the backup program's module only. False when
// memory ran out (nothing changed).
template <typename T>
inline bool AppendJobVector(JobVector<T>& v, T* p) {
    const std::size_t n = JobVectorSize(v);
    if (!v.Begin || v.End == v.Limit) {
        const std::size_t capacity = n ? n * 2 : 8;
        auto** grown = static_cast<T**>(std::realloc(v.Begin, capacity * sizeof(T*)));
        if (!grown) return false;
        v.Begin = grown;
        v.End = grown + n;
        v.Limit = grown + capacity;
    }
    *v.End = p;
    v.End = v.End + 1;
    return true;
}
inline bool AppendJobItem(CBackupJob* job, BackupItem* item) {
    JobVector<BackupItem> v = job->Items;
    if (!AppendJobVector(v, item)) return false;
    job->Items = v;
    return true;
}
inline bool AppendJobPattern(CBackupJob* job, char* pattern) {
    JobVector<char> v = job->ExcludePatterns;
    if (!AppendJobVector(v, pattern)) return false;
    job->ExcludePatterns = v;
    return true;
}
// Frees the two vectors, not what they point to.
inline void FreeJobVectors(CBackupJob* job) {
    std::free(job->Items.Begin);
    std::free(job->ExcludePatterns.Begin);
    job->Items = {};
    job->ExcludePatterns = {};
}

// The callbacks the engine looks up in the calling program, by these names.
using UPDATE_PROGRESS_FN = int(int bytes, int verifying);  // 0 cancels
using UPDATE_BACKUP_PATH_FN = void(const char* targetRoot, int itemFlags);
using UPDATE_SET_DISPLAY_FN = void(int itemFlags);
// lastWrite and size may be null; 0 stops the scan of the current folder.
using ADD_LIST_ITEM_FN = int(const char* sourcePath, const char* backupPath, int itemIndex, win::FILETIME* lastWrite,
                             double* size, std::uint32_t attributes, int itemFlags, int itemSet);
// A nonzero *cancel ends the purge scan.
using PURGE_PROMPT_FN = int(std::string* sourcePath, std::string* backupPath, int* cancel);
// 0 skips the file; *cancel = 1 ends WRITE_BACKUP with ERROR_PROCESS_ABORTED.
using RESTORE_PROMPT_FN = int(std::string* targetPath, std::string* sourcePath, int* cancel);

// The exports. Results: 0; 1067 (ERROR_PROCESS_ABORTED) cancelled through a
// callback; 12 a buffer was not available; 28 the transfer list was written
// short; else the Windows error of the failing operation.
using CREATE_BACKUP_DIRECTORY_FN = int(CYRTOptions* options, CBackupLog* log, CBackupJob* job, int kind,
                                       int useArchiveBit);
using BUILD_PURGE_LIST_FN = int(CYRTOptions* options, CBackupLog* log, CBackupJob* job, int listMode, int fullPaths);
using WRITE_BACKUP_FN = int(CYRTOptions* options, CBackupLog* log, CBackupJob* job);
using BACKUP_FOLDER_FN = int(CYRTOptions* options, CBackupLog* log, CBackupJob* job, const char* modelFolder,
                             const char* newFolder, int kind, int setNumber);
using CREATE_VERSIONED_PURGE_LIST_FN = int(CYRTOptions* options, CBackupLog* log, CBackupJob* job);

QUILLET_EXPORT_C CREATE_BACKUP_DIRECTORY_FN CREATE_BACKUP_DIRECTORY;
QUILLET_EXPORT_C BUILD_PURGE_LIST_FN BUILD_PURGE_LIST;
QUILLET_EXPORT_C WRITE_BACKUP_FN WRITE_BACKUP;
QUILLET_EXPORT_C BACKUP_FOLDER_FN BACKUP_FOLDER;
QUILLET_EXPORT_C CREATE_VERSIONED_PURGE_LIST_FN CREATE_VERSIONED_PURGE_LIST;
