/*
 * Keeps the Windows attributes and creation time that a host file cannot hold, in an extended
 * attribute beside the data. Reading combines that record with a host stat: the archive attribute
 * is inferred when the write time, size or change time no longer fits what the record noted.
 * store() writes the record and the mode bits together, and the other writers go through it. Times
 * are rounded to what the volume's file system would keep, both when set and when read.
 */
#include "win/files/meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "win/base/time.h"

namespace win::files_detail {

namespace {

constexpr const char* kXattr = "user.quillet";
#if defined(SYS_getxattrat)
constexpr long kGetXattrAt = SYS_getxattrat;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetXattrAt = 464;  // the same number in every table that has it
#else
// Zero means no known call number; readMetaIn then goes by path from the start.
constexpr long kGetXattrAt = 0;
#endif
constexpr std::size_t kFirstRecordSize = 40;
constexpr std::size_t kRecordSize = 48;
constexpr unsigned char kFirstVersion = 1;
constexpr unsigned char kVersion = 2;
constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// The record, little-endian: "QM", version, flags (1: creation), attributes,
// write bits, 6 spare bytes, creation, clean last-write (ns), clean size, and
// from version 2 the bound of the change time (ns).
std::string encode(const Meta& m) {
    std::string out(kRecordSize, '\0');
    out[0] = 'Q';
    out[1] = 'M';
    out[2] = char(kVersion);
    out[3] = char(m.creation ? 1 : 0);
    const std::uint64_t creation = m.creation.value_or(0);
    std::memcpy(&out[4], &m.attributes, 4);
    std::memcpy(&out[8], &m.writeBits, 2);
    std::memcpy(&out[16], &creation, 8);
    std::memcpy(&out[24], &m.cleanMtimeNs, 8);
    std::memcpy(&out[32], &m.cleanSize, 8);
    std::memcpy(&out[40], &m.cleanCtimeNs, 8);
    return out;
}

// Accepts both versions: the first needs 40 bytes and leaves the change-time bound at its default,
// the second needs 48. Anything else reads as no record. Attributes are masked, so stray bits in a
// record never reach a caller.
std::optional<Meta> decode(const char* data, long size) {
    if (size < long(kFirstRecordSize) || data[0] != 'Q' || data[1] != 'M') return std::nullopt;
    const bool first = data[2] == char(kFirstVersion);
    if (!first && (data[2] != char(kVersion) || size < long(kRecordSize))) return std::nullopt;
    Meta m;
    std::uint64_t creation = 0;
    std::memcpy(&m.attributes, data + 4, 4);
    std::memcpy(&m.writeBits, data + 8, 2);
    std::memcpy(&creation, data + 16, 8);
    std::memcpy(&m.cleanMtimeNs, data + 24, 8);
    std::memcpy(&m.cleanSize, data + 32, 8);
    if (!first) std::memcpy(&m.cleanCtimeNs, data + 40, 8);
    if (data[3] & 1) m.creation = creation;
    m.attributes &= kSettableAttributes;
    return m;
}

// Division truncates toward zero, so negative remainders step down one tick: -1 ns becomes tick
// -1, not 0. Times before the FILETIME epoch become 0.
std::uint64_t ticksFromNs(std::int64_t ns) {
    std::int64_t ticks = ns / 100;
    if (ns % 100 < 0) --ticks;
    const std::int64_t ft = ticks + std::int64_t(kUnixEpochFileTime);
    return ft < 0 ? 0 : std::uint64_t(ft);
}

// tv_nsec must not be negative. One tick before 1970 gives sec 0 and rest -1, which becomes sec -1
// and 999,999,900 ns.
struct timespec timespecFromTicks(std::uint64_t ticks) {
    const std::int64_t sinceEpoch = std::int64_t(ticks) - std::int64_t(kUnixEpochFileTime);
    std::int64_t sec = sinceEpoch / std::int64_t(kTicksPerSecond);
    std::int64_t rest = sinceEpoch % std::int64_t(kTicksPerSecond);
    if (rest < 0) {
        --sec;
        rest += kTicksPerSecond;
    }
    struct timespec ts;
    ts.tv_sec = sec;
    ts.tv_nsec = long(rest * 100);
    return ts;
}

// The descriptor-based calls fail with EBADF on O_PATH descriptors; the
// /proc path reaches the same inode.
long getXattr(int fd, char* buffer, std::size_t size) {
    long n = ::fgetxattr(fd, kXattr, buffer, size);
    if (n < 0 && errno == EBADF) n = ::getxattr(descriptorPath(fd).c_str(), kXattr, buffer, size);
    return n;
}

// Flags 0 creates the attribute or replaces the one there.
int setXattr(int fd, const std::string& value) {
    int r = ::fsetxattr(fd, kXattr, value.data(), value.size(), 0);
    if (r != 0 && errno == EBADF) r = ::setxattr(descriptorPath(fd).c_str(), kXattr, value.data(), value.size(), 0);
    return r;
}

int removeXattr(int fd) {
    int r = ::fremovexattr(fd, kXattr);
    if (r != 0 && errno == EBADF) r = ::removexattr(descriptorPath(fd).c_str(), kXattr);
    return r;
}

int setMode(int fd, mode_t mode) {
    int r = ::fchmod(fd, mode);
    if (r != 0 && errno == EBADF) r = ::chmod(descriptorPath(fd).c_str(), mode);
    return r;
}

int setHostTimespecs(int fd, const struct timespec times[2]) {
    int r = ::futimens(fd, times);
    if (r != 0 && errno == EBADF) r = ::utimensat(AT_FDCWD, descriptorPath(fd).c_str(), times, 0);
    return r;
}

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The host's clock, which its change times are taken from (not the
// machine's, which tests may set).
std::int64_t hostNowNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// Following this link reaches the open inode itself, even after the file was renamed or unlinked.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<Meta> readMeta(int fd) {
    // Larger than the 48 bytes of a record; a longer value makes the call fail and reads as no
    // record.
    char buffer[64];
    const long n = getXattr(fd, buffer, sizeof buffer);
    return n < 0 ? std::nullopt : decode(buffer, n);
}

std::optional<Meta> readMetaAt(const std::string& hostPath) {
    char buffer[64];
    // The l form reads a symbolic link itself and does not follow it.
    const long n = ::lgetxattr(hostPath.c_str(), kXattr, buffer, sizeof buffer);
    return n < 0 ? std::nullopt : decode(buffer, n);
}

std::optional<Meta> readMetaIn(int folderFd, const std::string& hostFolder, const char* hostName) {
    char buffer[64];
    // getxattrat (Linux 6.13): no walk of the folder's path per entry.
    static std::atomic<bool> relative{kGetXattrAt != 0};
    // Relaxed order is enough: the flag guards no other data, and a thread that sees it late just
    // gets ENOSYS once more.
    if (relative.load(std::memory_order_relaxed)) {
        struct {
            std::uint64_t value;
            std::uint32_t size;
            std::uint32_t flags;
        } args{reinterpret_cast<std::uintptr_t>(buffer), sizeof buffer, 0};
        const long n = ::syscall(kGetXattrAt, folderFd, hostName, AT_SYMLINK_NOFOLLOW, kXattr, &args, sizeof args);
        if (n >= 0) return decode(buffer, n);
        // Other errors, such as ENODATA for an entry with no record, are the answer. Only a kernel
        // without the call turns to the path, for the rest of the process.
        if (errno != ENOSYS) return std::nullopt;
        relative.store(false, std::memory_order_relaxed);
    }
    return readMetaAt(hostFolder + "/" + hostName);
}

// A file without a record reads as archive, as a newly written one would. With a record, any
// difference in write time or size, even backwards, or a change time past the bound adds archive.
// A file's read-only comes from the owner's write bit alone, so a host chmod shows through; a
// folder's comes from the record.
DWORD attributesOf(const HostStat& st, const Meta* meta) {
    DWORD a = 0;
    if (st.isDir()) {
        a = FILE_ATTRIBUTE_DIRECTORY | (meta ? meta->attributes : 0);
    } else {
        a = meta ? (meta->attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) : DWORD(FILE_ATTRIBUTE_ARCHIVE);
        if (meta && st.mtimeNs != meta->cleanMtimeNs) a |= FILE_ATTRIBUTE_ARCHIVE;
        if (meta && st.size != meta->cleanSize) a |= FILE_ATTRIBUTE_ARCHIVE;
        if (meta && meta->cleanCtimeNs && st.ctimeNs > meta->cleanCtimeNs) a |= FILE_ATTRIBUTE_ARCHIVE;
        if (!(st.mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    }
    return a ? a : DWORD(FILE_ATTRIBUTE_NORMAL);
}

// The state as it reads now, including an inferred archive attribute, ready to be altered and
// passed to store().
Wanted currentState(const HostStat& st, const Meta* meta) {
    Wanted w;
    w.attributes = attributesOf(st, meta) & kSettableAttributes;
    if (meta) {
        w.creation = meta->creation;
        if (meta->writeBits) w.writeBits = meta->writeBits;
    }
    return w;
}

// `st` must describe the data as it is now: its write time and size become the clean values later
// reads compare with. The record goes first, then the mode. Where the host has no extended
// attributes the call still succeeds, keeping read-only alone.
Status store(int fd, const HostStat& st, const Wanted& want, std::optional<Meta>* written) {
    const bool file = st.isFile();
    const bool readOnly = file && (want.attributes & FILE_ATTRIBUTE_READONLY);
    mode_t mode = st.mode & 07777;
    std::uint16_t writeBits = want.writeBits;
    if (readOnly) {
        // The removed write bits are remembered so that clearing read-only restores them: 0664
        // becomes 0444 with 0220 noted, and later 0664 again. A file already without write bits
        // keeps those noted earlier.
        if (mode & 0222) writeBits = std::uint16_t(mode & 0222);
        mode &= ~mode_t(0222);
    } else if (file && !(mode & S_IWUSR)) {
        mode |= writeBits ? writeBits : S_IWUSR;
    }

    Meta m;
    m.attributes = file ? (want.attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) : want.attributes;
    m.creation = want.creation;
    m.writeBits = readOnly ? writeBits : 0;
    m.cleanMtimeNs = st.mtimeNs;
    m.cleanSize = st.size;
    // A record is kept only when it says more than the defaults. An archive file of mode 0644 made
    // read-only needs none, because 0200 is what clearing read-only restores anyway; 0664 needs
    // one for its 0220.
    bool kept = m.creation || (file ? m.attributes != FILE_ATTRIBUTE_ARCHIVE : m.attributes != 0) ||
                (readOnly && writeBits != S_IWUSR);
    // Only a record that says the data is unchanged needs the change time.
    const bool clean = file && !(m.attributes & FILE_ATTRIBUTE_ARCHIVE);
    if (kept) {
        // Writing the record and the mode moves the change time itself, so the bound is set ahead
        // of the clock to cover both.
        if (clean) m.cleanCtimeNs = hostNowNs() + kChangeWindowNs;
        if (setXattr(fd, encode(m)) != 0) {
            if (!unsupported(errno)) return fail(errorFromErrno(errno));
            kept = false;  // only read-only persists on such a host
        }
    } else if (removeXattr(fd) != 0 && errno != ENODATA && !unsupported(errno)) {
        return fail(errorFromErrno(errno));
    }
    // On a file the sticky bit mirrors whether a record was kept, so a plain stat shows it.
    // Folders keep their own bit.
    if (file) mode = kept ? (mode | S_ISVTX) : (mode & ~mode_t(S_ISVTX));
    if (mode != (st.mode & 07777) && setMode(fd, mode) != 0) return fail(errorFromErrno(errno));
    // Writes that took longer than the bound allows (a stalled host) are
    // bounded again, from later; past that, the file reads changed.
    for (int again = 1; kept && clean && hostNowNs() > m.cleanCtimeNs && again <= 3; ++again) {
        m.cleanCtimeNs = hostNowNs() + (kChangeWindowNs << again);
        if (setXattr(fd, encode(m)) != 0) return fail(errorFromErrno(errno));
    }
    if (written) *written = kept ? std::optional<Meta>(m) : std::nullopt;
    return ok();
}

// Call before an operation that moves the change time but not the data, and pass the result to
// keepClean afterwards. Nothing is returned for a file that already reads as changed, or whose
// record has no bound.
std::optional<CleanFile> cleanFile(const HostStat& st, const std::optional<Meta>& meta) {
    if (!st.isFile() || !meta || !meta->cleanCtimeNs) return std::nullopt;
    if (attributesOf(st, &*meta) & FILE_ATTRIBUTE_ARCHIVE) return std::nullopt;
    return CleanFile{st, *meta};
}

void keepClean(int fd, const CleanFile& before) {
    // The change landed before the clock passed the bound: within it.
    if (hostNowNs() <= before.meta.cleanCtimeNs) return;
    (void)store(fd, before.stat, currentState(before.stat, &before.meta));
}

void markArchive(int fd) {
    HostStat st;
    if (statFd(fd, st) != 0 || !mayHaveMeta(st)) return;
    const std::optional<Meta> meta = readMeta(fd);
    // Without a record a file already reads as archive; with the attribute stored there is nothing
    // to add.
    if (!meta || (meta->attributes & FILE_ATTRIBUTE_ARCHIVE)) return;
    Wanted want = currentState(st, &*meta);
    want.attributes |= FILE_ATTRIBUTE_ARCHIVE;
    (void)store(fd, st, want);  // best effort: the host write already happened
}

std::uint64_t keptWriteTime(std::uint64_t ticks, const VolumeRef& volume) {
    const std::uint64_t unit = volume.personality.writeTimeTicks;
    if (unit <= 1) return ticks;
    // With a unit of 20,000,000 ticks, 20,000,001 becomes 40,000,000, while an exact multiple
    // stays as it is.
    return (ticks + unit - 1) / unit * unit;  // FAT rounds up to the next even second
}

std::uint64_t keptCreationTime(std::uint64_t ticks, const VolumeRef& volume) {
    if (!volume.personality.fat()) return ticks;
    constexpr std::uint64_t k10ms = 10 * kTicksPerMillisecond;
    // FAT creation times are cut down to 10 ms: 250,000 ticks become 200,000.
    return ticks / k10ms * k10ms;
}

std::uint64_t keptAccessTime(std::uint64_t ticks, const VolumeRef& volume) {
    if (!volume.personality.fat() || !volume.machine) return ticks;
    // FAT keeps the local date only.
    const TIME_ZONE_INFORMATION& tz = volume.machine->profile().timeZone;
    // The cut must fall on local midnight. At UTC+1, 23:30 UTC on the 4th is 00:30 on the 5th,
    // kept as 00:00 local, which is 23:00 UTC on the 4th.
    const std::uint64_t local = toU64(utcToLocal(tz, toFileTime(ticks)));
    return toU64(localToUtc(tz, toFileTime(local / kTicksPerDay * kTicksPerDay)));
}

// Creation comes from the record, else the host's birth time, else the last write. Rounding here
// too gives files written directly on the host the volume's precision.
FileTimes timesOf(const HostStat& st, const Meta* meta, const VolumeRef& volume) {
    const std::uint64_t write = ticksFromNs(st.mtimeNs);
    std::uint64_t creation = write;
    if (meta && meta->creation) creation = *meta->creation;
    else if (st.btimeNs) creation = ticksFromNs(*st.btimeNs);
    FileTimes t;
    t.lastWrite = toFileTime(keptWriteTime(write, volume));
    t.creation = toFileTime(keptCreationTime(creation, volume));
    t.lastAccess = toFileTime(keptAccessTime(ticksFromNs(st.atimeNs), volume));
    return t;
}

Status setHostTimes(int fd, const VolumeRef& volume, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    // A null or zero FILETIME leaves that time alone.
    auto given = [](const FILETIME* t) { return t && toU64(*t) != 0; };
    if (!given(lastAccess) && !given(lastWrite)) return ok();
    struct timespec times[2];
    // With UTIME_OMIT the host ignores tv_sec and keeps the time it has.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (given(lastAccess)) times[0] = timespecFromTicks(keptAccessTime(toU64(*lastAccess), volume));
    if (given(lastWrite)) times[1] = timespecFromTicks(keptWriteTime(toU64(*lastWrite), volume));
    if (setHostTimespecs(fd, times) != 0) return fail(errorFromErrno(errno));
    return ok();
}

// Access and write times go to the host; creation goes into the record, since Linux has no call to
// set a birth time.
Status setTimes(int fd, const VolumeRef& volume, const FILETIME* creation, const FILETIME* lastAccess,
                const FILETIME* lastWrite) {
    auto given = [](const FILETIME* t) { return t && toU64(*t) != 0; };
    HostStat before;
    if (statFd(fd, before) != 0) return fail(errorFromErrno(errno));
    std::optional<Meta> meta = mayHaveMeta(before) ? readMeta(fd) : std::nullopt;
    // What the attributes read before the last-write time moves.
    Wanted want = currentState(before, meta ? &*meta : nullptr);
    if (Status s = setHostTimes(fd, volume, lastAccess, lastWrite); !s) return s;

    if (given(creation)) want.creation = keptCreationTime(toU64(*creation), volume);
    // With no record and no creation time to keep, the host times were all there was to set.
    if (!given(creation) && !meta) return ok();
    // A fresh stat makes the new write time the clean one in the record; the earlier stat would
    // leave the file reading as changed.
    HostStat after;
    if (statFd(fd, after) != 0) return fail(errorFromErrno(errno));
    return store(fd, after, want);
}

}  // namespace win::files_detail
