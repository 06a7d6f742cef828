/*
 * Implements registry keys as a share of a store plus a key id, so the data itself stays in the
 * store. A call through a RegKey starts from its id; a call on a predefined key first goes through
 * locate, which turns root and subkey into a base id and a list of path components. Names are
 * split or checked before the store is asked. Saving builds the subtree's text in memory before it
 * makes a file, while restoring parses a file and hands the store one operation at a time, moved
 * below the key being restored. Inner helpers return plain failures, and the public functions
 * record them as the thread's last error.
 */
#include "win/registry/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "machine/machine.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/registry/regtext.h"
#include "win/registry/store.h"
#include "win/token/token.h"

namespace win {

using detail::KeyId;
using detail::Path;
using detail::RegStore;

namespace {

// Failures also become the thread's last error, for callers written against Win32.
template <typename R>
R track(R r) {
    // The result passes through unchanged, so this can wrap a return expression; a success leaves
    // the last error as it was.
    if (!r) setLastError(r.error());
    return r;
}

// For failures that change type on the way out, as when a Status from splitSubkey ends a function
// that returns Result<RegKey>.
template <typename T>
Result<T> fails(DWORD e) {
    setLastError(e);
    return failure<T>(e);
}

Status fails(DWORD e) {
    setLastError(e);
    return fail(e);
}

// A predefined key as a stored key plus the path to it: HKEY_CURRENT_USER is
// the user's key under HKEY_USERS.
Status rootPath(const RegStore& s, HKEY root, KeyId& base, Path& path) {
    path.clear();
    if (root == HKEY_LOCAL_MACHINE) base = detail::kLocalMachineId;
    else if (root == HKEY_USERS) base = detail::kUsersId;
    else if (root == HKEY_DYN_DATA) base = detail::kDynDataId;
    else if (root == HKEY_CURRENT_USER) {
        // The one root that needs a path of its own: base is HKEY_USERS and path starts with the
        // user's key, so callers must append to path and not assign it.
        base = detail::kUsersId;
        path.push_back(s.userKey());
    } else {
        return fail(ERROR_INVALID_HANDLE);
    }
    return ok();
}

// The store, base and full path of root + subkey on the current machine.
Status locate(HKEY root, std::string_view subkey, std::shared_ptr<RegStore>& store, KeyId& base, Path& path) {
    auto s = detail::currentStore();
    if (!s) return Status::of(s);
    store = *s;
    if (auto r = rootPath(*store, root, base, path); !r) return r;
    Path rest;
    if (auto r = detail::splitSubkey(subkey, rest); !r) return r;
    // For HKEY_CURRENT_USER, "Software\Maker" gives three components here: the user's key,
    // Software and Maker.
    path.insert(path.end(), rest.begin(), rest.end());
    return ok();
}

DWORD errnoError(int e) {
    switch (e) {
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOENT: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOSPC: return ERROR_DISK_FULL;
        default: return ERROR_CANTWRITE;
    }
}

Status writeNewFile(const std::filesystem::path& file, std::string_view text) {
    // O_EXCL makes the test for an existing file and the creation one step: an existing file fails
    // with EEXIST and keeps its content.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errnoError(errno));
    std::size_t done = 0;
    // write may take fewer bytes than it is given, so each round goes on from done; an interrupted
    // call (EINTR) is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is read before close and unlink, which may overwrite it. The unlink can only
            // hit a file this call made, since O_EXCL refused an existing one.
            const DWORD e = errnoError(errno);
            ::close(fd);
            ::unlink(file.c_str());
            return fail(e);
        }
        done += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so a failed close counts as a failed
    // save and the file goes.
    if (::close(fd) != 0) {
        const DWORD e = errnoError(errno);
        ::unlink(file.c_str());
        return fail(e);
    }
    return ok();
}

// Takes the sections of a save below target: every section must lie within
// the first (the saved key), and the rest of each path is taken below target.
class BelowTarget {
public:
    explicit BelowTarget(KeyId target) : target_(target) {}

