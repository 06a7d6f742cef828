/*
 * Answers from the current machine's profile and the process clock, looked up on every call, so a
 * switch of machine or a saved profile shows at once. getLocalTime builds on
 * getTimeZoneInformation and converts the clock's UTC time with the zone that call fills in.
 */
#include "win/system/system.h"

#include <algorithm>
#include <cstring>

#include "machine/machine.h"
#include "win/base/clock.h"

namespace win {

Status getVersionEx(OSVERSIONINFO& info) {
    info = OSVERSIONINFO{};
    const machine::Machine* m = machine::current();
    if (!m) return fail(ERROR_NOT_READY);
    const machine::WindowsVersion& w = m->profile().windows;
    info.dwMajorVersion = w.major;
    info.dwMinorVersion = w.minor;
    info.dwBuildNumber = w.buildNumber;
    info.dwPlatformId = w.platformId;
    // One byte is held back for the terminator: a text of 200 bytes is cut to 127, and the zeroed
    // record supplies the final 0.
    const std::size_t n = std::min(w.servicePack.size(), sizeof info.szCSDVersion - 1);
    std::memcpy(info.szCSDVersion, w.servicePack.data(), n);
    return ok();
}

DWORD getTimeZoneInformation(TIME_ZONE_INFORMATION& zone) {
    const machine::Machine* m = machine::current();
    if (!m) {
        zone = TIME_ZONE_INFORMATION{};
        setLastError(ERROR_NOT_READY);
        return TIME_ZONE_ID_INVALID;
    }
    zone = m->profile().timeZone;
    if (zone.DaylightDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
    return isDaylightTime(zone, clock().systemTime()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

void getLocalTime(SYSTEMTIME& now) {
    // Filled on failure too, so the ignored result still leaves a zone to convert with.
    TIME_ZONE_INFORMATION zone;
    (void)getTimeZoneInformation(zone);
    if (!fileTimeToSystemTime(utcToLocal(zone, clock().systemTime()), now)) now = SYSTEMTIME{};
}

std::string systemInstance() {
    const machine::Machine* m = machine::current();
    return m ? m->folder().string() : std::string();
}

}  // namespace win
