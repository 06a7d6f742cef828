#pragma once
// What "security.dll" exports: the NT-family helper the suite loads for one
// call at a time (drive letters, disk device interfaces, file ownership, the
// administrator test, a device-name change).
//
// Callers load the library, look the operation up by name and call it; the
// types below are what they cast the address to. Results are 1 or 0 unless
// said otherwise.
//
//   win::Library lib = win::Library::load("security").valueOr(win::Library());
//   if (auto* isAdmin = lib.get<W2K_IS_USER_ADMIN_FN>("W2K_IS_USER_ADMIN")) admin = isAdmin();
//
// Our stand-in acts on the simulated machine: letters in its profile and in
// HKEY_LOCAL_MACHINE\SYSTEM\MountedDevices, ownership through the file layer,
// the administrator flag of the machine's user, the disk interfaces of the
// present disks in the order they arrived (win/devices).

#include <cstdint>

#include "win/registry/registry.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}: disk device interfaces.
inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Letters are characters in a 32-bit argument ('E').
using W2K_CHANGE_LETTER_FN = int(int oldLetter, int newLetter);
// Non-zero when interface `index` of the class exists; its device path
// (at most 260 bytes with the zero) is then in path.
using W2K_GET_DEVICE_GUID_FN = int(const GUID* interfaceClass, int index, char* path);
using W2K_REMOVE_LETTER_FN = int(int letter);
using WNT2K_TAKE_OWNERSHIP_FN = int(const char* path);
using W2K_IS_USER_ADMIN_FN = int();
// Told of a registry key before it is deleted; the result is not used.
using CHANGE_DEVICE_NAME_FN = int(win::HKEY root, const char* keyPath);