    // Rewrites one operation in place. If the first section is HKEY_LOCAL_MACHINE\Software\A, the
    // prefix is {Software, A}; a later {Software, A, B} becomes {B} below target, and the first
    // section itself becomes the empty path, which is target.
    Status take(detail::TextOp& t) {
        auto& path = t.op.path;
        if (!first_) {
            if (t.op.kind != detail::StoreOp::CreateKey) return fail(ERROR_REGISTRY_CORRUPT);
            first_ = true;
            root_ = t.root;
            // A copy, because path is cut by the erase below in this same call.
            prefix_ = path;
        }
        // The size test must come before the loop, which reads path[i] for the whole length of the
        // prefix.
        if (t.root != root_ || path.size() < prefix_.size()) return fail(ERROR_REGISTRY_CORRUPT);
        for (std::size_t i = 0; i < prefix_.size(); ++i)
            if (!equalsNoCase(path[i], prefix_[i])) return fail(ERROR_REGISTRY_CORRUPT);
        // With the prefix cut off, such a deletion would have an empty path and so name target
        // itself.
        if (t.op.kind == detail::StoreOp::DeleteTree && path.size() == prefix_.size())
            return fail(ERROR_REGISTRY_CORRUPT);
        // Value operations carry the full path of their section too, so base and path are
        // rewritten on every operation, not just on key lines.
        t.op.base = target_;
        path.erase(path.begin(), path.begin() + std::ptrdiff_t(prefix_.size()));
        return ok();
    }
    bool sawSave() const { return first_; }

private:
    KeyId target_;
    bool first_ = false;
    HKEY root_{};
    std::vector<std::string> prefix_;
};

}  // namespace

// ---- RegKey ------------------------------------------------------------------

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
// Moving a shared_ptr empties its source, so a moved-from key tests false and acts as a closed
// one, even though its id_ keeps the old number.
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::RegKey(std::shared_ptr<detail::RegStore> store, std::int64_t id) : store_(std::move(store)), id_(id) {}

// store_ decides whether a key is open; the methods test it and not id_.
void RegKey::close() {
    store_.reset();
    id_ = 0;
}

Result<RegKey> RegKey::createKey(std::string_view subkey, bool* created) const {
    if (!store_) return fails<RegKey>(ERROR_INVALID_HANDLE);
    Path path;
    if (auto s = detail::splitSubkey(subkey, path); !s) return fails<RegKey>(s.error());
    auto id = store_->create(id_, path, created);
    if (!id) return fails<RegKey>(id.error());
    // The new key gets its own share of the store, so it stays usable after this one is closed.
    return RegKey(store_, *id);
}

Result<RegKey> RegKey::openKey(std::string_view subkey) const {
    if (!store_) return fails<RegKey>(ERROR_INVALID_HANDLE);
    Path path;
    if (auto s = detail::splitSubkey(subkey, path); !s) return fails<RegKey>(s.error());
    auto id = store_->resolve(id_, path);
    if (!id) return fails<RegKey>(id.error());
    return RegKey(store_, *id);
}

Status RegKey::deleteKey(std::string_view subkey) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    Path path;
    if (auto s = detail::splitSubkey(subkey, path); !s) return fails(s.error());
    return track(store_->removeKey(id_, path));
}

Status RegKey::setValue(std::string_view name, DWORD type, std::span<const std::byte> data) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    if (auto s = detail::checkValueName(name); !s) return fails(s.error());
    return track(store_->setValue(id_, name, type, data));
}

Status RegKey::setDword(std::string_view name, DWORD value) const {
    // Least significant byte first, whatever the host's byte order: 0x12345678 is stored as 78 56
    // 34 12. The handle and name checks are those of setValue.
    const std::byte bytes[4] = {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF),
                                std::byte((value >> 16) & 0xFF), std::byte(value >> 24)};
    return setValue(name, REG_DWORD, bytes);
}

Status RegKey::queryValue(std::string_view name, std::span<std::byte> buffer, ValueInfo* info) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    if (auto s = detail::checkValueName(name); !s) return fails(s.error());
    return track(store_->queryValue(id_, name, buffer, info));
}

