#pragma once
// Inside the registry: writing and reading registry text (see regfile.h for
// the format). No store here: the caller walks the keys it writes and applies
// the changes it reads.

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "win/registry/regfile.h"
#include "win/registry/store.h"

namespace win::detail {

// Levels below a predefined key; Windows creates no deeper key.
inline constexpr std::size_t kMaxKeyDepth = 512;

// One line's worth of change, with the key it applies to.
struct TextOp {
    std::size_t line = 0;
    HKEY root{};
    StoreOp op;  // base unset: the caller maps root to a key
};

// The first line of every export, and the blank line after it.
void appendHeader(std::string& out);
// One value's line ("Name"=...), with its line end. False when the name holds
// a line break, which the format cannot carry.
bool appendValue(std::string& out, const RegValue& v, RegEncoding encoding = RegEncoding::Ansi);
// Finished 8-bit registry text in Windows' encoding: a byte-order mark, then UTF-16LE.
std::string toUtf16Text(std::string_view text);

// Writes the sections of a walk over stored keys (RegStore::walk): the key
// at depth 0 under the name path, every other below it.
class SectionWriter {
public:
    SectionWriter(std::string& out, std::string path, RegEncoding encoding);
    // ERROR_INVALID_NAME when a name holds a line break.
    Status add(std::size_t depth, std::string_view name, const std::vector<RegValue>& values);

private:
    std::string& out_;
    std::string root_;
    std::string path_;
    std::vector<std::size_t> ends_;  // the length of path_ at each depth
    RegEncoding encoding_;
};

// Reads registry text in either encoding (8-bit, or UTF-16LE after a
// byte-order mark) from in, a piece at a time, and hands each change to apply
// as soon as its lines are read. Stops at the first malformed line
// (ERROR_INVALID_DATA), the first change apply refuses (its error), or a read
// failure (ERROR_READ_FAULT); *error names the line.
Status parseRegText(std::istream& in, const std::function<Status(TextOp&)>& apply, ImportError* error);

}  // namespace win::detail
