#pragma once
// Internal: where a Windows path of the machine lives on the host.
//
// The one place this module family turns Windows paths into host paths; the
// file layer does the resolving (case, names a volume cannot hold, links).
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
