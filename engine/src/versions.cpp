#include "engine/src/versions.h"

#include <cstdio>

#include "machine/machine.h"
#include "win/base/clock.h"

namespace savelane {

// ---- catalog: no stored version yet (the catalog replaces these) ----

bool CatalogHasAnySet() { return false; }

std::vector<StoredEntry> NewestStoredEntries(std::uint32_t, std::string_view) { return {}; }

bool NewestStoresFolder(std::uint32_t, std::string_view) { return false; }

bool IsBaseVersion(std::uint32_t, const win::SYSTEMTIME&) { return true; }

// ---- names ----

std::uint32_t VersionValue(std::uint32_t versionSet, const win::SYSTEMTIME& t) {
    const std::uint32_t year = t.wYear < 2000 ? 0 : std::uint32_t(t.wYear - 2000);
    return std::uint32_t(t.wDayOfWeek) + std::uint32_t(t.wHour) * 8u + std::uint32_t(t.wDay) * 256u +
           std::uint32_t(t.wMonth) * 8'192u + year * 131'072u + versionSet * 16'777'216u;
}

std::string FormatHex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(value));
    return text;
}

std::string MakeVersionName(std::uint32_t versionSet, const win::SYSTEMTIME& local, char driveLetter) {
    const char flag = IsBaseVersion(versionSet, local) ? '%' : '^';
    return flag + FormatHex8(VersionValue(versionSet, local)) + driveLetter;
}

win::SYSTEMTIME VersionClock() {
    win::SYSTEMTIME utc, local;
    (void)win::fileTimeToSystemTime(win::clock().systemTime(), utc);
    const machine::Machine* m = machine::current();
    if (!m || !win::utcToLocal(m->profile().timeZone, utc, local)) local = utc;
    if (local.wYear < 2000) local.wYear = 2000;
    return local;
}

}  // namespace savelane
