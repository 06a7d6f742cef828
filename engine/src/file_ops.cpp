#include "engine/src/file_ops.h"

#include <string>

#include "engine/src/log_entries.h"
#include "win/base/clock.h"
#include "win/files/files.h"
#include "win/files/security.h"

namespace savelane {

namespace {

constexpr win::DWORD kAllParts = win::OWNER_SECURITY_INFORMATION | win::GROUP_SECURITY_INFORMATION |
                                 win::DACL_SECURITY_INFORMATION | win::SACL_SECURITY_INFORMATION;

// The descriptor of a path or an open file, with as many parts as this
// process may read.
template <typename Get>
std::optional<SavedSecurity> readSecurity(Get get) {
    win::DWORD parts = kAllParts;
    auto sd = get(parts);
    if (!sd && sd.error() == win::ERROR_PRIVILEGE_NOT_HELD) {
        parts &= ~win::SACL_SECURITY_INFORMATION;
        sd = get(parts);
    }
    if (!sd) return std::nullopt;
    return SavedSecurity{std::move(*sd), parts};
}
std::optional<SavedSecurity> readSecurity(std::string_view path) {
    return readSecurity([&](win::DWORD parts) { return win::getFileSecurity(path, parts); });
}

// Sets what the caller may: another owner needs restore, the SACL needs the
// security privilege.
template <typename Set>
win::Status writeSecurity(Set set, win::DWORD parts) {
    win::Status s = set(parts);
    if (!s && s.error() == win::ERROR_PRIVILEGE_NOT_HELD && (parts & win::SACL_SECURITY_INFORMATION)) {
        parts &= ~win::SACL_SECURITY_INFORMATION;
        s = set(parts);
    }
    if (!s && s.error() == win::ERROR_INVALID_OWNER && (parts & win::OWNER_SECURITY_INFORMATION)) {
        parts &= ~win::OWNER_SECURITY_INFORMATION;
        s = parts ? set(parts) : win::ok();
    }
    return s;
}
win::Status writeSecurity(std::string_view path, win::DWORD parts, const win::SecurityDescriptor& sd) {
    return writeSecurity([&](win::DWORD p) { return win::setFileSecurity(path, p, sd); }, parts);
}

}  // namespace

int CreateFolderChain(CEngineRun& run, std::string_view pathText, std::string_view model, bool copyAttributes) {
    std::string path(pathText);
    if (win::getFileAttributes(path)) return 1;
    if (path.empty() || path.back() != '\\') path += '\\';
    bool createdLast = false;
    for (std::size_t i = 3; i < path.size(); ++i) {
        if (path[i] != '\\') continue;
        const std::string folder = path.substr(0, i);
        createdLast = false;
        int attempt = 0;
        for (; attempt < 5; ++attempt) {
            win::Status s = win::createDirectory(folder);
            if (s) {
                createdLast = true;
                run.Stats->Folders = run.Stats->Folders + 1;
                break;
            }
            if (s.error() == win::ERROR_ALREADY_EXISTS) break;
        }
        if (attempt == 5) return 0;
    }
    if (createdLast && copyAttributes) {
        auto attributes = win::getFileAttributes(model);
        if (attributes) (void)win::setFileAttributes(path, *attributes & ~win::FILE_ATTRIBUTE_DIRECTORY);
    }
    return 1;
}

int CopySecurity(CEngineRun& run, std::string_view source, std::string_view target) {
    if (!run.volumeOf(target).security || !run.volumeOf(source).security) return 0;
    auto sd = readSecurity(source);
    if (!sd) return 0;
    if (auto now = win::getFileSecurity(target, sd->parts); now && *now == sd->descriptor) return 1;
    return writeSecurity(target, sd->parts, sd->descriptor) ? 1 : 0;
}

int CopySecurity(const VolumeFacts& sourceVolume, const VolumeFacts& targetVolume, win::File& source,
                 win::File& target) {
    if (!targetVolume.security || !sourceVolume.security) return 0;
    auto sd = readSecurity([&](win::DWORD parts) { return win::getSecurityInfo(source, parts); });
    if (!sd) return 0;
    if (auto now = win::getSecurityInfo(target, sd->parts); now && *now == sd->descriptor) return 1;
    const auto set = [&](win::DWORD parts) { return win::setSecurityInfo(target, parts, sd->descriptor); };
    return writeSecurity(set, sd->parts) ? 1 : 0;
}

int SaveSecurityAndTakeOwnership(CEngineRun& run, std::string_view path, std::optional<SavedSecurity>& slot) {
    auto sd = readSecurity(path);
    if (!sd || !run.env.takeOwnership) return 0;
    if (!run.env.takeOwnership(std::string(path).c_str())) return 0;
    slot = std::move(sd);
    return 1;
}

void WriteSavedSecurity(std::string_view path, const SavedSecurity& saved) {
    (void)writeSecurity(path, saved.parts, saved.descriptor);
}

void PauseAfterOwnership() { win::clock().sleep(250); }

namespace {

bool removeTree(const std::string& path) {
    bool whole = true;
    if (auto find = win::findFirst(path + "\\*.*")) {
        do {
            const win::FindData& d = find->data();
            if (d.name == "." || d.name == "..") continue;
            const std::string inside = path + "\\" + d.name;
            if (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
                whole = removeTree(inside) && whole;
            } else {
                (void)win::setFileAttributes(inside, win::FILE_ATTRIBUTE_NORMAL);
                whole = win::deleteFile(inside).ok() && whole;
            }
        } while (find->next());
    }
    (void)win::setFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
    return whole && win::removeDirectory(path).ok();
}

}  // namespace

bool RemoveStoredFilesInTheWay(CEngineRun& run, std::string_view root, std::string_view folder) {
    const std::string path(folder);
    for (std::size_t at = root.size(); at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        auto attributes = win::getFileAttributes(part);
        if (!attributes) return true;  // nothing further down is there
        if (*attributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
        (void)win::setFileAttributes(part, win::FILE_ATTRIBUTE_NORMAL);
        if (!win::deleteFile(part)) return false;
        WriteReplacedEntry(run, part, "a stored file, replaced by a folder");
        return true;
    }
    return true;
}

bool RemoveStoredFolder(CEngineRun& run, std::string_view path) {
    const std::string folder(path);
    if (!removeTree(folder)) return false;
    WriteReplacedEntry(run, folder, "a stored folder, replaced by a file");
    return true;
}

}  // namespace savelane
