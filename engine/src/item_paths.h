#pragma once
// Inside the engine: the text rules that map an item's source paths to its
// targets, shared by the scan and the copy.

#include <optional>
#include <string>
#include <string_view>

#include "engine/savelane.h"

namespace savelane {

// The item's two paths (null reads as empty; never past their blocks).
std::string_view SourceOf(const BackupItem& item);
std::string_view BackupOf(const BackupItem& item);

bool HasWildcard(std::string_view text);
// "C:\Data\*.*" -> "C:\Data\" (empty without a backslash).
std::string_view UpToLastBackslash(std::string_view path);
// "C:\Data\*.*" -> "C:\Data" (all of it without a backslash).
std::string_view BeforeLastBackslash(std::string_view path);
// "C:\Data\*.*" -> "*.*".
std::string_view AfterLastBackslash(std::string_view path);
// The text from character n on (empty when shorter): "from its fourth character" is From(p, 3).
inline std::string_view From(std::string_view text, std::size_t n) {
    return n < text.size() ? text.substr(n) : std::string_view();
}

// The parent of a synchronised source folder: SourcePath cut at its last
// backslash, and once more when that is longer than two characters
// ("C:\Data\*.*" -> "C:", "C:\A\B\*.*" -> "C:\A").
std::string_view SyncParent(std::string_view sourcePath);

// What a scan pass of the item lists: for kind 1 (and 0, a synchronised
// item's first pass) its source; for kind 2 (the second pass) the same folder
// and mask below its backup path; for kind -1 (restore) its backup path, with
// the source's mask.
std::string SearchPathOf(const BackupItem& item, int kind);
// The folder that search path lists first ("C:\Data\*.doc" -> "C:\Data").
std::string SearchFolderOf(const BackupItem& item, int kind);

// Where a restore of a mapped item goes (see the scan): nullopt when the
// backup path is not found in the source path.
std::optional<std::string> MappedBase(const BackupItem& item, int kind);

// The original of a path in a second-chance staging folder
// (<Windows>\Quillet\<letter>\<path>): "<letter>:<path>"; nullopt when the
// path is no staged path.
std::optional<std::string> StagedOriginalPath(std::string_view stagedPath);
// The same, up to its last backslash: the folder a staged item's source came from.
std::optional<std::string> StagedToOriginal(std::string_view sourcePath);
// Where an ITEM_STAGED item backs up a staged path: its BackupPath and the
// original path below its drive root, as a plain item of that original
// would store it; never the original itself. nullopt for no staged path.
std::optional<std::string> StagedBackupTarget(const BackupItem& item, std::string_view stagedPath);

}  // namespace savelane
