/*
 * Turns the caller's options and log into the RunEnv a run works with. Flags and paths are copied
 * at once, while the cancel message and the taking of ownership become callbacks that do their
 * loading when called.
 */
#include "engine/src/core_link.h"

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/resource_library.h"
#include "core/security_library.h"
#include "win/base/strings.h"

namespace savelane {

namespace {

constexpr unsigned IDS_USER_CANCELLED = 1015;

}  // namespace

RunEnv MakeRunEnv(CYRTOptions* options, CBackupLog* log) {
    RunEnv env;
    env.runBackground = options->RunBackground != 0;
    env.runCompare = options->RunCompare != 0;
    env.runVerify = options->RunVerify != 0;
    env.residentTransfer = options->ResidentTransfer != 0;
    env.resFileTotal = options->ResFileTotal;
    env.osType = options->OSType;
    env.callerModule = options->ModuleHandle;
    const win::HMODULE resources = options->ResourceHandle;
    char folder[win::MAX_PATH];
    GetProgramFolder(resources, folder, sizeof folder);
    env.programFolder = folder;
    env.catalog = CatalogSourceOf(resources);
    // The second-chance list's name is set only when the resource loads; otherwise it keeps its
    // default.
    char list[win::MAX_PATH] = {};
    if (LoadResourceString(resources, IDS_SECOND_CHANCE_LIST_FILE, list, sizeof list)) env.secondChanceList = list;
    if (log) {
        env.logPath = std::string(win::fieldText(log->Path));
        // Only the value 1 turns on detail, unlike the option flags above, where anything but 0
        // counts.
        env.logDetailed = log->Detailed == 1;
        // Holds the bare log pointer, so the log must outlive the RunEnv and its copies.
        env.writeCancelMessage = [log, resources] {
            char text[256];
            LoadResourceString(resources, IDS_USER_CANCELLED, text, sizeof text);
            log->WriteUserMessage(text);
        };
    }
    // The security library from the program folder only, never by search order.
    env.takeOwnership = [resources](const char* path) {
        return SecurityTakeOwnership(SecurityInProgramFolder(resources), path);
    };
    return env;
}

}  // namespace savelane
