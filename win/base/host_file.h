#pragma once
// Host files named by a person or a profile (machine.json, a resource
// compiler's images): only a regular file is read, so a folder or a FIFO
// given by mistake (or on purpose) is refused at once instead of failing
// halfway or blocking for ever.
//
//   std::string text;
//   if (int e = win::readRegularFile(path, text)) die(path + ": " + win::hostFileError(e));

#include <filesystem>
#include <string>

namespace win {

// Reads the whole file into out. 0, or an errno value: EISDIR for a folder,
// ENODEV for anything else that is not a regular file (FIFO, socket, device).
int readRegularFile(const std::filesystem::path& path, std::string& out);

// "is a folder", "is not a regular file", or the host's text for an errno value.
std::string hostFileError(int code);

}  // namespace win
