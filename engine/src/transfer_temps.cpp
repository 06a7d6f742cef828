#include "engine/src/transfer_temps.h"

#include <cctype>
#include <cstdio>

#include "engine/src/transfer_list.h"
#include "win/base/strings.h"

namespace savelane {

std::string WorkFolderOf(std::string_view path) {
    return std::string(1, path.empty() ? '?' : path[0]) + ":\\" + kWorkFolderName;
}

std::string TransferTempName(std::string_view target, unsigned attempt) {
    char text[16];
    std::snprintf(text, sizeof text, "~ql%08X.tmp", unsigned(listDigest(win::toUpper(target)) + attempt));
    return text;
}

std::string TransferTempPath(std::string_view target, unsigned attempt) {
    return WorkFolderOf(target) + "\\" + TransferTempName(target, attempt);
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
    if (name.size() != 15 || !win::startsWithNoCase(name, "~ql") || !win::endsWithNoCase(name, ".tmp")) return false;
    for (char c : name.substr(3, 8))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsTransferTemp(std::string_view name, win::DWORD attributes) {
    return (attributes & win::FILE_ATTRIBUTE_TEMPORARY) && HasTransferTempName(name);
}

WorkFolders::~WorkFolders() {
    for (auto& [letter, folder] : folders_) {
        if (!folder.isOpen()) continue;
        const std::string path = folder.path();
        folder = win::Folder();
        (void)win::removeDirectory(path);
    }
}

const win::Folder& WorkFolders::of(std::string_view target) {
    auto [at, added] = folders_.try_emplace(win::toUpperAscii(target.empty() ? '?' : target[0]));
    if (added) {
        const std::string path = WorkFolderOf(target);
        const win::Status made = win::createDirectory(path);
        if (made || made.error() == win::ERROR_ALREADY_EXISTS)
            if (auto opened = win::openFolder(path)) at->second = std::move(*opened);
    }
    return at->second;
}

}  // namespace savelane
