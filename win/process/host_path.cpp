#include "win/process/host_path.h"

#include <system_error>

#include "machine/machine.h"
#include "win/base/paths.h"
#include "win/base/strings.h"

namespace win::detail {

namespace fs = std::filesystem;

namespace {

bool holdableName(std::string_view name) {
    for (unsigned char c : name)
        if (c < 32 || std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) return false;
    return true;
}

// The entry of `dir` whose name equals `name` without regard to case; the
// exact spelling wins when both exist.
std::optional<fs::path> findEntry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / name, ec))) return dir / name;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (equalsNoCase(it->path().filename().string(), name)) return it->path();
    return std::nullopt;
}

}  // namespace

Result<HostPath> resolveHostPath(std::string_view windowsPath, bool createFolders) {
    if (windowsPath.size() >= MAX_PATH) return failure<HostPath>(ERROR_FILENAME_EXCED_RANGE);
    const machine::Machine* m = machine::current();
    if (!m) return failure<HostPath>(ERROR_NOT_READY);
    const std::string full = normalisePath(windowsPath);
    if (full.size() < 3 || !driveLetter(full) || full[2] != '\\') return failure<HostPath>(ERROR_PATH_NOT_FOUND);
    const machine::Volume* v = m->profile().volume(driveLetter(full));
    if (!v) return failure<HostPath>(ERROR_PATH_NOT_FOUND);

    std::vector<std::string> parts;
    for (std::size_t at = 3; at < full.size();) {
        std::size_t end = full.find('\\', at);
        if (end == std::string::npos) end = full.size();
        parts.emplace_back(full.substr(at, end - at));
        if (!holdableName(parts.back())) return failure<HostPath>(ERROR_INVALID_NAME);
        at = end + 1;
    }

    HostPath out;
    out.path = m->hostPath(*v);
    std::error_code ec;
    bool folder = fs::is_directory(out.path, ec);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!folder) return failure<HostPath>(ERROR_PATH_NOT_FOUND);  // a folder on the way is missing
        auto found = findEntry(out.path, parts[i]);
        out.path = found ? *found : out.path / parts[i];
        if (i + 1 == parts.size()) {
            out.exists = found.has_value();
        } else if (found) {
            folder = fs::is_directory(*found, ec);
        } else {
            folder = createFolders && fs::create_directory(out.path, ec);
        }
    }
    if (parts.empty()) out.exists = folder;
    out.isDirectory = out.exists && fs::is_directory(out.path, ec);
    return out;
}

std::string windowsPathOfHost(const fs::path& host) {
    const machine::Machine* m = machine::current();
    if (!m) return {};
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(host, ec);
    for (const machine::Volume& v : m->profile().volumes) {
        const fs::path root = fs::weakly_canonical(m->hostPath(v), ec);
        const fs::path rel = file.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string out = std::string(1, v.letter) + ":";
        for (const fs::path& part : rel)
            if (part != ".") out += "\\" + part.string();
        return out.size() == 2 ? out + "\\" : out;
    }
    return {};
}

}  // namespace win::detail
