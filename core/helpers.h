#pragma once
// The registry and system helpers every program shares.
//
// Free functions with no state of their own. The registry helpers open and
// close their key per call and answer 1 or 0 (the Windows error is left as
// the thread's last error). Roots are the predefined keys of win/registry.
// Texts are 8-bit; "out" buffers are MAX_PATH bytes unless a size is given.
//
//   char root[win::MAX_PATH];
//   if (GetRegistryRoot(options->ResourceHandle, root)) {
//       std::string settings = std::string(root) + "\\Settings";
//       WriteRegistryValue(win::HKEY_CURRENT_USER, settings.c_str(), "Reminder", win::REG_SZ,
//       "YES", 3);
//   }
//
// Safety rules of our own: DeleteFolderTree refuses every spelling of a
// volume root and skips only "." and ".." (links are never followed);
// CloseExplorerWindows gives up after a bounded number of rounds; FormatSize
// goes on to " TB"; ShortenPath never writes outside its buffer;
// DeleteRegistryTree refuses an empty subkey (a predefined key's whole
// content); GetCurrentUserProfile takes the current user's own profile entry
// when it qualifies.

#include <cstddef>
#include <cstdint>

#include "win/base/paths.h"
#include "win/module/module.h"
#include "win/registry/registry.h"

class CYRTOptions;
class CBackupLog;

// Registry helpers.
int WriteRegistryValue(win::HKEY root, const char* subkey, const char* valueName, win::DWORD type, const void* data,
                       win::DWORD size);
// Copies the value into buffer when it is at most size bytes; a larger value
// fails and leaves the buffer as it was. No terminating zero is added.
int ReadRegistryValue(win::HKEY root, const char* subkey, const char* valueName, void* buffer, win::DWORD size);
int DeleteRegistryValue(win::HKEY root, const char* subkey, const char* valueName);
// nameOut: 260 bytes.
int EnumRegistrySubkey(win::HKEY root, char* nameOut, const char* subkey, win::DWORD index);
// Deletes the key and everything below it. With withDeviceNameChange the
// security library's CHANGE_DEVICE_NAME is told of each key first.
int DeleteRegistryTree(win::HKEY root, const char* subkey, int withDeviceNameChange);

// Software\<maker>\<product>\<first subkey> under HKEY_CURRENT_USER; "" and 0
// when it cannot be found.
int GetRegistryRoot(win::HMODULE resources, char* out, std::size_t outSize = win::MAX_PATH);
// <ProgramFilesDir>\<maker>\<product>\ when it exists; "" and 0 otherwise.
int GetProgramFolder(win::HMODULE resources, char* out, std::size_t outSize = win::MAX_PATH);
// The program folder, then the log file's name unless folderOnly.
void GetLogFilePath(CYRTOptions* options, int folderOnly, char* out, std::size_t outSize = win::MAX_PATH);

// Windows family (0 older, 1 9x/ME, 2 NT 4, 3 2000 and later) and version code.
void GetWindowsVersion(int* OSType, int* OSVersion);
// ExitWindowsEx, with SeShutdownPrivilege on the NT family.
void ShutdownWindows(int OSType, win::DWORD flags);

// folder: a MAX_PATH buffer; a backslash is appended to it. Counters may be null.
void DeleteFolderTree(CBackupLog* log, char* folder, int* filesDeleted, int* foldersRemoved, int* failures);

// unitMode 0: grouped digits (and the suffix, its pluralIndex character left
// out for exactly 1, when pluralIndex is not 0); 1 to 3: " Bytes", " KB",
// " MB", " GB" or " TB" with 0 to 2 decimals.
void FormatSize(char* out, double value, int unitMode, const char* suffix, int pluralIndex, std::size_t outSize);
// The path, or its head, "...\" and its last component when it does not fit.
void ShortenPath(const char* path, char* out, int outSize);

// 2000 and later only: the logged-on user's profile folder (trailing
// backslash) and logon name, also kept under the product registry root.
int GetCurrentUserProfile(CYRTOptions* options, char* logonOut, char* pathOut);
int GetDiskSpace(int OSType, int OSVersion, const char* rootPath, std::uint64_t* total, std::uint64_t* free);
// Closes the open Explorer windows; 0 when some would not close.
int CloseExplorerWindows();
// Logs the text as a user message, then (unless quiet) shows it; the answer,
// or 1 when quiet.
int LogAndShowMessage(CYRTOptions* options, CBackupLog* log, const char* text, const char* caption, unsigned flags,
                      int quiet);
bool ReadUseArchiveBit(CYRTOptions* options);

// How one reader takes a yes/no value: the value is read into `width`
// zeroed bytes (a larger one counts as missing, and a missing one passes no
// test), then tested. The readers of the suite differ and each keeps its own
// rule (backup_sets.h names them).
struct YesNoRule {
    enum Test {
        TextIsYes,      // "YES" and a zero: "YES " and "yes" are not yes
        BeginsWithYes,  // "YES", "YESX" and "YES " are yes
        TextIsNo,       // "NO" and a zero
    } test;
    win::DWORD width;
};
bool ReadYesNo(win::HKEY root, const char* subkey, const char* valueName, YesNoRule rule);

// The yes/no readers of the suite's settings. Exact: the value read into 4
// zeroed bytes equals "YES" and a zero. Prefix: the value read into `width`
// zeroed bytes begins with "YES".
bool ReadYesNoExact(win::HKEY root, const char* subkey, const char* valueName);
bool ReadYesNoPrefix(win::HKEY root, const char* subkey, const char* valueName, win::DWORD width);
// "YES" (3 bytes) or "NO" (2 bytes), without a terminating zero.
int WriteYesNo(win::HKEY root, const char* subkey, const char* valueName, bool yes);
