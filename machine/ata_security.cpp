// ATA security: the drive's password state, whichever path reaches it.
// Passwords are kept as keyed digests (BLAKE2b with a key of the machine's
// state folder), compared over all 32 bytes, never stored or shown.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "machine/file_lock.h"
#include "machine/hardware_impl.h"
#include "machine/state_files.h"

namespace machine::hw {

namespace {

// The fifth wrong password while locked takes the count from 1 to 0 and sets expired;
// refusedUpFront then turns away even the right one until powerOnSecurity refills the count. A
// successful unlock does not refill it.
constexpr std::uint8_t kAttempts = 5;

// All 32 bytes are hashed, padding included, so two passwords match only when their padded forms
// do. Under another key the same password gives another digest.
Digest digestOf(std::span<const std::uint8_t, 32> password, const DigestKey& key) {
    Digest d{};
    crypto_generichash(d.data(), d.size(), password.data(), password.size(), key.data(), key.size());
    return d;
}

// sodium_memcmp takes the same time wherever the first difference lies, which a plain memcmp does
// not promise.
bool matches(const std::uint8_t (&stored)[32], const Digest& d) {
    return sodium_memcmp(stored, d.data(), d.size()) == 0;
}

// The password the command names: the user's, or the master's at high level.
// False when no compare can succeed (master at maximum level, nothing set).
bool comparesWith(const Security& s, bool master, const Digest& given) {
    if (master) return !s.maximum && s.hasMaster && matches(s.master, given);
    return s.hasUser && matches(s.user, given);
}

}  // namespace

bool isSecurityCommand(std::uint8_t command) {
    return command == kSetPassword || command == kUnlock || command == kDisable;
}

// Only enabled decides whether the drive comes up locked, so an unlock lasts until the next
// power-on. With enabled 1 and frozen true the result is locked 1, frozen 0; with enabled 0 it is
// locked 0, frozen 1.
void powerOnSecurity(Security& s, bool frozen) {
    s.locked = s.enabled;
    s.attempts = kAttempts;
    s.expired = 0;
    // A locked drive refuses the freeze its BIOS sends after power-on.
    s.frozen = frozen && !s.locked;
}

// An empty password leaves the state untouched. A shorter one is filled with zeros to the 32 bytes
// a security block carries, so both give the same digest; a longer one is cut at 32.
void setFactoryMaster(Security& s, std::string_view password, const DigestKey& key) {
    if (password.empty()) return;
    std::uint8_t padded[32] = {};
    std::memcpy(padded, password.data(), std::min<std::size_t>(password.size(), 32));
    const Digest d = digestOf(padded, key);
    std::memcpy(s.master, d.data(), d.size());
    s.hasMaster = 1;
    sodium_memzero(padded, sizeof padded);
}

// The channel may ask this before its data phase, depending on a knob; applySecurity asks again
// with the block in hand, so both paths end in the same refusals.
bool refusedUpFront(const Security& s, std::uint8_t command) {
    switch (command) {
        case kSetPassword:
        case kDisable: return s.locked || s.frozen;
        case kUnlock: return s.expired || s.frozen || !s.enabled;
        default: return false;
    }
}

bool applySecurity(Security& s, std::uint8_t command, std::span<const std::uint8_t, 512> block, const DigestKey& key) {
    if (refusedUpFront(s, command)) return false;
    // Word 0 is little-endian: bytes 01 01 give 0x0101, the master password with the level bit
    // set. The password follows in bytes 2 to 33.
    const std::uint16_t control = std::uint16_t(block[0] | block[1] << 8);
    const bool master = control & 0x0001;
    const Digest given = digestOf(block.subspan<2, 32>(), key);
    switch (command) {
        case kSetPassword:
            // Setting the master password neither enables security nor changes the level; only the
            // user branch does.
            if (master) {
                std::memcpy(s.master, given.data(), given.size());
                s.hasMaster = 1;
            } else {
                std::memcpy(s.user, given.data(), given.size());
                s.hasUser = 1;
                s.enabled = 1;
                s.maximum = (control & 0x0100) != 0;  // locks only at the next power-on
            }
            return true;
        case kUnlock:
            if (comparesWith(s, master, given)) {
                s.locked = 0;
                return true;
            }
            // Drives count only the attempts made while locked.
            if (s.locked && s.attempts > 0 && --s.attempts == 0) s.expired = 1;
            return false;
        case kDisable:
            // A wrong password here costs no attempt, unlike a failed unlock of a locked drive.
            if (!comparesWith(s, master, given)) return false;
            s.enabled = 0;
            s.hasUser = 0;
            // The master digest stays, so it still works once a user password is set again at high
            // level.
            std::memset(s.user, 0, sizeof s.user);
            s.maximum = 0;
            return true;
        default: return false;
    }
}

// Bit 0 is set whatever the state. An enabled, locked drive at maximum level gives 0x0001 + 0x0002
// + 0x0004 + 0x0100 = 0x0107.
std::uint16_t securityWord(const Security& s) {
    return std::uint16_t(0x0001 | (s.enabled ? 0x0002 : 0) | (s.locked ? 0x0004 : 0) | (s.frozen ? 0x0008 : 0) |
                         (s.expired ? 0x0010 : 0) | (s.maximum ? 0x0100 : 0));
}

SecurityView viewOf(const Security& s) {
    SecurityView v;
    v.enabled = s.enabled;
    v.locked = s.locked;
    v.frozen = s.frozen;
    v.expired = s.expired;
    v.maximumLevel = s.maximum;
    v.attemptsLeft = s.attempts;
    return v;
}

namespace {

// hardware.key: a layout mark, then the key.
struct KeyFile {
    // The struct is read and written as raw bytes, so changing its fields changes the file format.
    std::uint32_t magic, layout;
    DigestKey key;
};
constexpr std::uint32_t kKeyMagic = 0x4B485131;  // "1QHK"
constexpr std::uint32_t kKeyLayout = 1;

}  // namespace

DigestKey loadDigestKey(const std::filesystem::path& stateDir) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    const std::filesystem::path file = stateDir / "hardware.key";
    // Held until return, so that two programs starting together do not each make a key.
    detail::FileLock lock(stateDir / "hardware.lock");
    if (std::string bad = detail::stateFileProblem(file); !bad.empty()) detail::stopWith(bad);
    KeyFile k{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        detail::stopOnStateFile(file, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (fd >= 0) {
        const ssize_t n = ::read(fd, &k, sizeof k);
        char more;
        // One more byte is tried after a full read: a file that merely begins like a key file is
        // refused too.
        const bool longer = n == ssize_t(sizeof k) && ::read(fd, &more, 1) == 1;
        ::close(fd);
        if (n == ssize_t(sizeof k) && !longer && k.magic == kKeyMagic && k.layout == kKeyLayout) return k.key;
        detail::noteRemade(
            file, n != ssize_t(sizeof k) || longer ? "not " + std::to_string(sizeof k) + " bytes" : "no layout mark");
    }
    // A new key makes every digest of the old one worthless: the hardware
    // state, which holds them, is made anew with it (keyIdOf).
    k = KeyFile{kKeyMagic, kKeyLayout, {}};
    randombytes_buf(k.key.data(), k.key.size());
    // Written under another name and renamed, so a failed write leaves the old file in place.
    const std::filesystem::path tmp = file.string() + ".new";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = out >= 0 && ::write(out, &k, sizeof k) == ssize_t(sizeof k);
    // Kept before close and remove, which may change errno.
    const int error = errno;
    if (out >= 0) ::close(out);
    std::error_code ec;
    if (!written) {
        std::filesystem::remove(tmp, ec);
        detail::stopOnStateFile(tmp, std::string("cannot be written (") + std::strerror(error) + ")");
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        detail::stopOnStateFile(file,
                                "cannot be replaced (" + ec.message() + "); remove it (the machine makes it anew)");
    }
    return k.key;
}

// An unkeyed hash of the key, cut to its first 8 bytes: it tells keys apart without holding the
// key itself.
std::uint64_t keyIdOf(const DigestKey& key) {
    std::uint8_t id[crypto_generichash_BYTES_MIN];
    crypto_generichash(id, sizeof id, key.data(), key.size(), nullptr, 0);
    std::uint64_t out;
    std::memcpy(&out, id, sizeof out);
    return out;
}

}  // namespace machine::hw
