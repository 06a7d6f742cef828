#pragma once
// For the kernel stand-in (win/kernel): an open as a kernel-mode caller makes
// it, which the I/O manager does not check against the file's access rights.
// Everything else is createFile's: share modes, attributes, the fault plan's
// read, write, disk-full and held-open faults.
//
//   auto f = win::detail::createFileUnchecked("C:\\WINDOWS\\Quillet\\QLDR.LOG", GENERIC_READ, FILE_SHARE_READ,
//                                             OPEN_EXISTING);

#include <string_view>

#include "win/files/files.h"

namespace win::detail {

// createFile without the access check (a denied-until-owned fault does not stop it).
Result<File> createFileUnchecked(std::string_view path, DWORD access, DWORD share, DWORD disposition,
                                 DWORD flagsAndAttributes = 0);

}  // namespace win::detail
