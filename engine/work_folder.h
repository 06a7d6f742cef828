#pragma once
// The engine's work folder on a drive ("E:\~qlwork"): copies are written
// there before they take their target's place, so a killed copy leaves its
// temporary file there and nowhere else. Public so that the backup program
// can clear every drive's at its start, whatever its job then scans:
//
//   for (char letter : drives) savelane::RemoveTransferLeftovers(letter);
//
// Only files of the temporary form (a name "~qlXXXXXXXX.tmp" and the
// temporary attribute) are deleted; the folder goes when that empties it.

#include <string>
#include <string_view>

#include "win/base/error.h"

namespace savelane {

inline constexpr char kWorkFolderName[] = "~qlwork";
std::string WorkFolderOf(std::string_view path);
// A temporary file an interrupted copy left behind (never listed by a scan):
// a name of the form "~qlXXXXXXXX.tmp", marked temporary. The name alone
// tells the scan whether the attributes are worth reading.
bool HasTransferTempName(std::string_view name);
bool IsTransferTemp(std::string_view name, win::DWORD attributes);
// Deletes the temporary files of the work folder of a drive, and the folder
// when that empties it.
void RemoveTransferLeftovers(char driveLetter);

}  // namespace savelane
