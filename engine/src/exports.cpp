// The five exports of Savelane.dll. Each builds the run object for the length
// of the call and keeps every exception inside the library.
#include <new>

#include "engine/savelane.h"
#include "engine/src/core_link.h"
#include "engine/src/purge_and_second_chance.h"
#include "engine/src/scan.h"
#include "engine/src/transfer.h"

namespace {

template <typename Body>
int guarded(CYRTOptions* options, CBackupLog* log, CBackupJob* job, Body body) {
    if (!options || !job) return int(win::ERROR_INVALID_PARAMETER);
    try {
        savelane::CEngineRun run(options, log, job, savelane::MakeRunEnv(options, log));
        return int(body(run));
    } catch (const std::bad_alloc&) {
        return int(savelane::kResultNoMemory);
    } catch (...) {
        return int(win::ERROR_GEN_FAILURE);
    }
}

}  // namespace

QUILLET_EXPORT_C int CREATE_BACKUP_DIRECTORY(CYRTOptions* options, CBackupLog* log, CBackupJob* job, int kind,
                                             int useArchiveBit) {
    return guarded(options, log, job,
                   [&](savelane::CEngineRun& run) { return savelane::BuildTransferList(run, kind, useArchiveBit); });
}

QUILLET_EXPORT_C int BUILD_PURGE_LIST(CYRTOptions* options, CBackupLog* log, CBackupJob* job, int listMode,
                                      int fullPaths) {
    return guarded(options, log, job,
                   [&](savelane::CEngineRun& run) { return savelane::BuildPurgeListBody(run, listMode, fullPaths); });
}

QUILLET_EXPORT_C int WRITE_BACKUP(CYRTOptions* options, CBackupLog* log, CBackupJob* job) {
    return guarded(options, log, job, [](savelane::CEngineRun& run) { return savelane::WriteBackupBody(run); });
}

QUILLET_EXPORT_C int BACKUP_FOLDER(CYRTOptions* options, CBackupLog* log, CBackupJob* job, const char* modelFolder,
                                   const char* newFolder, int kind, int setNumber) {
    if (!modelFolder || !newFolder) return 0;
    return guarded(options, log, job, [&](savelane::CEngineRun& run) {
        return savelane::BackupFolderBody(run, modelFolder, newFolder, kind, setNumber);
    });
}

QUILLET_EXPORT_C int CREATE_VERSIONED_PURGE_LIST(CYRTOptions* options, CBackupLog* log, CBackupJob* job) {
    return guarded(options, log, job, [](savelane::CEngineRun& run) { return savelane::VersionedPurgeBody(run); });
}
