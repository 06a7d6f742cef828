/*
 * Takes a share lock on a host file by handing the file layer's acquireShare a stat and a volume
 * with just a few fields filled in, then keeps the lock in a movable owner.
 */
#include "win/files/host_share.h"

#include <sys/stat.h>

#include "win/files/share.h"

namespace win {

struct HostShare::Impl {
    files_detail::ShareLock lock;
};

// Defaulted here, where Impl is complete, since unique_ptr must see the whole type to destroy it.
HostShare::HostShare() = default;
HostShare::HostShare(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HostShare::HostShare(HostShare&&) noexcept = default;
HostShare& HostShare::operator=(HostShare&&) noexcept = default;
HostShare::~HostShare() = default;

Result<HostShare> acquireHostShare(machine::Machine& m, const std::filesystem::path& hostFile, std::string_view name,
                                   DWORD access, DWORD share, DWORD flags) {
    struct stat st;
    // stat follows a symbolic link, so the identity is its target's. Whatever the failure, the
    // caller gets ERROR_FILE_NOT_FOUND.
    if (::stat(hostFile.c_str(), &st) != 0) return failure<HostShare>(ERROR_FILE_NOT_FOUND);
    files_detail::HostStat host;
    host.mode = st.st_mode;
    host.dev = st.st_dev;
    host.ino = st.st_ino;
    files_detail::VolumeRef volume;
    volume.machine = &m;
    auto lock = files_detail::acquireShare(volume, host, name, files_detail::rightsOf(access, flags), share);
    if (!lock) return failure<HostShare>(lock.error());
    auto impl = std::make_unique<HostShare::Impl>();
    impl->lock = std::move(*lock);
    return HostShare(std::move(impl));
}

}  // namespace win
