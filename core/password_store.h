#pragma once
// The drive password as it reaches the registry.
//
// In memory the password is 32 scrambled bytes (`IDE Setting`, `AltPassword`);
// in the registry (`IDE Setting` of a device key, `Program Setting` under the
// root) those 32 bytes are sealed with the user's data-protection key, bound
// to the value's name, so neither the password nor its scrambled form can be
// read from the registry, an export of it or a copy of the user's hive. Every
// module that reads or writes these values goes through here.
//
//   std::uint8_t scrambled[32];
//   if (ReadProtectedPassword(win::HKEY_CURRENT_USER, deviceKeyPath.c_str(), kIDESettingValue,
//   scrambled)) ...;

#include <cstdint>

#include "win/registry/registry.h"

// Seals the 32 bytes and writes them as REG_BINARY. 1 or 0.
int WriteProtectedPassword(win::HKEY root, const char* subkey, const char* valueName,
                           const std::uint8_t (&scrambled)[32]);
// Reads and opens the value into out (32 bytes). 0, and out untouched, when
// the value is missing or is not a sealed 32-byte password of this user.
int ReadProtectedPassword(win::HKEY root, const char* subkey, const char* valueName, std::uint8_t (&out)[32]);

// Clears memory that held a password; not optimised away.
void WipePassword(void* bytes, std::size_t size);
