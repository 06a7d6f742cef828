#pragma once
// Inside the engine: the run object every export builds for the length of one
// call, and what it takes from the caller.
//
// The caller's options record and log writer are read once, at the start of
// the call, into RunEnv (core_link.cpp); everything below works from the run
// object and the job. The callbacks are looked up in the calling program by
// name, as Windows programs export them; a name it does not export is not
// called, and with RunBackground none is.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog.h"
#include "engine/savelane.h"
#include "win/files/security.h"
#include "win/module/module.h"

namespace savelane {

// What the run needs of the caller's options record and log writer.
struct RunEnv {
    bool runBackground = false;
    bool runCompare = false;
    bool runVerify = false;
    bool residentTransfer = false;
    std::uint32_t resFileTotal = 0;
    int osType = 3;
    win::HMODULE callerModule = nullptr;  // the options' ModuleHandle
    std::string programFolder;            // with its trailing backslash; "" when unknown
    std::string logPath;                  // "" writes no log entries
    // Where the catalog of stored versions reads the sets from.
    CatalogSource catalog;
    // The second-chance list's name in <Windows>\Quillet\ (resource string
    // 10016; the boot-time copier opens "QLDR.LOG").
    std::string secondChanceList = "QLDR.LOG";
    bool logDetailed = false;
    // The user message of a cancel (resource string 1015) in the log.
    std::function<void()> writeCancelMessage;
    // WNT2K_TAKE_OWNERSHIP of the security library in the program folder; 0
    // when the library or the export is missing.
    std::function<int(const char* path)> takeOwnership;
};

// A descriptor saved before ownership of a file was taken, with the parts it
// holds, to be put back.
struct SavedSecurity {
    win::SecurityDescriptor descriptor;
    win::DWORD parts = 0;
};

// What the engine needs to know of a volume.
struct VolumeFacts {
    bool fat = false;                 // last-write times kept to 2 seconds, files below 4 GiB
    std::uint64_t writeTimeUnit = 1;  // ticks a last-write time is kept to (FAT: 2 s)
    bool security = false;            // keeps security descriptors
    std::uint64_t maxFileSize = ~std::uint64_t(0);
};

// A last-write time as a volume keeping times to `unit` ticks keeps it: FAT
// rounds up to its next even second, as the file layer does when the copy's
// times are set.
inline std::uint64_t KeptWriteTime(std::uint64_t ticks, std::uint64_t unit) {
    return unit <= 1 ? ticks : (ticks + unit - 1) / unit * unit;
}

class CEngineRun {
public:
    CEngineRun(CYRTOptions* options, CBackupLog* log, CBackupJob* job, RunEnv env);
    ~CEngineRun();
    CEngineRun(const CEngineRun&) = delete;
    CEngineRun& operator=(const CEngineRun&) = delete;

    CYRTOptions* Options;
    CBackupLog* Log;
    CBackupJob* Job;
    BackupStats* Stats;
    std::vector<const char*> ExcludePatterns;
    win::HMODULE CallerModule = nullptr;
    UPDATE_PROGRESS_FN* UpdateProgress = nullptr;
    UPDATE_BACKUP_PATH_FN* UpdateBackupPath = nullptr;
    ADD_LIST_ITEM_FN* AddListItem = nullptr;
    PURGE_PROMPT_FN* PurgePrompt = nullptr;
    RESTORE_PROMPT_FN* RestorePrompt = nullptr;
    UPDATE_SET_DISPLAY_FN* UpdateSetDisplay = nullptr;
    BackupItem* CurrentItem = nullptr;
    std::optional<SavedSecurity> SavedSourceSecurity;
    std::optional<SavedSecurity> SavedTargetSecurity;
    std::string ListPath;
    std::int32_t PassFiles = 0;
    double PassBytes = 0;
    std::int32_t UseArchiveBit = 0;

    const RunEnv env;

    // The items in job order (ItemCount of them, at most the vector's size).
    std::size_t itemCount() const;
    BackupItem* item(std::size_t i) const { return JobItemAt(Job, i); }

    // The callbacks, as the body calls them: UPDATE_PROGRESS answers 1 when
    // it is not bound.
    int progress(int bytes, int verifying);
    // A cancel through a callback: the user message in the log, and
    // ERROR_PROCESS_ABORTED to return.
    win::DWORD cancelled() const;
    // Sets CurrentFile (kept alive by the run until the next file).
    void setCurrentFile(std::string path);
    // The volume of a path's drive letter, asked once per run.
    const VolumeFacts& volumeOf(std::string_view path);

private:
    std::string currentFile_;
    std::map<char, VolumeFacts> volumes_;
};

// Item order: the first item not yet taken that synchronises, else the first
// not taken; marks it taken. Null when all are taken.
BackupItem* NextItem(CEngineRun& run);
void ClearTaken(CEngineRun& run);

}  // namespace savelane
