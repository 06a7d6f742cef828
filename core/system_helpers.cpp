// Windows version, shutdown, the log path, the user's profile, free space,
// Explorer windows and the archive-bit setting.
#include <cstring>
#include <string>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "win/base/clock.h"
#include "win/base/strings.h"
#include "win/files/security.h"
#include "win/files/volumes.h"
#include "win/msg/window.h"
#include "win/process/shutdown.h"
#include "win/system/system.h"
#include "win/token/token.h"

namespace {

// What GetVersionEx reports.
struct VersionInfo {
    win::DWORD major = 0;
    win::DWORD minor = 0;
    win::DWORD buildNumber = 0;
    bool nt = false;
    std::string servicePack;  // szCSDVersion
};

VersionInfo versionInfo() {
    VersionInfo v;
    if (win::OSVERSIONINFO info; win::getVersionEx(info)) {
        v.major = info.dwMajorVersion;
        v.minor = info.dwMinorVersion;
        v.buildNumber = info.dwBuildNumber;
        v.nt = info.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
        v.servicePack = info.szCSDVersion;
    }
    return v;
}

// The product registry root's path plus a key, or "" without a root.
std::string underRoot(const CYRTOptions* options, const char* key) {
    char root[win::MAX_PATH];
    if (!GetRegistryRoot(options->ResourceHandle, root)) return {};
    return RegistryTreePath(root, key);
}

void replaceNoCase(std::string& text, std::string_view what, std::string_view with) {
    const std::size_t at = win::findNoCase(text, what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

// The ProfileList entry of a loaded profile: State and RefCount non-zero.
bool profileLoaded(const std::string& entry) {
    std::uint32_t state = 0, refCount = 0;
    return ReadRegistryValue(win::HKEY_LOCAL_MACHINE, entry.c_str(), "State", &state, 4) &&
           ReadRegistryValue(win::HKEY_LOCAL_MACHINE, entry.c_str(), "RefCount", &refCount, 4) && state && refCount;
}

// The current user's own entry when it is loaded (another user may be logged
// on as well), else the first loaded one.
std::string loadedProfileEntry() {
    const std::string own = std::string(kProfileListKey) + win::currentUserSid();
    if (profileLoaded(own)) return own;
    char name[260];
    for (win::DWORD i = 0; EnumRegistrySubkey(win::HKEY_LOCAL_MACHINE, name, kProfileListKey, i); ++i) {
        const std::string entry = std::string(kProfileListKey) + name;
        if (profileLoaded(entry)) return entry;
    }
    return {};
}

constexpr int kExplorerCloseRounds = 40;  // 10 seconds of 250 ms waits
constexpr std::uint32_t kExplorerWaitMs = 250;

win::HWND explorerWindow() {
    if (win::HWND w = win::findWindow("CabinetWClass", std::nullopt)) return w;
    return win::findWindow("ExploreWClass", std::nullopt);
}

}  // namespace

void GetLogFilePath(CYRTOptions* options, int folderOnly, char* out, std::size_t outSize) {
    if (!out || !outSize) return;
    GetProgramFolder(options->ResourceHandle, out, outSize);
    if (folderOnly) return;
    char name[win::MAX_PATH];
    LoadResourceString(options->ResourceHandle, IDS_LOG_FILE, name, sizeof name);
    const std::string path = std::string(out) + name;
    if (!win::copyBounded(out, outSize, path)) out[0] = 0;
}

void GetWindowsVersion(int* OSType, int* OSVersion) {
    int type = 0, version = 0;
    const VersionInfo v = versionInfo();
    const std::uint16_t build = std::uint16_t(v.buildNumber & 0xFFFF);
    std::string csd = v.servicePack;
    if (v.major < 4) {
        // older Windows: 0, 0
    } else if (!v.nt) {
        type = 1;
        if (build == 1998) version = 4;
        else if (build == 2222) version = 5;
        else if (build == 950) version = 1;
        else {
            if (csd.size() > 1) csd[1] = win::toUpperAscii(csd[1]);
            if (csd.find('B') != std::string::npos) version = 2;
            else if (csd.find('C') != std::string::npos) version = 3;
            else version = 6;
        }
    } else if (v.major == 4) {
        type = 2;
        const char digit = csd.size() > 13 ? csd[13] : 0;
        version = digit >= '3' && digit <= '6' ? 17 + (digit - '3') : 16;
    } else {
        type = 3;
        if (v.minor >= 1) version = 48;
        else if (build != 2195) version = 24;
        else if (csd == "Service Pack 3") version = 33;
        else if (csd == "Service Pack 2") version = 32;
        else version = 25;
    }
    if (OSType) *OSType = type;
    if (OSVersion) *OSVersion = version;
}

void ShutdownWindows(int OSType, win::DWORD flags) {
    if (OSType == 1) {
        (void)win::exitWindowsEx(flags);
        return;
    }
    if ((flags & win::EWX_SHUTDOWN) && (OSType == 2 || OSType == 3)) flags |= win::EWX_POWEROFF;
    if (!win::hasToken() || !win::lookupPrivilege("SeShutdownPrivilege")) return;
    (void)win::enablePrivilege(win::Privilege::Shutdown);
    (void)win::exitWindowsEx(flags);
    win::disableAllPrivileges();
}

int GetCurrentUserProfile(CYRTOptions* options, char* logonOut, char* pathOut) {
    if (options->OSType != 3) return 0;
    const std::string entry = loadedProfileEntry();
    if (entry.empty()) return 0;
    char image[win::MAX_PATH + 1] = {};
    if (!ReadRegistryValue(win::HKEY_LOCAL_MACHINE, entry.c_str(), "ProfileImagePath", image, win::MAX_PATH)) return 0;
    std::string path = image;
    const std::string root = underRoot(options, "");  // "" without one: nothing is kept
    if (logonOut) {
        win::copyBounded(logonOut, win::MAX_PATH, win::lastComponent(path));
        if (!root.empty())
            WriteRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kCurrentUserLogonValue, win::REG_SZ, logonOut,
                               win::DWORD(std::strlen(logonOut)));
    }
    if (path.empty() || path.back() != '\\') path += '\\';
    const std::string windows = win::getWindowsDirectory();
    if (win::findNoCase(path, "%SystemRoot%") != std::string::npos) replaceNoCase(path, "%SystemRoot%", windows);
    else if (win::findNoCase(path, "SystemDrive") != std::string::npos)
        replaceNoCase(path, "%SystemDrive%", windows.substr(0, 2));
    if (pathOut) win::copyBounded(pathOut, win::MAX_PATH, path);
    if (!root.empty())
        WriteRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kCurrentUserPathValue, win::REG_SZ, path.data(),
                           win::DWORD(path.size()));
    return 1;
}

