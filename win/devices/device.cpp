/*
 * Opens device names and passes each handle's requests on to the handler behind it. openDevice
 * sorts a path into disk, volume or registered device, obtains a DeviceHandler and stores it in a
 * Device with the requested access. Device then checks that it is open and, for requests that move
 * data or carry a control code, that the access suffices, before calling the handler. It also
 * keeps the byte position for read and write. The list of registered devices is shared by the
 * whole process under one mutex.
 */
#include <algorithm>
#include <mutex>

#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/devices/devices_impl.h"
#include "win/files/files.h"
#include "win/files/host_share.h"

namespace win {

using namespace devices_detail;

namespace {

// Guards the list behind types(); hold it for as long as the returned reference is in use.
std::mutex gTypesMutex;

std::vector<DeviceType>& types() {
    // Never destroyed, so static objects elsewhere can register or unregister during start-up and
    // exit in whatever order they run.
    static auto* list = new std::vector<DeviceType>;
    return *list;
}

template <typename T>
Result<T> reportedFailure(DWORD error) {
    setLastError(error);
    return failure<T>(error);
}

// Both prefixes are four characters long, which openDevice relies on when it cuts the name out
// with substr(4).
constexpr std::string_view kDosPrefix = "\\\\.\\";
constexpr std::string_view kInterfacePrefix = "\\\\?\\";
constexpr std::string_view kPhysicalDrive = "PhysicalDrive";

// "PhysicalDrive3" -> 3.
std::optional<std::size_t> physicalDriveNumber(std::string_view name) {
    if (!startsWithNoCase(name, kPhysicalDrive)) return std::nullopt;
    const std::string_view digits = name.substr(kPhysicalDrive.size());
    // Three digits at most, so the number stays within 999. Leading zeros are accepted:
    // "PhysicalDrive007" is 7.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    std::size_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

}  // namespace

struct Device::Impl {
    std::unique_ptr<DeviceHandler> handler;
    // Filled for disks only; volumes and registered devices leave it empty.
    HostShare share;  // the disk's share slots: those of its image file
    DWORD access = 0;
    std::uint64_t position = 0;
};

Result<DWORD> DeviceHandler::read(std::uint64_t, void*, DWORD) { return failure<DWORD>(ERROR_INVALID_FUNCTION); }
Result<DWORD> DeviceHandler::write(std::uint64_t, const void*, DWORD) { return failure<DWORD>(ERROR_INVALID_FUNCTION); }

bool registerDevice(DeviceType type) {
    // Held over both the search and the insertion, so two threads cannot register the same name.
    std::lock_guard guard(gTypesMutex);
    for (const DeviceType& t : types())
        if (equalsNoCase(t.name, type.name)) return false;
    types().push_back(std::move(type));
    return true;
}

void unregisterDevice(std::string_view name) {
    std::lock_guard guard(gTypesMutex);
    // Handles already open keep their handler, which belongs to the Device and not to this list.
    std::erase_if(types(), [name](const DeviceType& t) { return equalsNoCase(t.name, name); });
}

// The special members are defined here because unique_ptr needs the complete Impl to destroy it. A
// moved-from Device has no Impl and answers requests like a closed one.
Device::Device() = default;
Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

bool Device::isOpen() const { return impl_ != nullptr; }

Result<DWORD> Device::ioControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    if (!impl_) return reportedFailure<DWORD>(ERROR_INVALID_HANDLE);
    // The access a code asks for is in its bits 14-15, as Windows defines them.
    const DWORD needs = (code >> 14) & 3;
    const bool canRead = impl_->access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool canWrite = impl_->access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    // 0x7400C (get layout) has 1 in these bits and needs read access, 0x7C010 (set layout) has 3
    // and needs both, 0x70000 (geometry) has 0 and works on a handle opened with no access.
    if (((needs & 1) && !canRead) || ((needs & 2) && !canWrite)) return reportedFailure<DWORD>(ERROR_ACCESS_DENIED);
    auto r = impl_->handler->control(code, in, inSize, out, outSize);
    if (!r) setLastError(r.error());
    return r;
}

Result<std::uint64_t> Device::seek(std::int64_t distance, DWORD origin) {
    if (!impl_) return reportedFailure<std::uint64_t>(ERROR_INVALID_HANDLE);
    const std::int64_t base = origin == 1 ? std::int64_t(impl_->position) : 0;
    // Seeking from the end is not supported, and a refused seek leaves the position as it was. The
    // target is not compared with the device's size here; the handler gets it as the offset of the
    // next transfer.
    if (origin > 1 || base + distance < 0) return reportedFailure<std::uint64_t>(ERROR_INVALID_PARAMETER);
    impl_->position = std::uint64_t(base + distance);
    return impl_->position;
}

Result<DWORD> Device::read(void* buffer, DWORD bytes) {
    if (!impl_) return reportedFailure<DWORD>(ERROR_INVALID_HANDLE);
    if (!(impl_->access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)))
        return reportedFailure<DWORD>(ERROR_ACCESS_DENIED);
    auto r = impl_->handler->read(impl_->position, buffer, bytes);
    if (!r) return reportedFailure<DWORD>(r.error());
    // Advances by what the handler reports, not by what was asked for; a failed read does not move
    // the position.
    impl_->position += *r;
    return r;
}

