#pragma once
// Security descriptors of files and folders, as GetFileSecurity and
// SetFileSecurity give and take them.
//
// A descriptor is an opaque blob to the suite: Windows' self-relative layout
// (owner and group SIDs, a DACL, a SACL). Until one is set, it is built from
// the host: the owner is the machine's user when the host owner is this
// process's user (S-1-22-1-<uid> otherwise), the group "None" of the user's
// domain, and the DACL grants owner, group and Everyone what the mode bits
// do. A descriptor once set is kept with the file as given; only its owner
// reaches the host (as this process's uid, where it may). Reading the SACL
// needs the security privilege enabled; setting an owner other than the user
// needs restore; a file the fault plan denies until owned refuses its DACL and
// owner until ownership is taken (take-ownership or restore enabled), which
// lifts the denial. FAT-like volumes keep no security (ERROR_NOT_SUPPORTED);
// Windows 9x has none at all (ERROR_CALL_NOT_IMPLEMENTED).
//
//   auto sd = win::getFileSecurity(src, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
//   if (sd) (void)win::setFileSecurity(dst, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, *sd);
//
// Where ours differs: DACLs are kept and returned but opens do not evaluate
// them; access is the host's permissions and the fault plan's denials.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"
#include "win/files/files.h"

namespace win {

enum : DWORD {
    OWNER_SECURITY_INFORMATION = 0x1,
    GROUP_SECURITY_INFORMATION = 0x2,
    DACL_SECURITY_INFORMATION = 0x4,
    SACL_SECURITY_INFORMATION = 0x8,
};

using SecurityDescriptor = std::vector<std::uint8_t>;  // self-relative

// The parts asked for of a file's descriptor.
Result<SecurityDescriptor> getFileSecurity(std::string_view path, DWORD information);
// Replaces the parts named by `information` with those of `descriptor`.
// ERROR_INVALID_SECURITY_DESCR for a blob that is not one, ERROR_INVALID_OWNER
// for another owner without restore, ERROR_PRIVILEGE_NOT_HELD for a SACL
// without the security privilege.
Status setFileSecurity(std::string_view path, DWORD information, std::span<const std::uint8_t> descriptor);
// GetSecurityInfo and SetSecurityInfo: the same, on an open file or folder,
// which is not looked up again (the fault plan still rules by its path).
Result<SecurityDescriptor> getSecurityInfo(const File& file, DWORD information);
Status setSecurityInfo(File& file, DWORD information, std::span<const std::uint8_t> descriptor);
// Makes the machine's user the owner (what a take-ownership tool does).
Status takeOwnership(std::string_view path);

// The machine's user ("S-1-5-21-...").
std::string currentUserSid();
bool isValidSecurityDescriptor(std::span<const std::uint8_t> descriptor);
// The owner SID of a descriptor as text, or nullopt when it has none.
std::optional<std::string> descriptorOwner(std::span<const std::uint8_t> descriptor);
// The same descriptor with another owner; ERROR_INVALID_PARAMETER for a bad SID
// text, ERROR_INVALID_SECURITY_DESCR for a bad descriptor.
Result<SecurityDescriptor> withOwner(std::span<const std::uint8_t> descriptor, std::string_view sid);

// One access-allowed entry of a DACL: a SID as text and its access mask.
struct AccessGrant {
    std::string sid;
    DWORD mask = 0;
    friend bool operator==(const AccessGrant&, const AccessGrant&) = default;
};
// A descriptor holding only a protected DACL that allows exactly these
// entries, inherited by the files and folders made below (set it with
// DACL_SECURITY_INFORMATION). ERROR_INVALID_PARAMETER for a bad SID text.
//
//   auto sd = win::daclDescriptor({{"S-1-5-32-544", 0x1F01FF}, {"S-1-5-18", 0x1F01FF}});
//   if (sd) (void)win::setFileSecurity(folder, DACL_SECURITY_INFORMATION, *sd);
Result<SecurityDescriptor> daclDescriptor(std::span<const AccessGrant> grants);
// The access-allowed entries of a descriptor's DACL, in order; nullopt when
// it is no descriptor or has no DACL (everyone may do everything).
std::optional<std::vector<AccessGrant>> daclGrants(std::span<const std::uint8_t> descriptor);

}  // namespace win
