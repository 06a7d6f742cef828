#pragma once
// For the platform's other modules: share modes for a handle that is no file
// of a volume (a disk device), held on a host file that stands for it, with
// the rules and between the processes of files (share.h).
//
//   auto slot = win::acquireHostShare(m, imageFile, "\\\\.\\PhysicalDrive1", access, share, flags);
//   if (!slot) return slot.error();                  // ERROR_SHARING_VIOLATION

#include <filesystem>
#include <memory>
#include <string_view>

#include "machine/machine.h"
#include "win/base/error.h"

namespace win {

// Released when destroyed.
class HostShare {
public:
    HostShare();
    HostShare(HostShare&&) noexcept;
    HostShare& operator=(HostShare&&) noexcept;
    ~HostShare();
    struct Impl;
    explicit HostShare(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// ERROR_FILE_NOT_FOUND when the host file is missing.
Result<HostShare> acquireHostShare(machine::Machine& m, const std::filesystem::path& hostFile, std::string_view name,
                                   DWORD access, DWORD share, DWORD flags);

}  // namespace win
