#include "engine/src/engine_run.h"

#include <algorithm>

#include "win/base/paths.h"
#include "win/base/time.h"
#include "win/files/volumes.h"

namespace savelane {

CEngineRun::CEngineRun(CYRTOptions* options, CBackupLog* log, CBackupJob* job, RunEnv runEnv)
    : Options(options), Log(log), Job(job), Stats(&job->Stats), env(std::move(runEnv)) {
    const JobVector<char> patterns = job->ExcludePatterns;
    for (std::size_t i = 0; i < JobVectorSize(patterns); ++i)
        if (patterns.Begin[i]) ExcludePatterns.push_back(patterns.Begin[i]);
    ListPath = env.programFolder + "lindir.TMP";
    // The same source keeps what the catalog built earlier in this run.
    SetCatalogSource(env.catalog);

    // The calling program, loaded once more by its file name: what it exports
    // is what the engine may call.
    auto file = win::getModuleFileName(env.callerModule);
    if (file) CallerModule = win::loadLibrary(*file).valueOr(nullptr);
    if (!CallerModule || env.runBackground) return;
    UpdateProgress = win::getProc<UPDATE_PROGRESS_FN>(CallerModule, "UPDATE_PROGRESS");
    UpdateBackupPath = win::getProc<UPDATE_BACKUP_PATH_FN>(CallerModule, "UPDATE_BACKUP_PATH");
    AddListItem = win::getProc<ADD_LIST_ITEM_FN>(CallerModule, "ADD_LIST_ITEM");
    PurgePrompt = win::getProc<PURGE_PROMPT_FN>(CallerModule, "PURGE_PROMPT");
    RestorePrompt = win::getProc<RESTORE_PROMPT_FN>(CallerModule, "RESTORE_PROMPT");
    UpdateSetDisplay = win::getProc<UPDATE_SET_DISPLAY_FN>(CallerModule, "UPDATE_SET_DISPLAY");
}

CEngineRun::~CEngineRun() {
    // The statistics outlive the call; the path they point to does not.
    Stats->CurrentFile = nullptr;
    if (CallerModule) (void)win::freeLibrary(CallerModule);
}

std::size_t CEngineRun::itemCount() const {
    const std::int16_t count = Job->ItemCount;
    return count <= 0 ? 0 : std::min<std::size_t>(std::size_t(count), JobVectorSize(Job->Items));
}

int CEngineRun::progress(int bytes, int verifying) { return UpdateProgress ? UpdateProgress(bytes, verifying) : 1; }

win::DWORD CEngineRun::cancelled() const {
    if (env.writeCancelMessage) env.writeCancelMessage();
    return win::ERROR_PROCESS_ABORTED;
}

void CEngineRun::setCurrentFile(std::string path) {
    currentFile_ = std::move(path);
    Stats->CurrentFile = currentFile_.c_str();
}

const VolumeFacts& CEngineRun::volumeOf(std::string_view path) {
    const char letter = win::driveLetter(path);
    auto found = volumes_.find(letter);
    if (found != volumes_.end()) return found->second;
    VolumeFacts facts;
    if (auto info = win::getVolumeInformation(std::string(1, letter) + ":\\")) {
        facts.fat = info->fileSystemName.starts_with("FAT");
        facts.security = (info->fileSystemFlags & win::FILE_PERSISTENT_ACLS) != 0;
        if (facts.fat) {
            facts.maxFileSize = 0xFFFFFFFF;
            facts.writeTimeUnit = 2 * win::kTicksPerSecond;
        }
    }
    return volumes_.emplace(letter, facts).first->second;
}

BackupItem* NextItem(CEngineRun& run) {
    BackupItem* chosen = nullptr;
    for (std::size_t i = 0; i < run.itemCount() && !chosen; ++i) {
        BackupItem* it = run.item(i);
        if (it && !it->Taken && (it->Flags & ITEM_SYNCHRO)) chosen = it;
    }
    for (std::size_t i = 0; i < run.itemCount() && !chosen; ++i) {
        BackupItem* it = run.item(i);
        if (it && !it->Taken) chosen = it;
    }
    if (chosen) chosen->Taken = 1;
    return chosen;
}

void ClearTaken(CEngineRun& run) {
    for (std::size_t i = 0; i < run.itemCount(); ++i)
        if (BackupItem* it = run.item(i)) it->Taken = 0;
}

}  // namespace savelane
