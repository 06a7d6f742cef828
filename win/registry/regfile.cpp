#include "win/registry/regfile.h"

#include "win/base/strings.h"
#include "win/registry/regtext.h"
#include "win/registry/store.h"

namespace win {

using detail::KeyId;

namespace {

constexpr struct {
    HKEY root;
    std::string_view name;
    std::string_view abbreviation;
} kRoots[] = {
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "HKDD"},
};

// The stored key a predefined key stands for, and the components to it.
std::pair<KeyId, std::vector<std::string>> storedRoot(const detail::RegStore& s, HKEY root) {
    if (root == HKEY_CURRENT_USER) return {detail::kUsersId, {s.userKey()}};
    if (root == HKEY_USERS) return {detail::kUsersId, {}};
    if (root == HKEY_DYN_DATA) return {detail::kDynDataId, {}};
    return {detail::kLocalMachineId, {}};
}

}  // namespace

std::optional<KeyPath> parseKeyPath(std::string_view path, bool allowAbbreviations) {
    const std::size_t cut = path.find('\\');
    const std::string_view head = path.substr(0, cut);
    for (const auto& r : kRoots) {
        if (equalsNoCase(head, r.name) ||
            (allowAbbreviations && equalsNoCase(head, r.abbreviation)))
            return KeyPath{r.root, cut == std::string_view::npos
                                       ? std::string()
                                       : std::string(path.substr(cut + 1))};
    }
    return std::nullopt;
}

std::string_view rootName(HKEY root) {
    for (const auto& r : kRoots)
        if (r.root == root) return r.name;
    return {};
}

Result<std::string> exportRegistry(std::string_view keyPath) {
    auto store = detail::currentStore();
    if (!store) return failure<std::string>(store.error());
    detail::RegStore& s = **store;

    std::string out;
    detail::appendHeader(out);
    if (keyPath.empty()) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_DYN_DATA}) {
            auto node = s.snapshot(storedRoot(s, root).first);
            if (!node) return failure<std::string>(node.error());
            if (!detail::appendTree(out, std::string(rootName(root)), *node))
                return failure<std::string>(ERROR_INVALID_NAME);
        }
        return out;
    }

    auto key = parseKeyPath(keyPath, true);
    if (!key) return failure<std::string>(ERROR_BAD_PATHNAME);
    detail::Path rest;
    if (auto st = detail::splitSubkey(key->subkey, rest); !st)
        return failure<std::string>(st.error());
    auto [base, prefix] = storedRoot(s, key->root);
    detail::Path path(prefix.begin(), prefix.end());
    path.insert(path.end(), rest.begin(), rest.end());
    std::vector<std::string> stored;
    auto id = s.resolve(base, path, &stored);
    if (!id) return failure<std::string>(id.error());
    auto node = s.snapshot(*id);
    if (!node) return failure<std::string>(node.error());

    // Written as stored, under the name of the predefined key given.
    std::string name(rootName(key->root));
    for (std::size_t i = prefix.size(); i < stored.size(); ++i) name += "\\" + stored[i];
    if (!detail::appendTree(out, name, *node)) return failure<std::string>(ERROR_INVALID_NAME);
    return out;
}

Status importRegistry(std::string_view text, ImportError* error) {
    std::vector<detail::TextOp> parsed;
    if (!detail::parseRegText(text, parsed, error)) return fail(ERROR_INVALID_DATA);
    auto store = detail::currentStore();
    if (!store) {
        if (error) *error = {0, errorName(store.error())};
        return fail(store.error());
    }
    std::vector<detail::StoreOp> ops;
    ops.reserve(parsed.size());
    for (detail::TextOp& t : parsed) {
        auto [base, prefix] = storedRoot(**store, t.root);
        t.op.base = base;
        t.op.path.insert(t.op.path.begin(), prefix.begin(), prefix.end());
        ops.push_back(std::move(t.op));
    }
    auto s = (*store)->apply(ops);
    if (!s && error) *error = {0, errorName(s.error())};
    return s;
}

}  // namespace win
