#pragma once
// Initialization files (GetPrivateProfileString, GetPrivateProfileInt,
// WritePrivateProfileString).
//
// Sections and keys compare without regard to case; names and values are
// trimmed of blanks; one pair of matching quotes (" or ') around a value is
// removed. A missing key gives the default (its trailing blanks cut); a
// value longer than the buffer is cut to size - 1 and that is returned. A
// null section lists the section names, a null key the keys of a section,
// each ended by a zero and the list by another; a list too long for the
// buffer ends early with two zeros and returns size - 2. A name without a
// full path is looked for in the Windows folder. The file is read at every
// call.
//
//   char text[261];
//   win::getPrivateProfileString("Set 1", "SetName", "", text, sizeof text, iniPath);
//   int type = int(win::getPrivateProfileInt("Set 1 Schedule", "ScheduleType", -1, iniPath));
//
// Our choices where Windows leaves room: lines that begin with ';' are
// comments; lines without '=' and lines before the first section are
// ignored; of sections or keys named twice the first counts. Writing
// refuses line breaks anywhere, '=' in a key and ']' in a section name, so
// a written value can never add a key or a section; it writes CRLF lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"

namespace win {

using UINT = std::uint32_t;

// Returns the characters copied, not counting the final zero. A missing
// file gives the default (or an empty list) and the last error
// ERROR_FILE_NOT_FOUND.
DWORD getPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                              std::string_view file);
// Decimal, or hexadecimal after "0x", with an optional sign; the digits up
// to the first other character count ("55zz" is 55, "" is 0). A missing
// key gives the default.
UINT getPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, std::string_view file);
// Sets a key (creating the section and the file), deletes it (value null)
// or deletes a whole section (key null).
Status writePrivateProfileString(const char* section, const char* key, const char* value, std::string_view file);

// A parsed file, for our own code.
class IniFile {
public:
    static IniFile parse(std::string_view text);
    // ERROR_FILE_NOT_FOUND, or the path errors of the file layer.
    static Result<IniFile> load(std::string_view file);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* find(std::string_view section) const;
    std::vector<Section> sections_;
};

}  // namespace win
