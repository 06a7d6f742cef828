#pragma once
// Data protection for the secrets the suite must remember
// (CryptProtectData / CryptUnprotectData).
//
// Bytes are sealed with a key of the machine's user, so a blob that reaches
// the registry shows nothing of the secret and opens only on the machine and
// for the user that sealed it. The key lives outside the registry, in the
// machine's state/protect/<user SID>.key, a file only its owner may read,
// made on first use. Optional entropy bytes are bound into the blob: the
// same bytes must be given to open it.
//
//   auto blob = win::protectData(win::asBytes(password));
//   ...
//   auto plain = win::unprotectData(*blob);      // ERROR_INVALID_DATA when tampered or foreign
//
// Where ours differs: the blob is our own format (authenticated encryption,
// XChaCha20-Poly1305, with a random nonce), and it works on every Windows
// family of the machine.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "win/base/error.h"

namespace win {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ERROR_NOT_READY without a machine; ERROR_ACCESS_DENIED when the key file
// is readable by others or owned by someone else.
Result<Bytes> protectData(std::span<const std::uint8_t> data, std::span<const std::uint8_t> entropy = {});
// ERROR_INVALID_DATA for a blob that is damaged, altered, sealed with
// another key or with other entropy.
Result<Bytes> unprotectData(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy = {});

}  // namespace win
