#pragma once
// Inside the file layer: the operations on an entry once it is located,
// shared by the calls that take a full path and those relative to an open
// folder (win::Folder), so both follow the same rules.

#include <functional>
#include <memory>

#include "win/files/files.h"
#include "win/files/folder_index.h"
#include "win/files/host.h"

namespace win {

struct Folder::Impl {
    std::shared_ptr<files_detail::FolderNode> node;
    files_detail::FolderIndex index;

    explicit Impl(std::shared_ptr<files_detail::FolderNode> n) : node(n), index(std::move(n)) {}
    // A plain name in the folder; anything else as the full path it makes.
    Result<files_detail::Location> locate(std::string_view name) {
        if (!files_detail::isPlainName(name)) return files_detail::locate(node->child(name));
        return files_detail::locateIn(node, name, &index);
    }
};

}  // namespace win

namespace win::files_detail {

// Finds the entry again (a lost race to create a file opens it instead).
using Locator = std::function<Result<Location>()>;

// `accessCheck` false: a kernel-mode open, which no denial stops.
Result<File> openLocated(const Locator& locate, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                         bool accessCheck = true);
// Folder::createUnnamedFile in `folder`.
Result<File> openUnnamed(const std::shared_ptr<FolderNode>& folder, DWORD access, DWORD flags);
Result<FileAttributeData> attributesOfLocated(const Result<Location>& where);
Status setAttributesOfLocated(const Result<Location>& where, DWORD attributes);
Status deleteLocated(const Result<Location>& where);

// MoveFileEx from `from` to `to`. `fromIsOpen`: `from` is a handle with
// delete access renaming itself, whose own checks were made when it opened.
Status moveLocated(const Location& from, const Result<Location>& to, DWORD flags, bool fromIsOpen = false);

}  // namespace win::files_detail
