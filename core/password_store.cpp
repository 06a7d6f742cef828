/*
 * Seals the 32 scrambled bytes before they are stored, and on reading opens them and checks their
 * length before the caller's buffer is touched.
 */
#include "core/password_store.h"

#include <cstring>
#include <vector>

#include "core/helpers.h"
#include "win/protect/protect.h"

namespace {

// Far more than a sealed 32-byte password needs; anything larger is not one.
constexpr win::DWORD kSealedMax = 512;

// Writing and reading must derive the same bytes here, or stored passwords no longer open; a null
// name counts as empty.
std::span<const std::uint8_t> entropyOf(const char* valueName) { return win::asBytes(valueName ? valueName : ""); }

}  // namespace

void WipePassword(void* bytes, std::size_t size) { ::explicit_bzero(bytes, size); }

int WriteProtectedPassword(win::HKEY root, const char* subkey, const char* valueName,
                           const std::uint8_t (&scrambled)[32]) {
    auto sealed = win::protectData(scrambled, entropyOf(valueName));
    // Nothing is written when sealing fails, so the scrambled bytes never go out unsealed.
    if (!sealed) return 0;
    return WriteRegistryValue(root, subkey, valueName, win::REG_BINARY, sealed->data(), win::DWORD(sealed->size()));
}

int ReadProtectedPassword(win::HKEY root, const char* subkey, const char* valueName, std::uint8_t (&out)[32]) {
    std::vector<std::uint8_t> sealed(kSealedMax);
    auto key = win::openKey(root, subkey ? subkey : "");
    if (!key) return 0;
    win::ValueInfo info;
    if (!key->queryValue(valueName ? valueName : "", std::as_writable_bytes(std::span(sealed)), &info)) return 0;
    // Drops the buffer's unused tail: a 200-byte value would otherwise carry 312 extra zeros into
    // unprotectData.
    sealed.resize(info.size);
    auto plain = win::unprotectData(sealed, entropyOf(valueName));
    if (!plain) return 0;
    const bool fits = plain->size() == sizeof out;
    if (fits) std::memcpy(out, plain->data(), sizeof out);
    // Wiped even when the length is wrong, before the vector frees its memory.
    WipePassword(plain->data(), plain->size());
    return fits ? 1 : 0;
}
