/*
 * Keeps a machine's registry in one SQLite database: a table of keys linked by parent id and a
 * table of values linked to their key. Callers get a shared connection from currentStore or
 * storeFor, then name keys by id and a path of subkey names. Public methods take the store's mutex
 * through enter(), run statements that are prepared once and shared, and turn SQLite codes into
 * Windows errors; helpers ending in Locked expect the mutex, and usually a transaction, to be held
 * already. Changes of several steps run in one write transaction, which rolls back unless
 * committed. A fork generation number makes connections opened before a fork unusable in the
 * child.
 */
#include "win/registry/store.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "machine/machine.h"
#include "win/base/strings.h"

namespace win::detail {

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30'000;

// Names are blobs because bindText binds blobs, and SQLite never finds a blob equal to text; hence
// the CASTs on the first rows. AUTOINCREMENT keeps a deleted id from being given out again, so an
// id still held by a caller cannot come to mean another key. Parent 0 has no row and marks the
// top. The version is set in the same script as the tables, so both appear in one commit.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE INDEX vals_by_key ON vals(key, id);
INSERT INTO keys(id, parent, name, fold) VALUES
  (1, 0, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('hkey_local_machine' AS BLOB)),
  (2, 0, CAST('HKEY_USERS' AS BLOB), CAST('hkey_users' AS BLOB)),
  (3, 0, CAST('HKEY_DYN_DATA' AS BLOB), CAST('hkey_dyn_data' AS BLOB));
PRAGMA user_version = 1;
)sql";

// The subtree of ?1: its values, and its key rows (all, or without ?1 itself when ?2).
#define SUBTREE                                                                                  \
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = " \
    "t.id) "

// Indexed by Sql, so the order here must follow that enum; the static_assert in prepared() checks
// only the count. The value insert selects its row only while the key exists, so writing to a
// deleted key changes no rows. On a conflict it updates type and data alone: the value keeps its
// id, and with it its place in the enumeration, and the spelling of its first name.
constexpr const char* kSqlText[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2",
    "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT parent, name FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    SUBTREE "DELETE FROM keys WHERE id IN (SELECT id FROM t) AND (id <> ?1 OR ?2 = 0)",
    SUBTREE "DELETE FROM vals WHERE key IN (SELECT id FROM t)",
    "SELECT type, data, name FROM vals WHERE key = ?1 AND fold = ?2",
    "INSERT INTO vals(key, name, fold, type, data) SELECT ?1, ?2, ?3, ?4, ?5 "
    "WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT name, type, length(data) FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id",
    "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1",
    "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) FROM vals "
    "WHERE key = ?1",
};
#undef SUBTREE

// The process's connections. Never destroyed, so code that runs during exit
// (a destructor saving settings) still finds the registry.
struct Connections {
    // Guards both pointers, and is held while a store is opened, so two threads cannot open the
    // same machine twice.
    std::mutex mutex;
    std::shared_ptr<RegStore> current;  // the current machine's
    std::weak_ptr<RegStore> other;      // a machine being set up
};
Connections& connections() {
    static auto* c = new Connections;
    return *c;
}
// Goes up by one in each forked child. A store remembers the number it was opened under, and a
// difference means its connection belongs to an ancestor process.
std::atomic<unsigned> gForkGeneration{0};

// A child of fork() must not touch its parent's connections: they are kept
// here (reachable, so leak checkers stay quiet) and the child opens its own.
struct Abandoned {
    sqlite3* db;
    Abandoned* next;
};
std::atomic<Abandoned*> gAbandoned{nullptr};

// Pushes onto the list without a lock. When another thread gets in first, the failed exchange
// reloads node->next with the new head, so the loop needs no body.
void abandon(sqlite3* db) {
    auto* node = new Abandoned{db, gAbandoned.load()};
    while (!gAbandoned.compare_exchange_weak(node->next, node)) {
    }
}

// Holding the connections mutex across fork() keeps the child from inheriting it locked by a
// thread that does not exist there. The child raises the generation before unlocking, so nobody
// can pick up a parent's store in between.
void installForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork([] { connections().mutex.lock(); },  //
                       [] { connections().mutex.unlock(); },
                       [] {
                           gForkGeneration.fetch_add(1);
                           connections().mutex.unlock();
                       });
    });
}

