#include "win/base/paths.h"

#include <vector>

#include "win/base/strings.h"

namespace win {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDriveLetter(std::string_view p) { return p.size() >= 2 && isLetter(p[0]) && p[1] == ':'; }

// Length of the root prefix: "X:\" 3, "X:" 2, "\\server\share\" up to and
// including the separator after the share, "\" 1, otherwise 0.
std::size_t uncRootLength(std::string_view p) {
    if (p.size() < 2 || !isSeparator(p[0]) || !isSeparator(p[1])) return 0;
    std::size_t i = 2;
    while (i < p.size() && !isSeparator(p[i])) ++i;  // server
    if (i >= p.size()) return p.size();
    ++i;
    while (i < p.size() && !isSeparator(p[i])) ++i;  // share
    return i;
}

std::string_view stripLongPrefix(std::string_view p, bool& unc) {
    unc = false;
    if (p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == '?' || p[2] == '.') && isSeparator(p[3])) {
        std::string_view rest = p.substr(4);
        if (startsWithNoCase(rest, "UNC\\") || startsWithNoCase(rest, "UNC/")) {
            unc = true;
            return rest.substr(4);
        }
        if (hasDriveLetter(rest)) return rest;
    }
    return p;
}

}  // namespace

PathParts splitPath(std::string_view path) {
    PathParts parts;
    std::size_t rootEnd = 0;
    if (hasDriveLetter(path)) {
        rootEnd = 2;
    } else if (std::size_t unc = uncRootLength(path); unc > 0) {
        rootEnd = unc;
    }
    parts.drive = path.substr(0, rootEnd);
    std::string_view rest = path.substr(rootEnd);
    std::size_t lastSep = rest.find_last_of("\\/");
    if (lastSep == std::string_view::npos) {
        parts.name = rest;
    } else {
        parts.folders = rest.substr(0, lastSep + 1);
        parts.name = rest.substr(lastSep + 1);
    }
    return parts;
}

char driveLetter(std::string_view path) {
    bool unc = false;
    path = stripLongPrefix(path, unc);
    return (!unc && hasDriveLetter(path)) ? toUpperAscii(path[0]) : 0;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    const bool aSep = isSeparator(out.back()) || (out.size() == 2 && hasDriveLetter(out));
    while (!b.empty() && isSeparator(b.front())) b.remove_prefix(1);
    if (!aSep) out += '\\';
    out += b;
    return out;
}

std::string parentPath(std::string_view path) {
    std::string norm = normalisePath(path);
    if (norm.empty() || isDriveRoot(norm)) return {};
    std::size_t sep = norm.find_last_of('\\');
    if (sep == std::string::npos) return {};
    // Keep the separator of a root ("C:\" and "\").
    if (sep == 2 && hasDriveLetter(norm)) return norm.substr(0, 3);
    if (sep == 0) return "\\";
    return norm.substr(0, sep);
}

std::string_view lastComponent(std::string_view path) {
    if (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
    std::size_t sep = path.find_last_of("\\/");
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    if (hasDriveLetter(name) && name.size() == 2) return {};
    if (hasDriveLetter(name)) name.remove_prefix(2);
    return name;
}

std::string normaliseSeparators(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = isSeparator(path[i]) ? '\\' : path[i];
        if (c == '\\' && !out.empty() && out.back() == '\\' && i > 1) continue;
        out += c;
    }
    return out;
}

std::string normalisePath(std::string_view input) {
    bool unc = false;
    std::string_view path = stripLongPrefix(input, unc);
    std::string root;
    std::string_view rest;
    if (unc) {
        std::string withSlashes = "\\\\" + std::string(path);
        std::size_t len = uncRootLength(withSlashes);
        root = normaliseSeparators(std::string_view(withSlashes).substr(0, len));
        rest = path.substr(len >= 2 ? len - 2 : 0);
    } else if (hasDriveLetter(path)) {
        root = std::string(1, toUpperAscii(path[0])) + ":";
        rest = path.substr(2);
        if (!rest.empty() && isSeparator(rest.front())) root += '\\';
    } else if (std::size_t len = uncRootLength(path); len > 0) {
        root = normaliseSeparators(path.substr(0, len));
        rest = path.substr(len);
    } else if (!path.empty() && isSeparator(path.front())) {
        root = "\\";
        rest = path.substr(1);
    } else {
        rest = path;
    }

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        std::string_view comp = rest.substr(start, end - start);
        start = end + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (root.empty()) {
                parts.emplace_back("..");
            }
            continue;
        }
        while (!comp.empty() && (comp.back() == '.' || comp.back() == ' ')) comp.remove_suffix(1);
        if (comp.empty()) continue;
        parts.emplace_back(comp);
    }

    std::string out = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!out.empty() && out.back() != '\\' && !(out.size() == 2 && out[1] == ':')) out += '\\';
        out += parts[i];
    }
    return out;
}

bool isDriveRoot(std::string_view path) {
    std::string norm = normalisePath(path);
    if (hasDriveLetter(norm)) return norm.size() == 2 || (norm.size() == 3 && norm[2] == '\\');
    const std::size_t len = uncRootLength(norm);
    return len > 2 && len == norm.size();
}

namespace {

// Wildcards after FindFirstFile's translation (FsRtlIsNameInExpression).
constexpr char kDosStar = '<';  // any run, not past the last dot
constexpr char kDosQm = '>';    // one char, or none at a dot or the end
constexpr char kDosDot = '"';   // a dot, or nothing at the end

std::string translateMask(std::string_view mask) {
    if (mask == "*.*") return "*";
    std::string out(mask);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        if (out[i] == '?') {
            out[i] = kDosQm;
        } else if (out[i] == '.' && (next == '?' || next == '*' || next == '\0')) {
            out[i] = kDosDot;
        } else if (out[i] == '*' && next == '.') {
            out[i] = kDosStar;
        }
    }
    return out;
}

}  // namespace

bool matchesMask(std::string_view name, std::string_view maskText) {
    if (maskText.empty()) return false;
    const std::string mask = translateMask(maskText);
    const std::size_t lastDot = name.rfind('.');
    const std::size_t n = name.size();
    const std::size_t m = mask.size();
    // reach[j] over name positions: which name offsets are reachable after j mask chars.
    std::vector<char> cur(n + 1, 0), next(n + 1, 0);
    cur[0] = 1;
    for (std::size_t j = 0; j < m; ++j) {
        std::fill(next.begin(), next.end(), 0);
        const char pc = mask[j];
        for (std::size_t i = 0; i <= n; ++i) {
            if (!cur[i]) continue;
            switch (pc) {
                case '*':
                    for (std::size_t k = i; k <= n; ++k) next[k] = 1;
                    break;
                case kDosStar: {
                    // May consume characters only before the last dot of the name.
                    const std::size_t limit = lastDot == std::string_view::npos ? n : lastDot;
                    next[i] = 1;
                    for (std::size_t k = i + 1; k <= limit; ++k) next[k] = 1;
                    break;
                }
                case kDosQm:
                    if (i < n && name[i] != '.') {
                        next[i + 1] = 1;
                    } else {
                        next[i] = 1;  // at a dot or the end: matches nothing
                    }
                    break;
                case kDosDot:
                    if (i < n && name[i] == '.') next[i + 1] = 1;
                    if (i == n) next[i] = 1;
                    break;
                default:
                    if (i < n && toLowerAscii(name[i]) == toLowerAscii(pc)) next[i + 1] = 1;
                    break;
            }
        }
        cur.swap(next);
    }
    return cur[n] != 0;
}

}  // namespace win
