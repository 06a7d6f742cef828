// Size text and shortened paths.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "win/base/strings.h"

namespace {

// Turns a byte count into text, whole with thousands commas or scaled to KB through TB, and
// shortens long paths to a head, an ellipsis and a name. Each entry point builds its result as a
// string first and copies it out last, with the caller's size as the bound; a null or zero-size
// output ends the call at once.
constexpr double kKB = 1024.0;
constexpr double kMB = 1048576.0;
constexpr double kGB = 1073741824.0;
constexpr double kTB = 1099511627776.0;
constexpr std::size_t kGroupedMax = 24;

std::string printed(int decimals, double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string grouped(double value) {
    const std::string digits = printed(0, value);
    const std::size_t first = digits.find_first_of("0123456789");
    if (first == std::string::npos) return digits;
    std::string out = digits.substr(0, first);
    const std::size_t n = digits.size() - first;
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in where a multiple of three digits is left: 1234567 has n = 7, so commas
        // precede i = 1 and i = 4, giving 1,234,567.
        if (i && (n - i) % 3 == 0) out += ',';
        out += digits[first + i];
    }
    return out.substr(0, kGroupedMax);
}

std::string scaled(double value, int unitMode) {
    if (value < kKB) return printed(0, value) + " Bytes";
    // Mode 1 prints no decimals, mode 2 one, mode 3 and above two.
    const int decimals = std::clamp(unitMode - 1, 0, 2);
    struct Unit {
        double size;
        const char* text;
    };
    static constexpr Unit kUnits[] = {{kKB, " KB"}, {kMB, " MB"}, {kGB, " GB"}, {kTB, " TB"}};
    int u = value < kMB ? 0 : value < kGB ? 1 : 2;
    double q = value / kUnits[u].size;
    if (q > 999) {
        // 1000 of a unit and more shows as the next unit, at least 1 of it.
        ++u;
        q = u == 3 ? std::max(1.0, value / kTB) : 1.0;
    } else if (q == 999) {
        // Exactly 999 moves up as well but keeps its fraction: 999 KB (1022976 bytes) prints as
        // 0.98 MB in mode 3.
        ++u;
        q = value / kUnits[u].size;
    }
    return printed(decimals, q) + kUnits[u].text;
}

}  // namespace

void FormatSize(char* out, double value, int unitMode, const char* suffix, int pluralIndex, std::size_t outSize) {
    if (!out || !outSize) return;
    std::string text;
    if (unitMode == 0) {
        text = grouped(value);
        if (pluralIndex && suffix) {
            std::string s = suffix;
            // For a value of 1 the character at pluralIndex is dropped: " Bytes" with index 5
            // becomes " Byte".
            if (value == 1 && pluralIndex > 0 && std::size_t(pluralIndex) < s.size())
                s.erase(std::size_t(pluralIndex), 1);
            text += s;
        }
    } else {
        text = scaled(value, unitMode);
    }
    win::copyBounded(out, outSize, text);
}

void ShortenPath(const char* path, char* out, int outSize) {
    if (!path || !out || outSize <= 0) return;
    const std::string_view p = path;
    if (p.size() + 1 <= std::size_t(outSize) || outSize / 2 - 3 < 1) {
        win::copyBounded(out, std::size_t(outSize), p);
        return;
    }
    // Head and name get at most half characters each, which leaves room for the four between them
    // and the zero: outSize 20 gives half = 7, so at most 7 + 4 + 7 + 1 = 19 bytes.
    const std::size_t half = std::size_t(outSize / 2 - 3);
    // The head ends at the first backslash after the drive ("C:\" does not count).
    const std::size_t from = p.size() > 2 && p[1] == ':' ? 3 : p.starts_with("\\\\") ? 2 : 0;
    const std::size_t slash = p.find('\\', from);
    std::string head(p.substr(0, slash == std::string_view::npos ? p.size() : slash + 1));
    if (head.size() > half) head.resize(half);
    // A head cut to half has lost its backslash, so its last character gives way to one: C:\Prog
    // becomes C:\Pro\.
    head.back() = '\\';
    const std::size_t last = p.rfind('\\');
    const std::string_view name = p.substr(last == std::string_view::npos ? 0 : last + 1).substr(0, half);
    win::copyBounded(out, std::size_t(outSize), head + "...\\" + std::string(name));
}
