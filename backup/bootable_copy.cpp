/*
 * Copies the running system's registry hives into a second Windows on the drive whose letter the
 * registry names. RefreshBootableCopy runs the whole sequence: it checks its conditions, waits for
 * the volume to answer, swaps drive-letter values in MountedDevices, saves the hives and swaps
 * back. The swap has to surround the save because the hives are taken from the live registry. Both
 * swaps turn pairs of letters into a list of moves, which exchange works out in memory before it
 * writes anything. A single hive that cannot be saved is passed over and the others still follow.
 */
#include "backup/bootable_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "backup/summary_dlgs.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/msg/loop.h"
#include "win/token/token.h"

namespace {

constexpr char kMountedDevicesKey[] = "SYSTEM\\MountedDevices";
constexpr std::size_t kMountDataSize = 12;  // disk signature and partition offset
// Five checks have four pauses between them, so a volume that stays silent costs 4 x 250 = 1000 ms
// of requested waiting besides the queries themselves.
constexpr int kVolumeChecks = 5;
constexpr win::DWORD kVolumeCheckPauseMs = 250;
constexpr win::DWORD kProfilePathSize = 260;
// Beside the hive it replaces once it stands whole.
constexpr char kTemporarySuffix[] = ".tmp";

std::string dosDevice(char c) { return std::string("\\DosDevices\\") + c + ":"; }

// The letters of the system disk (S) and of the backup drive (I), as many of
// each as the shorter list has; false when either record is missing.
bool exchangedLetters(std::string& source, std::string& installed, std::string* why) {
    const CYRTOptions* options = GetOptions();
    const DeviceRecord* s = options ? options->SourceDeviceRecord : nullptr;
    const DeviceRecord* i = options ? options->InstalledDeviceRecord : nullptr;
    if (!s || !i) {
        if (why) *why = "the system disk or the backup drive has no device record";
        return false;
    }
    source.assign(s->DriveLetters, strnlen(s->DriveLetters, sizeof s->DriveLetters));
    installed.assign(i->DriveLetters, strnlen(i->DriveLetters, sizeof i->DriveLetters));
    // Letters are paired by position and one without a partner is dropped: "CD" against "EFG"
    // becomes "CD" against "EF".
    const std::size_t n = std::min(source.size(), installed.size());
    source.resize(n);
    installed.resize(n);
    return true;
}

// One step of an exchange: read `from`, write it as `to`, delete `from`.
struct Move {
    std::string from, to;
};

// The steps as one change of MountedDevices: every value is read first, and
// nothing is written unless each one a step reads is there with its 12 bytes
// and no name of `mustBeFree` holds a value. New names are written first,
// then the names written over, then the deletes: every value stands
// somewhere at every moment.
int exchange(const std::vector<Move>& moves, const std::vector<std::string>& mustBeFree, std::string* why) {
    const auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return 0;
    };
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kMountedDevicesKey);
    if (!key) return fail("MountedDevices cannot be opened (" + win::errorName(key.error()) + ")");

    // before is what the registry held when the name was first read, after is what the moves so
    // far make of it; an empty optional means no value.
    struct Entry {
        std::string name;
        std::optional<std::vector<std::byte>> before, after;
    };
    std::map<std::string, Entry> values;  // by folded name, as the registry compares them
    const auto entry = [&](const std::string& name) -> Entry& {
        // Only the first request for a name reads the registry. Later ones get the same planned
        // entry, so a move sees the result of the moves before it. A read that fails for any
        // reason counts as no value.
        auto [at, added] = values.try_emplace(win::toUpper(name));
        if (added) {
            at->second.name = name;
            if (auto v = key->readValue(name)) at->second.before = std::move(v->data);
            at->second.after = at->second.before;
        }
        return at->second;
    };
    for (const Move& m : moves) {
        entry(m.from);
        entry(m.to);
    }
    for (const std::string& name : mustBeFree)
        if (entry(name).before) return fail(name + " already holds a value, left by an exchange that never finished");
    // The moves run in memory first, in list order. With C holding X and E holding Y, the moves C
    // to 0 and E to C end as 0 = X, C = Y and E empty. The loops below then write 0, overwrite C
    // and delete E.
    for (const Move& m : moves) {
        const auto data = entry(m.from).after;
        if (!data) return fail(m.from + " is missing");
        if (data->size() != kMountDataSize) return fail(m.from + " is not 12 bytes");
        entry(m.to).after = data;
        entry(m.from).after.reset();
    }

    for (const bool overwrite : {false, true})
        for (const auto& [folded, e] : values)
            if (e.after && e.after != e.before && bool(e.before) == overwrite)
                if (auto s = key->setValue(e.name, win::REG_BINARY, *e.after); !s)
                    return fail(e.name + " cannot be written (" + win::errorName(s.error()) + ")");
    for (const auto& [folded, e] : values)
        if (!e.after && e.before) (void)key->deleteValue(e.name);
    return 1;
}

