#pragma once
// Logging off, shutting down, restarting and powering off (ExitWindowsEx).
//
// Nothing is shut down: the request is recorded on the machine (its
// state/shutdown.json, shown by quillet-machine), and the machine's running
// suite processes other than the caller are ended, as the shutdown would
// end them. The call returns at once, as on Windows, so the caller finishes
// its own work. On the NT family the caller must have enabled
// SeShutdownPrivilege (win/token), else ERROR_PRIVILEGE_NOT_HELD; Windows 9x
// checks nothing.
//
//   win::enablePrivilege(win::Privilege::Shutdown);
//   win::exitWindowsEx(win::EWX_SHUTDOWN | win::EWX_POWEROFF);
//   auto last = win::shutdownRequests().back();         // in a test

#include <string>
#include <vector>

#include "win/base/error.h"
#include "win/base/time.h"

namespace win {

enum : DWORD {
    EWX_LOGOFF = 0x0,
    EWX_SHUTDOWN = 0x1,
    EWX_REBOOT = 0x2,
    EWX_FORCE = 0x4,
    EWX_POWEROFF = 0x8,
};

Status exitWindowsEx(DWORD flags, DWORD reason = 0);

struct ShutdownRequest {
    DWORD flags = 0;
    DWORD reason = 0;
    FILETIME time;        // on the process clock
    std::string program;  // the requester's Windows path
    DWORD processId = 0;
};

// The machine's recorded requests, oldest first.
std::vector<ShutdownRequest> shutdownRequests();
void clearShutdownRequests();

}  // namespace win
