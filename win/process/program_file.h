#pragma once
// For the platform's own modules (starting programs, loading libraries):
// what a program or library file on a machine volume runs as.
//
// Such a file is either a host image itself (ELF) or a pointer to a built
// one: a small text file whose first line is the marker below and whose
// second line is the absolute host path of the binary. A pointer may name
// only binaries under a trusted root (the build tree, or a folder listed in
// QUILLET_PROGRAM_ROOTS), so a file that arrives on a volume as data cannot
// make the host run an arbitrary program.
//
//   auto image = win::detail::hostImageOf("C:\\Program Files\\Varnlee\\Unitor.dll");
//   if (image) dlopen(image->c_str(), RTLD_NOW);

#include <filesystem>
#include <string_view>

#include "win/base/error.h"

namespace win::detail {

constexpr std::string_view kPointerMarker = "QUILLET-POINTER 1";

// Errors: those of resolveHostPath; ERROR_FILE_NOT_FOUND (no such file, or
// a pointer to a missing binary); ERROR_ACCESS_DENIED (a folder, or a
// pointer outside the trusted roots); ERROR_BAD_EXE_FORMAT (neither).
Result<std::filesystem::path> hostImageOf(std::string_view windowsPath);

bool underTrustedRoot(const std::filesystem::path& canonicalFile);

}  // namespace win::detail
