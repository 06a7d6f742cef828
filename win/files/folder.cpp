// Folder handles: names resolved in an open folder.
#include "win/files/files.h"
#include "win/files/host.h"
#include "win/files/located.h"

namespace win {

using namespace files_detail;

// Copies share one Impl, and with it one open folder. A default-made or moved-from Folder holds
// none, so its file calls answer ERROR_INVALID_HANDLE.
Folder::Folder() = default;
Folder::Folder(const Folder&) = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(const Folder&) = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

// Hands out a reference, so a Folder without an Impl needs the static empty string, which outlives
// the call.
const std::string& Folder::path() const {
    static const std::string none;
    return impl_ ? impl_->node->path : none;
}

Result<Folder> openFolder(std::string_view path) {
    auto node = openFolderNode(path);
    if (!node) return failed<Folder>(node.error());
    // The Impl is attached only once the node is open, so a failed open yields an error and no
    // half-made handle.
    Folder folder;
    folder.impl_ = std::make_shared<Folder::Impl>(std::move(*node));
    return folder;
}

Result<File> Folder::createFile(std::string_view name, DWORD access, DWORD share, DWORD disposition,
                                DWORD flagsAndAttributes) const {
    if (!impl_) return failed<File>(ERROR_INVALID_HANDLE);
    Impl* impl = impl_.get();
    // The callable borrows the raw Impl pointer and the view of the name. Both hold only while
    // this call runs, so it must not be kept for later.
    return openLocated([impl, name] { return impl->locate(name); }, access, share, disposition, flagsAndAttributes);
}

Result<File> Folder::createUnnamedFile(DWORD access, DWORD flagsAndAttributes) const {
    if (!impl_) return failed<File>(ERROR_INVALID_HANDLE);
    return openUnnamed(impl_->node, access, flagsAndAttributes);
}

Result<DWORD> Folder::getFileAttributes(std::string_view name) const {
    if (!impl_) return failed<DWORD>(ERROR_INVALID_HANDLE);
    auto data = attributesOfLocated(impl_->locate(name));
    if (!data) return failure<DWORD>(data.error());
    return data->attributes;
}

Status Folder::setFileAttributes(std::string_view name, DWORD attributes) const {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    return setAttributesOfLocated(impl_->locate(name), attributes);
}

Status Folder::deleteFile(std::string_view name) const {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    return deleteLocated(impl_->locate(name));
}

Status Folder::moveFile(std::string_view from, std::string_view to, DWORD flags) const {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    // The source is settled before the target is looked up, so a missing source is reported
    // whatever `to` names. The result for `to` is handed on unchecked, its error included, to
    // moveLocated.
    auto source = impl_->locate(from);
    if (!source) return failed(source.error());
    if (!source->exists) return failed(ERROR_FILE_NOT_FOUND);
    if (source->foreign) return failed(ERROR_ACCESS_DENIED);
    if (source->isRoot()) return failed(ERROR_ACCESS_DENIED);
    return moveLocated(*source, impl_->locate(to), flags);
}

}  // namespace win