// The form in which names are compared: lookups and the UNIQUE constraints use it, while the name
// column keeps the spelling given.
std::string fold(std::string_view name) { return toLower(name); }

}  // namespace

// Cuts a path at its backslashes, allowing one at the end: "A\B\" gives A and B, while "\A" and
// "A\\B" fail with ERROR_BAD_PATHNAME. An empty subkey succeeds with no parts and so means the
// base key itself. After a failure, out may still hold the parts before the bad one.
Status splitSubkey(std::string_view subkey, Path& out) {
    out.clear();
    if (subkey.empty()) return ok();
    if (subkey.front() == '\\') return fail(ERROR_BAD_PATHNAME);
    if (subkey.back() == '\\') subkey.remove_suffix(1);
    while (true) {
        const std::size_t cut = subkey.find('\\');
        const std::string_view part = subkey.substr(0, cut);
        if (part.empty()) return fail(ERROR_BAD_PATHNAME);
        if (part.size() > kMaxKeyNameLength || part.find('\0') != std::string_view::npos)
            return fail(ERROR_INVALID_PARAMETER);
        out.push_back(part);
        if (cut == std::string_view::npos) return ok();
        subkey.remove_prefix(cut + 1);
    }
}

// An empty name passes. The length limit counts bytes.
Status checkValueName(std::string_view name) {
    if (name.size() > kMaxValueNameLength || name.find('\0') != std::string_view::npos)
        return fail(ERROR_INVALID_PARAMETER);
    return ok();
}

// ---- statements and transactions -------------------------------------------

class RegStore::Stmt {
public:
    // Borrows the one prepared statement for this Sql, so two live Stmts of the same kind would
    // disturb each other's rows. The members' order matters: prepared() must have run before its
    // error code is read.
    Stmt(RegStore& s, Sql which) : st_(s.prepared(which)), prepareRc_(st_ ? SQLITE_OK : s.prepareRc_) {}
    // The reset ends the statement's hold on the database and readies it for the next user.
    // Bindings survive a reset, so each use must bind all its parameters again.
    ~Stmt() {
        if (st_) sqlite3_reset(st_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v) {
        if (st_) sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy: the bytes must stay
    // alive until the last step. Callers therefore hold the folded name in a local declared before
    // the Stmt.
    Stmt& bindBlob(int i, std::span<const std::byte> b) {
        if (!st_) return *this;
        // A zero-length blob is not NULL (an empty value exists).
        if (b.empty()) sqlite3_bind_zeroblob(st_, i, 0);
        else sqlite3_bind_blob64(st_, i, b.data(), b.size(), SQLITE_STATIC);
        return *this;
    }
    Stmt& bindText(int i, std::string_view s) { return bindBlob(i, bytesOf(s)); }

    // A failed prepare comes out here as if the step had failed, so callers can chain binds and
    // check a single code.
    int step() { return st_ ? sqlite3_step(st_) : prepareRc_; }
    std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    // The span points into SQLite's memory and ends with the next step or reset; copy what must
    // last. A zero-length blob comes back as a null pointer, which becomes an empty span.
    std::span<const std::byte> blob(int col) const {
        const void* p = sqlite3_column_blob(st_, col);
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, col));
        return {static_cast<const std::byte*>(p), p ? n : 0};
    }
    std::string text(int col) const { return std::string(textOf(blob(col))); }

private:
    sqlite3_stmt* st_;
    int prepareRc_;
};

