#pragma once
// Inside the engine: version folder names, and where the catalog of stored
// versions plugs into the scan.
//
// An item that keeps versions is backed up into X:\@\<name>\ followed by its
// source path below the drive root. The name is a flag ('%' base version, '^'
// further version), the 32-bit version value as 8 upper-case hex digits and
// the source drive letter. The catalog of the versions already on the drives
// (which versions a set has, what a folder held as of the newest one) is not
// built yet: until it is, the functions marked "catalog" answer as for a
// drive that holds no version at all, so every file of a versioned item is
// new, every folder is made, and every version is a base version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Catalog: whether any set has a stored version.
bool CatalogHasAnySet();
// Catalog: the entries of `sourceFolder` ("C:\Data", no trailing backslash)
// as of the newest version of the set; empty when there is none.
std::vector<StoredEntry> NewestStoredEntries(std::uint32_t versionSet, std::string_view sourceFolder);
// Catalog: whether the newest version of the set stores the folder itself
// (an entry of its parent's merged view).
bool NewestStoresFolder(std::uint32_t versionSet, std::string_view sourceFolder);
// Catalog: whether a version made at `local` is a base version: the set has
// no version yet, or only one, made in the same hour.
bool IsBaseVersion(std::uint32_t versionSet, const win::SYSTEMTIME& local);

// The version value: day of week + hour * 8 + day * 256 + month * 8,192 +
// (year - 2000) * 131,072 + set * 16,777,216, added in 32 bits.
std::uint32_t VersionValue(std::uint32_t versionSet, const win::SYSTEMTIME& local);
std::string FormatHex8(std::uint32_t value);
// The 10-character name, e.g. "%01086575C".
std::string MakeVersionName(std::uint32_t versionSet, const win::SYSTEMTIME& local, char driveLetter);

// The machine's local time now, a year before 2000 read as 2000.
win::SYSTEMTIME VersionClock();

}  // namespace savelane
