#pragma once
// 16-bit code from 32-bit code on Windows 9x: 16-bit libraries loaded by
// path, their entries found by name and called through the flat thunk, and
// 16-bit global memory blocks with their 16:16 and flat addresses. These are
// KERNEL32's QT_Thunk, its ordinals 35 (load), 37 (entry by name) and 36
// (free), and WOWGlobalAllocLock16, WOWGetVDMPointerFix and
// WOWGlobalUnlockFree16. On the NT family every call fails
// (ERROR_CALL_NOT_IMPLEMENTED).
//
//   win::HINSTANCE16 lib = win::loadLibrary16("C:\\Program Files\\...\\YRT16.DLL");
//   if (lib < 32) return 0;                              // an error number below 32
//   win::FARPROC16 read = win::getProcAddress16(lib, "ExtReadSector");
//   std::uint16_t block = 0;
//   win::SEGPTR data = win::wowGlobalAllocLock16(0x2040, 512, &block);
//   void* flat = win::wowGetVDMPointerFix(data, 512, true);
//   win::Args16 args;
//   args.dword(0x80).dword(0).dword(1).dword(data);     // pushed first to last
//   bool ok = (win::qtThunk(read, args) & 0xFFFF) != 0;
//   win::wowGlobalUnlockFree16(data);
//   win::freeLibrary16(lib);
//
// A 16-bit library is a library file (win/module) whose entries have the
// type Proc16: they take the argument bytes as pushed, the first argument
// first, and remove them (a size that is not theirs fails the call); the
// result is DX:AX. A block is at most 64 KiB, as one selector addresses.
// Loads and frees are counted for the process.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "win/base/error.h"

namespace win {

using HINSTANCE16 = std::uint16_t;
using SEGPTR = std::uint32_t;     // selector in the high word, offset in the low one
using FARPROC16 = std::uint32_t;  // a 16:16 entry address; 0 for none

// An entry of a 16-bit library: the argument bytes in push order; DX:AX.
using Proc16 = std::uint32_t(const std::uint8_t* args, std::uint16_t size);

inline constexpr std::uint32_t kMaxBlock16 = 0x10000;
inline constexpr std::uint16_t GMEM_ZEROINIT16 = 0x0040;

// The arguments of a thunk call as they are pushed.
class Args16 {
public:
    Args16& word(std::uint16_t v) {
        put(v, 2);
        return *this;
    }
    Args16& dword(std::uint32_t v) {
        put(v, 4);
        return *this;
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    void put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(std::uint8_t(v >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

// Ordinal 35: the instance (32 or more), or an error number below 32
// (2: no such file, 11: not a library, 0: no memory; 21 on the NT family).
HINSTANCE16 loadLibrary16(std::string_view path);
// Ordinal 36.
void freeLibrary16(HINSTANCE16 instance);
// Ordinal 37: 0 when the library has no such entry.
FARPROC16 getProcAddress16(HINSTANCE16 instance, std::string_view name);
// QT_Thunk: calls the entry with the arguments; 0 (with the last error set)
// when there is no such entry or the entry refuses the call.
std::uint32_t qtThunk(FARPROC16 entry, const Args16& args);

// A locked block of `size` bytes (at most kMaxBlock16; zero-filled with
// GMEM_ZEROINIT16): its 16:16 address, 0 on failure; *handle its handle.
SEGPTR wowGlobalAllocLock16(std::uint16_t flags, DWORD size, std::uint16_t* handle);
// The flat address of `size` bytes at a 16:16 address; null unless they lie
// inside one block. protectedMode must be true (real-mode addresses are not kept).
void* wowGetVDMPointerFix(SEGPTR address, DWORD size, bool protectedMode);
// Unlocks and frees the block; false for an address that is none.
bool wowGlobalUnlockFree16(SEGPTR address);

struct Thunk16Counts {
    std::uint32_t loads = 0;  // libraries loaded (references)
    std::uint32_t frees = 0;
    std::uint32_t blocks = 0;  // blocks held now
};
Thunk16Counts thunk16Counts();

}  // namespace win