// Rolls back on destruction unless commit() succeeded, so an early return undoes everything. Read
// transactions are never committed and simply end this way. Declare it after the lock and before
// any Stmt: destruction then resets the statements, rolls back, and unlocks, in that order.
class RegStore::Txn {
public:
    Txn(RegStore& s, bool write) : s_(s) {
        // IMMEDIATE takes the write lock at the start, where the busy timeout applies. A
        // transaction that first reads and then upgrades can be refused midway because another
        // connection has written since.
        rc_ = Stmt(s, write ? kBeginImmediate : kBegin).step();
        active_ = rc_ == SQLITE_DONE;
    }
    ~Txn() {
        if (active_) Stmt(s_, kRollback).step();
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;

    // SQLITE_DONE when begun.
    int begun() const { return rc_; }
    // A failed commit leaves active_ set, so the destructor still rolls back.
    int commit() {
        const int rc = Stmt(s_, kCommit).step();
        if (rc == SQLITE_DONE) active_ = false;
        return rc;
    }

private:
    RegStore& s_;
    int rc_;
    bool active_;
};

// ---- opening ---------------------------------------------------------------

Result<std::shared_ptr<RegStore>> RegStore::open(const machine::Machine& m) {
    installForkHandlers();
    std::shared_ptr<RegStore> s(new RegStore());
    // On failure the store's destructor closes whatever init had opened.
    if (const DWORD e = s->init(m)) return failure<std::shared_ptr<RegStore>>(e);
    return s;
}

DWORD RegStore::init(const machine::Machine& m) {
    forkGeneration_ = gForkGeneration.load();
    folder_ = m.folder();
    nt_ = m.profile().windows.isNt();
    // The user's key is named by SID on NT and by user name elsewhere, with .DEFAULT when that is
    // empty.
    userKey_ = nt_ ? m.profile().user.sid : m.profile().user.name;
    if (userKey_.empty()) userKey_ = ".DEFAULT";

    const std::string file = m.registryFile().string();
    // NOMUTEX turns off SQLite's own locking of the connection; the mutex taken by enter() does
    // that work, so no statement may run without it once the store is shared.
    int rc =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return rc == SQLITE_NOMEM ? ERROR_OUTOFMEMORY : ERROR_CANTOPEN;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    // Switching to WAL takes a lock the busy handler does not always wait
    // for; it happens once per database, so a short retry is enough.
    for (int tries = 0;; ++tries) {
        rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        // Gives up after 500 sleeps of 10 ms, about 5 seconds besides any time spent in the busy
        // handler.
        if (rc != SQLITE_BUSY || tries == 500) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With WAL, NORMAL syncs at checkpoints and not at each commit: a power cut may lose the
    // latest commits but does not corrupt the database.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error(rc, true);

    // A database without a schema reports version 0.
    auto version = [&](int* v) {
        sqlite3_stmt* st = nullptr;
        int r = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr);
        if (r == SQLITE_OK) r = sqlite3_step(st) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db_);
        if (r == SQLITE_OK) *v = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return r;
    };
    int v = 0;
    if ((rc = version(&v)) != SQLITE_OK) return error(rc, false);
    if (v == 0) {
        Txn txn(*this, true);
        if (txn.begun() != SQLITE_DONE) return error(txn.begun(), true);
        // Read again under the write lock: another process may have created the schema between the
        // first look and the lock, and running kSchema twice would fail on the existing tables.
        if ((rc = version(&v)) != SQLITE_OK) return error(rc, false);
        if (v == 0) {
            rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) return error(rc, true);
            v = kSchemaVersion;
        }
        if ((rc = txn.commit()) != SQLITE_DONE) return error(rc, true);
    }
    // A newer layout than this build knows is not ours to write.
    return v == kSchemaVersion ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

// In a forked child the connection is only put aside, since closing it would touch files and locks
// shared with the parent. Otherwise statements are finalized first, because sqlite3_close refuses
// while any remain.
RegStore::~RegStore() {
    if (!db_) return;
    if (!usable()) {
        abandon(db_);
        return;
    }
    for (sqlite3_stmt* st : stmts_) sqlite3_finalize(st);
    sqlite3_close(db_);
}

// Returns a lock that owns nothing when the store is from before a fork; callers test it and
// report ERROR_INVALID_HANDLE. The test comes before locking because the child may have inherited
// mutex_ held by a thread it does not have.
std::unique_lock<std::mutex> RegStore::enter() {
    if (!usable()) return {};
    return std::unique_lock(mutex_);
}

// Runs body in one read transaction, so all its queries see the same state, after checking that
// key still exists. The mutex is held and not recursive: body must use the Locked helpers, as a
// public method would deadlock.
template <typename T, typename Body>
Result<T> RegStore::reading(KeyId key, Body&& body) {
    auto g = enter();
    if (!g) return failure<T>(ERROR_INVALID_HANDLE);
    Txn txn(*this, false);
    if (txn.begun() != SQLITE_DONE) return failure<T>(error(txn.begun(), false));
    if (const DWORD e = missing(key, ERROR_SUCCESS)) return failure<T>(e);
    T out{};
    if (auto s = body(out); !s) return failure<T>(s.error());
    return out;
}

