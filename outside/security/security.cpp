// The security library's operations, acting on the simulated machine.
#include "outside/security/security.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "win/base/export.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/security.h"
#include "win/registry/registry.h"
#include "win/token/token.h"

namespace {

constexpr char kMountedDevices[] = "SYSTEM\\MountedDevices";
// The size that W2K_GET_DEVICE_GUID assumes for its caller's buffer, as no length is passed in.
constexpr std::size_t kMaxDevicePath = 260;  // with its zero

// The machine as it is now: another process may have changed its letters
// since this one first opened it.
std::shared_ptr<machine::Machine> freshMachine() {
    // Null when no machine is current, so callers must test the result before they use it.
    const machine::Machine* m = machine::current();
    if (!m) return nullptr;
    return machine::Machine::open(m->folder()).machine;
}

// Folds to upper case, so 'e' and 'E' name the same drive. The result is 0 for anything but a
// letter, which callers treat as a refusal.
char letterOf(int argument) {
    const char c = win::toUpperAscii(char(argument));
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// The value name that Windows uses under MountedDevices: 'E' gives \DosDevices\E:.
std::string dosDevice(char letter) {
    char name[16];
    std::snprintf(name, sizeof name, "\\DosDevices\\%c:", letter);
    return name;
}

// Windows keeps the letter of the volume it runs from.
bool isSystemVolume(const machine::Profile& p, char letter) { return win::toUpperAscii(p.windowsFolder[0]) == letter; }

}  // namespace

// Moves a volume to a free letter. The mounted drive, the machine's profile and the registry each
// hold the letter, and they are changed in that order once all checks have passed.
QUILLET_EXPORT_C int W2K_CHANGE_LETTER(int oldLetter, int newLetter) {
    const char from = letterOf(oldLetter), to = letterOf(newLetter);
    auto m = freshMachine();
    if (!m || !from || !to || from == to) return 0;
    machine::Profile p = m->profile();
    if (isSystemVolume(p, from) || p.volume(to)) return 0;
    // Points into p.volumes, so that vector must not grow or shrink before the letter is set and
    // the profile saved.
    machine::Volume* v = nullptr;
    for (machine::Volume& e : p.volumes)
        if (e.letter == from) v = &e;
    if (!v || !win::moveDriveLetter(from, to)) return 0;
    v->letter = to;
    if (!m->saveProfile(p)) return 0;
    // The registry entry is carried over if there is one. A missing key or value doesn't change
    // the result, as the move is already done.
    if (auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kMountedDevices)) {
        if (auto value = key->readValue(dosDevice(from))) {
            (void)key->setValue(dosDevice(to), value->type, value->data);
            (void)key->deleteValue(dosDevice(from));
        }
    }
    return 1;
}

// Lets a caller list the disks by counting index up from 0 until the result is 0. Other interface
// classes give 0 at once.
QUILLET_EXPORT_C int W2K_GET_DEVICE_GUID(const GUID* interfaceClass, int index, char* path) {
    if (!interfaceClass || !path || index < 0 || !machine::current()) return 0;
    if (std::memcmp(interfaceClass, &GUID_DEVINTERFACE_DISK, sizeof(GUID)) != 0) return 0;
    const std::vector<std::string> paths = win::diskInterfacePaths();
    if (std::size_t(index) >= paths.size()) return 0;
    // A path that doesn't fit in 260 bytes with its zero gives 0, the same answer as an index past
    // the end.
    return win::copyBounded(path, kMaxDevicePath, paths[std::size_t(index)]) ? 1 : 0;
}

QUILLET_EXPORT_C int W2K_REMOVE_LETTER(int letter) {
    const char l = letterOf(letter);
    auto m = freshMachine();
    if (!m || !l) return 0;
    machine::Profile p = m->profile();
    // The removal itself comes last in this condition, so it isn't tried for the system volume or
    // for an unused letter.
    if (isSystemVolume(p, l) || !p.volume(l) || !win::removeDriveLetter(l)) return 0;
    // The volume stays on its disk; without a letter nothing reaches it.
    std::erase_if(p.volumes, [l](const machine::Volume& v) { return v.letter == l; });
    if (!m->saveProfile(p)) return 0;
    // Deleting the registry value is best effort: the result is 1 even when there was no such
    // value.
    if (auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kMountedDevices)) (void)key->deleteValue(dosDevice(l));
    return 1;
}

// Switches on the take-ownership privilege for the one call. The outcome is judged by
// takeOwnership alone, not by whether the privilege could be enabled.
QUILLET_EXPORT_C int WNT2K_TAKE_OWNERSHIP(const char* path) {
    if (!path || !machine::current()) return 0;
    const bool wasEnabled = win::privilegeEnabled(win::Privilege::TakeOwnership);
    (void)win::enablePrivilege(win::Privilege::TakeOwnership);
    const bool taken = bool(win::takeOwnership(path));
    // The privilege is switched off only if it was off before, so a caller that had enabled it
    // keeps it.
    if (!wasEnabled) (void)win::enablePrivilege(win::Privilege::TakeOwnership, false);
    return taken ? 1 : 0;
}

// Without a current machine the answer is 0, not an administrator.
QUILLET_EXPORT_C int W2K_IS_USER_ADMIN() {
    auto m = freshMachine();
    return m && m->profile().user.admin ? 1 : 0;
}

QUILLET_EXPORT_C int CHANGE_DEVICE_NAME(win::HKEY root, const char* keyPath) {
    // Nothing of the machine is named after registry keys: the key is only checked.
    return keyPath && machine::current() && win::openKey(root, keyPath) ? 1 : 0;
}
