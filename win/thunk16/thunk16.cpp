/*
 * Stands in for 16-bit selectors with two tables: a slot number in a map becomes a selector value
 * and is worked back from it on each call. loadLibrary16 gives out the selector, getProcAddress16
 * records each entry it resolves and returns its offset, and qtThunk turns that address back into
 * a function pointer and calls it. Blocks work the same way in a selector range of their own.
 * Libraries, blocks and counts are one record for the process behind one mutex, and all but
 * thunk16Counts first require a current Windows 9x machine.
 */
#include "win/thunk16/thunk16.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "win/module/module.h"

namespace win {

namespace {

constexpr std::uint16_t kCodeSelectorBase = 0x1000;
constexpr std::uint16_t kDataSelectorBase = 0x4000;
constexpr std::uint16_t kSelectorStep = 8;
// The last slot, 0x5FF, gives 0x3FF8 for a library and 0x6FF8 for a block, so the library range
// ends just before the block range begins at 0x4000.
constexpr std::size_t kMaxSlots = 0x600;  // selectors stay below 0x7000 and apart

struct Library16 {
    HMODULE module = nullptr;
    std::uint32_t references = 0;
    // Entries are only appended while the library is loaded; removing or reordering one would make
    // addresses already given out call another routine.
    std::vector<Proc16*> entries;  // entry n is offset 4n of the library's selector
};

struct Block16 {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t size = 0;
};

struct State {
    std::mutex mutex;
    std::map<std::uint16_t, Library16> libraries;  // by slot
    std::map<std::uint16_t, Block16> blocks;       // by slot
    Thunk16Counts counts;
};
State& state() {
    static State s;
    return s;
}

// 16-bit code runs only on the Windows 9x family.
bool available() {
    // Having no machine counts as unavailable too, with the same error.
    const machine::Machine* m = machine::current();
    if (m && !m->profile().windows.isNt()) return true;
    setLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}

// Takes the lowest unused slot, so a freed selector value can be given out again. Empty when all
// 0x600 are taken.
template <typename T>
std::optional<std::uint16_t> freeSlot(const std::map<std::uint16_t, T>& used) {
    for (std::uint16_t slot = 0; slot < kMaxSlots; ++slot)
        if (!used.contains(slot)) return slot;
    return std::nullopt;
}

std::uint16_t instanceOf(std::uint16_t slot) { return std::uint16_t(kCodeSelectorBase + slot * kSelectorStep); }
// 0x1010 is slot 2; 0x1011 is off the step and refused. A block's selector such as 0x4000 works
// out as slot 0x600, which no library can have.
std::optional<std::uint16_t> slotOfInstance(std::uint32_t selector) {
    if (selector < kCodeSelectorBase || (selector - kCodeSelectorBase) % kSelectorStep) return std::nullopt;
    return std::uint16_t((selector - kCodeSelectorBase) / kSelectorStep);
}

}  // namespace

HINSTANCE16 loadLibrary16(std::string_view path) {
    if (!available()) return 21;
    State& s = state();
    std::lock_guard guard(s.mutex);
    // Loaded under the lock, so two threads loading one library cannot both miss it in the table
    // and give it two slots.
    auto loaded = loadLibrary(path);
    if (!loaded) return loaded.error() == ERROR_BAD_EXE_FORMAT ? 11 : 2;
    for (auto& [slot, lib] : s.libraries)
        if (lib.module == *loaded) {  // loaded again: one more reference of each
            ++lib.references;
            ++s.counts.loads;
            return instanceOf(slot);
        }
    const auto slot = freeSlot(s.libraries);
    // Without a slot the module reference just taken must be returned, or nothing would ever
    // release it.
    if (!slot) {
        (void)freeLibrary(*loaded);
        return 0;
    }
    s.libraries[*slot] = Library16{*loaded, 1, {}};
    ++s.counts.loads;
    return instanceOf(*slot);
}

void freeLibrary16(HINSTANCE16 instance) {
    if (!available()) return;
    State& s = state();
    std::lock_guard guard(s.mutex);
    const auto slot = slotOfInstance(instance);
    auto it = slot ? s.libraries.find(*slot) : s.libraries.end();
    // An unknown instance is ignored: no error is set and no free is counted.
    if (it == s.libraries.end()) return;
    (void)freeLibrary(it->second.module);
    ++s.counts.frees;
    // Each free returns one module reference, but the entry table and its addresses last until the
    // final one.
    if (--it->second.references == 0) s.libraries.erase(it);
}

FARPROC16 getProcAddress16(HINSTANCE16 instance, std::string_view name) {
    if (!available()) return 0;
    State& s = state();
    std::lock_guard guard(s.mutex);
    const auto slot = slotOfInstance(instance);
    auto it = slot ? s.libraries.find(*slot) : s.libraries.end();
    if (it == s.libraries.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* entry = getProc<Proc16>(it->second.module, name);
    if (!entry) return 0;
    std::vector<Proc16*>& entries = it->second.entries;
    // An entry resolved before keeps its place, so asking again gives the same address and the
    // table does not grow.
    std::size_t n = 0;
    while (n < entries.size() && entries[n] != entry) ++n;
    if (n == entries.size()) entries.push_back(entry);
    // The third entry (n = 2) of library 0x1008 is 0x10080008.
    return FARPROC16(instance) << 16 | std::uint32_t(n * 4);
}

std::uint32_t qtThunk(FARPROC16 entry, const Args16& args) {
    if (!available()) return 0;
    Proc16* proc = nullptr;
    {
        // The lock covers only the lookup. The mutex is not recursive, so an entry that calls back
        // into these functions would deadlock if it were still held during the call.
        State& s = state();
        std::lock_guard guard(s.mutex);
        const auto slot = slotOfInstance(entry >> 16);
        auto it = slot ? s.libraries.find(*slot) : s.libraries.end();
        const std::uint32_t n = (entry & 0xFFFF) / 4;
        if (it != s.libraries.end() && (entry & 3) == 0 && n < it->second.entries.size()) proc = it->second.entries[n];
    }
    if (!proc) {
        setLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    const auto bytes = args.bytes();
    return proc(bytes.data(), std::uint16_t(bytes.size()));
}

SEGPTR wowGlobalAllocLock16(std::uint16_t flags, DWORD size, std::uint16_t* handle) {
    if (!available()) return 0;
    if (size == 0 || size > kMaxBlock16) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = state();
    std::lock_guard guard(s.mutex);
    const auto slot = freeSlot(s.blocks);
    Block16 block;
    block.data.reset(new (std::nothrow) std::uint8_t[size]);
    // Either shortage fails alike; if only the slot is missing, the bytes are released with
    // `block`.
    if (!slot || !block.data) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // new[] leaves the bytes unset, so without the flag their contents are indeterminate.
    if (flags & GMEM_ZEROINIT16) std::fill_n(block.data.get(), size, 0);
    block.size = size;
    s.blocks[*slot] = std::move(block);
    ++s.counts.blocks;
    const std::uint16_t selector = std::uint16_t(kDataSelectorBase + *slot * kSelectorStep);
    // Selectors are multiples of 8, so the low bit is free to set the handle apart: slot 0 has
    // selector 0x4000 and handle 0x4001.
    if (handle) *handle = std::uint16_t(selector | 1);
    return SEGPTR(selector) << 16;
}

namespace {
// Looks at the selector only; callers check the offset themselves and must hold the mutex.
std::map<std::uint16_t, Block16>::iterator blockAt(State& s, SEGPTR address) {
    const std::uint32_t selector = address >> 16;
    if (selector < kDataSelectorBase || (selector - kDataSelectorBase) % kSelectorStep) return s.blocks.end();
    return s.blocks.find(std::uint16_t((selector - kDataSelectorBase) / kSelectorStep));
}
}  // namespace

void* wowGetVDMPointerFix(SEGPTR address, DWORD size, bool protectedMode) {
    if (!available()) return nullptr;
    State& s = state();
    std::lock_guard guard(s.mutex);
    auto it = blockAt(s, address);
    const std::uint32_t offset = address & 0xFFFF;
    // Added in 64 bits, so a size near 4 GiB cannot wrap round and pass. In a 512-byte block,
    // offset 10 with size 502 passes and with 503 fails.
    if (!protectedMode || it == s.blocks.end() || std::uint64_t(offset) + size > it->second.size) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Good until the block is freed; changes to other blocks do not move its bytes.
    return it->second.data.get() + offset;
}

bool wowGlobalUnlockFree16(SEGPTR address) {
    if (!available()) return false;
    State& s = state();
    std::lock_guard guard(s.mutex);
    auto it = blockAt(s, address);
    // Only the block's start address frees it, not one inside it.
    if (it == s.blocks.end() || (address & 0xFFFF) != 0) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    s.blocks.erase(it);
    // This count falls again, while loads and frees only grow.
    --s.counts.blocks;
    return true;
}

Thunk16Counts thunk16Counts() {
    State& s = state();
    std::lock_guard guard(s.mutex);
    return s.counts;
}

}  // namespace win
