#pragma once
// 8-bit text helpers the suite uses everywhere.
//
// Windows compares file, registry and option names without regard to case.
// The suite's own comparisons fold ASCII letters only (like _stricmp), so
// these do too: bytes above 0x7F compare as they are.
//
// Fixed-size `char[N]` fields (device records, option texts) are filled with
// `copyField`, which always terminates, and read with `fieldText`, which never
// reads past the field even when it holds no terminator.
//
//   char model[21];
//   win::copyField(model, text);              // truncated to 20 bytes + NUL
//   std::string_view m = win::fieldText(model);

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace win {

constexpr char toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char toLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// <0, 0, >0 like _stricmp: letters compared as lower case.
int compareNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view s, std::string_view prefix);
bool endsWithNoCase(std::string_view s, std::string_view suffix);
// Position of the first occurrence of needle, or npos. An empty needle is at 0.
std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Ordering for containers keyed by names that compare without case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b) < 0; }
};

// Copies at most size-1 bytes of src and terminates. Returns false when src
// was cut short. size 0 writes nothing.
bool copyBounded(char* dst, std::size_t size, std::string_view src);

template <std::size_t N>
bool copyField(char (&dst)[N], std::string_view src) {
    static_assert(N > 0);
    return copyBounded(dst, N, src);
}

// The text of a field up to its first NUL, or all N bytes when it has none.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    const void* nul = std::memchr(field, 0, N);
    return std::string_view(field, nul ? static_cast<const char*>(nul) - field : N);
}

// As above for a field known only by pointer and width.
std::string_view fieldText(const char* field, std::size_t width);

// Trims spaces and tabs at both ends.
std::string_view trimBlanks(std::string_view s);

}  // namespace win
