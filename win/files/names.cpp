#include "win/files/names.h"

#include <cstdint>

#include "win/base/codepage.h"
#include "win/base/strings.h"

namespace win::files_detail {

namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool isInvalidChar(unsigned char c) {
    if (c < 0x20) return true;
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|': return true;
        default: return false;
    }
}

bool isDeviceName(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (equalsNoCase(base, device)) return true;
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
        return equalsNoCase(base.substr(0, 3), "COM") || equalsNoCase(base.substr(0, 3), "LPT");
    return false;
}

}  // namespace

std::string toHostName(std::string_view windowsName) {
    std::string out;
    out.reserve(windowsName.size());
    for (char c : windowsName) appendUtf8(out, win::ansiToUnicode(static_cast<unsigned char>(c)));
    return out;
}

bool fromHostName(std::string_view host, std::string& out) {
    out.clear();
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size();) {
        const auto b = static_cast<unsigned char>(host[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t c = 0;
        if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07;
        else return false;
        if (i + len > host.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(host[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms would give a second spelling of the same name.
        const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (c < least) return false;
        auto byte = win::unicodeToAnsi(c);
        if (!byte) return false;
        out += char(*byte);
        i += len;
    }
    return true;
}

std::optional<HiddenReason> nameProblem(std::string_view name) {
    for (char c : name)
        if (isInvalidChar(static_cast<unsigned char>(c))) return HiddenReason::InvalidCharacter;
    if (name.empty() || name.back() == '.' || name.back() == ' ') return HiddenReason::TrailingDotOrBlank;
    if (name.size() > 255) return HiddenReason::NameTooLong;
    if (isDeviceName(name)) return HiddenReason::DeviceName;
    return std::nullopt;
}

bool isValidMask(std::string_view mask) {
    if (mask.empty() || mask.size() > 255) return false;
    for (char c : mask)
        if (c != '*' && c != '?' && isInvalidChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool listsBefore(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(toUpperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(toUpperAscii(b[i]));
        if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace win::files_detail
