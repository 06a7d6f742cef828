#pragma once
// Inside the engine: version folder names as the scan makes them, and what
// the scan asks of the catalog of stored versions (engine/catalog.h).
//
// An item that keeps versions is backed up into X:\@\<name>\ followed by its
// source path below the drive root. Its files' targets are the stored copies
// of the newest version's merged view of each folder; a file without one is
// new. The catalog is built once per process (one run), before the run makes
// its own version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/catalog_internal.h"
#include "win/base/time.h"

namespace savelane {

// One entry of a stored folder as of a version: its path in the version
// folder ("E:\@\^01086575C\Data\a.txt"; a folder ends with a backslash).
struct StoredEntry {
    std::string path;
    win::FILETIME lastWrite;
    double size = 0;
    bool folder = false;
};

// Whether any set has a stored version.
bool CatalogHasAnySet();
// The entries of `sourceFolder` ("C:\Data", no trailing backslash) as of the
// newest version of the set; empty when there is none.
std::vector<StoredEntry> NewestStoredEntries(std::uint32_t versionSet, std::string_view sourceFolder);
// Whether the newest version of the set stores the folder itself (an entry
// of its parent's merged view). The parents along the scan's path are
// remembered, so siblings cost one view of their parent.
bool NewestStoresFolder(std::uint32_t versionSet, std::string_view sourceFolder);

// The stored copies of one folder, by case-folded name: each handed out once.
class StoredFolder {
public:
    explicit StoredFolder(std::vector<StoredEntry> entries);
    // The stored copy of a source path of that folder, or null.
    const StoredEntry* take(std::string_view sourcePath);

private:
    std::vector<StoredEntry> entries_;
    NameIndex<std::size_t> byName_;
};

// The version value of a local time (see VersionValue in engine/catalog.h).
std::uint32_t VersionValue(std::uint32_t versionSet, const win::SYSTEMTIME& local);
// The 10-character name of a version made at `local`, e.g. "%01086575C".
std::string MakeVersionName(std::uint32_t versionSet, const win::SYSTEMTIME& local, char driveLetter);
// A name the engine makes: a flag, eight hex digits, a drive letter, nothing
// a path could be steered by.
bool IsVersionFolderName(std::string_view name);

// The machine's local time now, a year before 2000 read as 2000.
win::SYSTEMTIME VersionClock();

}  // namespace savelane
