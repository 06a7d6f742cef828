#pragma once
// Internal: the shell's drawn icons (.ico files), by icon number of the
// shell's module, as embed_art.cmake writes them from art/.

#include <cstddef>

namespace win::detail {

struct ShellArt {
    unsigned number;
    const unsigned char* bytes;
    std::size_t size;
};

extern const ShellArt kShellArt[];
extern const std::size_t kShellArtCount;

}  // namespace win::detail
