#include "engine/src/scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/src/file_ops.h"
#include "engine/src/item_paths.h"
#include "engine/src/log_entries.h"
#include "engine/src/purge_and_second_chance.h"
#include "engine/src/transfer_temps.h"
#include "engine/src/versions.h"
#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/find_basic.h"

namespace savelane {

namespace {

bool isDots(std::string_view name) { return name == "." || name == ".."; }

// Archive-bit mode: a file whose archive bit is set is copied.
std::uint8_t archiveCompare(win::DWORD attributes) {
    return (attributes & win::FILE_ATTRIBUTE_ARCHIVE) ? kCompareNewer : kCompareSame;
}

std::string joinFolder(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '\\') out += '\\';
    out += name;
    return out;
}

win::DWORD errorOf(win::HiddenReason reason) {
    switch (reason) {
        case win::HiddenReason::NameTooLong:
        case win::HiddenReason::PathTooLong: return win::ERROR_FILENAME_EXCED_RANGE;
        case win::HiddenReason::SymbolicLink:
        case win::HiddenReason::SpecialFile: return win::ERROR_NOT_SUPPORTED;
        case win::HiddenReason::Unreadable: return win::ERROR_ACCESS_DENIED;
        case win::HiddenReason::CaseDuplicate: return win::ERROR_ALREADY_EXISTS;
        default: return win::ERROR_INVALID_NAME;
    }
}

// A stored copy as the scan compares it.
struct TargetFile {
    win::FILETIME lastWrite;
    std::uint64_t size = 0;
};

// The files of one target folder, listed once when the first file of a
// source folder is compared: their write times and sizes (no attributes).
class TargetFolder {
public:
    std::optional<TargetFile> lookup(const std::string& path, bool singleFile) {
        const std::string_view name = AfterLastBackslash(path);
        if (name.empty()) return std::nullopt;
        if (singleFile) {
            auto data = win::getFileAttributesEx(path);
            if (!data || (data->attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
            return TargetFile{data->times.lastWrite, data->size};
        }
        const std::string_view folder = BeforeLastBackslash(path);
        if (!listed_ || !win::equalsNoCase(folder, folder_)) list(folder);
        auto found = files_.find(win::toUpper(name));
        if (found == files_.end()) return std::nullopt;
        return found->second;
    }

private:
    void list(std::string_view folder) {
        folder_ = folder;
        listed_ = true;
        files_.clear();
        auto find = win::findFirstBasic(joinFolder(folder, "*.*"));
        if (!find) return;
        do {
            const win::FindData& d = find->basic();
            if (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
            files_.emplace(win::toUpper(d.name), TargetFile{d.lastWriteTime, d.size});
        } while (find->next());
    }

    std::string folder_;
    bool listed_ = false;
    std::unordered_map<std::string, TargetFile> files_;
};

class Scanner {
public:
    Scanner(CEngineRun& run, ListWriter& list) : run_(run), list_(list) {}

    DWORD pass(BackupItem& item, int kind, const std::string& searchPath, const std::string& headerPath);

private:
    DWORD scanFolder(const std::string& folder, const std::string& mask);
    // `source`: the listing at the source's entry, whose attributes are read only in archive-bit mode.
    std::uint8_t compareWithTarget(win::BasicFinder& source, const std::string& sourcePath, const std::string& target,
                                   bool singleFile);
    // kCompareNewer, kCompareSame or kCompareTargetNewer: the two last-write
    // times as the coarser of the two volumes keeps a time, compared exactly;
    // equal times with other sizes are a change.
    std::uint8_t compareTimes(const std::string& sourcePath, win::FILETIME source, std::uint64_t sourceSize,
                              const std::string& targetPath, const TargetFile& target);
    bool targetFolderExists(const std::string& folder);
    // A listing of the source, whose hidden names are its own (the backup
    // drive's are no files of the user's left behind).
    win::Result<win::BasicFinder> listSource(const std::string& pattern);
    void reportHidden(const std::string& mask);
    // A failure of the scan: counted, and logged as a copy failure whose path
    // says why it was not backed up.
    void notBackedUp(const std::string& what, win::DWORD error, std::string_view why);
    bool versioned() const { return (item_->Flags & ITEM_VERSIONS) != 0; }

    CEngineRun& run_;
    ListWriter& list_;
    std::vector<win::HiddenName> hidden_;
    BackupItem* item_ = nullptr;
    int kind_ = kKindBackup;
    std::string headerPath_;
    TargetFolder targets_;
};

DWORD Scanner::pass(BackupItem& item, int kind, const std::string& searchPath, const std::string& headerPath) {
    item_ = &item;
    kind_ = kind;
    headerPath_ = headerPath;
    const std::string folder(BeforeLastBackslash(searchPath));
    std::string mask(AfterLastBackslash(searchPath));
    if (mask.empty()) mask = "*.*";  // "C:\Data\" names the whole folder
    // The source side of a backup names what it could not take: a missing
    // folder is a set that backs nothing up, never a backup that is up to date.
    const bool sourceSide = kind == kKindBackup || kind == kKindSyncOut;
    // A source that is no full path gives an empty section.
    if (searchPath.find('\\') == std::string::npos || !isListPath(folder, false)) {
        if (sourceSide) notBackedUp(searchPath, win::ERROR_INVALID_NAME, "not a path of a folder");
        return 0;
    }
    if (sourceSide) {
        auto there = win::getFileAttributes(folder.size() == 2 ? folder + "\\" : folder);
        if (!there || !(*there & win::FILE_ATTRIBUTE_DIRECTORY)) {
            notBackedUp(searchPath, win::ERROR_PATH_NOT_FOUND, "its folder was not found");
            return 0;
        }
    }
    return scanFolder(folder, mask);
}

bool Scanner::targetFolderExists(const std::string& folder) {
    if (versioned()) return win::isDriveRoot(folder) || NewestStoresFolder(item_->VersionSet, folder);
    const ResolvedTarget t = ResolveTarget(*item_, folder, AfterLastBackslash(folder), false, kind_);
    if (t.result != 1) return false;
    const std::string target = (item_->Flags & ITEM_PLAIN) ? t.target + std::string(From(folder, 3)) : t.target;
    return win::getFileAttributes(target).ok();
}

std::uint8_t Scanner::compareWithTarget(win::BasicFinder& source, const std::string& sourcePath,
                                        const std::string& targetTemplate, bool singleFile) {
    const std::string target =
        (item_->Flags & ITEM_PLAIN) ? targetTemplate + std::string(From(sourcePath, 3)) : targetTemplate;
    const auto found = targets_.lookup(target, singleFile);
    if (!found) return kCompareMissing;
    if (run_.UseArchiveBit) return archiveCompare(source.data().attributes);
    return compareTimes(sourcePath, source.basic().lastWriteTime, source.basic().size, target, *found);
}

std::uint8_t Scanner::compareTimes(const std::string& sourcePath, win::FILETIME source, std::uint64_t sourceSize,
                                   const std::string& targetPath, const TargetFile& target) {
    // A copy on FAT holds its source's time rounded as FAT keeps it; a copy
    // from FAT holds a time FAT kept. Either way both sides compare as FAT
    // keeps them, and no two other times pass as equal.
    const std::uint64_t unit =
        std::max(run_.volumeOf(sourcePath).writeTimeUnit, run_.volumeOf(targetPath).writeTimeUnit);
    const std::uint64_t s = KeptWriteTime(win::toU64(source), unit),
                        t = KeptWriteTime(win::toU64(target.lastWrite), unit);
    if (s == t) {
        // Equal times hide no change of size; the second synchronising pass
        // leaves it to the first, whose copy goes the other way.
        return sourceSize != target.size && kind_ != kKindSyncBack ? kCompareNewer : kCompareSame;
    }
    return s > t ? kCompareNewer : kCompareTargetNewer;
}

win::Result<win::BasicFinder> Scanner::listSource(const std::string& pattern) {
    return win::findFirstBasic(pattern, [this](const win::HiddenName& n) { hidden_.push_back(n); });
}

void Scanner::reportHidden(const std::string& mask) {
    std::vector<win::HiddenName> names = std::exchange(hidden_, {});
    // In the order a listing would show them, whatever order the host read them in.
    std::sort(names.begin(), names.end(),
              [](const win::HiddenName& a, const win::HiddenName& b) { return a.hostName < b.hostName; });
    for (const win::HiddenName& n : names) {
        if (mask != "*.*" && !win::matchesMask(n.hostName, mask)) continue;
        const std::string path = joinFolder(n.folder, n.printable());
        if (!IsFileIncluded(run_, path)) continue;
        notBackedUp(path, errorOf(n.reason), win::hiddenReasonText(n.reason));
    }
}

void Scanner::notBackedUp(const std::string& what, win::DWORD error, std::string_view why) {
    run_.Stats->ErrorCount = run_.Stats->ErrorCount + 1;
    WriteFileEntry(run_, run_.Stats->ErrorCount, what + "  (not backed up: " + std::string(why) + ")", error, false);
}

DWORD Scanner::scanFolder(const std::string& folder, const std::string& mask) {
    BackupItem& item = *item_;
    const bool singleFile = !HasWildcard(mask);
    const bool wholeFolder = mask == "*.*";
    const std::size_t record = list_.folder(folder);
    const std::string folderPath = folder.size() == 2 ? folder + "\\" : folder;  // "C:" is the root

    std::optional<StoredFolder> stored;
    if (versioned() && CatalogHasAnySet()) stored.emplace(NewestStoredEntries(item.VersionSet, folder));

    bool stop = false;
    if (run_.env.runCompare && run_.AddListItem && !singleFile) {
        auto here = win::getFileAttributesEx(folderPath);
        if (here && !targetFolderExists(folder)) {
            const std::string root = versioned() ? std::string(BackupOf(item).substr(0, 3)) + "@\\" +
                                                       std::string(win::fieldText(item.VersionName)) + "\\"
                                                 : std::string(BackupOf(item));
            win::FILETIME lastWrite = here->times.lastWrite;
            stop = !run_.AddListItem(folder.c_str(), root.c_str(), int(item.Index), &lastWrite, nullptr,
                                     win::FILE_ATTRIBUTE_DIRECTORY, int(item.Flags), int(item.VersionSet));
        }
    }

    // One listing serves the files (through the mask) and the subfolders.
    std::optional<SavedSecurity> folderSecurity;
    struct PutBack {
        const std::string& path;
        std::optional<SavedSecurity>& saved;
        ~PutBack() {
            if (saved) WriteSavedSecurity(path, *saved);
        }
    } putBack{folderPath, folderSecurity};

    std::vector<std::string> subfolders;
    bool listedAny = false;
    win::DWORD listError = 0;
    if (!stop) {
        const std::string pattern = joinFolder(folder, singleFile ? mask : std::string("*.*"));
        auto find = listSource(pattern);
        if (!find && find.error() == win::ERROR_ACCESS_DENIED) {
            list_.setStatus(record, kStatusSecurityLater);
            // Its files are none of the backup's: the folder itself is the failure.
            const auto unlisted = [&] {
                reportHidden(mask);
                notBackedUp(joinFolder(folder, ""), win::ERROR_ACCESS_DENIED, "the folder cannot be listed");
                return list_.settle();
            };
            if (!SaveSecurityAndTakeOwnership(run_, folderPath, folderSecurity)) {
                list_.setStatus(record, kStatusRemoveTarget);
                return unlisted();
            }
            find = listSource(pattern);
            if (!find && find.error() == win::ERROR_ACCESS_DENIED) return unlisted();
        }
        listError = find ? 0 : find.error();
        reportHidden(mask);
        if (find) {
            do {
                // Its attributes are read (find->data()) only where they count: a
                // run that finds nothing new reads none.
                const win::FindData& d = find->basic();
                if (isDots(d.name)) continue;
                if (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
                    if (!singleFile) subfolders.push_back(d.name);
                    continue;
                }
                if (stop || (!singleFile && !wholeFolder && !win::matchesMask(d.name, mask))) continue;
                if (!run_.progress(1, 0)) return run_.cancelled();
                const std::string path = joinFolder(folder, d.name);
                if (!IsFileIncluded(run_, path) ||
                    (HasTransferTempName(d.name) && IsTransferTemp(d.name, find->data().attributes)))
                    continue;

                std::uint8_t compare = kCompareNewer;
                std::string reported;
                if (versioned()) {
                    const StoredEntry* copy = stored ? stored->take(path) : nullptr;
                    if (copy) {
                        compare = run_.UseArchiveBit
                                      ? archiveCompare(find->data().attributes)
                                      : compareTimes(path, d.lastWriteTime, d.size, copy->path,
                                                     TargetFile{copy->lastWrite, std::uint64_t(copy->size)});
                        reported = copy->path;
                    } else {
                        reported = headerPath_ + std::string(From(path, 3));
                    }
                } else {
                    const ResolvedTarget t = ResolveTarget(item, path, d.name, singleFile, kind_);
                    if (t.result < 0) {
                        stop = true;
                        continue;
                    }
                    compare = compareWithTarget(*find, path, t.target, singleFile);
                    reported = (item.Flags & ITEM_PLAIN) ? t.target + std::string(From(path, 3)) : t.target;
                }
                // A target newer than its source is copied over in a backup or a restore,
                // never in a synchronising pass.
                const bool listed = compare == kCompareNewer || compare == kCompareMissing ||
                                    (compare == kCompareTargetNewer && (kind_ == kKindBackup || kind_ == kKindRestore));
                if (!listed) continue;

                const double size = double(d.size);
                const win::DWORD attributes = find->data().attributes;
                if (DWORD e = list_.file(std::uint8_t(attributes & 0xFF), compare, size, d.name)) return e;
                listedAny = true;
                run_.PassBytes += size;
                run_.PassFiles += 1;
                item.Bytes = item.Bytes + size;
                if (run_.env.runCompare && run_.AddListItem && !singleFile) {
                    win::FILETIME lastWrite = d.lastWriteTime;
                    double reportedSize = size;
                    if (!run_.AddListItem(path.c_str(), reported.c_str(), int(item.Index), &lastWrite, &reportedSize,
                                          attributes, int(item.Flags), int(item.VersionSet)))
                        stop = true;
                }
            } while (find->next());
        }
    }

    if (listedAny) {
        run_.Stats->Folders = run_.Stats->Folders + 1;
    } else if (wholeFolder) {
        const bool exists = targetFolderExists(folder);
        list_.setType(record, exists ? kFolderPresent : kFolderMissing);
        if (!exists && listError == 0) run_.Stats->Folders = run_.Stats->Folders + 1;
    } else if (!singleFile) {
        list_.drop(record);
    }
    item.FolderTally = item.FolderTally + run_.Stats->Folders;
    if (DWORD e = list_.settle()) return e;
    if (singleFile || stop) return 0;

    for (const std::string& name : subfolders) {
        const std::string sub = joinFolder(folder, name);
        if (!IsFolderIncluded(run_, joinFolder(sub, mask))) continue;
        if (DWORD e = scanFolder(sub, mask)) return e;
    }
    return 0;
}

std::string headerPathOf(const BackupItem& item, char letter) {
    switch (letter) {
        case kHeaderSyncBack:
        case kHeaderRestore: return std::string(UpToLastBackslash(SourceOf(item)));
        default: return std::string(BackupOf(item));
    }
}

}  // namespace

ResolvedTarget ResolveTarget(const BackupItem& item, std::string_view path, std::string_view name, bool singleFile,
                             int kind) {
    const std::string_view source = SourceOf(item);
    const std::string_view backup = BackupOf(item);
    if (item.Flags & ITEM_STAGED) {
        auto target = StagedBackupTarget(item, path);
        return target ? ResolvedTarget{1, std::move(*target)} : ResolvedTarget{};
    }
    if (item.Flags & ITEM_PLAIN) return {1, std::string(backup)};
    if (kind == kKindSyncOut) {
        const std::string_view parent = SyncParent(source);
        return {1, std::string(backup) + std::string(From(path, parent.size() + 1))};
    }
    if (kind == kKindSyncBack)
        return {1, std::string(SyncParent(source)) + "\\" + std::string(From(path, backup.size()))};
    std::string base;
    if (item.Flags & ITEM_MAPPED) {
        auto mapped = MappedBase(item, kind);
        if (!mapped) return {-1, {}};
        base = std::move(*mapped);
        if (singleFile) return {1, base + std::string(name)};
    } else {
        base = std::string(source);
        if (singleFile) return {1, base};
    }
    return {1, std::string(UpToLastBackslash(base)) + std::string(From(path, backup.size()))};
}

bool IsFolderIncluded(const CEngineRun& run, std::string_view path) {
    if (run.env.osType == 3 && (win::findNoCase(path, "\\_RESTORE\\") != std::string_view::npos ||
                                win::findNoCase(path, "\\System Volume Information\\") != std::string_view::npos))
        return false;
    if (win::equalsNoCase(path, run.ListPath)) return false;
    for (const char* pattern : run.ExcludePatterns) {
        const std::string_view p(pattern);
        const std::size_t star = p.find('*');
        if (star != std::string_view::npos && win::startsWithNoCase(path, p.substr(0, star))) return false;
    }
    return true;
}

bool IsFileIncluded(const CEngineRun& run, std::string_view path) {
    if (win::equalsNoCase(path, run.ListPath)) return false;
    for (const char* pattern : run.ExcludePatterns) {
        const std::string_view p(pattern);
        const std::size_t star = p.find('*');
        if (star != std::string_view::npos ? win::startsWithNoCase(path, p.substr(0, star))
                                           : win::equalsNoCase(path, p))
            return false;
    }
    return true;
}

DWORD BuildTransferList(CEngineRun& run, int kind, int useArchiveBit, std::size_t flushAt) {
    releaseHeldList();
    ListWriter list(flushAt);
    if (DWORD e = list.create(run.ListPath)) return e;
    if (!list.allocate()) return kResultNoMemory;
    BackupStats& stats = *run.Stats;
    stats.BytesToCopy = 0;
    stats.FilesToCopy = 0;
    stats.Folders = 0;
    // Callers hand in freshly zeroed items; a job scanned twice needs this too.
    ClearTaken(run);
    // What a killed copy left on a drive this job copies to goes first.
    std::string drives;
    for (std::size_t i = 0; i < run.itemCount(); ++i)
        if (const BackupItem* it = run.item(i))
            for (const std::string_view path : {SourceOf(*it), BackupOf(*it)}) {
                const char letter = win::driveLetter(path);
                if (letter && drives.find(letter) == std::string::npos) drives += letter;
            }
    for (const char letter : drives) RemoveTransferLeftovers(letter);

    Scanner scanner(run, list);
    for (std::size_t n = 0; n < run.itemCount(); ++n) {
        run.UseArchiveBit = useArchiveBit;
        BackupItem* item = NextItem(run);
        if (!item) break;
        run.CurrentItem = item;
        item->Bytes = 0;
        item->FolderTally = 0;
        const bool synchro = item->Flags & ITEM_SYNCHRO;
        const int passes[2] = {synchro ? kKindSyncOut : kind, kKindSyncBack};
        for (int p = 0; p < (synchro ? 2 : 1); ++p) {
            const int passKind = passes[p];
            if (synchro) run.UseArchiveBit = 0;
            run.PassBytes = 0;
            run.PassFiles = 0;
            char letter = passKind == kKindSyncOut    ? kHeaderSyncOut
                          : passKind == kKindSyncBack ? kHeaderSyncBack
                          : passKind == kKindRestore  ? kHeaderRestore
                                                      : kHeaderBackup;
            bool scan = true;
            std::string headerPath;
            if (letter == kHeaderBackup && (item->Flags & ITEM_VERSIONS)) {
                letter = kHeaderVersions;
                const std::string_view backup = BackupOf(*item);
                const std::string store = std::string(backup.substr(0, std::min<std::size_t>(backup.size(), 3))) + "@";
                win::Status made = win::createDirectory(store);
                scan = made || made.error() == win::ERROR_ALREADY_EXISTS;
                const std::string name = MakeVersionName(item->VersionSet, VersionClock(),
                                                         SourceOf(*item).empty() ? 'C' : SourceOf(*item)[0]);
                std::memcpy(item->VersionName, name.c_str(), name.size() + 1);
                headerPath = std::string(backup) + "@\\" + name + "\\";
            } else {
                headerPath = headerPathOf(*item, letter);
            }
            // The header is written whatever follows, so the copy pairs every
            // item with its own section.
            if (DWORD e = list.header(letter, headerPath)) return e;
            if (scan)
                if (DWORD e = scanner.pass(*item, passKind, SearchPathOf(*item, passKind), headerPath)) return e;
            stats.BytesToCopy += run.PassBytes;
            stats.FilesToCopy += run.PassFiles;
            if (DWORD e = list.endPass()) return e;
        }
        if (synchro) kind = kKindBackup;  // the items after a synchronised one are backed up
    }
    return list.finish();
}

}  // namespace savelane
