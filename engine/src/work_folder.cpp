/*
 * Names a drive's work folder, recognises the temporary files in it and clears them away.
 * RemoveTransferLeftovers deletes only entries that pass IsTransferTemp, and its last step removes
 * the folder only if nothing else is left inside.
 */
#include "engine/work_folder.h"

#include <cctype>

#include "win/base/strings.h"
#include "win/files/files.h"

namespace savelane {

std::string WorkFolderOf(std::string_view path) {
    return std::string(1, path.empty() ? '?' : path[0]) + ":\\" + kWorkFolderName;
}

void RemoveTransferLeftovers(char driveLetter) {
    const std::string folder = WorkFolderOf(std::string(1, driveLetter));
    if (auto find = win::findFirst(folder + "\\*.*")) {
        do {
            const win::FindData& d = find->data();
            if (!IsTransferTemp(d.name, d.attributes)) continue;
            const std::string path = folder + "\\" + d.name;
            (void)win::setFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
            (void)win::deleteFile(path);
        } while (find->next());
    }
    (void)win::removeDirectory(folder);
}

bool HasTransferTempName(std::string_view name) {
    // 3 + 8 + 4 = 15 characters, as in "~ql3FA2C801.tmp", so substr(3, 8) covers exactly the
    // digits.
    if (name.size() != 15 || !win::startsWithNoCase(name, "~ql") || !win::endsWithNoCase(name, ".tmp")) return false;
    for (char c : name.substr(3, 8))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsTransferTemp(std::string_view name, win::DWORD attributes) {
    // The attribute is required too, so a file that merely has such a name is kept.
    return (attributes & win::FILE_ATTRIBUTE_TEMPORARY) && HasTransferTempName(name);
}

}  // namespace savelane
