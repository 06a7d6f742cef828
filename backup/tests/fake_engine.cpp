// A stand-in for Savelane.dll whose exports fail as the environment says,
// for the backup program's handling of engine failures:
//
//   QUILLET_FAKE_ENGINE="scan=throw"   CREATE_BACKUP_DIRECTORY throws
//   QUILLET_FAKE_ENGINE="scan=5"       it returns 5 (access denied)
//   QUILLET_FAKE_ENGINE="write=1067"   WRITE_BACKUP returns 1067, and so on
//
// An export not named succeeds; the scan lists one file of 10 bytes. Built
// once more without WRITE_BACKUP (FAKE_ENGINE_PARTIAL).
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/savelane.h"

namespace {

// What the environment asks of the export: -1 succeed, -2 throw, else the result.
int planned(const char* name) {
    const char* plan = std::getenv("QUILLET_FAKE_ENGINE");
    if (!plan) return -1;
    const std::string text = plan;
    const std::string key = std::string(name) + "=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    const std::string value = text.substr(at + key.size(), text.find(',', at) - at - key.size());
    if (value == "throw") return -2;
    return std::atoi(value.c_str());
}

int act(const char* name) {
    const int p = planned(name);
    if (p == -2) throw std::runtime_error(std::string("fake engine: ") + name);
    return p == -1 ? 0 : p;
}

}  // namespace

QUILLET_EXPORT_C int CREATE_BACKUP_DIRECTORY(CYRTOptions*, CBackupLog*, CBackupJob* job, int, int) {
    const int r = act("scan");
    if (r == 0) {
        job->Stats.FilesToCopy = 1;
        job->Stats.BytesToCopy = 10;
        job->Stats.Folders = 1;
    }
    return r;
}

QUILLET_EXPORT_C int BUILD_PURGE_LIST(CYRTOptions*, CBackupLog*, CBackupJob*, int, int) { return act("purge"); }

#ifndef FAKE_ENGINE_PARTIAL
QUILLET_EXPORT_C int WRITE_BACKUP(CYRTOptions*, CBackupLog*, CBackupJob*) { return act("write"); }
#endif

QUILLET_EXPORT_C int BACKUP_FOLDER(CYRTOptions*, CBackupLog*, CBackupJob*, const char*, const char*, int, int) {
    return act("folder");
}

QUILLET_EXPORT_C int CREATE_VERSIONED_PURGE_LIST(CYRTOptions*, CBackupLog*, CBackupJob*) { return act("versions"); }
