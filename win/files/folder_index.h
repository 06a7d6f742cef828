#pragma once
// Inside the file layer: the names of a folder, kept current without reading
// the folder at every lookup of a missing name.
//
// Opening or creating a name that is not there in its exact spelling asks
// whether the folder holds it in another case, which costs a listing of the
// folder each time: a copy into a folder of many files would read the folder
// once per file. A folder handle (win::Folder) keeps an index of its names
// instead: read once, then kept current from the host's change notifications
// for that folder (inotify), whoever changes it, and read again after the
// notifications overflowed. The answers are those a listing would give at the
// moment of the lookup. Without notifications (none left, or none on the
// host) and in a forked child the index answers nothing and the caller reads
// the folder as before.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "win/files/host.h"

namespace win::files_detail {

class FolderIndex {
public:
    // Watches and reads the folder at the first lookup, not before.
    explicit FolderIndex(std::shared_ptr<FolderNode> folder);
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The host name of `windowsName`: its exact spelling when there, else the
    // least host name whose Windows spelling equals it without regard to case
    // ("" when none); nullopt when the index cannot say.
    std::optional<std::string> find(std::string_view windowsName);
    // A lookup has watched and read the folder: ask the index first.
    bool built() const;

    struct State;  // the names, guarded by the notifier

private:
    std::shared_ptr<FolderNode> folder_;
    std::atomic<bool> built_{false};
    int watch_ = -1;
    std::uint64_t generation_ = 0;  // the process the watch belongs to
    std::unique_ptr<State> state_;
};

}  // namespace win::files_detail
