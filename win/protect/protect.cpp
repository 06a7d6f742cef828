#include "win/protect/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "machine/machine.h"

namespace win {

namespace fs = std::filesystem;

namespace {

// Blob: "QDP" 0x01 | nonce | sealed bytes and their tag. The header and the
// entropy are authenticated with the bytes.
constexpr std::array<std::uint8_t, 4> kHeader{'Q', 'D', 'P', 1};
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// The user's key, wiped when it goes.
struct Key {
    std::array<std::uint8_t, kKeySize> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sidIsPlain(std::string_view sid) {
    if (sid.size() < 5 || sid.size() > 184) return false;
    for (char c : sid)
        if (!(c == 'S' || c == '-' || (c >= '0' && c <= '9'))) return false;
    return true;
}

Status readKey(const fs::path& file, Key& key) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    struct stat st {};
    Status s;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        s = fail(ERROR_ACCESS_DENIED);  // a key others could read is no key
    else if (st.st_size != off_t(kKeySize) || ::read(fd, key.bytes.data(), kKeySize) != ssize_t(kKeySize))
        s = fail(ERROR_INVALID_DATA);
    ::close(fd);
    return s;
}

// Makes the key once; a racing process that made it first wins.
Status createKey(const fs::path& file) {
    Key fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    const fs::path tmp = file.string() + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(ERROR_ACCESS_DENIED);
    const bool written = ::write(fd, fresh.bytes.data(), kKeySize) == ssize_t(kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && (::link(tmp.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmp.c_str());
    return linked ? ok() : fail(ERROR_WRITE_FAULT);
}

Status userKey(Key& key) {
    if (sodium_init() < 0) return fail(ERROR_NOT_SUPPORTED);
    const machine::Machine* m = machine::current();
    if (!m) return fail(ERROR_NOT_READY);
    const std::string& sid = m->profile().user.sid;
    if (!sidIsPlain(sid)) return fail(ERROR_INVALID_DATA);
    const fs::path dir = m->stateDir() / "protect";
    std::error_code ec;
    if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
    const fs::path file = dir / (sid + ".key");
    Status s = readKey(file, key);
    if (s.error() != ERROR_FILE_NOT_FOUND) return s;
    if (s = createKey(file); !s) return s;
    return readKey(file, key);
}

Bytes associated(std::span<const std::uint8_t> entropy) {
    // Sized first: GCC 12 at -O2 misreads a growing insert here as out of bounds.
    Bytes ad(kHeader.size() + entropy.size());
    std::copy(kHeader.begin(), kHeader.end(), ad.begin());
    std::copy(entropy.begin(), entropy.end(), ad.begin() + std::ptrdiff_t(kHeader.size()));
    return ad;
}

}  // namespace

Result<Bytes> protectData(std::span<const std::uint8_t> data, std::span<const std::uint8_t> entropy) {
    Key key;
    if (Status s = userKey(key); !s) return failure<Bytes>(s.error());
    Bytes blob(kHeader.size() + kNonce + data.size() + kTag);
    std::copy(kHeader.begin(), kHeader.end(), blob.begin());
    std::uint8_t* nonce = blob.data() + kHeader.size();
    randombytes_buf(nonce, kNonce);
    const Bytes ad = associated(entropy);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &sealed, data.data(), data.size(), ad.data(), ad.size(),
                                               nullptr, nonce, key.bytes.data());
    blob.resize(kHeader.size() + kNonce + std::size_t(sealed));
    return blob;
}

Result<Bytes> unprotectData(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) {
    if (blob.size() < kHeader.size() + kNonce + kTag || !std::equal(kHeader.begin(), kHeader.end(), blob.begin()))
        return failure<Bytes>(ERROR_INVALID_DATA);
    Key key;
    if (Status s = userKey(key); !s) return failure<Bytes>(s.error());
    const std::uint8_t* nonce = blob.data() + kHeader.size();
    const std::uint8_t* sealed = nonce + kNonce;
    const std::size_t sealedSize = blob.size() - kHeader.size() - kNonce;
    Bytes plain(sealedSize - kTag);
    const Bytes ad = associated(entropy);
    unsigned long long size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &size, nullptr, sealed, sealedSize, ad.data(),
                                                   ad.size(), nonce, key.bytes.data()) != 0)
        return failure<Bytes>(ERROR_INVALID_DATA);
    plain.resize(std::size_t(size));
    return plain;
}

}  // namespace win
