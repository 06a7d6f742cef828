#include "win/process/program_file.h"

#include <cstdlib>
#include <fstream>

#include "win/base/host_file.h"
#include "win/files/host_path.h"
#include "win/process/process.h"

#ifndef QUILLET_BUILD_DIR
#error "QUILLET_BUILD_DIR must name the build tree whose binaries pointers may name"
#endif

namespace win {

namespace fs = std::filesystem;

namespace detail {

namespace {

constexpr std::size_t kMaxPointerSize = 4096;

bool isUnder(const fs::path& file, const fs::path& root) {
    const fs::path rel = file.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

std::vector<fs::path> trustedRoots() {
    std::vector<fs::path> roots{QUILLET_BUILD_DIR};
    if (const char* list = std::getenv("QUILLET_PROGRAM_ROOTS")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view one = rest.substr(0, colon);
            if (!one.empty() && one.front() == '/') roots.emplace_back(one);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    std::error_code ec;
    for (fs::path& r : roots) r = fs::weakly_canonical(r, ec);
    return roots;
}

std::string_view line(std::string_view& text) {
    const std::size_t nl = text.find('\n');
    std::string_view first = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return first;
}

}  // namespace

bool underTrustedRoot(const fs::path& canonicalFile) {
    for (const fs::path& root : trustedRoots())
        if (isUnder(canonicalFile, root)) return true;
    return false;
}

Result<fs::path> hostImageOf(std::string_view windowsPath) {
    auto resolved = resolveHostPath(windowsPath);
    if (!resolved) return failure<fs::path>(resolved.error());
    if (!resolved->exists) return failure<fs::path>(ERROR_FILE_NOT_FOUND);
    if (resolved->isDirectory) return failure<fs::path>(ERROR_ACCESS_DENIED);

    std::ifstream in(resolved->path, std::ios::binary);
    std::string head(kMaxPointerSize, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    if (head.starts_with("\x7f"
                         "ELF"))
        return resolved->path;

    std::string_view text(head);
    if (line(text) != kPointerMarker) return failure<fs::path>(ERROR_BAD_EXE_FORMAT);
    const fs::path target(std::string(line(text)));
    if (!target.is_absolute()) return failure<fs::path>(ERROR_BAD_EXE_FORMAT);
    std::error_code ec;
    const fs::path real = fs::canonical(target, ec);
    if (ec || !fs::is_regular_file(real, ec)) return failure<fs::path>(ERROR_FILE_NOT_FOUND);
    if (!underTrustedRoot(real)) return failure<fs::path>(ERROR_ACCESS_DENIED);
    return real;
}

}  // namespace detail

Status writeProgramPointer(std::string_view windowsPath, const fs::path& hostBinary) {
    std::error_code ec;
    const fs::path real = fs::canonical(hostBinary, ec);
    if (ec || !fs::is_regular_file(real, ec)) return fail(ERROR_FILE_NOT_FOUND);
    if (!detail::underTrustedRoot(real)) return fail(ERROR_ACCESS_DENIED);
    auto at = detail::resolveHostPath(windowsPath, true);
    if (!at) return fail(at.error());
    if (at->isDirectory) return fail(ERROR_ACCESS_DENIED);
    return replaceFile(at->path, std::string(detail::kPointerMarker) + '\n' + real.string() + '\n');
}

}  // namespace win
