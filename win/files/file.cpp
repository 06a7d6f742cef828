// File handles: createFile and what an open file does.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/files/fault_points.h"
#include "win/files/file_impl.h"
#include "win/files/files.h"
#include "win/files/host.h"
#include "win/files/kernel_open.h"
#include "win/files/located.h"
#include "win/files/meta.h"
#include "win/files/names.h"
#include "win/files/share.h"
#include "win/files/usage.h"
#include "win/token/token.h"

namespace win {

using namespace files_detail;

namespace {

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

int hostOpenFlags(bool read, bool write, DWORD flags) {
    int f = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (flags & FILE_FLAG_WRITE_THROUGH) f |= O_DSYNC;
    if (read && write) return f | O_RDWR;
    if (write) return f | O_WRONLY;
    return f | O_RDONLY;
}

// Below this size a sequential-read hint changes nothing: the host reads ahead as much anyway.
constexpr std::uint64_t kSequentialHintFrom = 256 * 1024;

bool given(const FILETIME* t) { return t && toU64(*t) != 0; }

}  // namespace

File::File() = default;
File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (impl_) (void)close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
File::~File() {
    if (impl_) (void)close();
}

bool File::isOpen() const { return impl_ != nullptr; }

const std::string& File::path() const {
    static const std::string none;
    return impl_ ? impl_->path : none;
}

bool File::existedBefore() const { return impl_ && impl_->existed; }

std::uint64_t File::position() const { return impl_ ? impl_->position : 0; }

Result<std::size_t> File::read(void* buffer, std::size_t bytes) {
    if (!impl_) return failed<std::size_t>(ERROR_INVALID_HANDLE);
    if (impl_->directory) return failed<std::size_t>(ERROR_INVALID_FUNCTION);
    if (!impl_->canRead) return failed<std::size_t>(ERROR_ACCESS_DENIED);
    if (!impl_->onDisk()) return failed<std::size_t>(ERROR_DEVICE_NOT_CONNECTED);
    if (auto e = rangeFault(*impl_->volume().machine, machine::FaultKind::ReadError, impl_->path, impl_->position,
                            bytes, ERROR_READ_FAULT))
        return failed<std::size_t>(*e);
    std::size_t got = 0;
    auto* out = static_cast<char*>(buffer);
    while (got < bytes) {
        const ssize_t n = ::pread(impl_->fd.get(), out + got, bytes - got, off_t(impl_->position + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed<std::size_t>(errorFromErrno(errno));
        if (n == 0) break;
        got += std::size_t(n);
    }
    impl_->position += got;
    return got;
}

Result<std::size_t> File::write(const void* buffer, std::size_t bytes) {
    if (!impl_) return failed<std::size_t>(ERROR_INVALID_HANDLE);
    if (impl_->directory) return failed<std::size_t>(ERROR_INVALID_FUNCTION);
    if (!impl_->canWrite) return failed<std::size_t>(ERROR_ACCESS_DENIED);
    if (!impl_->onDisk()) return failed<std::size_t>(ERROR_DEVICE_NOT_CONNECTED);
    if (bytes == 0) return std::size_t(0);
    if (auto e = rangeFault(*impl_->volume().machine, machine::FaultKind::WriteError, impl_->path, impl_->position,
                            bytes, ERROR_WRITE_FAULT))
        return failed<std::size_t>(*e);
    auto size = impl_->sizeBeforeWrite();
    if (!size) return failed<std::size_t>(size.error());
    const std::uint64_t end = impl_->position + bytes;
    const std::uint64_t newSize = std::max(*size, end);
    if (Status s = admitGrowth(impl_->volume(), *size, newSize); !s) return failed<std::size_t>(s.error());
    std::size_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < bytes) {
        const ssize_t n = ::pwrite(impl_->fd.get(), in + done, bytes - done, off_t(impl_->position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const DWORD e = n < 0 ? errorFromErrno(errno) : ERROR_DISK_FULL;
            impl_->position += done;
            impl_->knownSize.reset();
            return failed<std::size_t>(e);
        }
        done += std::size_t(n);
    }
    recordResize(impl_->volume(), *size, newSize);
    impl_->resized(newSize);
    impl_->dataChanged();
    impl_->position = end;
    return bytes;
}

Result<std::uint64_t> File::seek(std::int64_t distance, DWORD origin) {
    if (!impl_) return failed<std::uint64_t>(ERROR_INVALID_HANDLE);
    std::int64_t base = 0;
    switch (origin) {
        case FILE_BEGIN: break;
        case FILE_CURRENT: base = std::int64_t(impl_->position); break;
        case FILE_END: {
            auto size = impl_->hostSize();
            if (!size) return failed<std::uint64_t>(size.error());
            base = std::int64_t(*size);
            break;
        }
        default: return failed<std::uint64_t>(ERROR_INVALID_PARAMETER);
    }
    if (distance < 0 && base + distance < 0) return failed<std::uint64_t>(ERROR_NEGATIVE_SEEK);
    impl_->position = std::uint64_t(base + distance);
    return impl_->position;
}

Result<std::uint64_t> File::size() const {
    if (!impl_) return failed<std::uint64_t>(ERROR_INVALID_HANDLE);
    auto size = impl_->hostSize();
    if (!size) return failed<std::uint64_t>(size.error());
    return impl_->directory ? 0 : *size;
}

Status File::setEnd() {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    if (impl_->directory || !impl_->canWrite) return failed(ERROR_ACCESS_DENIED);
    if (!impl_->onDisk()) return failed(ERROR_DEVICE_NOT_CONNECTED);
    auto size = impl_->sizeBeforeWrite();
    if (!size) return failed(size.error());
    if (Status s = admitGrowth(impl_->volume(), *size, impl_->position); !s) return failed(s.error());
    if (::ftruncate(impl_->fd.get(), off_t(impl_->position)) != 0) return failed(errorFromErrno(errno));
    recordResize(impl_->volume(), *size, impl_->position);
    impl_->resized(impl_->position);
    impl_->dataChanged();
    return ok();
}

Status File::flush() {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    if (!impl_->canWrite) return failed(ERROR_ACCESS_DENIED);
    if (!impl_->onDisk()) return failed(ERROR_DEVICE_NOT_CONNECTED);
    if (::fsync(impl_->fd.get()) != 0) return failed(errorFromErrno(errno));
    return ok();
}

Status File::dropCache() {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    if (impl_->directory) return failed(ERROR_INVALID_FUNCTION);
    // Dirty pages cannot be dropped: write them out first (the data only, not
    // the metadata a flush commits too).
    if (impl_->canWrite) {
        const unsigned how = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        if (::sync_file_range(impl_->fd.get(), 0, 0, how) != 0) {
            if (errno != EINVAL && errno != ENOSYS && errno != ESPIPE) return failed(errorFromErrno(errno));
            if (::fdatasync(impl_->fd.get()) != 0) return failed(errorFromErrno(errno));
        }
    }
    (void)::posix_fadvise(impl_->fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    return ok();
}

Status File::startWriteOut() {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    if (impl_->directory) return failed(ERROR_INVALID_FUNCTION);
    if (!impl_->canWrite) return ok();  // nothing of ours to write
    if (::sync_file_range(impl_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL && errno != ENOSYS &&
        errno != ESPIPE)
        return failed(errorFromErrno(errno));
    return ok();
}

Result<std::size_t> File::copyFrom(File& source, std::size_t bytes) {
    if (!impl_ || !source.impl_) return failed<std::size_t>(ERROR_INVALID_HANDLE);
    Impl& in = *source.impl_;
    Impl& out = *impl_;
    if (in.directory || out.directory) return failed<std::size_t>(ERROR_INVALID_FUNCTION);
    if (!in.canRead || !out.canWrite) return failed<std::size_t>(ERROR_ACCESS_DENIED);
    if (!in.onDisk() || !out.onDisk()) return failed<std::size_t>(ERROR_DEVICE_NOT_CONNECTED);
    // What is left of the source bounds the block. Without faults of these
    // kinds, and when the block would fit whole, that bound changes nothing
    // and the source's size is not asked: the copy stops where it ends.
    machine::Machine& m = *in.volume().machine;
    const bool faults = m.faults().any(machine::FaultKind::ReadError) ||
                        m.faults().any(machine::FaultKind::WriteError) || m.faults().any(machine::FaultKind::DiskFull);
    auto outSize = out.sizeBeforeWrite();
    if (!outSize) return failed<std::size_t>(outSize.error());
    std::size_t n = bytes;
    if (faults || !admitGrowth(out.volume(), *outSize, std::max(*outSize, out.position + n))) {
        auto inSize = in.hostSize();
        if (!inSize) return failed<std::size_t>(inSize.error());
        const std::uint64_t left = *inSize > in.position ? *inSize - in.position : 0;
        n = std::size_t(std::min<std::uint64_t>(bytes, left));
        if (n == 0) return std::size_t(0);
        if (auto e = rangeFault(m, machine::FaultKind::ReadError, in.path, in.position, n, ERROR_READ_FAULT))
            return failed<std::size_t>(*e);
        if (auto e = rangeFault(m, machine::FaultKind::WriteError, out.path, out.position, n, ERROR_WRITE_FAULT))
            return failed<std::size_t>(*e);
        if (Status s = admitGrowth(out.volume(), *outSize, std::max(*outSize, out.position + n)); !s)
            return failed<std::size_t>(s.error());
    }
    if (n == 0) return std::size_t(0);

    std::size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    bool inKernel = true;
    std::vector<char> buffer;
    while (done < n && error == ERROR_SUCCESS) {
        if (inKernel) {
            loff_t from = loff_t(in.position + done), to = loff_t(out.position + done);
            const ssize_t k = ::copy_file_range(in.fd.get(), &from, out.fd.get(), &to, n - done, 0);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == EPERM)) {
                inKernel = false;  // another file system or an old host: through memory
                continue;
            }
            if (k < 0) error = errorFromErrno(errno);
            if (k <= 0) break;
            done += std::size_t(k);
            continue;
        }
        if (buffer.empty()) buffer.resize(std::min<std::size_t>(n - done, std::size_t(1) << 20));
        const std::size_t want = std::min(buffer.size(), n - done);
        const ssize_t r = ::pread(in.fd.get(), buffer.data(), want, off_t(in.position + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error = errorFromErrno(errno);
        if (r <= 0) break;
        std::size_t written = 0;
        while (written < std::size_t(r)) {
            const ssize_t w = ::pwrite(out.fd.get(), buffer.data() + written, std::size_t(r) - written,
                                       off_t(out.position + done + written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = w < 0 ? errorFromErrno(errno) : ERROR_DISK_FULL;
                break;
            }
            written += std::size_t(w);
        }
        done += written;
    }
    recordResize(out.volume(), *outSize, std::max(*outSize, out.position + done));
    if (error != ERROR_SUCCESS) out.knownSize.reset();  // a short write may have left more
    out.resized(std::max(*outSize, out.position + done));
    if (done) out.dataChanged();
    in.position += done;
    out.position += done;
    if (error != ERROR_SUCCESS) return failed<std::size_t>(error);
    return done;
}

Status File::close() {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    std::unique_ptr<Impl> impl = std::move(impl_);
    // Never named: the host drops it with its descriptor.
    if (impl->unnamed) {
        if (impl->knownSize) recordResize(impl->volume(), *impl->knownSize, 0);
        return ok();
    }
    if (!(impl->flags & FILE_FLAG_DELETE_ON_CLOSE)) return ok();
    // Only if the name still names this file: another may have taken it since.
    HostStat now;
    if (statAt(impl->parent->fd.get(), impl->hostName.c_str(), now) != 0 || now.ino != impl->ino) return ok();
    const std::uint64_t size = now.size;
    if (::unlinkat(impl->parent->fd.get(), impl->hostName.c_str(), impl->directory ? AT_REMOVEDIR : 0) != 0)
        return failed(errorFromErrno(errno));
    recordResize(impl->volume(), size, 0);
    return ok();
}

Result<FileTimes> File::times() const {
    if (!impl_) return failed<FileTimes>(ERROR_INVALID_HANDLE);
    HostStat st;
    if (int err = statFd(impl_->fd.get(), st)) return failed<FileTimes>(errorFromErrno(err));
    const std::optional<Meta> meta = mayHaveMeta(st) ? readMeta(impl_->fd.get()) : std::nullopt;
    return timesOf(st, meta ? &*meta : nullptr, impl_->volume());
}

Status File::setTimes(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    impl_->atOpen.reset();
    impl_->forgetRecord();
    if (!impl_->canWrite && !impl_->canWriteAttributes) return failed(ERROR_ACCESS_DENIED);
    return reported(files_detail::setTimes(impl_->fd.get(), impl_->volume(), creation, lastAccess, lastWrite));
}

Status File::setBasicInformation(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite,
                                 DWORD attributes) {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    impl_->atOpen.reset();
    if (!impl_->canWrite && !impl_->canWriteAttributes) return failed(ERROR_ACCESS_DENIED);
    if (attributes == 0) return setTimes(creation, lastAccess, lastWrite);
    const int fd = impl_->fd.get();
    const VolumeRef& volume = impl_->volume();
    if (given(lastAccess) || given(lastWrite))
        if (Status s = setHostTimes(fd, volume, lastAccess, lastWrite); !s) return failed(s.error());
    HostStat st;
    if (int err = statFd(fd, st)) return failed(errorFromErrno(err));
    // The attributes are given whole: the record matters only for what stays
    // of it, the creation time and the write bits of a read-only file.
    const bool needed = mayHaveMeta(st) && (!given(creation) || !(st.mode & S_IWUSR));
    const std::optional<Meta> meta = needed ? readMeta(fd) : std::nullopt;
    Wanted want = currentState(st, meta ? &*meta : nullptr);
    want.attributes = attributes & kSettableAttributes;
    if (given(creation)) want.creation = keptCreationTime(toU64(*creation), volume);
    std::optional<Meta> written;
    if (Status s = store(fd, st, want, &written); !s) return failed(s.error());
    impl_->archived = (want.attributes & FILE_ATTRIBUTE_ARCHIVE) != 0;
    impl_->rememberRecord(st, written);
    return ok();
}

namespace {

// SetFileAttributes on an open file whose state is `st` (its data as the
// record will remember it).
Status storeAttributes(File::Impl& impl, const HostStat& st, DWORD attributes) {
    const std::optional<Meta> meta = mayHaveMeta(st) ? readMeta(impl.fd.get()) : std::nullopt;
    Wanted want = currentState(st, meta ? &*meta : nullptr);
    want.attributes = attributes & kSettableAttributes;
    std::optional<Meta> written;
    if (Status s = store(impl.fd.get(), st, want, &written); !s) return failed(s.error());
    impl.archived = (want.attributes & FILE_ATTRIBUTE_ARCHIVE) != 0;  // a later write sets it again
    impl.atOpen.reset();                                              // the mode is now what store made it
    impl.rememberRecord(st, written);
    return ok();
}

}  // namespace

Status File::setAttributes(DWORD attributes) {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    if (!impl_->canWrite && !impl_->canWriteAttributes) return failed(ERROR_ACCESS_DENIED);
    HostStat st;
    if (int err = statFd(impl_->fd.get(), st)) return failed(errorFromErrno(err));
    return storeAttributes(*impl_, st, attributes);
}

namespace {

FileInformation informationOf(const File::Impl& impl, const HostStat& st) {
    const std::optional<Meta> meta = mayHaveMeta(st) ? readMeta(impl.fd.get()) : std::nullopt;
    FileInformation info;
    info.attributes = attributesOf(st, meta ? &*meta : nullptr);
    info.times = timesOf(st, meta ? &*meta : nullptr, impl.volume());
    info.volumeSerial = impl.volume().info->serial;
    info.size = impl.directory ? 0 : st.size;
    info.numberOfLinks = st.nlink;
    info.fileIndex = st.ino;
    return info;
}

}  // namespace

Result<FileInformation> File::informationAtOpen() const {
    if (!impl_) return failed<FileInformation>(ERROR_INVALID_HANDLE);
    if (!impl_->atOpen) return information();
    return informationOf(*impl_, *impl_->atOpen);
}

Status File::setAttributesAsOpened(DWORD attributes) {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    if (!impl_->atOpen) return setAttributes(attributes);
    if (!impl_->canWrite && !impl_->canWriteAttributes) return failed(ERROR_ACCESS_DENIED);
    const HostStat st = *impl_->atOpen;
    // A change since the open moved the host change time, also one that kept
    // the size and the last-write time: the bit stays.
    HostStat now;
    if (statFd(impl_->fd.get(), now) != 0 || now.ctimeNs != st.ctimeNs) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    return storeAttributes(*impl_, st, attributes);
}

Result<FileInformation> File::information() const {
    if (!impl_) return failed<FileInformation>(ERROR_INVALID_HANDLE);
    HostStat st;
    if (int err = statFd(impl_->fd.get(), st)) return failed<FileInformation>(errorFromErrno(err));
    return informationOf(*impl_, st);
}

namespace {

// What a new name must keep of the record (a new name is no change of the
// data), and the inode where the handle does not know it yet.
std::optional<CleanFile> cleanBeforeNewName(File::Impl& impl) {
    if ((impl.recordKnown || impl.directory) && impl.ino) return impl.clean;
    HostStat st;
    if (statFd(impl.fd.get(), st) != 0) return impl.clean;
    impl.ino = st.ino;
    impl.dev = st.dev;
    if (impl.recordKnown || impl.directory) return impl.clean;
    return cleanFile(st, mayHaveMeta(st) ? readMeta(impl.fd.get()) : std::nullopt);
}

// SetFileInformationByHandle's rename: MoveFileEx's rules for the target; the
// handle's delete access stands for the source's.
Status renameHandle(File::Impl& impl, const Result<Location>& to, bool replaceExisting) {
    if (impl.unnamed) return failed(ERROR_FILE_NOT_FOUND);  // link() gives the first name
    if (!impl.canDelete) return failed(ERROR_ACCESS_DENIED);
    std::optional<CleanFile> clean = cleanBeforeNewName(impl);
    Location from;
    from.parent = impl.parent;
    from.path = impl.path;
    from.hostName = impl.hostName;
    from.exists = true;
    from.stat.ino = impl.ino;
    from.stat.dev = impl.dev;
    from.stat.mode = impl.directory ? S_IFDIR : S_IFREG;
    const DWORD flags = replaceExisting ? DWORD(MOVEFILE_REPLACE_EXISTING) : 0;
    if (Status s = moveLocated(from, to, flags, true); !s) return s;
    // The handle now names the file where it went.
    const bool caseOnly = to->exists && to->stat.ino == impl.ino && to->stat.dev == impl.dev;
    impl.hostName = caseOnly ? toHostName(to->name()) : to->hostName;
    impl.parent = to->parent;
    impl.path = to->path;
    if (clean) keepClean(impl.fd.get(), *clean);
    impl.forgetRecord();
    return ok();
}

}  // namespace

Status File::rename(std::string_view newPath, bool replaceExisting) {
    if (!impl_) return failed(ERROR_INVALID_HANDLE);
    return renameHandle(*impl_, locate(newPath), replaceExisting);
}

Status File::rename(const Folder& folder, std::string_view name, bool replaceExisting) {
    if (!impl_ || !folder.isOpen()) return failed(ERROR_INVALID_HANDLE);
    return renameHandle(*impl_, folder.impl_->locate(name), replaceExisting);
}

namespace {

// linkat of an open descriptor: by the descriptor itself where the process
// may (Linux 6.10 lets an opener do it; before, CAP_DAC_READ_SEARCH), else by
// its /proc name.
int linkDescriptor(int fd, int folderFd, const char* name) {
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const int r = ::linkat(AT_FDCWD, proc.c_str(), folderFd, name, AT_SYMLINK_FOLLOW);
    if (r == 0) byDescriptor.store(false, std::memory_order_relaxed);
    return r;
}

}  // namespace

Status File::link(const Folder& folder, std::string_view name) {
    if (!impl_ || !folder.isOpen()) return failed(ERROR_INVALID_HANDLE);
    Impl& impl = *impl_;
    if (!impl.unnamed) return failed(ERROR_INVALID_PARAMETER);
    auto to = folder.impl_->locate(name);
    if (!to) return failed(to.error());
    if (to->volume().info->letter != impl.volume().info->letter) return failed(ERROR_NOT_SAME_DEVICE);
    if (to->isRoot()) return failed(ERROR_ACCESS_DENIED);
    if (to->exists) return failed(ERROR_ALREADY_EXISTS);
    // A link moves the change time as a new name does.
    const std::optional<CleanFile> clean = impl.recordKnown ? impl.clean : cleanBeforeNewName(impl);
    if (linkDescriptor(impl.fd.get(), to->folderFd(), to->hostName.c_str()) != 0)
        return failed(errno == EEXIST ? DWORD(ERROR_ALREADY_EXISTS) : errorFromErrno(errno));
    if (clean) keepClean(impl.fd.get(), *clean);
    impl.unnamed = false;
    impl.hostName = to->hostName;
    impl.parent = to->parent;
    impl.path = to->path;
    impl.forgetRecord();
    return ok();
}

namespace {
Result<File> openHandle(const Locator& locator, DWORD access, DWORD share, DWORD disposition, DWORD flags, bool raced,
                        bool accessCheck);
}  // namespace

Result<File> createFile(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return openLocated([path] { return locate(path); }, access, share, disposition, flags);
}

namespace files_detail {

Result<File> openLocated(const Locator& locator, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                         bool accessCheck) {
    auto file = openHandle(locator, access, share, disposition, flags, false, accessCheck);
    if (!file) return failed<File>(file.error());
    setLastError(file->existedBefore() && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return file;
}

}  // namespace files_detail

namespace {

// `raced`: a first attempt lost a race to create the file; this one opens it.
Result<File> openHandle(const Locator& locator, DWORD access, DWORD share, DWORD disposition, DWORD flags, bool raced,
                        bool accessCheck) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return failure<File>(ERROR_INVALID_PARAMETER);
    const bool wantsRead = access & kReadRights;
    const bool wantsWrite = access & kWriteRights;
    if (disposition == TRUNCATE_EXISTING && !wantsWrite) return failure<File>(ERROR_INVALID_PARAMETER);

    auto where = locator();
    if (!where) return failure<File>(where.error());
    machine::Machine& m = *where->volume().machine;
    // Backup semantics with the backup (to read) and restore (to write) privileges pass any DACL.
    const bool bypassesDacl = (flags & FILE_FLAG_BACKUP_SEMANTICS) && (wantsRead || wantsWrite) &&
                              (!wantsRead || privilegeEnabled(Privilege::Backup)) &&
                              (!wantsWrite || privilegeEnabled(Privilege::Restore));
    if (accessCheck && !bypassesDacl)
        if (auto e = pathFault(m, machine::FaultKind::DeniedUntilOwned, where->path, ERROR_ACCESS_DENIED))
            return failure<File>(*e);
    if (where->foreign) return failure<File>(ERROR_ACCESS_DENIED);

    auto impl = std::make_unique<File::Impl>();
    impl->path = where->path;
    impl->flags = flags;
    impl->canRead = wantsRead;
    impl->canWrite = wantsWrite;
    impl->canWriteAttributes = (access & (FILE_WRITE_ATTRIBUTES | GENERIC_ALL)) != 0;
    const Rights rights = rightsOf(access, flags);
    impl->canDelete = rights.del;
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const int folderFd = where->folderFd();
    // A new or overwritten file has the attributes asked for, and the archive bit.
    const DWORD newAttributes = (flags & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;

    if (where->exists && where->stat.isDir()) {
        if (disposition == CREATE_NEW) return failure<File>(ERROR_FILE_EXISTS);
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || truncate) return failure<File>(ERROR_ACCESS_DENIED);
        impl->fd.reset(::openat(folderFd, where->hostNameOrDot(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!impl->fd.valid()) return failure<File>(errorFromErrno(errno));
        impl->directory = true;
        impl->existed = true;
    } else if (where->exists) {
        if (disposition == CREATE_NEW) return failure<File>(ERROR_FILE_EXISTS);
        const bool readOnly = !(where->stat.mode & S_IWUSR);
        if (readOnly && (wantsWrite || truncate || rights.del)) return failure<File>(ERROR_ACCESS_DENIED);
        if (disposition == CREATE_ALWAYS && mayHaveMeta(where->stat)) {
            // Overwriting a hidden or system file must say so, as on Windows.
            const std::optional<Meta> meta = readMetaIn(folderFd, where->hostFolder(), where->hostName.c_str());
            const DWORD kept =
                attributesOf(where->stat, meta ? &*meta : nullptr) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
            if ((flags & kept) != kept) return failure<File>(ERROR_ACCESS_DENIED);
        }
        int fd = ::openat(folderFd, where->hostName.c_str(), hostOpenFlags(wantsRead, wantsWrite, flags));
        if (fd < 0 && errno == EACCES && !wantsRead && !wantsWrite)
            fd = ::openat(folderFd, where->hostName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return failure<File>(errorFromErrno(errno));
        impl->fd.reset(fd);
        impl->existed = true;
    } else {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
            return failure<File>(ERROR_FILE_NOT_FOUND);
        // Marked from the start when it will carry a record, so it never needs a mode change.
        const mode_t mode = newAttributes != FILE_ATTRIBUTE_ARCHIVE ? 01666 : 0666;
        const int fd = ::openat(folderFd, where->hostName.c_str(),
                                hostOpenFlags(wantsRead, wantsWrite, flags) | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) {
            // Another opener created it first: as if it had been there.
            if (disposition == CREATE_NEW || raced) return failure<File>(ERROR_FILE_EXISTS);
            return openHandle(locator, access, share, disposition, flags, true, accessCheck);
        }
        if (fd < 0) return failure<File>(errorFromErrno(errno));
        impl->fd.reset(fd);
    }

    HostStat st;
    if (int err = statFd(impl->fd.get(), st)) return failure<File>(errorFromErrno(err));
    if (!impl->directory && !st.isFile()) return failure<File>(ERROR_ACCESS_DENIED);  // swapped under us
    impl->ino = st.ino;
    impl->dev = st.dev;
    auto lock = acquireShare(where->volume(), st, impl->path, rights, share);
    if (!lock) {
        if (!impl->existed) ::unlinkat(folderFd, where->hostName.c_str(), 0);
        return failure<File>(lock.error());
    }
    impl->share = std::move(*lock);
    if (wantsWrite && !(share & FILE_SHARE_WRITE) && !impl->directory) impl->knownSize = st.size;

    if (!impl->existed || disposition == CREATE_ALWAYS) {
        if (impl->existed && st.size) {
            if (::ftruncate(impl->fd.get(), 0) != 0) return failure<File>(errorFromErrno(errno));
            recordResize(where->volume(), st.size, 0);
            statFd(impl->fd.get(), st);
            impl->resized(0);
        }
        if (impl->existed || newAttributes != FILE_ATTRIBUTE_ARCHIVE) {
            const std::optional<Meta> meta = impl->existed && mayHaveMeta(st) ? readMeta(impl->fd.get()) : std::nullopt;
            Wanted want = currentState(st, meta ? &*meta : nullptr);
            want.attributes = newAttributes;
            if (Status s = store(impl->fd.get(), st, want); !s) return failure<File>(s.error());
        }
        impl->archived = true;
        impl->recordKnown = true;  // it says the data changed
    } else if (disposition == TRUNCATE_EXISTING) {
        if (st.size && ::ftruncate(impl->fd.get(), 0) != 0) return failure<File>(errorFromErrno(errno));
        recordResize(where->volume(), st.size, 0);
        impl->resized(0);
        impl->dataChanged();
    }
    if (impl->existed && disposition != CREATE_ALWAYS && disposition != TRUNCATE_EXISTING && !impl->directory)
        impl->atOpen = st;
    if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) && st.size >= kSequentialHintFrom)
        ::posix_fadvise(impl->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    impl->disk = watchDisk(m, *where->volume().info);
    impl->hostName = std::move(where->hostName);
    impl->parent = std::move(where->parent);
    return File(std::move(impl));
}

}  // namespace

namespace files_detail {

namespace {

bool unnamedFilesWanted() {
    const char* v = std::getenv("QUILLET_UNNAMED_FILES");
    return !v || std::string_view(v) != "0";
}

}  // namespace

Result<File> openUnnamed(const std::shared_ptr<FolderNode>& folder, DWORD access, DWORD flags) {
    const bool wantsRead = access & kReadRights;
    const bool wantsWrite = access & kWriteRights;
    if (!wantsWrite) return failure<File>(ERROR_INVALID_PARAMETER);
    if (!unnamedFilesWanted()) return failure<File>(ERROR_NOT_SUPPORTED);
    machine::Machine& m = *folder->volume.machine;
    auto impl = std::make_unique<File::Impl>();
    impl->path = folder->path;
    impl->flags = flags & ~DWORD(FILE_FLAG_DELETE_ON_CLOSE);
    impl->canRead = wantsRead;
    impl->canWrite = true;
    impl->canWriteAttributes = true;
    impl->canDelete = rightsOf(access, flags).del;
    impl->unnamed = true;
    const DWORD newAttributes = (flags & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    // Marked as carrying a record from the start: it is made to be given its
    // attributes and times before it is named.
    const int fd = ::openat(folder->fd.get(), ".", hostOpenFlags(wantsRead, true, flags) | O_TMPFILE, 01666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return failure<File>(ERROR_NOT_SUPPORTED);
        return failure<File>(errorFromErrno(errno, ERROR_PATH_NOT_FOUND));
    }
    impl->fd.reset(fd);
    impl->knownSize = 0;
    if (newAttributes != FILE_ATTRIBUTE_ARCHIVE) {
        HostStat st;
        if (int err = statFd(fd, st)) return failure<File>(errorFromErrno(err));
        Wanted want = currentState(st, nullptr);
        want.attributes = newAttributes;
        if (Status s = store(fd, st, want); !s) return failure<File>(s.error());
    }
    impl->archived = true;
    impl->recordKnown = true;  // it says the data changed
    impl->disk = watchDisk(m, *folder->volume.info);
    impl->parent = folder;
    return File(std::move(impl));
}

}  // namespace files_detail

namespace detail {

Result<File> createFileUnchecked(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return openLocated([path] { return locate(path); }, access, share, disposition, flags, false);
}

}  // namespace detail

}  // namespace win
