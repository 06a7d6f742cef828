#pragma once
// The profile of a simulated PC: which Windows it runs, its folders, user,
// time zone, drive letters and what outside components are installed.
//
// It is the file machine.json at the top of the machine folder. Every field
// is validated on load; an error names the field ("volumes[1].letter: ...").
// Disks and buses are in disk_profile.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine/disk_profile.h"
#include "win/base/error.h"
#include "win/base/time.h"

namespace machine {

// As GetVersionEx reports it. For Windows 9x the build number's high word
// holds the major and minor version, as it did there.
struct WindowsVersion {
    std::string name;              // "Windows XP"
    std::uint32_t platformId = 2;  // 1 Windows 9x/ME, 2 NT
    std::uint32_t major = 5;
    std::uint32_t minor = 1;
    std::uint32_t buildNumber = 2600;
    std::string servicePack;  // szCSDVersion
    bool isNt() const { return platformId == 2; }
    std::uint16_t build() const { return std::uint16_t(buildNumber & 0xFFFF); }
};

enum class DriveType : std::uint32_t {
    // GetDriveType numbers
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
};

// What a volume's file system can hold, derived from its file-system name.
struct Personality {
    bool security = true;               // NTFS keeps descriptors; FAT none
    std::uint64_t writeTimeTicks = 1;   // granularity of last-write times (100 ns units)
    std::uint64_t maxFileSize = ~0ULL;  // FAT: 4 GiB - 1
    bool fat() const { return !security; }
};

struct Volume {
    char letter = 'C';
    std::string path;  // host folder: relative to the machine folder, or absolute when mapped
    std::string label;
    std::uint32_t serial = 0;
    std::string fileSystem = "NTFS";  // "NTFS", "FAT32", "FAT", "CDFS"; "RAW": a partition with no file system yet
    DriveType type = DriveType::Fixed;
    std::string ntDevice;                   // "\Device\HarddiskVolume1"
    std::optional<std::uint64_t> capacity;  // bytes; none: the host's real space
    Personality personality() const;
};

struct User {
    std::string name;           // logon name
    std::string profileFolder;  // Windows path
    std::string sid;
    bool admin = true;
};

struct Components {
    bool securityDll = true;  // security.dll in the program folder
    bool wnaspi32 = false;    // WNASPI32.DLL
    bool yrt16 = false;       // YRT16.DLL
    bool portDriver = false;  // the port I/O driver installed
    bool orvinq = false;      // the Windows 9x port device ORVINQ
    // The programs outside the suite the launcher starts.
    bool restora = false;    // Restora.exe
    bool drivetest = false;  // Drivetest.exe
    bool remindo = false;    // Remindo.exe
};

// Where the taskbar sits, as the shell's application bar query answers it.
struct Taskbar {
    enum class Edge : std::uint32_t { Left = 0, Top = 1, Right = 2, Bottom = 3 };  // ABE_ numbers
    Edge edge = Edge::Bottom;
    std::uint32_t size = 30;  // pixels across the edge it sits on
};

struct Profile {
    WindowsVersion windows;
    std::string windowsFolder = "C:\\WINDOWS";
    std::string programFilesFolder = "C:\\Program Files";
    std::string computerName;
    std::string registeredOwner;
    std::string registeredOrganization;
    User user;
    std::string timeZoneName = "UTC";
    win::TIME_ZONE_INFORMATION timeZone;  // resolved from timeZoneName
    std::vector<Volume> volumes;
    Components components;
    Taskbar taskbar;  // optional in the file
    std::vector<Bus> buses;
    std::vector<Disk> disks;
    std::vector<AspiAdapter> aspi;  // Windows 9x: ASPI's host adapters, in order

    // "system32" on the NT family, "system" on Windows 9x.
    std::string systemFolder() const;
    const Volume* volume(char letter) const;
    const Disk* disk(std::string_view name) const;
    const Bus* bus(std::string_view name) const;
    // The disk with this BIOS drive number (0x80 upward), or null.
    const Disk* biosDisk(std::uint8_t drive) const;
};

// Reads and validates; on failure, message names the field at fault.
struct ProfileError {
    std::string message;
};
std::variant<Profile, ProfileError> parseProfile(const nlohmann::json& j);
nlohmann::json toJson(const Profile& p);

std::string formatSerial(std::uint32_t serial);  // "1A2B-3C4D"

}  // namespace machine
