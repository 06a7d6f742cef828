#pragma once
// Small helpers for the file layer's tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "win/files/files.h"

namespace win::testing {

inline void writeHostFile(const std::filesystem::path& p, std::string_view text = "") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

inline std::string readHostFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names of a listing in order, or "error N".
inline std::vector<std::string> listNames(std::string_view pattern) {
    std::vector<std::string> names;
    auto find = findFirst(pattern);
    if (!find) return {"error " + std::to_string(find.error())};
    do names.push_back(find->data().name);
    while (find->next());
    return names;
}

inline Status writeFile(std::string_view path, std::string_view text, DWORD disposition = CREATE_ALWAYS) {
    auto f = createFile(path, GENERIC_WRITE, 0, disposition);
    if (!f) return Status::failure(f.error());
    auto w = f->write(text.data(), text.size());
    return w ? f->close() : Status::failure(w.error());
}

inline std::string readFile(std::string_view path) {
    auto f = createFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!f) return "error " + std::to_string(f.error());
    std::string out(4096, '\0');
    auto n = f->read(out.data(), out.size());
    out.resize(n ? *n : 0);
    return out;
}

}  // namespace win::testing
