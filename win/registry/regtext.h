#pragma once
// Inside the registry: writing and reading registry text (see regfile.h for
// the format). Pure functions, no store.

#include <string>
#include <string_view>
#include <vector>

#include "win/registry/regfile.h"
#include "win/registry/store.h"

namespace win::detail {

// One line's worth of change, with the key it applies to.
struct TextOp {
    std::size_t line = 0;
    HKEY root{};
    StoreOp op;  // base unset: the caller maps root to a key
};

// The first line of every export, and the blank line after it.
void appendHeader(std::string& out);
// Appends the sections of node, named path, and of its subtree. False when a
// name holds a line break, which the format cannot carry.
bool appendTree(std::string& out, const std::string& path, const RegNode& node);
// One value's line ("Name"=...), with its line end.
bool appendValue(std::string& out, const RegValue& v);

// False with *error filled when the text is malformed.
bool parseRegText(std::string_view text, std::vector<TextOp>& ops, ImportError* error);

}  // namespace win::detail
