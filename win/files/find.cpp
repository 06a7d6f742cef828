// Listings: findFirst/next and the hidden-name hook.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/fault_points.h"
#include "win/files/files.h"
#include "win/files/find_basic.h"
#include "win/files/host.h"
#include "win/files/meta.h"
#include "win/files/names.h"
#include "win/files/pool.h"

namespace win {

using namespace files_detail;

namespace {

// Turns a "folder\mask" pattern into a snapshot of directory entries that a finder then steps
// through by index. The pattern is split, checked and located, fault rules are applied, and then
// either one name is looked up or the whole folder is read, filtered, sorted, stripped of case
// duplicates and statted. Names left out go to the caller's hook or to the process-wide one, which
// this mutex guards. The basic variant skips the per-file records while listing and keeps an open
// folder handle and a few stat fields, from which data() completes an entry when it is asked for.
std::mutex gHookMutex;
// Read and replaced only under gHookMutex; empty until a hook is set, and then left-out names are
// dropped.
HiddenNameHook gHook;

// Where one listing reports what it leaves out: its caller's hook, else the
// process-wide one.
class HiddenReport {
public:
    // Holds the pointer, not a copy, so the caller's hook must outlive the listing. Null selects
    // the process-wide hook.
    explicit HiddenReport(const HiddenNameHook* own) : own_(own) {}
    void operator()(const std::string& folder, const std::string& hostName, HiddenReason reason) {
        // A hook of the caller's own takes the place of the process-wide one even when it is an
        // empty function: the name is then reported nowhere.
        if (own_) {
            if (*own_) (*own_)(HiddenName{folder, hostName, reason});
            return;
        }
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call setHiddenNameHook without deadlocking on this non-recursive mutex. A hook replaced
        // at that moment may therefore still get one more call.
        HiddenNameHook hook;
        {
            std::lock_guard lock(gHookMutex);
            hook = gHook;
        }
        if (hook) hook(HiddenName{folder, hostName, reason});
    }

private:
    const HiddenNameHook* own_;
};

bool hasWildcards(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

bool matches(std::string_view name, std::string_view mask) {
    // "*.*" is taken as everything, so "README" matches it although it has no dot.
    return mask == "*" || mask == "*.*" || matchesMask(name, mask);
}

// A null meta means the file has no record, or that it was not read; attributes and times then
// come from the stat alone. The name is taken by value so that callers can move it in and out of
// the same entry.
FindData entryOf(std::string name, const HostStat& st, const Meta* meta, const VolumeRef& volume) {
    FindData d;
    d.name = std::move(name);
    d.attributes = attributesOf(st, meta);
    const FileTimes t = timesOf(st, meta, volume);
    d.creationTime = t.creation;
    d.lastAccessTime = t.lastAccess;
    d.lastWriteTime = t.lastWrite;
    d.size = st.isDir() ? 0 : st.size;
    return d;
}

// Splits "folder\mask"; the folder is "" when the pattern has none.
void splitPattern(std::string_view pattern, std::string_view& folder, std::string_view& mask) {
    const std::size_t sep = pattern.find_last_of("\\/");
    if (sep != std::string_view::npos) {
        // The separator stays with the folder when it marks a root: "C:\*.*" gives "C:\" and
        // "*.*", since "C:" alone would mean the drive's current directory. "C:\Docs\*.*" splits
        // at index 7 into "C:\Docs" and "*.*".
        folder = pattern.substr(0, sep == 0 || (sep == 2 && pattern[1] == ':') ? sep + 1 : sep);
        mask = pattern.substr(sep + 1);
    } else if (driveLetter(pattern) && pattern.size() >= 2 && pattern[1] == ':') {
        // A drive without a separator: "C:*.txt" gives the folder "C:" and the mask "*.txt".
        folder = pattern.substr(0, 2);
        mask = pattern.substr(2);
    } else {
        folder = {};
        mask = pattern;
    }
}

// Looks up a mask without wildcards directly, without reading every name into entries. The entry
// carries the host's spelling, which may differ in case from the one asked for.
Result<std::vector<FindData>> listOne(const Location& folder, std::string_view name) {
    auto dir = openFolderForListing(folder);
    if (!dir) return failure<std::vector<FindData>>(dir.error());
    HostStat st;
    auto host = findHostName(dir->get(), name, st);
    if (!host) return failure<std::vector<FindData>>(host.error());
    std::string spelled;
    // The order matters: fromHostName fills spelled before nameProblem looks at it. An empty host
    // name means that nothing was found, and links and special files answer as if they were
    // missing.
    if (host->empty() || !fromHostName(*host, spelled) || nameProblem(spelled) || (!st.isDir() && !st.isFile()))
        return failure<std::vector<FindData>>(ERROR_FILE_NOT_FOUND);
    const std::optional<Meta> meta =
        mayHaveMeta(st) ? readMetaIn(dir->get(), folder.hostPath(), host->c_str()) : std::nullopt;
    return std::vector<FindData>{entryOf(std::move(spelled), st, meta ? &*meta : nullptr, folder.volume())};
}

// What the stat of a listed name found.
enum class Outcome : unsigned char { Listed, Gone, Unreadable, Link, Special };

}  // namespace

// What a basic listing leaves for data() to read: the folder, and of each
// entry what its attributes are worked out from besides the record.
struct BasicFinder::Later {
    struct Kept {
        // Doubles as the marker for an entry still to be completed: a listed file or folder has
        // type bits here and so is never 0, while 0 means the entry is whole.
        mode_t mode = 0;
        bool pending = false;  // a record may be there, not read yet
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
    };
    UniqueFd dir;
    std::string hostFolder;
    VolumeRef volume;
    // Runs parallel to the finder's entries by index, so whatever moves or drops an entry must do
    // the same here. It stays empty when a single name was looked up.
    std::vector<Kept> kept;  // one an entry
};

namespace {

// The entries of "folder\mask"; with `later`, without the entries' records
// (those of "." and ".." are read), `later` keeping what data() needs to read them.
Result<std::vector<FindData>> listMatching(const Location& folder, std::string_view mask, HiddenReport& reportHidden,
                                           BasicFinder::Later* later = nullptr) {
    using Entries = std::vector<FindData>;
    auto dir = openFolderForListing(folder);
    if (!dir) return failure<Entries>(dir.error());
    // The names, packed: a big folder's listing costs little more than its entries.
    std::string packed;
    // The end offset of each name in packed: "ab" and "c" give "abc" with 2 and 3. The offsets are
    // 32 bits wide, so the names of one folder must total less than 4 GiB.
    std::vector<std::uint32_t> ends;
    Status read = forEachFolderName(
        dir->get(),
        [&](std::string_view name) {
            packed.append(name);
            ends.push_back(std::uint32_t(packed.size()));
        },
        true);
    if (!read) return failure<Entries>(read.error());

    const std::string hostFolder = folder.hostPath();
    // Length of the folder's path with its separator; a root already ends in one. For "C:\Docs" it
    // is 8, so a name of 251 characters still fits (259) and one of 252 is left out (260).
    const std::size_t prefix = folder.path.size() + (folder.isRoot() ? 0 : 1);
    Entries entries;
    entries.reserve(ends.size() + 2);
    // Windows lists no dots at the root of a volume.
    if (!folder.isRoot() && matches(".", mask)) {
        const std::optional<Meta> meta = readMeta(dir->get());
        entries.push_back(entryOf(".", folder.stat, meta ? &*meta : nullptr, folder.volume()));
    }
    if (!folder.isRoot() && matches("..", mask)) {
        HostStat up;
        // When the parent cannot be statted, ".." is left out without failing the listing.
        if (statFd(folder.folderFd(), up) == 0) {
            const std::optional<Meta> meta = readMetaAt(folder.hostFolder());
            entries.push_back(entryOf("..", up, meta ? &*meta : nullptr, folder.volume()));
        }
    }
    // Entries below this index are the dots, already complete; sorting, duplicate removal and the
    // stat pass all start after them.
    const std::size_t dotCount = entries.size();

    std::uint32_t begin = 0;
    std::string spelled;
    for (const std::uint32_t end : ends) {
        const std::string_view host(packed.data() + begin, end - begin);
        begin = end;
        std::optional<HiddenReason> problem;
        if (!fromHostName(host, spelled)) problem = HiddenReason::NotInCodePage;
        else problem = nameProblem(spelled);
        if (problem) {
            // The mask is tried against the raw host name, because a name that failed conversion
            // has no usable Windows spelling.
            if (matches(host, mask)) reportHidden(folder.path, std::string(host), *problem);
            continue;
        }
        if (!matches(spelled, mask)) continue;
        if (prefix + spelled.size() >= MAX_PATH) {
            reportHidden(folder.path, std::string(host), HiddenReason::PathTooLong);
            continue;
        }
        entries.emplace_back().name = spelled;
    }
    // Swapping with an empty string gives the memory back, which clear() need not do, before the
    // stat pass starts.
    std::string().swap(packed);
    std::vector<std::uint32_t>().swap(ends);

    // A Windows volume holds one name of those that differ only in case: the
    // first in the listing's order is shown, the others are not.
    std::sort(entries.begin() + std::ptrdiff_t(dotCount), entries.end(),
              [](const FindData& a, const FindData& b) { return listsBefore(a.name, b.name); });
    // Compacts in place: distinct is the next free slot, and names equal but for case stand next
    // to each other after the sort, so comparing with the last one kept is enough. With no dots,
    // "A.TXT", "a.txt", "b" keeps index 0, reports index 1 and moves index 2 to 1.
    std::size_t distinct = dotCount;
    for (std::size_t i = dotCount; i < entries.size(); ++i) {
        if (distinct > dotCount && equalsNoCase(entries[i].name, entries[distinct - 1].name)) {
            reportHidden(folder.path, toHostName(entries[i].name), HiddenReason::CaseDuplicate);
            continue;
        }
        // Skips the move onto itself, which could lose the entry's strings.
        if (distinct != i) entries[distinct] = std::move(entries[i]);
        ++distinct;
    }
    entries.resize(distinct);

    // Each name's host spelling is its Windows one turned back (the two map one to one).
    std::vector<Outcome> outcomes(entries.size(), Outcome::Listed);
    const int dirFd = dir->get();
    const VolumeRef& volume = folder.volume();
    // Sized before the chunks start, as they write by index. The dots keep mode 0, which tells
    // data() that they are whole.
    if (later) later->kept.assign(entries.size(), {});
    // Chunks count from 0 after the dots. Each one writes only to its own indexes of entries,
    // outcomes and kept, so they need no lock. Left-out names are only noted here and reported in
    // the loop below, which keeps the hook on the calling thread and the reports in listing order.
    forEachChunk(entries.size() - dotCount, [&](std::size_t from, std::size_t to) {
        std::string converted;
        for (std::size_t i = dotCount + from; i < dotCount + to; ++i) {
            FindData& d = entries[i];
            const char* host = d.name.c_str();
            // host points into d.name or into converted, so neither may change until the record
            // has been read; the move of d.name into entryOf has to come after that.
            if (!isAscii(d.name)) host = (converted = toHostName(d.name)).c_str();
            HostStat st;
            const int err = statAt(dirFd, host, st);
            // A file deleted since the folder was read is no error and goes unreported; any other
            // stat failure is reported as unreadable.
            if (err) outcomes[i] = err == ENOENT ? Outcome::Gone : Outcome::Unreadable;
            else if (st.isLink()) outcomes[i] = Outcome::Link;
            else if (!st.isDir() && !st.isFile()) outcomes[i] = Outcome::Special;
            if (outcomes[i] != Outcome::Listed) continue;
            if (later) {
                later->kept[i] = {st.mode, mayHaveMeta(st), st.mtimeNs, st.ctimeNs};
                d = entryOf(std::move(d.name), st, nullptr, volume);
                // Without the record only the folder bit is certain, so basic() shows just that
                // one; data() works out the rest.
                d.attributes &= FILE_ATTRIBUTE_DIRECTORY;
                continue;
            }
            const std::optional<Meta> meta = mayHaveMeta(st) ? readMetaIn(dirFd, hostFolder, host) : std::nullopt;
            d = entryOf(std::move(d.name), st, meta ? &*meta : nullptr, volume);
        }
    });

    // The gone and the hidden leave the listing, which keeps its order.
    std::size_t kept = dotCount;
    for (std::size_t i = dotCount; i < entries.size(); ++i) {
        switch (outcomes[i]) {
            case Outcome::Listed:
                if (kept != i) {
                    entries[kept] = std::move(entries[i]);
                    // Moves in step with the entry, or data() would complete it from another
                    // file's stat.
                    if (later) later->kept[kept] = later->kept[i];
                }
                ++kept;
                continue;
            case Outcome::Gone: continue;  // gone since the folder was read
            case Outcome::Unreadable:
                reportHidden(folder.path, toHostName(entries[i].name), HiddenReason::Unreadable);
                continue;
            case Outcome::Link:
                reportHidden(folder.path, toHostName(entries[i].name), HiddenReason::SymbolicLink);
                continue;
            case Outcome::Special:
                reportHidden(folder.path, toHostName(entries[i].name), HiddenReason::SpecialFile);
                continue;
        }
    }
    entries.resize(kept);
    if (later) {
        later->kept.resize(kept);
        // Hands over the open folder, so that data() can still read records through it after this
        // call has returned.
        later->dir = std::move(*dir);
        later->hostFolder = hostFolder;
        later->volume = volume;
    }
    return entries;
}

}  // namespace

std::string_view hiddenReasonText(HiddenReason reason) {
    switch (reason) {
        case HiddenReason::InvalidCharacter: return "a character Windows names cannot hold";
        case HiddenReason::TrailingDotOrBlank: return "ends with a dot or blank";
        case HiddenReason::DeviceName: return "a device name";
        case HiddenReason::NotInCodePage: return "a character outside the ANSI code page";
        case HiddenReason::NameTooLong: return "name too long";
        case HiddenReason::PathTooLong: return "path too long";
        case HiddenReason::SymbolicLink: return "a symbolic link";
        case HiddenReason::SpecialFile: return "not a file or folder";
        case HiddenReason::Unreadable: return "unreadable";
        case HiddenReason::CaseDuplicate: return "another name in its folder differs only in case";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new reason lacks its text.
    return "not representable";
}

namespace {

// A listing's next entry; ERROR_NO_MORE_FILES past its last.
Status stepOn(std::size_t& position, std::size_t entries) {
    // Written without subtraction so that an empty listing does not wrap below 0. With three
    // entries the position goes 0, 1, 2, then 3 with the error, and further calls stay at 3.
    if (position + 1 >= entries) {
        position = entries;
        return failed(ERROR_NO_MORE_FILES);
    }
    ++position;
    return ok();
}

}  // namespace

std::string HiddenName::printable() const {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : hostName) {
        // A plain char may be signed; bytes from 0x80 up would then compare as negative and index
        // kHex out of range.
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too ("\x5C"), so a name that literally contains "\x41" cannot
        // be confused with an escaped byte. The UTF-8 bytes C3 A9 come out as "\xC3\xA9".
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

HiddenNameHook setHiddenNameHook(HiddenNameHook hook) {
    std::lock_guard lock(gHookMutex);
    // After the swap the parameter holds the previous hook, which goes back to the caller, who can
    // restore it later.
    std::swap(gHook, hook);
    return hook;
}

const FindData& Finder::data() const {
    // Callable only while an entry is current: not on a default-made finder, after close(), or
    // once next() has failed.
    assert(position_ < entries_.size());
    return entries_[position_];
}

Status Finder::next() { return stepOn(position_, entries_.size()); }

void Finder::close() {
    entries_.clear();
    position_ = 0;
}

namespace {

// The entries of a findFirst, or its error; with `later`, as listMatching leaves them.
Result<std::vector<FindData>> findEntries(std::string_view pattern, const HiddenNameHook* onHidden,
                                          BasicFinder::Later* later = nullptr) {
    using Entries = std::vector<FindData>;
    std::string_view folderText, mask;
    splitPattern(pattern, folderText, mask);
    // A pattern ending in a separator, such as "C:\Docs\", names no entry and fails before the
    // folder is looked at.
    if (mask.empty()) return failed<Entries>(ERROR_FILE_NOT_FOUND);
    if (!isValidMask(mask)) return failed<Entries>(ERROR_INVALID_NAME);
    auto where = locate(folderText.empty() ? std::string_view(".") : folderText);
    if (!where) return failed<Entries>(where.error());
    // Measures the located folder's path, not the text given, so a short relative pattern can
    // still be too long.
    if (where->path.size() + 1 + mask.size() >= MAX_PATH) return failed<Entries>(ERROR_FILENAME_EXCED_RANGE);
    machine::Machine& m = *where->volume().machine;
    // The fault plan is asked before the folder is opened, so a denied listing reports no hidden
    // names.
    if (auto e = pathFault(m, machine::FaultKind::ListDenied, where->path, ERROR_ACCESS_DENIED))
        return failed<Entries>(*e);
    if (auto e = pathFault(m, machine::FaultKind::DeniedUntilOwned, where->path, ERROR_ACCESS_DENIED))
        return failed<Entries>(*e);

    HiddenReport report(onHidden);
    auto entries = hasWildcards(mask) ? listMatching(*where, mask, report, later) : listOne(*where, mask);
    if (!entries) return failed<Entries>(entries.error());
    // Hidden names that matched have been reported by now, even though the caller gets only this
    // error.
    if (entries->empty()) return failed<Entries>(ERROR_FILE_NOT_FOUND);
    return entries;
}

}  // namespace

Result<Finder> findFirst(std::string_view pattern) {
    auto entries = findEntries(pattern, nullptr);
    if (!entries) return failure<Finder>(entries.error());
    return Finder(std::move(*entries));
}

Result<Finder> findFirst(std::string_view pattern, const HiddenNameHook& onHidden) {
    // Passes the hook's address even when the hook is empty, which silences the reports;
    // findFirstBasic treats an empty hook differently.
    auto entries = findEntries(pattern, &onHidden);
    if (!entries) return failure<Finder>(entries.error());
    return Finder(std::move(*entries));
}

}  // namespace win

namespace win {

BasicFinder::BasicFinder() = default;
// Defaulted here because destroying the Later behind later_ needs its full definition, which
// stands in this file.
BasicFinder::~BasicFinder() = default;
BasicFinder::BasicFinder(BasicFinder&&) noexcept = default;
BasicFinder& BasicFinder::operator=(BasicFinder&&) noexcept = default;

// The entry as listed: until data() has been called for it, its attributes may hold only the
// folder bit and its creation time ignores the record.
const FindData& BasicFinder::basic() const {
    assert(position_ < entries_.size());
    return entries_[position_];
}

// Completes the current entry on the first call and returns it as it stands on later ones. Not
// const, since it writes the result back into the entry, which basic() then shows as well.
const FindData& BasicFinder::data() {
    assert(position_ < entries_.size());
    FindData& d = entries_[position_];
    // A listing of one name, "." and "..", and entries already read are whole.
    if (!later_ || position_ >= later_->kept.size() || !later_->kept[position_].mode) return d;
    Later::Kept& k = later_->kept[position_];
    // Rebuilt from what the listing saw instead of a new stat, so the entry's size, times and
    // attributes rest on the same look at the file.
    HostStat st;
    st.mode = k.mode;
    st.size = d.size;
    st.mtimeNs = k.mtimeNs;
    st.ctimeNs = k.ctimeNs;
    std::optional<Meta> meta;
    if (k.pending) {
        const std::string host = toHostName(d.name);
        meta = readMetaIn(later_->dir.get(), later_->hostFolder, host.c_str());
    }
    d.attributes = attributesOf(st, meta ? &*meta : nullptr);
    // Only a creation time held by the record replaces the listed one; last access and last write
    // stay as they were.
    if (meta && meta->creation) d.creationTime = toFileTime(keptCreationTime(*meta->creation, later_->volume));
    // Set even when no record was found, so the read is not tried again.
    k.mode = 0;  // read
    return d;
}

Status BasicFinder::next() { return stepOn(position_, entries_.size()); }

Result<BasicFinder> findFirstBasic(std::string_view pattern, const HiddenNameHook& onHidden) {
    auto later = std::make_unique<BasicFinder::Later>();
    // An empty hook becomes null here and so falls back to the process-wide hook. later is filled
    // only for a mask with wildcards; a single name comes back whole.
    auto entries = findEntries(pattern, onHidden ? &onHidden : nullptr, later.get());
    if (!entries) return failure<BasicFinder>(entries.error());
    BasicFinder finder;
    finder.entries_ = std::move(*entries);
    finder.later_ = std::move(later);
    return finder;
}

}  // namespace win
