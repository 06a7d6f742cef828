// Volume handles ("\\.\X:") and their locks, as the file systems answer
// FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME and FSCTL_UNLOCK_VOLUME.
//
// Every handle of a volume, in any process, holds a shared lock of
// state/volume-<X>.lock; a volume lock is that lock made exclusive, so it is
// refused while another handle is open, ends with its handle (or its
// process), and keeps new handles out while held. A dismounted volume is
// mounted again, its boot sector read anew, when the handle that dismounted
// it unlocks or closes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/devices/devices_impl.h"

namespace win::devices_detail {

namespace {

bool lockFile(int fd, int how) {
    while (::flock(fd, how) != 0)
        if (errno != EINTR) return false;
    return true;
}

class VolumeHandler final : public DeviceHandler {
public:
    VolumeHandler(machine::Machine& m, char letter, int fd) : machine_(m), letter_(letter), fd_(fd) {}
    ~VolumeHandler() override {
        if (dismounted_) (void)remountVolume(machine_, letter_);
        ::close(fd_);
    }

    Result<DWORD> control(DWORD code, const void*, DWORD, void*, DWORD) override {
        switch (code) {
            case FSCTL_LOCK_VOLUME:
                if (locked_) return failure<DWORD>(ERROR_ACCESS_DENIED);
                if (!lockFile(fd_, LOCK_EX | LOCK_NB)) {
                    // A refused upgrade may have dropped the shared lock: take it again.
                    (void)lockFile(fd_, LOCK_SH);
                    return failure<DWORD>(ERROR_ACCESS_DENIED);
                }
                locked_ = true;
                return DWORD(0);
            case FSCTL_DISMOUNT_VOLUME:
                dismounted_ = true;
                return DWORD(0);
            case FSCTL_UNLOCK_VOLUME:
                if (!locked_) return failure<DWORD>(ERROR_NOT_LOCKED);
                (void)lockFile(fd_, LOCK_SH);
                locked_ = false;
                if (dismounted_) {
                    dismounted_ = false;
                    (void)remountVolume(machine_, letter_);
                }
                return DWORD(0);
            default: return failure<DWORD>(ERROR_INVALID_FUNCTION);
        }
    }

private:
    machine::Machine& machine_;
    char letter_;
    int fd_;
    bool locked_ = false, dismounted_ = false;
};

}  // namespace

Result<std::unique_ptr<DeviceHandler>> openVolume(machine::Machine& m, char letter) {
    letter = toUpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return failure<std::unique_ptr<DeviceHandler>>(ERROR_FILE_NOT_FOUND);
    (void)presentDisks(m);  // letters brought up to date
    const auto table = m.letters().read();
    const bool shown = table ? !table->volume[letter - 'A'].empty() : m.profile().volume(letter) != nullptr;
    if (!shown) return failure<std::unique_ptr<DeviceHandler>>(ERROR_FILE_NOT_FOUND);
    const std::string file = (m.stateDir() / (std::string("volume-") + letter + ".lock")).string();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return failure<std::unique_ptr<DeviceHandler>>(ERROR_ACCESS_DENIED);
    if (!lockFile(fd, LOCK_SH | LOCK_NB)) {
        ::close(fd);
        return failure<std::unique_ptr<DeviceHandler>>(ERROR_ACCESS_DENIED);  // locked by another handle
    }
    return std::unique_ptr<DeviceHandler>(std::make_unique<VolumeHandler>(m, letter, fd));
}

}  // namespace win::devices_detail
