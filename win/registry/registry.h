#pragma once
// The registry of the simulated machine.
//
// Stands in for the Win32 registry calls (RegCreateKeyEx, RegOpenKeyEx,
// RegSetValueEx, RegQueryValueEx, RegEnumKeyEx, RegEnumValue, RegDeleteKey,
// RegDeleteValue, RegQueryInfoKey, RegSaveKey, RegRestoreKey) with the rules
// the suite relies on: key and value names compare without regard to case and
// keep the case of their creation; values hold exactly the bytes and type
// given (no terminating zero is ever added); a read into a smaller buffer
// fails with ERROR_MORE_DATA and leaves the buffer untouched; a key that still
// has subkeys cannot be deleted (NT's rule, on every family); subkeys
// enumerate in case-folded name order, values in creation order.
//
// Every call is atomic and at once visible to every process of the machine
// (one SQLite database, registry.db, in the machine folder). HKEY_CURRENT_USER
// is the user's key under HKEY_USERS (the SID on NT, the logon name on 9x), as
// on Windows. HKEY_LOCAL_MACHINE\HARDWARE is volatile, as Windows builds it
// at each boot: it cannot be saved. Where we differ: no key security or access
// masks, no other volatile keys, no change notification, no last-write times;
// HKEY_DYN_DATA exists on every family.
//
//   auto key = win::createKey(win::HKEY_CURRENT_USER, "Software\\Maker\\Product");
//   if (!key) return key.error();                       // a Windows error number
//   key->setValue("Status", win::REG_SZ, win::bytesOf("YES"));   // 3 bytes, no NUL

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"

namespace machine {
class Machine;
}

namespace win {

// Predefined keys, with their Windows handle values.
enum class HKEY : std::uint32_t {};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};
inline constexpr HKEY HKEY_USERS{0x80000003u};
inline constexpr HKEY HKEY_DYN_DATA{0x80000006u};

enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_RESOURCE_LIST = 8,
};

// Longest names Windows accepts; longer ones fail with ERROR_INVALID_PARAMETER.
inline constexpr std::size_t kMaxKeyNameLength = 255;  // one component of a key path
inline constexpr std::size_t kMaxValueNameLength = 16383;

// The bytes of a text, as given (no terminating zero unless the text has one).
inline std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }
inline std::string_view textOf(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct ValueInfo {
    DWORD type = REG_NONE;
    DWORD size = 0;  // stored bytes
};

struct RegValue {
    std::string name;  // as created
    DWORD type = REG_NONE;
    std::vector<std::byte> data;
};

// RegQueryInfoKey's counts; lengths in characters without the NUL.
struct KeyInfo {
    DWORD subkeys = 0;
    DWORD maxSubkeyLength = 0;
    DWORD values = 0;
    DWORD maxValueNameLength = 0;
    DWORD maxValueSize = 0;
};

namespace detail {
class RegStore;
}

// An open key (an HKEY from RegOpenKeyEx; closed on destruction). Operations
// on a key deleted since it was opened fail with ERROR_KEY_DELETED; on a
// closed key, with ERROR_INVALID_HANDLE. Subkey paths are relative to this key,
// backslash-separated; a trailing backslash is accepted, a leading one is
// ERROR_BAD_PATHNAME, "" is this key. The value name "" is the default value.
// Failures also set the thread's last error.
class RegKey {
public:
    RegKey();
    ~RegKey();
    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    explicit operator bool() const { return store_ != nullptr; }
    void close();

    // Opens or creates every missing key on the path; *created tells whether
    // the last one is new (REG_CREATED_NEW_KEY).
    Result<RegKey> createKey(std::string_view subkey, bool* created = nullptr) const;
    Result<RegKey> openKey(std::string_view subkey) const;
    // ERROR_ACCESS_DENIED while the key has subkeys, or for a predefined key.
    Status deleteKey(std::string_view subkey) const;

    Status setValue(std::string_view name, DWORD type, std::span<const std::byte> data) const;
    Status setDword(std::string_view name, DWORD value) const;
    // Copies the value when it fits; ERROR_MORE_DATA (buffer untouched) when
    // it does not. info gets the stored type and size either way.
    Status queryValue(std::string_view name, std::span<std::byte> buffer, ValueInfo* info = nullptr) const;
    Result<RegValue> readValue(std::string_view name) const;
    Status deleteValue(std::string_view name) const;

    // RegEnumKeyEx / RegEnumValue: the name at index with its NUL into name;
    // ERROR_MORE_DATA (buffer untouched) when it does not fit,
    // ERROR_NO_MORE_ITEMS past the end. *length gets the name's length.
    Status enumKey(DWORD index, std::span<char> name, DWORD* length = nullptr) const;
    Status enumValue(DWORD index, std::span<char> name, DWORD* length = nullptr, ValueInfo* info = nullptr) const;
    Result<std::vector<std::string>> subkeyNames() const;  // in enumeration order
    Result<std::vector<RegValue>> values() const;          // in enumeration order
    Result<KeyInfo> queryInfo() const;

    // RegSaveKey: the key's subtree into a new host file (ERROR_ALREADY_EXISTS
    // when it exists; on NT ERROR_PRIVILEGE_NOT_HELD unless SeBackupPrivilege
    // is enabled; ERROR_ACCESS_DENIED for the volatile HKEY_LOCAL_MACHINE\HARDWARE
    // and its keys). The file is registry text (see regfile.h).
    Status save(const std::filesystem::path& file) const;
    // RegSaveKey onto a Windows path of the machine's volumes
    // ("E:\WINDOWS\system32\config\SYSTEM"): as save, the file made as CreateFile with
    // CREATE_NEW makes it (its folder must exist; the fault plan applies). An
    // existing file is ERROR_ALREADY_EXISTS, as RegSaveKey reports it; a
    // write that fails leaves no file.
    Status saveTo(std::string_view windowsPath) const;
    // RegRestoreKey: replaces the key's values and subkeys with a saved file's
    // (ERROR_REGISTRY_CORRUPT when it is not one; on NT needs SeRestorePrivilege).
    Status restore(const std::filesystem::path& file) const;

private:
    friend struct RegKeyAccess;
    RegKey(std::shared_ptr<detail::RegStore> store, std::int64_t id);
    Status saveText(std::string& text) const;
    std::shared_ptr<detail::RegStore> store_;
    std::int64_t id_ = 0;
};

// On the current machine's registry (machine::current()): a predefined key
// plus a subkey path, as RegCreateKeyEx / RegOpenKeyEx / RegDeleteKey with a
// predefined key. Another handle value is ERROR_INVALID_HANDLE; no current
// machine is ERROR_CANTOPEN. An open key stays on the machine it was opened on.
Result<RegKey> createKey(HKEY root, std::string_view subkey, bool* created = nullptr);
Result<RegKey> openKey(HKEY root, std::string_view subkey);
Status deleteKey(HKEY root, std::string_view subkey);

// A predefined key of a given machine's registry, for code that sets machines
// up; everything else works on the current machine.
Result<RegKey> openRoot(const machine::Machine& m, HKEY root);

}  // namespace win
