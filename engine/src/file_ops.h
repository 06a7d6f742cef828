#pragma once
// Inside the engine: folder chains and the security of files and folders.

#include <optional>
#include <string_view>

#include "engine/src/engine_run.h"
#include "win/files/files.h"

namespace savelane {

// Creates every missing folder of `path` (a folder, with or without its
// trailing backslash), each with up to 5 attempts; each folder made raises
// Folders. When it made the last one and `copyAttributes` is set, that folder
// takes the attributes of `model`. 1 when the folder exists afterwards.
int CreateFolderChain(CEngineRun& run, std::string_view path, std::string_view model, bool copyAttributes);

// Gives `target` the owner, group, DACL and SACL of `source`: without the
// SACL when the security privilege is not enabled, without the owner when
// the caller may not set another one. Nothing is written when the target
// already has that security or its volume keeps none. 1 on success.
int CopySecurity(CEngineRun& run, std::string_view source, std::string_view target);
// The same between two open files on the volumes given, found by their
// handles rather than again by their paths (any thread).
int CopySecurity(const VolumeFacts& sourceVolume, const VolumeFacts& targetVolume, win::File& source,
                 win::File& target);

// Saves the security of `path` into `slot` and takes ownership of it through
// the security library. 0 (and nothing saved or taken) when the descriptor
// cannot be read or ownership cannot be taken.
int SaveSecurityAndTakeOwnership(CEngineRun& run, std::string_view path, std::optional<SavedSecurity>& slot);

// Writes a saved descriptor to `path` (the parts the caller may set).
void WriteSavedSecurity(std::string_view path, const SavedSecurity& saved);

// The 250 ms pause after ownership was taken, before the next attempt.
void PauseAfterOwnership();

// A stored copy of the other kind in the way of a copy: the source that was a
// file is now a folder (or the reverse), so the stored one is replaced as a
// changed file's copy is. RemoveStoredFilesInTheWay removes every file among
// the folders of `folder` below `root`; RemoveStoredFolder the folder `path`
// with all it holds. Each removal is logged. False when something stays.
bool RemoveStoredFilesInTheWay(CEngineRun& run, std::string_view root, std::string_view folder);
bool RemoveStoredFolder(CEngineRun& run, std::string_view path);

}  // namespace savelane
