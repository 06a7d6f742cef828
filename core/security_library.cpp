#include "core/security_library.h"

#include <string>

#include "core/helpers.h"

namespace {

win::Library loaded(win::Result<win::Library> r) { return r ? std::move(*r) : win::Library(); }

win::Library load(const SecurityBinding& how) {
    if (how.style == SecurityBinding::ByName) return loaded(win::Library::load(kSecurityLibraryName));
    char folder[win::MAX_PATH];
    if (!GetProgramFolder(how.resources, folder)) return {};
    return loaded(win::Library::load(std::string(folder) + kSecurityLibraryFile));
}

}  // namespace

int SecurityChangeLetter(SecurityBinding how, int oldLetter, int newLetter) {
    const win::Library lib = load(how);
    auto* change = lib.get<W2K_CHANGE_LETTER_FN>("W2K_CHANGE_LETTER");
    if (!change) return 0;
    change(oldLetter, newLetter);
    return 1;
}

int SecurityGetDeviceGuid(SecurityBinding how, const GUID* interfaceClass, int index, char* path) {
    const win::Library lib = load(how);
    auto* get = lib.get<W2K_GET_DEVICE_GUID_FN>("W2K_GET_DEVICE_GUID");
    return get ? get(interfaceClass, index, path) : 0;
}

int SecurityRemoveLetter(SecurityBinding how, int letter) {
    const win::Library lib = load(how);
    auto* remove = lib.get<W2K_REMOVE_LETTER_FN>("W2K_REMOVE_LETTER");
    return remove ? remove(letter) : 0;
}

int SecurityTakeOwnership(SecurityBinding how, const char* path) {
    const win::Library lib = load(how);
    auto* take = lib.get<WNT2K_TAKE_OWNERSHIP_FN>("WNT2K_TAKE_OWNERSHIP");
    return take ? take(path) : 0;
}

int SecurityIsUserAdmin(SecurityBinding how) {
    const win::Library lib = load(how);
    auto* isAdmin = lib.get<W2K_IS_USER_ADMIN_FN>("W2K_IS_USER_ADMIN");
    return isAdmin ? isAdmin() : 0;
}

int SecurityChangeDeviceName(SecurityBinding how, win::HKEY root, const char* keyPath) {
    const win::Library lib = load(how);
    auto* change = lib.get<CHANGE_DEVICE_NAME_FN>("CHANGE_DEVICE_NAME");
    return change ? change(root, keyPath) : 0;
}
