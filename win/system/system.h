#pragma once
// What a program asks Windows about the system it runs on: the version
// (GetVersionEx), the time zone (GetTimeZoneInformation) and the local time
// (GetLocalTime).
//
// The answers are the machine's, never the host's: the version and zone of
// its profile, and the process clock (win/base/clock.h), so a test's virtual
// clock moves local time as well. Local time follows the zone's rule in
// force at the moment converted (win/base/time.h).
//
//   win::OSVERSIONINFO v;
//   if (win::getVersionEx(v) && v.dwPlatformId == win::VER_PLATFORM_WIN32_NT) ...;
//   win::SYSTEMTIME now;
//   win::getLocalTime(now);
//
// Where ours differs: the version record carries no size field to check.

#include <string>

#include "win/base/error.h"
#include "win/base/time.h"

namespace win {

enum : DWORD {
    VER_PLATFORM_WIN32s = 0,
    VER_PLATFORM_WIN32_WINDOWS = 1,  // Windows 95, 98, ME
    VER_PLATFORM_WIN32_NT = 2,
};

struct OSVERSIONINFO {
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    // On Windows 9x the high word holds the major and minor version again.
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    char szCSDVersion[128] = {};  // the service pack's text
};

// ERROR_NOT_READY without a machine (the record is then all zero).
Status getVersionEx(OSVERSIONINFO& info);

enum : DWORD {
    TIME_ZONE_ID_UNKNOWN = 0,  // the zone keeps no daylight time
    TIME_ZONE_ID_STANDARD = 1,
    TIME_ZONE_ID_DAYLIGHT = 2,
    TIME_ZONE_ID_INVALID = 0xFFFFFFFF,
};

// The machine's zone and whether daylight time is in force now.
// TIME_ZONE_ID_INVALID (last error ERROR_NOT_READY) without a machine, with
// UTC in `zone`.
DWORD getTimeZoneInformation(TIME_ZONE_INFORMATION& zone);

// The local date and time now; UTC without a machine.
void getLocalTime(SYSTEMTIME& now);

// Which system the process runs on: the same text for as long as it runs on
// one. A program never sees it change; a test process that moves to another
// machine does, so what belongs to one system (a cache of what is stored on
// its drives) can tell it must start afresh. Empty without a machine.
std::string systemInstance();

}  // namespace win