void logLine(CBackupLog* log, const std::string& text) { LogRunMessage(GetOptions(), log, text); }

}  // namespace

int SwapMountedDevices(std::string* why) {
    std::string s, i;
    if (!exchangedLetters(s, i, why)) return 0;
    std::vector<Move> moves;
    std::vector<std::string> parking;
    for (std::size_t k = 0; k < s.size(); ++k) {
        moves.push_back({dosDevice(s[k]), dosDevice(char('0' + k))});
        parking.push_back(dosDevice(char('0' + k)));
    }
    for (std::size_t k = 0; k < s.size(); ++k)
        if (i[k] != 0) moves.push_back({dosDevice(i[k]), dosDevice(s[k])});
    return exchange(moves, parking, why);
}

// For S "CD" and I "EF" the moves are C to E, D to F, 0 to C, 1 to D: I's values must leave S's
// names before the parked ones return. The letters are read from the device records again, so
// those must not change between the two swaps.
int SwapMountedDevicesBack(std::string* why) {
    std::string s, i;
    if (!exchangedLetters(s, i, why)) return 0;
    std::vector<Move> moves;
    for (std::size_t k = 0; k < s.size(); ++k) moves.push_back({dosDevice(s[k]), dosDevice(i[k])});
    for (std::size_t k = 0; k < s.size(); ++k) moves.push_back({dosDevice(char('0' + k)), dosDevice(s[k])});
    return exchange(moves, {}, why);
}

long SaveHiveKey(win::HKEY root, const char* subkey, const char* file) {
    auto key = win::createKey(root, subkey);
    if (!key) return long(key.error());
    const std::string target = file;
    const std::string temporary = target + kTemporarySuffix;
    (void)win::deleteFile(temporary);  // left by a save that never finished
    // The target has not been touched yet, so a failure here leaves the old file. Whatever was
    // written under the temporary name stays until the next call deletes it.
    if (auto s = key->saveTo(temporary); !s) return long(s.error());
    if (auto s = win::moveFile(temporary, target, win::MOVEFILE_REPLACE_EXISTING); !s) {
        (void)win::deleteFile(temporary);
        return long(s.error());
    }
    return 0;
}