Result<RegValue> RegKey::readValue(std::string_view name) const {
    if (!store_) return fails<RegValue>(ERROR_INVALID_HANDLE);
    if (auto s = detail::checkValueName(name); !s) return fails<RegValue>(s.error());
    return track(store_->readValue(id_, name));
}

Status RegKey::deleteValue(std::string_view name) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    if (auto s = detail::checkValueName(name); !s) return fails(s.error());
    return track(store_->deleteValue(id_, name));
}

namespace {
Status copyName(std::string_view n, std::span<char> out, DWORD* length) {
    // Set before the fit test, so a caller that gets ERROR_MORE_DATA learns the size to provide:
    // "Software" reports 8 and needs a buffer of 9.
    if (length) *length = DWORD(n.size());
    if (n.size() + 1 > out.size()) return fails(ERROR_MORE_DATA);
    std::memcpy(out.data(), n.data(), n.size());
    out[n.size()] = '\0';
    return ok();
}
}  // namespace

Status RegKey::enumKey(DWORD index, std::span<char> name, DWORD* length) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    auto n = store_->subkeyAt(id_, index);
    if (!n) return fails(n.error());
    return copyName(*n, name, length);
}

Status RegKey::enumValue(DWORD index, std::span<char> name, DWORD* length, ValueInfo* info) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    auto v = store_->valueAt(id_, index);
    if (!v) return fails(v.error());
    // Filled before the name is copied, so type and size arrive even when the name does not fit.
    if (info) *info = v->second;
    return copyName(v->first, name, length);
}

Result<std::vector<std::string>> RegKey::subkeyNames() const {
    if (!store_) return fails<std::vector<std::string>>(ERROR_INVALID_HANDLE);
    return track(store_->subkeyNames(id_));
}

Result<std::vector<RegValue>> RegKey::values() const {
    if (!store_) return fails<std::vector<RegValue>>(ERROR_INVALID_HANDLE);
    return track(store_->values(id_));
}

Result<KeyInfo> RegKey::queryInfo() const {
    if (!store_) return fails<KeyInfo>(ERROR_INVALID_HANDLE);
    return track(store_->info(id_));
}

namespace {

// HKEY_LOCAL_MACHINE\HARDWARE is built at each boot and never written to a
// hive; Windows refuses to save it.
bool isVolatile(std::string_view path) {
    constexpr std::string_view kHardware = "HKEY_LOCAL_MACHINE\\HARDWARE";
    // The character after the prefix must be a backslash or the end, so a sibling such as
    // HKEY_LOCAL_MACHINE\HARDWARE2 does not match.
    return path.size() >= kHardware.size() && equalsNoCase(path.substr(0, kHardware.size()), kHardware) &&
           (path.size() == kHardware.size() || path[kHardware.size()] == '\\');
}

}  // namespace

Status RegKey::saveText(std::string& text) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    if (store_->isNt() && !privilegeEnabled(Privilege::Backup)) return fails(ERROR_PRIVILEGE_NOT_HELD);
    auto path = store_->pathOf(id_);
    if (!path) return fails(path.error());
    // Tested on the full path from the store, so it makes no difference whether the key was opened
    // from a root or relative to another key.
    if (isVolatile(*path)) return fails(ERROR_ACCESS_DENIED);
    detail::appendHeader(text);
    // The writer starts from the key's full path, and walk's depth tells it where each subkey
    // belongs. On failure text may hold part of a save, which the callers drop.
    detail::SectionWriter writer(text, *path, RegEncoding::Ansi);
    if (auto s =
            store_->walk(id_, [&](std::size_t depth, std::string_view name,
                                  const std::vector<RegValue>& values) { return writer.add(depth, name, values); });
        !s)
        return fails(s.error());
    return ok();
}

Status RegKey::save(const std::filesystem::path& file) const {
    std::string text;
    if (auto s = saveText(text); !s) return s;
    return track(writeNewFile(file, text));
}

