// Listings: findFirst/next and the hidden-name hook.
#include <algorithm>
#include <cerrno>
#include <cassert>
#include <mutex>

#include "win/base/paths.h"
#include "win/files/fault_points.h"
#include "win/files/files.h"
#include "win/files/host.h"
#include "win/files/meta.h"
#include "win/files/names.h"
#include "win/files/pool.h"

namespace win {

using namespace files_detail;

namespace {

std::mutex gHookMutex;
HiddenNameHook gHook;

void reportHidden(const std::string& folder, const std::string& hostName, HiddenReason reason) {
    HiddenNameHook hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    if (hook) hook(HiddenName{folder, hostName, reason});
}

bool hasWildcards(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

bool matches(std::string_view name, std::string_view mask) {
    return mask == "*" || mask == "*.*" || matchesMask(name, mask);
}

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

struct Candidate {
    const RawName* raw;
    std::string name;  // Windows spelling
    HostStat stat;
    std::optional<Meta> meta;
    int error = 0;
};

// Splits "folder\mask"; the folder is "" when the pattern has none.
void splitPattern(std::string_view pattern, std::string_view& folder, std::string_view& mask) {
    const std::size_t sep = pattern.find_last_of("\\/");
    if (sep != std::string_view::npos) {
        folder = pattern.substr(0, sep == 0 || (sep == 2 && pattern[1] == ':') ? sep + 1 : sep);
        mask = pattern.substr(sep + 1);
    } else if (driveLetter(pattern) && pattern.size() >= 2 && pattern[1] == ':') {
        folder = pattern.substr(0, 2);
        mask = pattern.substr(2);
    } else {
        folder = {};
        mask = pattern;
    }
}

Result<std::vector<FindData>> listOne(const Location& folder, std::string_view name) {
    auto dir = openFolderForListing(folder);
    if (!dir) return failure<std::vector<FindData>>(dir.error());
    HostStat st;
    auto host = findHostName(dir->get(), name, st);
    if (!host) return failure<std::vector<FindData>>(host.error());
    std::string spelled;
    if (host->empty() || !fromHostName(*host, spelled) || nameProblem(spelled) || (!st.isDir() && !st.isFile()))
        return failure<std::vector<FindData>>(ERROR_FILE_NOT_FOUND);
    const std::optional<Meta> meta = mayHaveMeta(st) ? readMetaAt(folder.hostPath() + "/" + *host) : std::nullopt;
    return std::vector<FindData>{entryOf(std::move(spelled), st, meta ? &*meta : nullptr, folder.volume)};
}

Result<std::vector<FindData>> listMatching(const Location& folder, std::string_view mask) {
    using Entries = std::vector<FindData>;
    auto dir = openFolderForListing(folder);
    if (!dir) return failure<Entries>(dir.error());
    std::vector<RawName> names;
    if (Status s = readFolderNames(dir->get(), names, true); !s) return failure<Entries>(s.error());

    const std::string hostFolder = folder.hostPath();
    const std::size_t prefix = folder.path.size() + (folder.isRoot() ? 0 : 1);
    std::vector<Candidate> candidates;
    candidates.reserve(names.size());
    for (const RawName& raw : names) {
        Candidate c;
        c.raw = &raw;
        std::optional<HiddenReason> problem;
        if (!fromHostName(raw.name, c.name)) problem = HiddenReason::NotInCodePage;
        else problem = nameProblem(c.name);
        if (problem) {
            if (matches(raw.name, mask)) reportHidden(folder.path, raw.name, *problem);
            continue;
        }
        if (!matches(c.name, mask)) continue;
        if (prefix + c.name.size() >= MAX_PATH) {
            reportHidden(folder.path, raw.name, HiddenReason::PathTooLong);
            continue;
        }
        candidates.push_back(std::move(c));
    }

    const int dirFd = dir->get();
    forEachChunk(candidates.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            Candidate& c = candidates[i];
            c.error = statAt(dirFd, c.raw->name.c_str(), c.stat);
            if (c.error == 0 && mayHaveMeta(c.stat)) c.meta = readMetaAt(hostFolder + "/" + c.raw->name);
        }
    });

    Entries entries;
    entries.reserve(candidates.size() + 2);
    // Windows lists no dots at the root of a volume.
    HostStat dots[2];
    if (!folder.isRoot() && matches(".", mask)) {
        dots[0] = folder.stat;
        const std::optional<Meta> meta = readMetaAt(hostFolder);
        entries.push_back(entryOf(".", dots[0], meta ? &*meta : nullptr, folder.volume));
    }
    if (!folder.isRoot() && matches("..", mask) && statFd(folder.folder.get(), dots[1]) == 0) {
        const std::optional<Meta> meta = readMetaAt(folder.hostFolder);
        entries.push_back(entryOf("..", dots[1], meta ? &*meta : nullptr, folder.volume));
    }
    const std::size_t dotCount = entries.size();
    for (Candidate& c : candidates) {
        if (c.error == ENOENT) continue;  // gone since the folder was read
        if (c.error != 0) {
            reportHidden(folder.path, c.raw->name, HiddenReason::Unreadable);
        } else if (c.stat.isLink()) {
            reportHidden(folder.path, c.raw->name, HiddenReason::SymbolicLink);
        } else if (!c.stat.isDir() && !c.stat.isFile()) {
            reportHidden(folder.path, c.raw->name, HiddenReason::SpecialFile);
        } else {
            entries.push_back(entryOf(std::move(c.name), c.stat, c.meta ? &*c.meta : nullptr, folder.volume));
        }
    }
    std::sort(entries.begin() + std::ptrdiff_t(dotCount), entries.end(),
              [](const FindData& a, const FindData& b) { return listsBefore(a.name, b.name); });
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
    }
    return "not representable";
}

std::string HiddenName::printable() const {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : hostName) {
        const auto c = static_cast<unsigned char>(ch);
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
    std::swap(gHook, hook);
    return hook;
}

const FindData& Finder::data() const {
    assert(position_ < entries_.size());
    return entries_[position_];
}

Status Finder::next() {
    if (position_ + 1 >= entries_.size()) {
        position_ = entries_.size();
        return failed(ERROR_NO_MORE_FILES);
    }
    ++position_;
    return ok();
}

void Finder::close() {
    entries_.clear();
    position_ = 0;
}

Result<Finder> findFirst(std::string_view pattern) {
    std::string_view folderText, mask;
    splitPattern(pattern, folderText, mask);
    if (mask.empty()) return failed<Finder>(ERROR_FILE_NOT_FOUND);
    if (!isValidMask(mask)) return failed<Finder>(ERROR_INVALID_NAME);
    auto where = locate(folderText.empty() ? std::string_view(".") : folderText);
    if (!where) return failed<Finder>(where.error());
    if (where->path.size() + 1 + mask.size() >= MAX_PATH) return failed<Finder>(ERROR_FILENAME_EXCED_RANGE);
    machine::Machine& m = *where->volume.machine;
    if (auto e = pathFault(m, machine::FaultKind::ListDenied, where->path, ERROR_ACCESS_DENIED))
        return failed<Finder>(*e);
    if (auto e = pathFault(m, machine::FaultKind::DeniedUntilOwned, where->path, ERROR_ACCESS_DENIED))
        return failed<Finder>(*e);

    auto entries = hasWildcards(mask) ? listMatching(*where, mask) : listOne(*where, mask);
    if (!entries) return failed<Finder>(entries.error());
    if (entries->empty()) return failed<Finder>(ERROR_FILE_NOT_FOUND);
    Finder finder;
    finder.entries_ = std::move(*entries);
    return finder;
}

}  // namespace win
