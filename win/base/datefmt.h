#pragma once
// Date and time text from Windows picture strings (GetDateFormat and
// GetTimeFormat with English names).
//
// Date pictures: d dd ddd dddd, M MM MMM MMMM, y yy yyyy (yyyyy as yyyy).
// Time pictures: h hh (12-hour), H HH, m mm, s ss, t tt (A/P, AM/PM).
// Text in single quotes is copied as it stands; '' is one quote. Any other
// character is copied.
//
//   win::formatDate(st, "dddd',' MMMM d',' yyyy");   // "Friday, July 4, 2003"
//   win::formatTime(st, "h':'mmtt");                  // "9:05AM"
//
// An invalid date or time gives nullopt, never a throw.

#include <optional>
#include <string>
#include <string_view>

#include "win/base/time.h"

namespace win {

std::optional<std::string> formatDate(const SYSTEMTIME& st, std::string_view picture);
std::optional<std::string> formatTime(const SYSTEMTIME& st, std::string_view picture);

}  // namespace win
