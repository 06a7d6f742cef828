#pragma once
// For the platform's own modules: where a Windows path of the machine lives
// on the host, for those that hand host paths to the host (starting a
// program, loading a library, placing a program pointer). The suite never
// sees host paths.
//
// The file layer's own resolving (case, names a volume cannot hold, links)
// gives the answer, so a path means the same here as to createFile.
//
//   auto p = win::detail::resolveHostPath("C:\\Program Files\\Varnlee\\Bakova.exe");
//   if (p && p->exists) run(p->path);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "win/base/error.h"

namespace win::detail {

struct HostPath {
    std::filesystem::path path;  // missing trailing components keep the caller's spelling
    bool exists = false;
    bool isDirectory = false;
};

// A full path ("X:\..."). Errors: ERROR_NOT_READY (no machine),
// ERROR_PATH_NOT_FOUND (not a full path, no such volume, a folder on the way
// missing), ERROR_INVALID_NAME (a name no volume could hold),
// ERROR_FILENAME_EXCED_RANGE (MAX_PATH or longer). With createFolders the
// missing folders on the way are made (for installing files).
Result<HostPath> resolveHostPath(std::string_view windowsPath, bool createFolders = false);

// The Windows path of a host file that lies on one of the machine's volumes,
// or "" when it lies on none.
std::string windowsPathOfHost(const std::filesystem::path& host);

}  // namespace win::detail
