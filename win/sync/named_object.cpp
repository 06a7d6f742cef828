// Semaphores and events, named ones shared by every process of the machine.
//
// A named object is a small file in the machine's run/objects/ folder,
// mapped by every handle. Each handle holds a shared flock on it, so the
// object lives exactly as long as some process holds a handle: when an
// exclusive non-blocking flock succeeds nobody does, and the file is stale
// (left by a crash) or about to be removed. Creating, opening and closing
// take one machine-wide guard lock, so those decisions never race.
// Counts and states are atomics in the mapping; waiters sleep on a futex
// over a change counter that every signal bumps.
#include <fcntl.h>
#include <linux/futex.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "machine/machine.h"
#include "win/base/host_file.h"
#include "win/base/paths.h"
#include "win/sync/sync.h"

namespace win {

namespace {

namespace fs = std::filesystem;

enum class Kind : std::uint32_t { Semaphore = 1, Event = 2 };

constexpr std::uint32_t kMagic = 0x4A424F51;  // "QOBJ"
constexpr std::size_t kMapSize = 4096;

// The object's state, at the start of its file (or on the heap when unnamed).
struct State {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t value;    // semaphore count, or event state 0/1
    std::uint32_t maximum;  // semaphore
    std::uint32_t manualReset;
    std::uint32_t seq;  // bumped on every signal; the futex word
    std::uint32_t nameLength;
    char name[MAX_PATH];  // the full name, to tell hashed file names apart
};
static_assert(sizeof(State) <= kMapSize);

std::atomic_ref<std::uint32_t> atom(std::uint32_t& v) { return std::atomic_ref<std::uint32_t>(v); }

void futexWait(std::uint32_t* word, std::uint32_t expected, std::uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1'000'000L};
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void futexWakeAll(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// A file name that holds any object name safely: letters, digits, '_', '-'
// and '.' stay, other bytes become %XX; long names become their hash.
std::string fileNameFor(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "o-";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (out.size() <= 200) return out;
    unsigned char hash[32];
    if (sodium_init() < 0) return out.substr(0, 200);  // cannot happen on a working libsodium
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(name.data()), name.size(), nullptr, 0);
    out = "h-";
    for (unsigned char b : hash) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

class ObjectImpl final : public detail::Waitable {
public:
    // An object of this process alone.
    ObjectImpl(Kind kind, std::uint32_t value, std::uint32_t maximum, bool manualReset)
        : local_(std::make_unique<State>()) {
        state_ = local_.get();
        init(*state_, kind, value, maximum, manualReset, {});
    }
    // A named one; the file is open, locked shared and mapped.
    ObjectImpl(int fd, State* mapped, fs::path file, fs::path guard)
        : state_(mapped), fd_(fd), file_(std::move(file)), guard_(std::move(guard)) {}

    ~ObjectImpl() override {
        if (fd_ < 0) return;
        FileLock guard(guard_);
        ::munmap(state_, kMapSize);
        ::close(fd_);
        const int probe = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
        if (probe < 0) return;
        if (::flock(probe, LOCK_EX | LOCK_NB) == 0) ::unlink(file_.c_str());  // the last handle went
        ::close(probe);
    }

    static void init(State& s, Kind kind, std::uint32_t value, std::uint32_t maximum, bool manualReset,
                     std::string_view name) {
        std::memset(&s, 0, sizeof s);
        s.kind = std::uint32_t(kind);
        s.value = value;
        s.maximum = maximum;
        s.manualReset = manualReset ? 1 : 0;
        s.nameLength = std::uint32_t(name.size());
        if (!name.empty()) std::memcpy(s.name, name.data(), name.size());
        atom(s.magic).store(kMagic);
    }

    Kind kind() const { return Kind(state_->kind); }

    bool tryAcquire() override {
        auto value = atom(state_->value);
        if (kind() == Kind::Event && state_->manualReset) return value.load() != 0;
        std::uint32_t v = value.load();
        while (v != 0) {
            const std::uint32_t next = kind() == Kind::Semaphore ? v - 1 : 0;
            if (value.compare_exchange_weak(v, next)) return true;
        }
        return false;
    }

    void giveBack() override {
        if (kind() == Kind::Semaphore) atom(state_->value).fetch_add(1);
        else if (!state_->manualReset) atom(state_->value).store(1);
        else return;
        bump();
    }

    std::uint32_t stamp() override { return atom(state_->seq).load(); }
    void block(std::uint32_t seen, std::uint32_t ms) override { futexWait(&state_->seq, seen, ms); }

    Status release(LONG count, LONG* previous) {
        if (count <= 0) return fail(ERROR_INVALID_PARAMETER);
        auto value = atom(state_->value);
        std::uint32_t v = value.load();
        do {
            if (std::uint32_t(count) > state_->maximum - v) return fail(ERROR_TOO_MANY_POSTS);
        } while (!value.compare_exchange_weak(v, v + std::uint32_t(count)));
        if (previous) *previous = LONG(v);
        bump();
        return ok();
    }

    void setState(bool signaled) {
        atom(state_->value).store(signaled ? 1 : 0);
        if (signaled) bump();
    }

private:
    void bump() {
        atom(state_->seq).fetch_add(1);
        futexWakeAll(&state_->seq);
    }

    State* state_ = nullptr;
    std::unique_ptr<State> local_;
    int fd_ = -1;
    fs::path file_;
    fs::path guard_;
};

struct Attached {
    std::shared_ptr<ObjectImpl> impl;
    bool existed = false;
};

// Creates or opens a named object under the machine's guard.
Result<Attached> attach(std::string_view name, Kind kind, bool create, std::uint32_t value, std::uint32_t maximum,
                        bool manualReset) {
    if (name.size() >= MAX_PATH) return failure<Attached>(ERROR_FILENAME_EXCED_RANGE);
    const machine::Machine* m = machine::current();
    if (!m) return failure<Attached>(ERROR_NOT_READY);
    const fs::path dir = m->runDir() / "objects";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path guardFile = dir / "guard";
    FileLock guard(guardFile);
    if (!guard.ok()) return failure<Attached>(ERROR_ACCESS_DENIED);

    const fs::path file = dir / fileNameFor(name);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return failure<Attached>(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    auto bail = [&](DWORD error, bool removeFile) {
        if (removeFile) ::unlink(file.c_str());
        ::close(fd);
        return failure<Attached>(error);
    };

    const bool fresh = ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // nobody holds it: new or left by a crash
    if (fresh && !create) return bail(ERROR_FILE_NOT_FOUND, true);
    if (fresh && ::ftruncate(fd, kMapSize) != 0) return bail(ERROR_DISK_FULL, true);
    void* map = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return bail(ERROR_NOT_ENOUGH_MEMORY, fresh);
    auto* state = static_cast<State*>(map);
    if (fresh) ObjectImpl::init(*state, kind, value, maximum, manualReset, name);
    // Shared from here on: converting our exclusive lock is safe under the guard.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    if (!fresh) {
        const bool same = atom(state->magic).load() == kMagic && state->kind == std::uint32_t(kind) &&
                          state->nameLength == name.size() && std::memcmp(state->name, name.data(), name.size()) == 0;
        if (!same) {
            ::munmap(map, kMapSize);
            return bail(ERROR_INVALID_HANDLE, false);  // the name belongs to an object of another kind
        }
    }
    return Attached{std::make_shared<ObjectImpl>(fd, state, file, guardFile), !fresh};
}

}  // namespace

namespace detail {

// Makes the handles of both kinds, named or not.
struct NamedObjects {
    template <typename Handle>
    static Result<Handle> make(std::string_view name, Kind kind, bool create, std::uint32_t value,
                               std::uint32_t maximum, bool manualReset, DWORD access) {
        if (name.empty()) {
            if (!create) return failure<Handle>(ERROR_INVALID_PARAMETER);
            setLastError(ERROR_SUCCESS);
            return Handle(std::make_shared<ObjectImpl>(kind, value, maximum, manualReset), access, false);
        }
        auto a = attach(name, kind, create, value, maximum, manualReset);
        if (!a) return failure<Handle>(a.error());
        if (create) setLastError(a->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return Handle(std::move(a->impl), access, a->existed);
    }
};

}  // namespace detail

Result<Semaphore> createSemaphore(std::string_view name, LONG initial, LONG maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return failure<Semaphore>(ERROR_INVALID_PARAMETER);
    return detail::NamedObjects::make<Semaphore>(name, Kind::Semaphore, true, std::uint32_t(initial),
                                                 std::uint32_t(maximum), false, SEMAPHORE_ALL_ACCESS);
}

Result<Semaphore> openSemaphore(DWORD access, std::string_view name) {
    return detail::NamedObjects::make<Semaphore>(name, Kind::Semaphore, false, 0, 0, false, access);
}

Result<Event> createEvent(std::string_view name, bool manualReset, bool initialState) {
    return detail::NamedObjects::make<Event>(name, Kind::Event, true, initialState ? 1 : 0, 1, manualReset,
                                             EVENT_ALL_ACCESS);
}

Result<Event> openEvent(DWORD access, std::string_view name) {
    return detail::NamedObjects::make<Event>(name, Kind::Event, false, 0, 0, false, access);
}

Status Semaphore::release(LONG count, LONG* previous) {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access() & SEMAPHORE_MODIFY_STATE)) return fail(ERROR_ACCESS_DENIED);
    return static_cast<ObjectImpl*>(waitable())->release(count, previous);
}

Status Event::set() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access() & EVENT_MODIFY_STATE)) return fail(ERROR_ACCESS_DENIED);
    static_cast<ObjectImpl*>(waitable())->setState(true);
    return ok();
}

Status Event::reset() {
    if (!valid()) return fail(ERROR_INVALID_HANDLE);
    if (!(access() & EVENT_MODIFY_STATE)) return fail(ERROR_ACCESS_DENIED);
    static_cast<ObjectImpl*>(waitable())->setState(false);
    return ok();
}

}  // namespace win