Status RegKey::saveTo(std::string_view windowsPath) const {
    std::string text;
    if (auto s = saveText(text); !s) return s;
    auto file = createFile(windowsPath, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE);
    // createFile reports an existing file under another number than RegSaveKey does, hence the
    // exchange; other errors pass unchanged.
    if (!file) return fails(file.error() == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : file.error());
    auto written = file->write(text.data(), text.size());
    // Closed even after a failed write, so that the handle is released before deleteFile. If both
    // fail, the write's error is the one reported.
    const Status closed = file->close();
    if (!written || !closed) {
        const DWORD e = !written ? written.error() : closed.error();
        (void)deleteFile(windowsPath);
        return fails(e);
    }
    return ok();
}

Status RegKey::restore(const std::filesystem::path& file) const {
    if (!store_) return fails(ERROR_INVALID_HANDLE);
    if (store_->isNt() && !privilegeEnabled(Privilege::Restore)) return fails(ERROR_PRIVILEGE_NOT_HELD);
    std::ifstream in(file, std::ios::binary);
    if (!in) return fails(ERROR_FILE_NOT_FOUND);
    // Lives across the whole parse, because it remembers the first section and measures the later
    // ones against it.
    BelowTarget below(id_);
    return track(store_->apply(
        [&](const RegStore::ApplyChange& apply) {
            auto read = detail::parseRegText(
                in,
                [&](detail::TextOp& t) {
                    if (auto s = below.take(t); !s) return s;
                    return apply(t.op);
                },
                nullptr);
            // ERROR_INVALID_DATA is the parser's code for malformed text. A text with a header and
            // no section parses without error but is no save, so it is refused as well; other
            // errors, such as a read fault, keep their number.
            if (read.error() == ERROR_INVALID_DATA || (read && !below.sawSave())) return fail(ERROR_REGISTRY_CORRUPT);
            return read;
        },
        id_));
}

// ---- predefined keys -----------------------------------------------------------

Result<RegKey> createKey(HKEY root, std::string_view subkey, bool* created) {
    std::shared_ptr<RegStore> store;
    KeyId base = 0;
    Path path;
    if (auto s = locate(root, subkey, store, base, path); !s) return fails<RegKey>(s.error());
    auto id = store->create(base, path, created);
    if (!id) return fails<RegKey>(id.error());
    // RegKey's constructor is private, so the free functions go through the friend RegKeyAccess.
    return RegKeyAccess::make(std::move(store), *id);
}

Result<RegKey> openKey(HKEY root, std::string_view subkey) {
    std::shared_ptr<RegStore> store;
    KeyId base = 0;
    Path path;
    if (auto s = locate(root, subkey, store, base, path); !s) return fails<RegKey>(s.error());
    // Unlike createKey above, this resolves the path and makes no missing key.
    auto id = store->resolve(base, path);
    if (!id) return fails<RegKey>(id.error());
    return RegKeyAccess::make(std::move(store), *id);
}

Status deleteKey(HKEY root, std::string_view subkey) {
    std::shared_ptr<RegStore> store;
    KeyId base = 0;
    Path path;
    // Comes first, so an unknown root is ERROR_INVALID_HANDLE even with an empty subkey. The next
    // test looks at subkey and not at path, which for HKEY_CURRENT_USER is never empty.
    if (auto s = locate(root, subkey, store, base, path); !s) return fails(s.error());
    // The predefined key itself (HKEY_CURRENT_USER included) is not deleted.
    if (subkey.empty()) return fails(ERROR_ACCESS_DENIED);
    return track(store->removeKey(base, path));
}

Result<RegKey> openRoot(const machine::Machine& m, HKEY root) {
    auto store = detail::storeFor(m);
    if (!store) return fails<RegKey>(store.error());
    KeyId base = 0;
    Path path;
    if (auto s = rootPath(**store, root, base, path); !s) return fails<RegKey>(s.error());
    // create and not resolve: for HKEY_CURRENT_USER the path names the user's key, which may not
    // exist yet on a machine being set up.
    auto id = (*store)->create(base, path, nullptr);
    if (!id) return fails<RegKey>(id.error());
    return RegKeyAccess::make(std::move(*store), *id);
}

}  // namespace win
