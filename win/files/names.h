#pragma once
// Inside the file layer: Windows names and their host spelling.
//
// Windows names are 8-bit text in the ANSI code page (Windows-1252); host
// names are UTF-8. Every Windows name has a host spelling; a host name has a
// Windows one only when it decodes and each character exists in the code page.

#include <optional>
#include <string>
#include <string_view>

#include "win/files/files.h"

namespace win::files_detail {

// Windows-1252 text to UTF-8.
std::string toHostName(std::string_view windowsName);
// UTF-8 to Windows-1252; false when the text is not UTF-8 or holds a
// character the code page lacks.
bool fromHostName(std::string_view hostName, std::string& windowsName);

// Why a Windows name cannot name a file; nullopt when it can.
std::optional<HiddenReason> nameProblem(std::string_view windowsName);
// As nameProblem, but '*' and '?' are allowed (a find mask).
bool isValidMask(std::string_view mask);

// Order of a listing: ASCII upper case first, then bytes, as NTFS sorts.
bool listsBefore(std::string_view a, std::string_view b);

}  // namespace win::files_detail
