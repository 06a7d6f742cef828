#pragma once
// Inside the engine: where copies are written before they take their
// target's place, and what a killed copy leaves there.
//
// Copies are written into a folder of the engine's own at the root of the
// target's volume ("E:\~qlwork"), whose short path leaves room for the
// temporary name whatever the target's length; beside the target only when
// that folder cannot be made. It is removed when the copy ends, and what a
// killed copy left in it goes at the backup program's next start and with
// the next scan (engine/work_folder.h).

#include <map>
#include <string>
#include <string_view>

#include "engine/work_folder.h"
#include "win/files/files.h"

namespace savelane {

// The temporary name a copy of `target` is written under ("~ql3FA2C801.tmp",
// from the whole target path); `attempt` picks another when that name is taken.
std::string TransferTempName(std::string_view target, unsigned attempt = 0);
// Where it lies when the work folder holds it.
std::string TransferTempPath(std::string_view target, unsigned attempt = 0);
// The work folder of each volume the copies go to, made when first needed
// and removed, emptied, at the end of the copy. Closed where it cannot be
// made: the copy is then written beside its target.
class WorkFolders {
public:
    WorkFolders() = default;
    WorkFolders(const WorkFolders&) = delete;
    WorkFolders& operator=(const WorkFolders&) = delete;
    ~WorkFolders();

    const win::Folder& of(std::string_view target);

private:
    std::map<char, win::Folder> folders_;
};

}  // namespace savelane