int SaveHivesToBootCopy(char letter, CBackupLog* log) {
    std::string folder = win::getWindowsDirectory() + "\\";
    folder[0] = letter;
    if (!win::enablePrivilege(win::Privilege::Backup)) return 1;
    // Created only after the privilege was granted, so that each return below drops it again,
    // early ones included.
    struct DisableAll {
        ~DisableAll() { win::disableAllPrivileges(); }
    } disableAll;

    const auto save = [&](win::HKEY root, const std::string& subkey, const std::string& file) {
        const long error = SaveHiveKey(root, subkey.c_str(), file.c_str());
        // HARDWARE is built at each boot: Windows keeps no file of it.
        if (error && !(root == win::HKEY_LOCAL_MACHINE && win::equalsNoCase(subkey, "HARDWARE")))
            logLine(log, "The bootable copy keeps its old " + file + ": the hive could not be saved (" +
                             win::systemMessage(win::DWORD(error)) + ").");
    };
    // RegEnumKeyEx over a root: each name, until ERROR_NO_MORE_ITEMS; false on any other error.
    const auto each = [](win::HKEY root, const auto& use) {
        auto key = win::openKey(root, "");
        if (!key) return false;
        for (win::DWORD index = 0;; ++index) {
            char name[win::kMaxKeyNameLength + 2] = {};
            const win::Status s = key->enumKey(index, name);
            // This test must precede the general one: the end of the list also arrives as an error
            // status and would otherwise make a complete walk look like a failed one.
            if (s.error() == win::ERROR_NO_MORE_ITEMS) return true;
            if (!s) return false;
            use(std::string(name));
        }
    };

    const std::string config = folder + "system32\\config\\";
    const bool machineSaved = each(win::HKEY_LOCAL_MACHINE, [&](const std::string& name) {
        if (!win::getFileAttributes(config)) (void)win::createDirectory(config);
        save(win::HKEY_LOCAL_MACHINE, name, config + name);
    });
    if (!machineSaved) return 1;

    // If the profile list cannot be read it stays empty: .DEFAULT is still saved, but no user's
    // hive is.
    std::vector<std::string> profiles;
    if (auto list = win::openKey(win::HKEY_LOCAL_MACHINE, kProfileListKey)) profiles = list->subkeyNames().valueOr({});
    const bool usersSaved = each(win::HKEY_USERS, [&](const std::string& name) {
        if (win::equalsNoCase(name, ".DEFAULT")) {
            save(win::HKEY_USERS, name, folder + "SYSTEM32\\CONFIG\\DEFAULT");
            return;
        }
        if (std::find(profiles.begin(), profiles.end(), name) == profiles.end()) return;
        char path[kProfilePathSize + 1] = {};
        if (!ReadRegistryValue(win::HKEY_LOCAL_MACHINE, (kProfileListKey + name).c_str(), "ProfileImagePath", path,
                               kProfilePathSize))
            return;
        // Everything from the first backslash on: %SystemDrive%\Profiles\guest gives
        // \Profiles\guest and, with letter E, the file E:\Profiles\guest\ntuser.dat. The variable
        // must still be unexpanded here; a path stored as C:\Profiles\guest is skipped.
        const char* below = std::strchr(path, '\\');
        // Only a profile on the system drive has its place in the copy.
        if (!std::strstr(path, "%SystemDrive%\\") || !below) return;
        save(win::HKEY_USERS, name, folder.substr(0, 2) + below + "\\ntuser.dat");
    });
    return usersSaved ? 0 : 1;
}

void RefreshBootableCopy(CBackupLog* log) {
    CYRTOptions* options = GetOptions();
    const std::string root = ProductRoot(options);
    std::uint8_t bootability = 0;
    char drive[5] = {};
    // These conditions end the refresh without a log line, unlike the later ones. drive is zeroed
    // and one byte longer than the read may fill, so it stays terminated.
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kBootabilityValue, &bootability, 1) ||
        bootability != 1 || options->OSType == 1 ||
        !ReadRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kQLWinDriveValue, drive, 4) || drive[0] == 0)
        return;
    const char letter = drive[0];
    const std::string windows = win::getWindowsDirectory();
    // The running system's own hives are never written over.
    if (!windows.empty() && win::toUpperAscii(letter) == win::toUpperAscii(windows[0])) {
        logLine(log, std::string("The bootable copy was not brought up to date: its drive ") + letter +
                         ": is the one Windows runs from.");
        return;
    }
    const std::string volume = std::string(1, letter) + ":\\";
    bool answered = false;
    for (int check = 1; check <= kVolumeChecks && !answered; ++check) {
        answered = win::getVolumeInformation(volume).ok();
        if (!answered && check < kVolumeChecks) (void)win::msgWaitForInput(kVolumeCheckPauseMs);
    }
    if (!answered) {
        logLine(log, "The bootable copy was not brought up to date: drive " + volume + " did not answer.");
        return;
    }

    std::unique_ptr<CWaitMsgDlg> wait;
    if (!options->RunBackground) wait = std::make_unique<CWaitMsgDlg>(LoadText(IDS_BOOTCOPY_WAIT), win::HWND{});
    std::string why;
    if (!SwapMountedDevices(&why)) {
        logLine(log, "The bootable copy was not brought up to date: " + why + ".");
    } else {
        if (SaveHivesToBootCopy(letter, log) != 0)
            logLine(log, "The bootable copy was brought up to date only in part: the registry could not be saved.");
        // Runs whatever the save returned: without it the running system would keep the exchanged
        // letters in MountedDevices.
        if (!SwapMountedDevicesBack(&why)) logLine(log, "MountedDevices could not be restored: " + why + ".");
    }
    if (wait) wait->endDialog(win::IDOK);
}
