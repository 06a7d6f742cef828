/*
 * Turns a target path into a temporary file name and a place in the volume's work folder, and
 * holds one folder handle per drive letter. of() makes and opens a folder at its first request,
 * and the destructor closes each handle before removing its folder.
 */
#include "engine/src/transfer_temps.h"

#include <cstdio>

#include "engine/src/transfer_list.h"
#include "win/base/strings.h"

namespace savelane {

std::string TransferTempName(std::string_view target, unsigned attempt) {
    char text[16];
    // The sum is cut to its low 32 bits, so the name has 15 characters and with its NUL exactly
    // fills text.
    std::snprintf(text, sizeof text, "~ql%08X.tmp", unsigned(listDigest(win::toUpper(target)) + attempt));
    return text;
}

std::string TransferTempPath(std::string_view target, unsigned attempt) {
    return WorkFolderOf(target) + "\\" + TransferTempName(target, attempt);
}

WorkFolders::~WorkFolders() {
    for (auto& [letter, folder] : folders_) {
        if (!folder.isOpen()) continue;
        const std::string path = folder.path();
        // The path is copied first, because this assignment closes the folder and drops it.
        folder = win::Folder();
        (void)win::removeDirectory(path);
    }
}

const win::Folder& WorkFolders::of(std::string_view target) {
    auto [at, added] = folders_.try_emplace(win::toUpperAscii(target.empty() ? '?' : target[0]));
    if (added) {
        const std::string path = WorkFolderOf(target);
        const win::Status made = win::createDirectory(path);
        // A failure leaves a closed Folder in the map, so that drive is not tried again.
        if (made || made.error() == win::ERROR_ALREADY_EXISTS)
            if (auto opened = win::openFolder(path)) at->second = std::move(*opened);
    }
    return at->second;
}

}  // namespace savelane
