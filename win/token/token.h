#pragma once
// The privileges of the process's access token.
//
// On the NT family a process holds some privileges, all disabled until it
// enables them (AdjustTokenPrivileges). An administrator holds backup,
// restore, security, shutdown and take-ownership; other users hold shutdown
// only. The file layer checks the enabled set where Windows does: reading a
// SACL needs security, setting another owner needs restore, taking
// ownership needs take-ownership. Windows 9x has no tokens: opening one fails
// with ERROR_CALL_NOT_IMPLEMENTED and nothing is checked.
//
//   if (auto s = win::enablePrivilege(win::Privilege::Shutdown); !s)
//       ...;                                  // ERROR_NOT_ALL_ASSIGNED: not held
//
// The enabled set belongs to this process and starts empty, as a new token's.

#include <optional>
#include <string_view>

#include "win/base/error.h"

namespace win {

enum class Privilege { Backup, Restore, Security, Shutdown, TakeOwnership };

// "SeBackupPrivilege", ...; lookup is LookupPrivilegeValue (case-insensitive).
std::string_view privilegeName(Privilege p);
std::optional<Privilege> lookupPrivilege(std::string_view name);

// False on Windows 9x profiles (no token to open).
bool hasToken();
bool holdsPrivilege(Privilege p);
bool privilegeEnabled(Privilege p);
// ERROR_NOT_ALL_ASSIGNED when the token does not hold it (Windows reports
// that as success with a last error; we return it as the failure it is).
Status enablePrivilege(Privilege p, bool enable = true);
void disableAllPrivileges();

}  // namespace win
