#pragma once
// Inside the registry: the SQLite store of one machine.
//
// Keys and values are rows; a key row's id never comes back once deleted
// (AUTOINCREMENT), so an open key whose row is gone was deleted. Names are
// kept as created with an ASCII-folded copy beside them that carries the
// uniqueness and the subkey order. Statements are prepared once per
// connection. A connection is used under its own mutex; after fork() the
// child's inherited connections are stale and refuse work (SQLite forbids
// using them), and the child opens its own.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"
#include "win/registry/registry.h"

namespace machine {
class Machine;
}

namespace win::detail {

using KeyId = std::int64_t;

// Fixed ids of the stored roots (HKEY_CURRENT_USER is a key under HKEY_USERS).
inline constexpr KeyId kLocalMachineId = 1;
inline constexpr KeyId kUsersId = 2;
inline constexpr KeyId kDynDataId = 3;

using Path = std::vector<std::string_view>;

// Splits a subkey path into components: "" is none, one trailing backslash
// is accepted; a leading backslash or an empty component is
// ERROR_BAD_PATHNAME, a component over 255 characters or with a NUL
// ERROR_INVALID_PARAMETER.
Status splitSubkey(std::string_view subkey, Path& out);
// ERROR_INVALID_PARAMETER for a value name over 16,383 characters or with a NUL.
Status checkValueName(std::string_view name);

// One change of a batch applied in one transaction. Keys are addressed from
// a base key by a path of components.
struct StoreOp {
    enum Kind { CreateKey, DeleteTree, SetValue, DeleteValue } kind;
    KeyId base = 0;
    std::vector<std::string> path;
    std::string name;
    DWORD type = REG_NONE;
    std::vector<std::byte> data;
};

class RegStore {
public:
    static Result<std::shared_ptr<RegStore>> open(const machine::Machine& m);
    ~RegStore();
    RegStore(const RegStore&) = delete;
    RegStore& operator=(const RegStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& userKey() const { return userKey_; }
    bool isNt() const { return nt_; }
    // False in a child process after fork().
    bool usable() const;

    // The key at path below base; *stored gets the components as created.
    Result<KeyId> resolve(KeyId base, const Path& path, std::vector<std::string>* stored = nullptr);
    Result<KeyId> create(KeyId base, const Path& path, bool* created);
    Status removeKey(KeyId base, const Path& path);

    Status setValue(KeyId key, std::string_view name, DWORD type, std::span<const std::byte> data);
    Status queryValue(KeyId key, std::string_view name, std::span<std::byte> buffer, ValueInfo* info);
    Result<RegValue> readValue(KeyId key, std::string_view name);
    Status deleteValue(KeyId key, std::string_view name);
    Result<std::string> subkeyAt(KeyId key, DWORD index);
    Result<std::pair<std::string, ValueInfo>> valueAt(KeyId key, DWORD index);
    Result<std::vector<std::string>> subkeyNames(KeyId key);
    Result<std::vector<RegValue>> values(KeyId key);
    Result<KeyInfo> info(KeyId key);

    // "HKEY_USERS\S-1-5-21-...\Software" for a key id.
    Result<std::string> pathOf(KeyId key);

    // Visits key and every key below it in one read transaction, parents
    // first and subkeys in enumeration order; depth is 0 for key itself. The
    // walk keeps its own list of keys to visit, so a deep tree costs no stack.
    using KeyVisitor =
        std::function<Status(std::size_t depth, std::string_view name, const std::vector<RegValue>& values)>;
    Status walk(KeyId key, const KeyVisitor& visit);

    // Applies in one transaction the changes that `changes` passes, one at a
    // time, to the function it is given, so a batch of any size is never held
    // whole: all of them, or none when `changes` or one change fails (that
    // failure is returned). With clear, that key is emptied first. Deleting a
    // missing value or key is no error here (import semantics); deleting a
    // root is ERROR_ACCESS_DENIED.
    using ApplyChange = std::function<Status(const StoreOp&)>;
    Status apply(const std::function<Status(const ApplyChange&)>& changes, std::optional<KeyId> clear = std::nullopt);

private:
    enum Sql : std::size_t {
        kBegin,
        kBeginImmediate,
        kCommit,
        kRollback,
        kLookup,
        kInsertKey,
        kKeyExists,
        kKeyParent,
        kHasChildren,
        kDeleteTree,
        kDeleteTreeValues,
        kGetValue,
        kUpsertValue,
        kDeleteValue,
        kSubkeyAt,
        kValueAt,
        kSubkeys,
        kValues,
        kCountKeys,
        kCountValues,
        kSqlCount
    };
    class Stmt;
    class Txn;
    friend class Stmt;
    friend class Txn;

    RegStore() = default;
    // The connection, locked for one call; not owned in a child after fork().
    std::unique_lock<std::mutex> enter();
    // One read transaction on an existing key: body(T&) -> Status fills the result.
    template <typename T, typename Body>
    Result<T> reading(KeyId key, Body&& body);
    Status valuesLocked(KeyId key, std::vector<RegValue>& out);
    Status subkeysLocked(KeyId key, std::vector<std::pair<KeyId, std::string>>& out);
    DWORD init(const machine::Machine& m);
    sqlite3_stmt* prepared(Sql which);
    DWORD error(int sqliteCode, bool writing) const;
    Result<KeyId> lookup(KeyId parent, std::string_view name, std::string* stored);
    Result<bool> exists(KeyId key);
    // ERROR_KEY_DELETED when key is gone, else fallback.
    DWORD missing(KeyId key, DWORD fallback);
    Result<KeyId> createLocked(KeyId base, const Path& path, bool* created);
    Status deleteTreeLocked(KeyId key, bool keepRoot);
    Result<KeyId> resolveLocked(KeyId base, const Path& path, std::vector<std::string>* stored);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::array<sqlite3_stmt*, kSqlCount> stmts_{};
    std::filesystem::path folder_;
    std::string userKey_;
    bool nt_ = true;
    int prepareRc_ = SQLITE_OK;
    unsigned forkGeneration_ = 0;
};

// The store of the current machine (machine::current()), opened on first use
// and again whenever the current machine changes. ERROR_CANTOPEN without one.
Result<std::shared_ptr<RegStore>> currentStore();
// The store of a given machine: the current one's when it is that machine,
// else one shared while any of its keys is open.
Result<std::shared_ptr<RegStore>> storeFor(const machine::Machine& m);

}  // namespace win::detail

namespace win {
// Builds and takes apart RegKey for the implementation files.
struct RegKeyAccess {
    static RegKey make(std::shared_ptr<detail::RegStore> store, detail::KeyId id) {
        return RegKey(std::move(store), id);
    }
    static const std::shared_ptr<detail::RegStore>& store(const RegKey& k) { return k.store_; }
    static detail::KeyId id(const RegKey& k) { return k.id_; }
};
}  // namespace win