bool RegStore::usable() const { return forkGeneration_ == gForkGeneration.load(std::memory_order_relaxed); }

// Prepares on first use and keeps the statement until the store closes. After a failure the slot
// stays null, so the next use tries again, and prepareRc_ holds the reason.
sqlite3_stmt* RegStore::prepared(Sql which) {
    static_assert(std::size(kSqlText) == kSqlCount);
    sqlite3_stmt*& st = stmts_[which];
    if (!st) {
        prepareRc_ = sqlite3_prepare_v3(db_, kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (prepareRc_ != SQLITE_OK) {
            sqlite3_finalize(st);
            st = nullptr;
        }
    }
    return st;
}

// The mask reduces an extended code to its primary one: SQLITE_BUSY_SNAPSHOT, 517, becomes 5,
// SQLITE_BUSY, and ends in the default case. There, writing picks between the write and read
// errors.
DWORD RegStore::error(int rc, bool writing) const {
    switch (rc & 0xFF) {
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
        case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
        case SQLITE_READONLY:
        case SQLITE_PERM: return ERROR_ACCESS_DENIED;
        default: return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

// ---- the process's store ---------------------------------------------------

namespace {
// Folders are compared as spelled, without resolving links or relative parts. A store from before
// a fork matches no machine, which makes the child open its own.
bool isFor(const std::shared_ptr<RegStore>& s, const machine::Machine* m) {
    return s && m && s->usable() && s->folder().native() == m->folder().native();
}
}  // namespace

// A connection whose machine is no longer current is closed before another
// opens: its folder may be gone, and SQLite tracks open databases by inode,
// which a new file can reuse.
Result<std::shared_ptr<RegStore>> currentStore() {
    const machine::Machine* m = machine::current();
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    if (isFor(c.current, m)) return c.current;
    c.current.reset();
    if (!m) return failure<std::shared_ptr<RegStore>>(ERROR_CANTOPEN);
    auto opened = RegStore::open(*m);
    if (opened) c.current = *opened;
    return opened;
}

// Serves a machine that need not be the current one. Such a store is remembered only weakly: it
// closes when its last user lets go, and a later call opens it anew.
Result<std::shared_ptr<RegStore>> storeFor(const machine::Machine& m) {
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    if (isFor(c.current, &m)) return c.current;
    std::error_code ec;
    // Drops a current store whose folder was deleted before opening another, for the inode reason
    // given above currentStore.
    if (c.current && !std::filesystem::exists(c.current->folder(), ec)) c.current.reset();
    if (auto other = c.other.lock(); isFor(other, &m)) return other;
    auto opened = RegStore::open(m);
    if (opened) c.other = *opened;
    return opened;
}

// ---- keys --------------------------------------------------------------------

Result<KeyId> RegStore::lookup(KeyId parent, std::string_view name, std::string* stored) {
    // The caller holds the mutex. UNIQUE(parent, fold) allows at most one match, and stored
    // receives the spelling in the database, not the one asked for.
    const std::string f = fold(name);
    Stmt st(*this, kLookup);
    st.bind(1, parent).bindText(2, f);
    const int rc = st.step();
    if (rc == SQLITE_ROW) {
        if (stored) *stored = st.text(1);
        return st.integer(0);
    }
    return failure<KeyId>(rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : error(rc, false));
}

Result<bool> RegStore::exists(KeyId key) {
    Stmt st(*this, kKeyExists);
    st.bind(1, key);
    const int rc = st.step();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return failure<bool>(error(rc, false));
}

// Explains why a query found nothing: ERROR_KEY_DELETED if the key is gone, the database error if
// the check failed, else fallback. With ERROR_SUCCESS as fallback it is a plain existence check,
// where zero means the key is there.
DWORD RegStore::missing(KeyId key, DWORD fallback) {
    auto e = exists(key);
    if (!e) return e.error();
    return *e ? fallback : ERROR_KEY_DELETED;
}

Result<KeyId> RegStore::resolve(KeyId base, const Path& path, std::vector<std::string>* stored) {
    auto g = enter();
    if (!g) return failure<KeyId>(ERROR_INVALID_HANDLE);
    // One read transaction takes the database's read lock once for all the steps.
    Txn txn(*this, false);
    if (txn.begun() != SQLITE_DONE) return failure<KeyId>(error(txn.begun(), false));
    return resolveLocked(base, path, stored);
}

Result<KeyId> RegStore::resolveLocked(KeyId base, const Path& path, std::vector<std::string>* stored) {
    if (stored) stored->clear();
    KeyId id = base;
    for (std::string_view part : path) {
        std::string name;
        auto next = lookup(id, part, stored ? &name : nullptr);
        if (!next) {
            // Only a miss on the first part can be due to a deleted base. For base 1 and path A,
            // B, a missing A leads to the check, while a missing B is just not found, since A was
            // seen in this transaction.
            if (next.error() == ERROR_FILE_NOT_FOUND && id == base)
                return failure<KeyId>(missing(base, ERROR_FILE_NOT_FOUND));
            return next;
        }
        if (stored) stored->push_back(std::move(name));
        id = *next;
    }
    // With no parts there was no lookup, so nothing has yet shown that base exists.
    if (path.empty())
        if (const DWORD e = missing(base, ERROR_SUCCESS)) return failure<KeyId>(e);
    return id;
}

Result<KeyId> RegStore::createLocked(KeyId base, const Path& path, bool* created) {
    // The schema does not tie parent to an existing row, so inserting under a deleted base would
    // succeed and leave a key no path reaches.
    if (const DWORD e = missing(base, ERROR_SUCCESS)) return failure<KeyId>(e);
    KeyId id = base;
    bool made = false;
    for (std::string_view part : path) {
        auto next = lookup(id, part, nullptr);
        if (next) {
            id = *next;
            // Reports on the last part alone. Once one part is new, those below it are new too:
            // with A present and B missing, A\B gives true.
            made = false;
            continue;
        }
        if (next.error() != ERROR_FILE_NOT_FOUND) return next;
        const std::string f = fold(part);
        Stmt st(*this, kInsertKey);
        st.bind(1, id).bindText(2, part).bindText(3, f);
        if (const int rc = st.step(); rc != SQLITE_DONE) return failure<KeyId>(error(rc, true));
        id = sqlite3_last_insert_rowid(db_);
        made = true;
    }
    if (created) *created = made;
    return id;
}

// The first attempt locks and unlocks by itself, so another writer may add the key before the
// second one begins. createLocked therefore looks up every part again, and then reports created as
// false. A failure partway rolls back the parts already inserted.
Result<KeyId> RegStore::create(KeyId base, const Path& path, bool* created) {
    // Most creates open what exists: try that without the write lock.
    if (auto found = resolve(base, path); found || found.error() != ERROR_FILE_NOT_FOUND) {
        if (found && created) *created = false;
        return found;
    }
    auto g = enter();
    if (!g) return failure<KeyId>(ERROR_INVALID_HANDLE);
    Txn txn(*this, true);
    if (txn.begun() != SQLITE_DONE) return failure<KeyId>(error(txn.begun(), true));
    auto id = createLocked(base, path, created);
    if (!id) return id;
    if (const int rc = txn.commit(); rc != SQLITE_DONE) return failure<KeyId>(error(rc, true));
    return id;
}

// Values go first: the subtree is found through the key rows, and once those are deleted the
// values of deeper keys could not be reached. With keepRoot the key's own row stays but its values
// still go. Needs a write transaction, or a failure between the steps leaves half the work done.
Status RegStore::deleteTreeLocked(KeyId key, bool keepRoot) {
    Stmt values(*this, kDeleteTreeValues);
    values.bind(1, key);
    if (const int rc = values.step(); rc != SQLITE_DONE) return fail(error(rc, true));
    Stmt keys(*this, kDeleteTree);
    keys.bind(1, key).bind(2, keepRoot ? 1 : 0);
    if (const int rc = keys.step(); rc != SQLITE_DONE) return fail(error(rc, true));
    return ok();
}

// Deletes a single key with its values and refuses one that has subkeys. The write transaction
// covers the check as well, so no child can be added between it and the delete.
Status RegStore::removeKey(KeyId base, const Path& path) {
    auto g = enter();
    if (!g) return fail(ERROR_INVALID_HANDLE);
    Txn txn(*this, true);
    if (txn.begun() != SQLITE_DONE) return fail(error(txn.begun(), true));
    auto target = resolveLocked(base, path, nullptr);
    if (!target) return Status::of(target);
    // The predefined keys have the lowest ids, up to kDynDataId, and must not be deleted.
    if (*target <= kDynDataId) return fail(ERROR_ACCESS_DENIED);
    Stmt children(*this, kHasChildren);
    children.bind(1, *target);
    const int rc = children.step();
    if (rc == SQLITE_ROW) return fail(ERROR_ACCESS_DENIED);
    if (rc != SQLITE_DONE) return fail(error(rc, false));
    if (auto s = deleteTreeLocked(*target, false); !s) return s;
    if (const int c = txn.commit(); c != SQLITE_DONE) return fail(error(c, true));
    return ok();
}

// ---- values ------------------------------------------------------------------

Status RegStore::setValue(KeyId key, std::string_view name, DWORD type, std::span<const std::byte> data) {
    auto g = enter();
    if (!g) return fail(ERROR_INVALID_HANDLE);
    const std::string f = fold(name);
    Stmt st(*this, kUpsertValue);
    st.bind(1, key).bindText(2, name).bindText(3, f).bind(4, type).bindBlob(5, data);
    if (const int rc = st.step(); rc != SQLITE_DONE) return fail(error(rc, true));
    // An insert or an update counts as one change, so zero means that the EXISTS test found no
    // key.
    return sqlite3_changes(db_) == 0 ? fail(ERROR_KEY_DELETED) : ok();
}

// Fills info before comparing sizes, so the caller learns how much room is needed: a 6-byte value
// and a 4-byte buffer give ERROR_MORE_DATA, a size of 6, and an untouched buffer. An empty value
// fits an empty buffer.
Status RegStore::queryValue(KeyId key, std::string_view name, std::span<std::byte> buffer, ValueInfo* info) {
    auto g = enter();
    if (!g) return fail(ERROR_INVALID_HANDLE);
    const std::string f = fold(name);
    Stmt st(*this, kGetValue);
    st.bind(1, key).bindText(2, f);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return fail(missing(key, ERROR_FILE_NOT_FOUND));
    if (rc != SQLITE_ROW) return fail(error(rc, false));
    const auto data = st.blob(1);
    if (info) *info = {DWORD(st.integer(0)), DWORD(data.size())};
    if (data.size() > buffer.size()) return fail(ERROR_MORE_DATA);
    if (!data.empty()) std::memcpy(buffer.data(), data.data(), data.size());
    return ok();
}

// Copies the data out while the statement still stands on its row; the name returned has the
// stored spelling.
Result<RegValue> RegStore::readValue(KeyId key, std::string_view name) {
    auto g = enter();
    if (!g) return failure<RegValue>(ERROR_INVALID_HANDLE);
    const std::string f = fold(name);
    Stmt st(*this, kGetValue);
    st.bind(1, key).bindText(2, f);
    const int rc = st.step();
    if (rc == SQLITE_DONE) return failure<RegValue>(missing(key, ERROR_FILE_NOT_FOUND));
    if (rc != SQLITE_ROW) return failure<RegValue>(error(rc, false));
    const auto data = st.blob(1);
    return RegValue{st.text(2), DWORD(st.integer(0)), {data.begin(), data.end()}};
}

Status RegStore::deleteValue(KeyId key, std::string_view name) {
    auto g = enter();
    if (!g) return fail(ERROR_INVALID_HANDLE);
    const std::string f = fold(name);
    Stmt st(*this, kDeleteValue);
    st.bind(1, key).bindText(2, f);
    if (const int rc = st.step(); rc != SQLITE_DONE) return fail(error(rc, true));
    // No row deleted means that either the value or its key is missing, and missing() tells which.
    return sqlite3_changes(db_) == 0 ? fail(missing(key, ERROR_FILE_NOT_FOUND)) : ok();
}

// ---- enumeration -------------------------------------------------------------

Result<std::string> RegStore::subkeyAt(KeyId key, DWORD index) {
    // Positions follow the folded names and are counted afresh on each call, so adding or deleting
    // subkeys between calls shifts them.
    auto g = enter();
    if (!g) return failure<std::string>(ERROR_INVALID_HANDLE);
    Stmt st(*this, kSubkeyAt);
    st.bind(1, key).bind(2, index);
    const int rc = st.step();
    if (rc == SQLITE_ROW) return st.text(0);
    if (rc == SQLITE_DONE) return failure<std::string>(missing(key, ERROR_NO_MORE_ITEMS));
    return failure<std::string>(error(rc, false));
}

// Values come in order of id, that is, of creation; overwriting one does not move it. The size is
// taken without fetching the data.
Result<std::pair<std::string, ValueInfo>> RegStore::valueAt(KeyId key, DWORD index) {
    using R = std::pair<std::string, ValueInfo>;
    auto g = enter();
    if (!g) return failure<R>(ERROR_INVALID_HANDLE);
    Stmt st(*this, kValueAt);
    st.bind(1, key).bind(2, index);
    const int rc = st.step();
    if (rc == SQLITE_ROW) return R{st.text(0), {DWORD(st.integer(1)), DWORD(st.integer(2))}};
    if (rc == SQLITE_DONE) return failure<R>(missing(key, ERROR_NO_MORE_ITEMS));
    return failure<R>(error(rc, false));
}

Result<std::vector<std::string>> RegStore::subkeyNames(KeyId key) {
    return reading<std::vector<std::string>>(key, [&](std::vector<std::string>& names) -> Status {
        std::vector<std::pair<KeyId, std::string>> children;
        if (auto s = subkeysLocked(key, children); !s) return s;
        for (auto& c : children) names.push_back(std::move(c.second));
        return ok();
    });
}

Result<std::vector<RegValue>> RegStore::values(KeyId key) {
    return reading<std::vector<RegValue>>(key, [&](std::vector<RegValue>& out) { return valuesLocked(key, out); });
}

// The lengths are in bytes, as names are blobs. Both queries are aggregates and return a row even
// for an empty key, with zeros, so anything but a row is an error.
Result<KeyInfo> RegStore::info(KeyId key) {
    return reading<KeyInfo>(key, [&](KeyInfo& out) -> Status {
        {
            Stmt st(*this, kCountKeys);
            st.bind(1, key);
            if (const int rc = st.step(); rc != SQLITE_ROW) return fail(error(rc, false));
            out.subkeys = DWORD(st.integer(0));
            out.maxSubkeyLength = DWORD(st.integer(1));
        }
        Stmt st(*this, kCountValues);
        st.bind(1, key);
        if (const int rc = st.step(); rc != SQLITE_ROW) return fail(error(rc, false));
        out.values = DWORD(st.integer(0));
        out.maxValueNameLength = DWORD(st.integer(1));
        out.maxValueSize = DWORD(st.integer(2));
        return ok();
    });
}

// ---- trees -------------------------------------------------------------------

Result<std::string> RegStore::pathOf(KeyId key) {
    auto g = enter();
    if (!g) return failure<std::string>(ERROR_INVALID_HANDLE);
    Txn txn(*this, false);
    if (txn.begun() != SQLITE_DONE) return failure<std::string>(error(txn.begun(), false));
    std::string path;
    // Climbs to parent 0, putting each name in front: Foo, then Software\Foo, then
    // HKEY_LOCAL_MACHINE\Software\Foo. A row missing on the way means the key was deleted.
    for (KeyId id = key; id != 0;) {
        Stmt st(*this, kKeyParent);
        st.bind(1, id);
        const int rc = st.step();
        if (rc == SQLITE_DONE) return failure<std::string>(ERROR_KEY_DELETED);
        if (rc != SQLITE_ROW) return failure<std::string>(error(rc, false));
        path.insert(0, st.text(1) + (path.empty() ? "" : "\\"));
        id = st.integer(0);
    }
    return path;
}

// Appends to out without clearing it. Each value is copied, since its blob ends with the next
// step.
Status RegStore::valuesLocked(KeyId key, std::vector<RegValue>& out) {
    Stmt st(*this, kValues);
    st.bind(1, key);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const auto data = st.blob(2);
        out.push_back({st.text(0), DWORD(st.integer(1)), {data.begin(), data.end()}});
    }
    return rc == SQLITE_DONE ? ok() : fail(error(rc, false));
}

Status RegStore::subkeysLocked(KeyId key, std::vector<std::pair<KeyId, std::string>>& out) {
    Stmt st(*this, kSubkeys);
    st.bind(1, key);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.emplace_back(st.integer(0), st.text(1));
    return rc == SQLITE_DONE ? ok() : fail(error(rc, false));
}

// Visits each key before its subkeys and siblings in folded order, using a list of pending keys in
// place of recursion. The starting key has depth 0 and an empty name. The visitor runs with the
// mutex held and must not call this store's locking methods; an error from it ends the walk.
Status RegStore::walk(KeyId key, const KeyVisitor& visit) {
    return Status::of(reading<bool>(key, [&](bool&) -> Status {
        struct Pending {
            KeyId id;
            std::size_t depth;
            std::string name;
        };
        std::vector<Pending> pending{{key, 0, {}}};
        std::vector<RegValue> values;
        std::vector<std::pair<KeyId, std::string>> children;
        while (!pending.empty()) {
            const Pending p = std::move(pending.back());
            pending.pop_back();
            values.clear();
            if (auto s = valuesLocked(p.id, values); !s) return s;
            if (auto s = visit(p.depth, p.name, values); !s) return s;
            // The whole list is read before the next key: the statement is shared.
            children.clear();
            if (auto s = subkeysLocked(p.id, children); !s) return s;
            // Pushed in reverse because the list is taken from its end: for children A and B, B
            // goes in first, so A and all below it come out before B.
            for (auto c = children.rbegin(); c != children.rend(); ++c)
                pending.push_back({c->first, p.depth + 1, std::move(c->second)});
        }
        return ok();
    }));
}

// Hands changes a function that carries out one operation, all within a single write transaction:
// an error from changes undoes every operation and the clearing too. The callback runs under the
// mutex, so it must not call back into the store except through that function.
Status RegStore::apply(const std::function<Status(const ApplyChange&)>& changes, std::optional<KeyId> clear) {
    auto g = enter();
    if (!g) return fail(ERROR_INVALID_HANDLE);
    Txn txn(*this, true);
    if (txn.begun() != SQLITE_DONE) return fail(error(txn.begun(), true));
    if (clear) {
        if (const DWORD e = missing(*clear, ERROR_SUCCESS)) return fail(e);
        // Empties the key but keeps it, so its id stays valid for the operations that follow.
        if (auto s = deleteTreeLocked(*clear, true); !s) return s;
    }
    // Value lines follow their section: keep the last key made.
    std::optional<std::pair<KeyId, std::vector<std::string>>> last;
    KeyId lastKey = 0;
    Path path;
    const auto one = [&](const StoreOp& op) -> Status {
        path.assign(op.path.begin(), op.path.end());
        if (op.kind == StoreOp::DeleteTree) {
            // The deleted tree may contain the remembered key. Without the reset, setting a value
            // in A\B, deleting A and setting another in A\B would use the dead id and not create
            // the key again.
            last.reset();
            auto id = resolveLocked(op.base, path, nullptr);
            // Deleting a tree that is not there counts as done.
            if (!id && id.error() == ERROR_FILE_NOT_FOUND) return ok();
            if (!id) return Status::of(id);
            if (*id <= kDynDataId) return fail(ERROR_ACCESS_DENIED);
            return deleteTreeLocked(*id, false);
        }
        // The comparison is by exact spelling; a different case merely runs createLocked again,
        // which finds the same key. Every kind except DeleteTree passes here, so even DeleteValue
        // creates its key if missing.
        if (!last || last->first != op.base || last->second != op.path) {
            auto id = createLocked(op.base, path, nullptr);
            if (!id) return Status::of(id);
            last.emplace(op.base, op.path);
            lastKey = *id;
        }
        if (op.kind == StoreOp::SetValue) {
            const std::string f = fold(op.name);
            Stmt st(*this, kUpsertValue);
            st.bind(1, lastKey).bindText(2, op.name).bindText(3, f).bind(4, op.type).bindBlob(5, op.data);
            if (const int rc = st.step(); rc != SQLITE_DONE) return fail(error(rc, true));
        } else if (op.kind == StoreOp::DeleteValue) {
            const std::string f = fold(op.name);
            Stmt st(*this, kDeleteValue);
            st.bind(1, lastKey).bindText(2, f);
            // Deleting a value that does not exist also ends in SQLITE_DONE and is no error here,
            // unlike in deleteValue.
            if (const int rc = st.step(); rc != SQLITE_DONE) return fail(error(rc, true));
        }
        return ok();
    };
    if (auto s = changes(one); !s) return s;
    if (const int rc = txn.commit(); rc != SQLITE_DONE) return fail(error(rc, true));
    return ok();
}

}  // namespace win::detail
