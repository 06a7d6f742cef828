#include "win/base/format_message.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace win {

namespace {

constexpr DWORD kKnownFlags =
    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
constexpr std::size_t kMostConversion = 16;
constexpr std::size_t kMostDigits = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// printf with a format made at run time; callers check it first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
bool appendFormatted(std::string& out, const std::string& format, T value) {
    const int n = std::snprintf(nullptr, 0, format.c_str(), value);
    if (n < 0) return false;
    std::string text(std::size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.resize(std::size_t(n));
    out += text;
    return true;
}
#pragma GCC diagnostic pop

// A printf conversion of one argument: flags, width, precision and one type
// letter, nothing that would read another argument (no '*') or write (no 'n').
bool formatInsert(std::string_view conversion, const FormatArg& arg, std::string& out) {
    if (conversion.empty() || conversion.size() > kMostConversion) return false;
    const char type = conversion.back();
    const std::string_view body = conversion.substr(0, conversion.size() - 1);
    std::size_t digits = 0;
    for (char c : body) {
        if (!isDigit(c) && !std::strchr("-+ #.", c)) return false;
        // Widths and precisions stay below 10000 characters.
        digits = isDigit(c) ? digits + 1 : 0;
        if (digits > kMostDigits) return false;
    }
    const std::string printfFormat = "%" + std::string(body);
    if (type == 's') return arg.isText() && arg.text() && appendFormatted(out, printfFormat + "s", arg.text());
    if (arg.isText()) return false;
    switch (type) {
        case 'c': return appendFormatted(out, printfFormat + "c", int(static_cast<unsigned char>(arg.number())));
        case 'd':
        case 'i': return appendFormatted(out, printfFormat + PRId32, std::int32_t(arg.number()));
        case 'u': return appendFormatted(out, printfFormat + PRIu32, std::uint32_t(arg.number()));
        case 'x': return appendFormatted(out, printfFormat + PRIx32, std::uint32_t(arg.number()));
        case 'X': return appendFormatted(out, printfFormat + PRIX32, std::uint32_t(arg.number()));
        case 'o': return appendFormatted(out, printfFormat + PRIo32, std::uint32_t(arg.number()));
        default: return false;
    }
}

}  // namespace

Result<std::string> formatMessage(DWORD flags, std::string_view source, std::span<const FormatArg> args) {
    if ((flags & ~kKnownFlags) || !(flags & FORMAT_MESSAGE_FROM_STRING))
        return failure<std::string>(ERROR_INVALID_PARAMETER);
    const bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    std::string out;
    for (std::size_t i = 0; i < source.size();) {
        const char c = source[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i == source.size()) break;
        const char next = source[i];
        if (isDigit(next) && next != '0') {
            const std::size_t start = i - 1;
            int number = next - '0';
            ++i;
            if (i < source.size() && isDigit(source[i])) number = number * 10 + (source[i++] - '0');
            std::string_view conversion = "s";
            if (i < source.size() && source[i] == '!') {
                const std::size_t close = source.find('!', i + 1);
                if (close == std::string_view::npos) return failure<std::string>(ERROR_INVALID_PARAMETER);
                conversion = source.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            if (ignoreInserts) {
                out.append(source.substr(start, i - start));
                continue;
            }
            if (std::size_t(number) > args.size() || !formatInsert(conversion, args[std::size_t(number) - 1], out))
                return failure<std::string>(ERROR_INVALID_PARAMETER);
            continue;
        }
        ++i;
        switch (next) {
            case '0': return out;
            case 'n': out += "\r\n"; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += ' '; break;
            default: out += next; break;
        }
    }
    return out;
}

DWORD formatMessage(DWORD flags, std::string_view source, char* buffer, DWORD size, std::span<const FormatArg> args) {
    Result<std::string> text = formatMessage(flags, source, args);
    if (!text) {
        setLastError(text.error());
        return 0;
    }
    if (!buffer || text->size() + 1 > size) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = '\0';
    setLastError(ERROR_SUCCESS);
    return DWORD(text->size());
}

}  // namespace win
