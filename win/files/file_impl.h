#pragma once
// Inside the file layer: what an open file handle holds, for the parts of the
// layer that act on handles (files, security).

#include <memory>
#include <optional>
#include <string>

#include "win/files/files.h"
#include "win/files/host.h"
#include "win/files/letters.h"
#include "win/files/meta.h"
#include "win/files/share.h"

namespace win {

struct File::Impl {
    std::shared_ptr<files_detail::FolderNode> parent;  // holds the entry, for delete on close and renames
    std::string path;
    std::string hostName;
    files_detail::UniqueFd fd;
    files_detail::ShareLock share;  // released before the descriptor closes
    std::uint64_t ino = 0;
    std::uint64_t dev = 0;
    DWORD flags = 0;
    bool canRead = false;
    bool canWrite = false;
    bool canWriteAttributes = false;
    bool canDelete = false;
    bool directory = false;
    bool existed = false;
    bool archived = false;  // this handle already set the archive bit again
    bool unnamed = false;   // made by createUnnamedFile and not yet linked: ino and dev unknown
    std::uint64_t position = 0;
    // The size, while this handle is the only writer the share modes allow
    // (it writes and shares no writing): nothing else of the layer changes it.
    std::optional<std::uint64_t> knownSize;
    // The file as the open found it (an existing file opened without
    // truncation), until anything is changed through this handle.
    std::optional<files_detail::HostStat> atOpen;
    // Whether the record this handle last wrote says the data is unchanged,
    // while nothing else was changed through the handle (a rename then needs
    // no look at the file).
    bool recordKnown = false;
    std::optional<files_detail::CleanFile> clean;
    // The disk under the volume, while plug and play may take it away.
    std::optional<files_detail::DiskWatch> disk;

    void rememberRecord(const files_detail::HostStat& st, const std::optional<files_detail::Meta>& written) {
        recordKnown = true;
        clean = files_detail::cleanFile(st, written);
    }
    void forgetRecord() {
        recordKnown = false;
        clean.reset();
    }

    const files_detail::VolumeRef& volume() const { return parent->volume; }
    // False once the volume's disk has left: every data request fails then.
    bool onDisk() { return !disk || files_detail::stillPresent(*disk); }
    // What the host says now.
    Result<std::uint64_t> hostSize() const {
        files_detail::HostStat st;
        if (int err = files_detail::statFd(fd.get(), st))
            return failure<std::uint64_t>(files_detail::errorFromErrno(err));
        return st.size;
    }
    // The size as the layer's own accounting of the volume needs it.
    Result<std::uint64_t> sizeBeforeWrite() const { return knownSize ? Result<std::uint64_t>(*knownSize) : hostSize(); }
    void resized(std::uint64_t size) {
        atOpen.reset();
        clean.reset();
        if (knownSize) knownSize = size;
    }
    void dataChanged() {
        atOpen.reset();
        clean.reset();
        if (archived) return;
        files_detail::markArchive(fd.get());
        archived = true;
    }
};

}  // namespace win
