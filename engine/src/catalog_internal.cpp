/*
 * Splits text files into lines and brings path text into the checked or folded forms the catalog
 * compares. ForEachLine hands out lines as they stand, blanks included, so a caller trims them
 * with TrimLine before testing them with IsSourcePathOn. FolderKeyOf and FoldedName both fold to
 * upper case, so their keys match whatever case a name was written in.
 */
#include "engine/src/catalog_internal.h"

#include <vector>

#include "win/base/strings.h"
#include "win/files/files.h"

namespace savelane {

void ForEachLine(const std::string& path, std::size_t longest, const std::function<void(std::string_view)>& each) {
    auto file = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file) return;
    std::string line;
    bool tooLong = false;
    std::vector<char> block(65'536);
    while (true) {
        auto got = file->read(block.data(), block.size());
        if (!got || *got == 0) break;
        std::string_view rest(block.data(), *got);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            // `line` carries the start of a line over from one block to the next. Once it would
            // pass `longest`, the rest is passed over up to the next line feed.
            if (!tooLong && line.size() + part.size() <= longest) line.append(part);
            else tooLong = true;
            if (end == std::string_view::npos) break;
            if (!tooLong) each(line);
            line.clear();
            tooLong = false;
            rest.remove_prefix(end + 1);
        }
    }
    // A last line without a line feed still counts.
    if (!tooLong && !line.empty()) each(line);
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
    // One trailing backslash marks a folder; a second leaves an empty last component, which the
    // loop refuses.
    if (rest.back() == '\\') rest.remove_suffix(1);
    while (true) {
        const std::size_t at = rest.find('\\');
        const std::string_view part = rest.substr(0, at);
        if (part.empty() || part == "." || part == "..") return false;
        // The cast matters where char is signed: a byte from 0x80 up would be negative and count
        // as a control character.
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/:*?\"<>|").find(c) != std::string_view::npos)
                return false;
        if (at == std::string_view::npos) return true;
        rest.remove_prefix(at + 1);
    }
}

std::string FolderKeyOf(std::string_view below) {
    // Without this a folder's key would be the folder itself instead of its parent.
    if (!below.empty() && below.back() == '\\') below.remove_suffix(1);
    const std::size_t at = below.rfind('\\');
    return at == std::string_view::npos ? std::string() : win::toUpper(below.substr(0, at + 1));
}

std::string FoldedName(std::string_view name) {
    if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
    return win::toUpper(name);
}

}  // namespace savelane
