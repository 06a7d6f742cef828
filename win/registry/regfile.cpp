#include "win/registry/regfile.h"

#include <streambuf>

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

// An input stream over text held elsewhere.
struct ViewBuffer : std::streambuf {
    explicit ViewBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};
class ViewStream : private ViewBuffer, public std::istream {
public:
    explicit ViewStream(std::string_view text) : ViewBuffer(text), std::istream(this) {}
};

}  // namespace

std::optional<KeyPath> parseKeyPath(std::string_view path, bool allowAbbreviations) {
    const std::size_t cut = path.find('\\');
    const std::string_view head = path.substr(0, cut);
    for (const auto& r : kRoots) {
        if (equalsNoCase(head, r.name) || (allowAbbreviations && equalsNoCase(head, r.abbreviation)))
            return KeyPath{r.root, cut == std::string_view::npos ? std::string() : std::string(path.substr(cut + 1))};
    }
    return std::nullopt;
}

std::string_view rootName(HKEY root) {
    for (const auto& r : kRoots)
        if (r.root == root) return r.name;
    return {};
}

Result<std::string> exportRegistry(std::string_view keyPath, RegEncoding encoding) {
    auto store = detail::currentStore();
    if (!store) return failure<std::string>(store.error());
    detail::RegStore& s = **store;

    std::string out;
    detail::appendHeader(out);
    const auto section = [&](KeyId key, std::string name) {
        detail::SectionWriter writer(out, std::move(name), encoding);
        return s.walk(key, [&](std::size_t depth, std::string_view n, const std::vector<RegValue>& values) {
            return writer.add(depth, n, values);
        });
    };
    const auto finished = [&]() -> Result<std::string> {
        if (encoding == RegEncoding::Utf16) return detail::toUtf16Text(out);
        return std::move(out);
    };
    if (keyPath.empty()) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_DYN_DATA})
            if (auto st = section(storedRoot(s, root).first, std::string(rootName(root))); !st)
                return failure<std::string>(st.error());
        return finished();
    }

    auto key = parseKeyPath(keyPath, true);
    if (!key) return failure<std::string>(ERROR_BAD_PATHNAME);
    detail::Path rest;
    if (auto st = detail::splitSubkey(key->subkey, rest); !st) return failure<std::string>(st.error());
    auto [base, prefix] = storedRoot(s, key->root);
    detail::Path path(prefix.begin(), prefix.end());
    path.insert(path.end(), rest.begin(), rest.end());
    std::vector<std::string> stored;
    auto id = s.resolve(base, path, &stored);
    if (!id) return failure<std::string>(id.error());

    // Written as stored, under the name of the predefined key given.
    std::string name(rootName(key->root));
    for (std::size_t i = prefix.size(); i < stored.size(); ++i) name += "\\" + stored[i];
    if (auto st = section(*id, std::move(name)); !st) return failure<std::string>(st.error());
    return finished();
}

Status importRegistry(std::istream& text, ImportError* error) {
    auto store = detail::currentStore();
    if (!store) {
        if (error) *error = {0, errorName(store.error())};
        return fail(store.error());
    }
    detail::RegStore& s = **store;
    bool named = false;  // the text's reader said which line failed
    auto st = s.apply([&](const detail::RegStore::ApplyChange& apply) {
        auto read = detail::parseRegText(
            text,
            [&](detail::TextOp& t) {
                auto [base, prefix] = storedRoot(s, t.root);
                t.op.base = base;
                t.op.path.insert(t.op.path.begin(), prefix.begin(), prefix.end());
                return apply(t.op);
            },
            error);
        named = !read;
        return read;
    });
    // A failure of the transaction itself names no line.
    if (!st && !named && error) *error = {0, errorName(st.error())};
    return st;
}

Status importRegistry(std::string_view text, ImportError* error) {
    ViewStream in(text);
    return importRegistry(in, error);
}

}  // namespace win
