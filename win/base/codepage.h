#pragma once
// The machine's ANSI code page, Windows-1252: what the suite's 8-bit text means.
//
// Every byte has a character (the five holes of 0x80..0x9F map to the C1
// controls, as MultiByteToWideChar maps them), so 8-bit text converts to
// Unicode and back unchanged; a Unicode character outside the code page has
// no byte, and text holding one cannot be stored as 8-bit text.
//
//   char32_t euro = win::ansiToUnicode(0x80);          // U+20AC
//   auto b = win::unicodeToAnsi(U'\u65E5');            // nullopt: not in the code page

#include <optional>
#include <string>

namespace win {

char32_t ansiToUnicode(unsigned char b);
std::optional<unsigned char> unicodeToAnsi(char32_t c);

// "U+20AC", for messages.
std::string codePointName(char32_t c);

}  // namespace win
