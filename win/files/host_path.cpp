/*
 * Translates between Windows paths and host paths. One direction leaves the lookup to the file
 * layer's locate(), after making the folders on the way when asked; the other compares canonical
 * host paths with the volume roots in the machine's profile. Without a current machine the first
 * fails and the second gives an empty string.
 */
#include "win/files/host_path.h"

#include <system_error>

#include "machine/machine.h"
#include "win/base/paths.h"
#include "win/files/files.h"
#include "win/files/host.h"

namespace win::detail {

namespace fs = std::filesystem;

Result<HostPath> resolveHostPath(std::string_view windowsPath, bool createFolders) {
    if (!machine::current()) return failure<HostPath>(ERROR_NOT_READY);
    if (createFolders) {
        // Make the folders on the way; what exists already is fine.
        const std::string full = normalisePath(windowsPath);
        // Starting at 3 skips the root's own backslash. "C:\A\B\c.txt" makes C:\A, then C:\A\B;
        // the last component is not made.
        for (std::size_t at = full.find('\\', 3); at != std::string::npos; at = full.find('\\', at + 1)) {
            Status made = createDirectory(full.substr(0, at));
            if (!made && made.error() != ERROR_ALREADY_EXISTS) return failure<HostPath>(made.error());
        }
    }
    auto where = files_detail::locate(windowsPath);
    if (!where) return failure<HostPath>(where.error());
    HostPath out;
    out.path = where->hostPath();
    // A link or special file is reported as missing, though its path is still filled in.
    out.exists = where->exists && !where->foreign;
    out.isDirectory = out.exists && where->stat.isDir();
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
        // A relative path that starts with ".." lies outside this root; the first volume that
        // holds the file wins.
        if (rel.empty() || *rel.begin() == "..") continue;
        std::string out = std::string(1, v.letter) + ":";
        for (const fs::path& part : rel)
            if (part != ".") out += "\\" + part.string();
        // The volume's root itself comes out as "C:" and needs its backslash.
        return out.size() == 2 ? out + "\\" : out;
    }
    return {};
}

}  // namespace win::detail
