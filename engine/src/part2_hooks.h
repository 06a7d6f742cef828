#pragma once
// Inside the engine: what the second part of the engine fills in (the
// second-chance list, the purge lists); here they do nothing yet.

#include <string_view>

#include "engine/src/engine_run.h"

namespace savelane {

// Offers a file that could not be copied, verified or compared to the
// second-chance list.
void AddToSecondChanceList(CEngineRun& run, std::string_view path);

// The bodies of BUILD_PURGE_LIST and CREATE_VERSIONED_PURGE_LIST:
// ERROR_CALL_NOT_IMPLEMENTED until they exist.
win::DWORD BuildPurgeListBody(CEngineRun& run, int listMode, int fullPaths);
win::DWORD VersionedPurgeBody(CEngineRun& run);

}  // namespace savelane
