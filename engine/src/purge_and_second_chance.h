#pragma once
// Inside the engine: the second-chance list and the purge lists, as the scan,
// the copy and the exports call them.

#include <string_view>

#include "engine/src/engine_run.h"

namespace savelane {

// Offers a file that could not be copied, verified or compared to the
// second-chance list <Windows>\Quillet\QLDR.LOG, which the port I/O driver
// reads at the next boot to copy the file into <Windows>\Quillet\<letter>\...
// Only with ResidentTransfer, not in the background, while FailedBytes stays
// below ResFileTotal MB; a record the boot-time copier could not take (a path
// holding '$', longer than it reads) is left out and logged.
void AddToSecondChanceList(CEngineRun& run, std::string_view path);

// BUILD_PURGE_LIST: the files and folders on the backup drive whose source is
// gone, for the items without versions, reported (listMode 1, ADD_LIST_ITEM)
// or offered (0, PURGE_PROMPT) and logged; nothing is deleted. Always 0.
win::DWORD BuildPurgeListBody(CEngineRun& run, int listMode, int fullPaths);
// CREATE_VERSIONED_PURGE_LIST: appends the source paths gone since the
// newest stored version to the new version's "Deleted Files". Always 0.
win::DWORD VersionedPurgeBody(CEngineRun& run);

}  // namespace savelane
