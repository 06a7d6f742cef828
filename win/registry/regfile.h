#pragma once
// Registry text: the Windows Registry Editor 5.00 format.
//
// What regedit exports and imports, kept so that an export imports back to
// the same bytes: a "[HKEY_...\path]" section per key (parents first, subkeys
// in enumeration order), then one line per value in creation order, then a
// blank line. A REG_SZ stored with exactly one terminating zero is
// "Name"="text" (\\ and \" escaped); a 4-byte REG_DWORD is dword:0000000a; a
// REG_BINARY is hex:01,02; anything else is hex(N): with its stored bytes
// (hex(1): for a REG_SZ without its zero, hex(2): for REG_EXPAND_SZ, hex(7):
// for REG_MULTI_SZ). @ is the default value. Long hex lines wrap at 80
// columns with a trailing backslash. Lines end in CR LF; LF alone is accepted.
// On import "[-KEY]" deletes a key with its subtree and "Name"=- a value.
//
// Encodings: we write 8-bit text in the machine's code page unless asked
// for Windows' own (UTF-16LE after a byte-order mark, where the hex data of
// the text types 1, 2 and 7 is UTF-16LE too), and read both, and REGEDIT4
// files. A character the code page lacks cannot be stored, so it is an error.
// Where we differ from regedit: a malformed file changes nothing (it is one
// transaction), and a file that would break the store (a key deeper than
// 512 levels, a name that could not be written back, the deletion of a root
// or of a user's key) is refused.
//
//   auto text = win::exportRegistry("HKEY_CURRENT_USER\\Software\\Maker");
//   win::ImportError bad;
//   if (!win::importRegistry(*text, &bad)) report(bad.line, bad.message);

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "win/base/error.h"
#include "win/registry/registry.h"

namespace win {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// "HKEY_LOCAL_MACHINE\SOFTWARE\x" (or HKLM, HKCU, HKU, HKDD when
// abbreviations are allowed): the predefined key and the rest of the path.
struct KeyPath {
    HKEY root{};
    std::string subkey;
};
std::optional<KeyPath> parseKeyPath(std::string_view path, bool allowAbbreviations = false);
std::string_view rootName(HKEY root);  // "HKEY_CURRENT_USER"; "" when not predefined

enum class RegEncoding {
    Ansi,   // 8-bit text in the machine's code page
    Utf16,  // as Windows writes version 5.00 files: a byte-order mark, then UTF-16LE
};

// A key's subtree as text, header included; the path "" exports every root.
// ERROR_FILE_NOT_FOUND for a missing key, ERROR_INVALID_NAME for a name the
// format cannot hold (one with a line break).
Result<std::string> exportRegistry(std::string_view keyPath, RegEncoding encoding = RegEncoding::Ansi);

struct ImportError {
    std::size_t line = 0;  // 1-based; 0 when the store failed
    std::string message;
};
// Applies the text in one transaction, in either encoding: ERROR_INVALID_DATA
// when it is malformed or would break the store, the store's error when a
// change fails, and then nothing has changed; *error says which line. A
// stream is read a piece at a time, so a large file is never held whole.
Status importRegistry(std::istream& text, ImportError* error = nullptr);
Status importRegistry(std::string_view text, ImportError* error = nullptr);

}  // namespace win