Result<DWORD> Device::write(const void* buffer, DWORD bytes) {
    if (!impl_) return reportedFailure<DWORD>(ERROR_INVALID_HANDLE);
    if (!(impl_->access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
        return reportedFailure<DWORD>(ERROR_ACCESS_DENIED);
    auto r = impl_->handler->write(impl_->position, buffer, bytes);
    if (!r) return reportedFailure<DWORD>(r.error());
    // Reads and writes share this position, so a write after a 512-byte read from offset 0 starts
    // at 512.
    impl_->position += *r;
    return r;
}

Status Device::flush() {
    // Writes reach the disk as they are made.
    if (!impl_) return fail(ERROR_INVALID_HANDLE);
    return ok();
}

Status Device::close() {
    if (!impl_) return fail(ERROR_INVALID_HANDLE);
    // Destroys the handler and gives up the share slots; a second close then fails with
    // ERROR_INVALID_HANDLE.
    impl_.reset();
    return ok();
}

bool isDevicePath(std::string_view path) { return path.starts_with(kDosPrefix) || path.starts_with(kInterfacePrefix); }

Result<Device> openDevice(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    machine::Machine* m = machine::current();
    if (!m) return reportedFailure<Device>(ERROR_CANTOPEN);
    if (!isDevicePath(path)) return reportedFailure<Device>(ERROR_FILE_NOT_FOUND);
    auto impl = std::make_unique<Device::Impl>();
    impl->access = access;

    const std::string_view name = path.substr(4);
    std::optional<PresentDisk> disk;
    // Runs for every kind of device name, so even opening a registered device first brings the
    // disk registry keys up to date.
    const std::vector<PresentDisk> disks = presentDisks(*m);
    // An interface path is compared whole and matches disks only; registered devices are not
    // looked up under this prefix.
    if (path.starts_with(kInterfacePrefix)) {
        for (const PresentDisk& d : disks)
            if (equalsNoCase(d.interfacePath, path)) disk = d;
    } else if (auto n = physicalDriveNumber(name)) {
        // N is the place in arrival order among the disks present now, so the numbers of later
        // disks drop when an earlier one leaves.
        if (*n < disks.size()) disk = disks[*n];
    } else if (name.size() == 2 && name[1] == ':') {
        auto handler = openVolume(*m, name[0]);
        if (!handler) return reportedFailure<Device>(handler.error());
        impl->handler = std::move(*handler);
        setLastError(ERROR_SUCCESS);
        return Device(std::move(impl));
    } else {
        // The entry is copied so that its callbacks run after the lock is released; they may then
        // register or open devices themselves without a deadlock.
        DeviceType type;
        {
            std::lock_guard guard(gTypesMutex);
            for (const DeviceType& t : types())
                if (equalsNoCase(t.name, name)) type = t;
        }
        // An empty name means no entry matched. A missing exists condition means the device is
        // there under any profile, while a missing open handler counts as not found.
        if (type.name.empty() || !type.open || (type.exists && !type.exists(m->profile())))
            return reportedFailure<Device>(ERROR_FILE_NOT_FOUND);
        auto handler = type.open(DeviceOpen{path, access, share, disposition, flags});
        if (!handler) return reportedFailure<Device>(handler.error());
        impl->handler = std::move(*handler);
        setLastError(ERROR_SUCCESS);
        return Device(std::move(impl));
    }
    if (!disk) return reportedFailure<Device>(ERROR_FILE_NOT_FOUND);
    // The image file stands for the disk whether it was opened by number or by interface path.
    // Sharing is settled first, so a conflict returns before openDisk is called.
    auto shared = acquireHostShare(*m, m->hardware().imageFile(disk->name), path, access, share, flags);
    if (!shared) return reportedFailure<Device>(shared.error());
    auto handler = openDisk(*m, *disk);
    if (!handler) return reportedFailure<Device>(handler.error());
    impl->handler = std::move(*handler);
    impl->share = std::move(*shared);
    setLastError(ERROR_SUCCESS);
    return Device(std::move(impl));
}

}  // namespace win
