#pragma once
// Inside the file layer: where the machine's fault plan takes effect.
//
// Every operation asks here, as it enters the layer and before the real
// work; each check costs one atomic read while the plan has no fault of its
// kind. A fault counts a firing (for tests to read back) each time it acts.

#include <cstdint>
#include <optional>
#include <string_view>

#include "machine/faults.h"
#include "win/files/share.h"

namespace win::files_detail {

// A fault of `kind` (mkdir-fails, denied-until-owned, list-denied) on exactly
// `path`: its error, once fired.
std::optional<DWORD> pathFault(machine::Machine& m, machine::FaultKind kind, std::string_view path, DWORD usual);

// A read or write error whose offset lies in [offset, offset + bytes) of `path`.
std::optional<DWORD> rangeFault(machine::Machine& m, machine::FaultKind kind, std::string_view path,
                                std::uint64_t offset, std::uint64_t bytes, DWORD usual);

// A file the plan holds open at `path` that an open asking `want` and sharing
// `share` conflicts with (fired).
bool heldOpenConflict(machine::Machine& m, std::string_view path, Rights want, DWORD share);

// Takes `bytes` of a disk-full allowance on volume `letter`; ERROR_DISK_FULL
// (fired, nothing taken) when they do not fit.
std::optional<DWORD> diskFull(machine::Machine& m, char letter, std::uint64_t bytes);
// What a disk-full fault still allows on the volume; nullopt without one.
std::optional<std::uint64_t> diskFullAllowance(machine::Machine& m, char letter);

// The denied-until-owned fault standing on `path` (not fired), to resolve
// once ownership is taken.
std::optional<std::uint32_t> deniedUntilOwned(machine::Machine& m, std::string_view path);

}  // namespace win::files_detail
