#pragma once
// Inside the engine: what the catalog's parts share, and what the engine
// asks of it beyond its public header.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/catalog.h"

namespace savelane {

// Calls `each` with every line of a file (without its line feed), reading a
// block at a time; a line longer than `longest` is skipped without being
// held. Nothing when the file cannot be read.
void ForEachLine(const std::string& path, std::size_t longest, const std::function<void(std::string_view)>& each);
// A line without blanks, tabs and line ends at either end.
std::string_view TrimLine(std::string_view line);
// A full path of drive `drive` ("C:\Data\a.txt", a folder with its trailing
// backslash) that names something below the root and cannot climb out of it:
// no empty, "." or ".." component, no character a Windows name cannot hold,
// shorter than 260 characters.
bool IsSourcePathOn(std::string_view path, char drive);
// The key of the folder a path below a root lies in: "Data\Old\" and
// "Data\a.txt" give "DATA\", "a.txt" gives "".
std::string FolderKeyOf(std::string_view below);
// A name as the indexes compare it: upper case, one trailing backslash dropped.
std::string FoldedName(std::string_view name);

// Equality of folded names, counted in CatalogWorkDone().nameProbes: what an
// index costs.
struct CountedEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        ++CatalogWorkDone().nameProbes;
        return a == b;
    }
};
template <typename T>
using NameIndex = std::unordered_map<std::string, T, std::hash<std::string>, CountedEqual>;

// Changes whenever a version catalog is built or dropped: what was derived
// from an older one is stale.
std::uint64_t CatalogSerial();

}  // namespace savelane