int GetDiskSpace(int OSType, int OSVersion, const char* rootPath, std::uint64_t* total, std::uint64_t* free) {
    const std::string_view root = rootPath ? rootPath : "";
    if (OSType == 1 && OSVersion == 1) {
        auto g = win::getDiskFreeSpace(root);
        if (!g) return 0;
        // 32-bit products, as the first Windows 95 gave them.
        const win::DWORD cluster = g->sectorsPerCluster * g->bytesPerSector;
        if (total) *total = win::DWORD(cluster * g->totalNumberOfClusters);
        if (free) *free = win::DWORD(cluster * g->numberOfFreeClusters);
        return 1;
    }
    auto s = win::getDiskFreeSpaceEx(root);
    if (!s) return 0;
    if (total) *total = s->totalBytes;
    if (free) *free = s->totalFreeBytes;
    return 1;
}

int CloseExplorerWindows() {
    for (int round = 0; round < kExplorerCloseRounds; ++round) {
        const win::HWND w = explorerWindow();
        if (!w) return 1;
        win::showWindow(w, win::SW_HIDE);
        (void)win::postMessage(w, win::WM_CLOSE, 0, 0);
        win::clock().sleep(kExplorerWaitMs);
    }
    return explorerWindow() ? 0 : 1;
}

bool ReadUseArchiveBit(CYRTOptions* options) {
    const std::string mendwise = underRoot(options, kMendwiseKey);
    return !mendwise.empty() && ReadYesNoPrefix(win::HKEY_CURRENT_USER, mendwise.c_str(), kUseArchiveBitValue, 8);
}
