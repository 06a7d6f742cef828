/*
 * Fills a device record with the options stored for it under the current user's registry tree. The
 * subkeys of the device key are walked until one's name occurs in the record's device string; the
 * values are then read from the key that DeviceKeyOf builds for the record. Each value is read
 * over the field's present content, so the record must hold its defaults before the call. The
 * result is 1 only when a subkey matched.
 */
#include "devices/load_device_options.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/options.h"
#include "core/password_store.h"
#include "core/registry_tree.h"
#include "win/base/strings.h"

namespace {

// An empty part is refused because a search for it would succeed in any text.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return !part.empty() && win::findNoCase(text, part) != std::string_view::npos;
}

// A value read over a field's current content: a missing or larger value
// leaves it, a shorter one replaces its first bytes (as the registry would).
template <typename T>
T readOver(const char* key, const char* name, T current, win::DWORD width = sizeof(T)) {
    // The variable starts as the current value, so a failed read, whose result is ignored, hands
    // that value back.
    T value = current;
    (void)ReadRegistryValue(win::HKEY_CURRENT_USER, key, name, &value, width);
    return value;
}

}  // namespace

int LoadDeviceOptions(CYRTOptions* options, DeviceRecord* record) {
    if (!options || !record || !record->DeviceString) return 0;
    char root[win::MAX_PATH];
    if (!GetRegistryRoot(options->ResourceHandle, root, sizeof root)) return 0;
    const std::string devices = RegistryTreePath(root, kDeviceKey);
    const std::string_view deviceString = record->DeviceString;
    int read = 0;
    char name[win::MAX_PATH];
    for (win::DWORD index = 0; EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), index); ++index) {
        name[sizeof name - 1] = '\0';
        // The subkey's name serves only as the test; it is not used to build the key that is read.
        if (containsIgnoringCase(deviceString, name)) {
            const std::string key = devices + "\\" + DeviceKeyOf(record);
            const char* k = key.c_str();
            record->InstalledDevice =
                readOver<std::uint8_t>(k, kInstalledDeviceValue, std::uint8_t(record->InstalledDevice));
            // The settings program's choice of drive; read so that a program
            // saving its records keeps it instead of writing a 0 over it.
            record->SelectedDevice =
                readOver<std::uint8_t>(k, kSelectedDeviceValue, std::uint8_t(record->SelectedDevice));
            record->OptAutoLaunch = readOver<std::uint32_t>(k, kOptAutoLaunchValue, record->OptAutoLaunch);
            record->OptPasswordProtect =
                readOver<std::uint32_t>(k, kOptPasswordProtectValue, record->OptPasswordProtect);
            record->OptPasswordPrompt = readOver<std::uint32_t>(k, kOptPasswordPromptValue, record->OptPasswordPrompt);
            record->IDE_Level = readOver<std::uint32_t>(k, kIDELevelValue, record->IDE_Level);
            record->IDE_Enabled = readOver<std::uint8_t>(k, kIDEEnabledValue, std::uint8_t(record->IDE_Enabled));
            std::uint8_t scrambled[32];
            // The password goes into the record still scrambled, and the local copy is wiped after
            // use. A failed read leaves IDE_Setting as it was.
            if (ReadProtectedPassword(win::HKEY_CURRENT_USER, k, kIDESettingValue, scrambled)) {
                std::memcpy(record->IDE_Setting, scrambled, sizeof scrambled);
                WipePassword(scrambled, sizeof scrambled);
            }
            read = 1;
        }
        // This runs for each subkey visited, matched or not, so a flag the record already carried
        // is enough to make it the installed device.
        if (record->InstalledDevice) options->InstalledDeviceRecord = record;
        if (read) break;
    }
    return read;
}
