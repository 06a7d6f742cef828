#pragma once
// Calls into the security library ("security.dll"), one load per call.
//
// Two ways to find it, as its callers do: by full path in the program folder
// (the device library, the disk utility, the setup helper), or by the bare
// name "security" in the module loader's search order (the engine, the
// registry tree delete). Each call loads the library, looks the operation up
// by name, calls it and frees the library again. A library that does not
// load, or lacks the operation, gives 0 and nothing is called.
//
//   int admin = SecurityIsUserAdmin(SecurityInProgramFolder(options->ResourceHandle));
//   SecurityTakeOwnership(SecurityByName(), "C:\\Docs\\locked.doc");

#include "outside/security/security.h"
#include "win/module/module.h"
#include "win/registry/registry.h"

struct SecurityBinding {
    enum Style { InProgramFolder, ByName } style = ByName;
    win::HMODULE resources = nullptr;  // names the program folder (InProgramFolder)
};
inline SecurityBinding SecurityInProgramFolder(win::HMODULE resources) {
    return {SecurityBinding::InProgramFolder, resources};
}
inline SecurityBinding SecurityByName() { return {SecurityBinding::ByName, nullptr}; }

inline constexpr char kSecurityLibraryFile[] = "security.dll";
inline constexpr char kSecurityLibraryName[] = "security";

// The library's answer is not used: 1 whenever the library was there.
int SecurityChangeLetter(SecurityBinding how, int oldLetter, int newLetter);
int SecurityGetDeviceGuid(SecurityBinding how, const GUID* interfaceClass, int index, char* path);
int SecurityRemoveLetter(SecurityBinding how, int letter);
int SecurityTakeOwnership(SecurityBinding how, const char* path);
int SecurityIsUserAdmin(SecurityBinding how);
// 0 when the library or the operation is missing, else the library's answer.
int SecurityChangeDeviceName(SecurityBinding how, win::HKEY root, const char* keyPath);
