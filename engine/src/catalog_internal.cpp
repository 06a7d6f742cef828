#include "engine/src/catalog_internal.h"

#include "win/base/strings.h"
#include "win/files/files.h"

namespace savelane {

std::string ReadWholeFile(const std::string& path) {
    auto file = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file) return {};
    std::string text;
    char block[65'536];
    while (true) {
        auto got = file->read(block, sizeof block);
        if (!got || *got == 0) break;
        text.append(block, *got);
    }
    return text;
}

std::string_view TrimLine(std::string_view line) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    const std::size_t first = line.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlank) - first + 1);
}

bool IsSourcePathOn(std::string_view path, char drive) {
    if (path.size() < 4 || path.size() >= 260) return false;
    if (win::toUpperAscii(path[0]) != win::toUpperAscii(drive) || path[1] != ':' || path[2] != '\\') return false;
    std::string_view rest = path.substr(3);
    if (rest.back() == '\\') rest.remove_suffix(1);
    while (true) {
        const std::size_t at = rest.find('\\');
        const std::string_view part = rest.substr(0, at);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/:*?\"<>|").find(c) != std::string_view::npos)
                return false;
        if (at == std::string_view::npos) return true;
        rest.remove_prefix(at + 1);
    }
}

std::string FolderKeyOf(std::string_view below) {
    if (!below.empty() && below.back() == '\\') below.remove_suffix(1);
    const std::size_t at = below.rfind('\\');
    return at == std::string_view::npos ? std::string() : win::toUpper(below.substr(0, at + 1));
}

std::string FoldedName(std::string_view name) {
    if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
    return win::toUpper(name);
}

}  // namespace savelane
