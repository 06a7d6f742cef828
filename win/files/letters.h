#pragma once
// Inside the file layer: the drive letters as the machine shows them now.
//
// The machine's letter table (machine/letters.h) says which volume each
// letter shows; each process keeps a copy and rereads it only when the
// table's generation moved, so a letter given, moved or taken away by any
// process reaches the next lookup. Without a table the profile's letters hold.

#include <memory>

#include "machine/machine.h"

namespace win::files_detail {

// Null while the machine has no table.
std::shared_ptr<const machine::LetterTable> letterTable(machine::Machine& m);

// The profile's volume a letter shows now, with that letter; null for none.
std::shared_ptr<const machine::Volume> mountedVolume(machine::Machine& m, char letter);

// Bit 0 for A:, bit 2 for C:, ...
std::uint32_t mountedLetters(machine::Machine& m);

}  // namespace win::files_detail
