// Deleting a folder with everything in it.
#include <cstring>
#include <string>
#include <vector>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "win/base/paths.h"
#include "win/files/files.h"

namespace {

struct Counters {
    CBackupLog* log;
    int* filesDeleted;
    int* foldersRemoved;
    int* failures;
};

void countUp(int* counter) {
    if (counter) ++*counter;
}

void logFailure(const Counters& c, const char* what, const std::string& path) {
    countUp(c.failures);
    if (c.log) c.log->WriteUserMessage((std::string(what) + path).c_str());
}

// Any spelling of a volume root, relative ones included ("\", "C:\.", "C:\\").
bool isVolumeRoot(const std::string& folder) {
    if (folder.size() <= 3 || win::isDriveRoot(folder)) return true;
    auto full = win::getFullPathName(folder);
    return !full || win::isDriveRoot(*full);
}

// Listings leave links out (they are never followed); the names of those
// in one folder are collected here so the tree delete can remove the links
// themselves. Other hidden names still reach the hook that was installed.
class LinkCollector {
public:
    LinkCollector()
        : previous_(win::setHiddenNameHook([this](const win::HiddenName& hidden) {
              if (hidden.reason == win::HiddenReason::SymbolicLink) links_.push_back(hidden.hostName);
              else if (previous_) previous_(hidden);
          })) {}
    ~LinkCollector() { win::setHiddenNameHook(std::move(previous_)); }
    LinkCollector(const LinkCollector&) = delete;
    LinkCollector& operator=(const LinkCollector&) = delete;
    const std::vector<std::string>& links() const { return links_; }

private:
    std::vector<std::string> links_;
    win::HiddenNameHook previous_;
};

void deleteFile(const Counters& c, const std::string& path) {
    (void)win::setFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
    if (win::deleteFile(path)) countUp(c.filesDeleted);
    else logFailure(c, "Could NOT delete: ", path);
}

// folder ends with a backslash.
void deleteTree(const Counters& c, const std::string& folder) {
    std::vector<std::string> links;
    auto find = [&] {
        LinkCollector collect;
        auto f = win::findFirst(folder + "*.*");
        links = collect.links();
        return f;
    }();
    for (const std::string& link : links) {
        if (win::deleteFile(folder + link)) countUp(c.filesDeleted);
        else logFailure(c, "Could NOT delete: ", folder + link);
    }
    if (find) {
        do {
            const win::FindData& entry = find->data();
            if (entry.name == "." || entry.name == "..") continue;
            const std::string path = folder + entry.name;
            if (entry.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
                deleteTree(c, path + "\\");
                continue;
            }
            deleteFile(c, path);
        } while (find->next());
    }
    (void)win::setFileAttributes(folder, win::FILE_ATTRIBUTE_DIRECTORY);
    if (win::removeDirectory(folder)) countUp(c.foldersRemoved);
    else logFailure(c, "Could NOT remove: ", folder);
}

}  // namespace

void DeleteFolderTree(CBackupLog* log, char* folder, int* filesDeleted, int* foldersRemoved, int* failures) {
    const Counters c{log, filesDeleted, foldersRemoved, failures};
    if (!folder || isVolumeRoot(folder)) {
        countUp(failures);
        return;
    }
    std::string path = folder;
    if (path.back() != '\\') {
        path += '\\';
        // The caller's buffer (MAX_PATH) gains the backslash when it has room.
        if (path.size() < win::MAX_PATH) std::memcpy(folder, path.c_str(), path.size() + 1);
    }
    deleteTree(c, path);
}
