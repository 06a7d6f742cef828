#pragma once
// FormatMessage from a string (FORMAT_MESSAGE_FROM_STRING): a message text
// with numbered inserts, filled from an argument array.
//
// Inserts are %1 to %99, each optionally followed by a printf conversion
// between exclamation marks (%1!c!, %2!s!, %3!5d!); without one the insert
// is a text (!s!). The escapes: %0 ends the message there, %n a line break
// (CR LF), %r a lone CR, %t a tab, %b a blank, %% %. %! and "% " their second
// character; a % before any other character gives that character, and a
// lone % at the end gives nothing. Line breaks of the text itself are kept.
//
//   char line[128];
//   const win::FormatArg args[] = {'E', "F"};
//   win::formatMessage(win::FORMAT_MESSAGE_FROM_STRING | win::FORMAT_MESSAGE_ARGUMENT_ARRAY,
//                      "Drive %1!c!: is now %2!s!:", line, sizeof line, args);   // 22
//
// Where ours differs: an insert that names a missing argument, a conversion
// that does not fit its argument (a text for !c!, a number for !s!), a
// conversion we do not know, or a null text fails with
// ERROR_INVALID_PARAMETER instead of reading past the array. Only
// FORMAT_MESSAGE_FROM_STRING is a source here; the system's own texts are
// systemMessage (error.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "win/base/error.h"

namespace win {

enum : DWORD {
    FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200,
    FORMAT_MESSAGE_FROM_STRING = 0x00000400,
    FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000,
};

// One entry of the argument array: a number (c, d, i, u, x, X, o) or a text (s).
class FormatArg {
public:
    FormatArg(char c) : value_(std::int64_t(static_cast<unsigned char>(c))) {}  // NOLINT: implicit by design
    FormatArg(int n) : value_(std::int64_t(n)) {}                               // NOLINT
    FormatArg(unsigned n) : value_(std::int64_t(n)) {}                          // NOLINT
    FormatArg(long long n) : value_(std::int64_t(n)) {}                         // NOLINT
    FormatArg(const char* text) : value_(text) {}                               // NOLINT
    bool isText() const { return std::holds_alternative<const char*>(value_); }
    const char* text() const { return std::get<const char*>(value_); }
    std::int64_t number() const { return std::get<std::int64_t>(value_); }

private:
    std::variant<std::int64_t, const char*> value_;
};

// The formatted message, or ERROR_INVALID_PARAMETER (a flag other than the
// three above, no FORMAT_MESSAGE_FROM_STRING, a bad insert).
Result<std::string> formatMessage(DWORD flags, std::string_view source, std::span<const FormatArg> args = {});

// FormatMessageA into a buffer: the characters written without the
// terminating zero, or 0 with the last error set (ERROR_INSUFFICIENT_BUFFER
// when the message and its zero do not fit; the buffer is then untouched).
DWORD formatMessage(DWORD flags, std::string_view source, char* buffer, DWORD size,
                    std::span<const FormatArg> args = {});

}  // namespace win
