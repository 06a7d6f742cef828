#include "engine/src/transfer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/src/file_ops.h"
#include "engine/src/item_paths.h"
#include "engine/src/log_entries.h"
#include "engine/src/purge_and_second_chance.h"
#include "engine/src/versions.h"
#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"

namespace savelane {

namespace {

constexpr int kAttempts = 9;
// A source whose size moved away from the listed one while it was copied.
constexpr DWORD kSourceChanged = win::ERROR_INVALID_DATA;
constexpr win::DWORD kKeptAttributes = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN |
                                       win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_ARCHIVE |
                                       win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_ATTRIBUTE_OFFLINE |
                                       win::FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::uint64_t lastChunkOf(std::uint64_t size) {
    return size == 0 ? 0 : size - ((size - 1) / kProgressChunk) * kProgressChunk;
}

struct Buffers {
    std::unique_ptr<char, decltype(&std::free)> a{nullptr, &std::free};
    std::unique_ptr<char, decltype(&std::free)> b{nullptr, &std::free};
};

// The folder of the files being copied, open once for all of them: each name
// is then found without walking the folder's path again. Null where the
// folder cannot be opened; the file's own calls then say why, by its path.
class OpenFolder {
public:
    const win::Folder* of(std::string_view folder) {
        if (!tried_ || folder != path_) {
            tried_ = true;
            path_ = folder;
            auto opened = win::openFolder(path_);
            folder_ = opened ? std::move(*opened) : win::Folder();
        }
        return folder_.isOpen() ? &folder_ : nullptr;
    }

private:
    bool tried_ = false;
    std::string path_;
    win::Folder folder_;
};

// The work folder of each volume the copies go to, made when first needed
// and removed, emptied, at the end of the copy. Null where it cannot be
// made: the copy is then written beside its target.
class WorkFolders {
public:
    WorkFolders() = default;
    WorkFolders(const WorkFolders&) = delete;
    WorkFolders& operator=(const WorkFolders&) = delete;
    ~WorkFolders() {
        for (auto& [letter, folder] : folders_) {
            if (!folder.isOpen()) continue;
            const std::string path = folder.path();
            folder = win::Folder();
            (void)win::removeDirectory(path);
        }
    }

    const win::Folder* of(std::string_view target) {
        auto [at, added] = folders_.try_emplace(win::toUpperAscii(target.empty() ? '?' : target[0]));
        if (added) {
            const std::string path = WorkFolderOf(target);
            const win::Status made = win::createDirectory(path);
            if (made || made.error() == win::ERROR_ALREADY_EXISTS)
                if (auto opened = win::openFolder(path)) at->second = std::move(*opened);
        }
        return at->second.isOpen() ? &at->second : nullptr;
    }

private:
    std::map<char, win::Folder> folders_;
};

// A file by its name in `folder` when that is open, else by its path.
win::Result<win::File> openIn(const win::Folder* folder, const std::string& path, win::DWORD access,
                              win::DWORD share, win::DWORD disposition, win::DWORD flags) {
    if (folder) return folder->createFile(AfterLastBackslash(path), access, share, disposition, flags);
    return win::createFile(path, access, share, disposition, flags);
}
win::Result<win::DWORD> attributesIn(const win::Folder* folder, const std::string& path) {
    return folder ? folder->getFileAttributes(AfterLastBackslash(path)) : win::getFileAttributes(path);
}
win::Status setAttributesIn(const win::Folder* folder, const std::string& path, win::DWORD attributes) {
    return folder ? folder->setFileAttributes(AfterLastBackslash(path), attributes)
                  : win::setFileAttributes(path, attributes);
}
win::Status deleteIn(const win::Folder* folder, const std::string& path) {
    return folder ? folder->deleteFile(AfterLastBackslash(path)) : win::deleteFile(path);
}

// One file of the list: copied into a temporary file beside its target,
// verified, then put in the target's place. Whatever happens, the temporary
// file goes and ownership taken is handed back when the object does.
class FileTransfer {
public:
    // `sourceDir` and `targetDir`: the open folders of the source and the
    // target, or null; `tempDir` the work folder of the target's volume, or
    // null for beside the target. `listed`: the size the scan found.
    FileTransfer(CEngineRun& run, std::string source, std::string target, double listed, Buffers& buffers,
                 const win::Folder* sourceDir, const win::Folder* targetDir, const win::Folder* tempDir)
        : run_(run),
          source_(std::move(source)),
          target_(std::move(target)),
          size_(std::uint64_t(listed)),
          buffers_(buffers),
          sourceDir_(sourceDir),
          targetDir_(targetDir),
          tempDir_(tempDir ? tempDir : targetDir) {}
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    DWORD copy();
    DWORD verify();
    DWORD commit();

private:
    // `verifyEntry`: the log entry's form, the verify one for a failed
    // verify, else the copy one.
    DWORD failed(DWORD error, std::uint64_t done, int verifying, bool verifyEntry);
    DWORD failed(DWORD error, std::uint64_t done, int verifying) {
        return failed(error, done, verifying, verifying != 0);
    }
    // The progress calls of the 64 KiB chunks that end in (from, to], but the file's last.
    bool reportChunks(std::uint64_t from, std::uint64_t to, int verifying);
    win::Result<win::File> openSource();
    DWORD openTemp();
    DWORD copyData();
    // [done, end) again chunk by chunk after its block failed.
    DWORD copyChunks(std::uint64_t& done, std::uint64_t end);

    CEngineRun& run_;
    std::string source_;
    std::string target_;
    std::string temp_;
    std::uint64_t size_;
    Buffers& buffers_;
    const win::Folder* sourceDir_;
    const win::Folder* targetDir_;
    const win::Folder* tempDir_;
    win::File src_;
    win::File tmp_;
    win::DWORD attributes_ = 0;
    win::FileTimes times_{};
    bool timesSet_ = false;
    bool tempMade_ = false;
    bool committed_ = false;
};

FileTransfer::~FileTransfer() {
    (void)src_.close();
    (void)tmp_.close();
    if (tempMade_ && !committed_) {
        (void)setAttributesIn(tempDir_, temp_, win::FILE_ATTRIBUTE_NORMAL);
        (void)deleteIn(tempDir_, temp_);
    }
    if (run_.SavedSourceSecurity) WriteSavedSecurity(source_, *run_.SavedSourceSecurity);
    if (run_.SavedTargetSecurity && !committed_) WriteSavedSecurity(target_, *run_.SavedTargetSecurity);
    run_.SavedSourceSecurity.reset();
    run_.SavedTargetSecurity.reset();
}

DWORD FileTransfer::failed(DWORD error, std::uint64_t done, int verifying, bool verifyEntry) {
    if (error == 0) error = win::ERROR_GEN_FAILURE;
    BackupStats& stats = *run_.Stats;
    stats.ErrorCount = stats.ErrorCount + 1;
    stats.FailedBytes = stats.FailedBytes + double(size_ > done ? size_ - done : 0);
    const bool cancel = !run_.progress(-1, verifying);
    (void)src_.close();
    (void)tmp_.close();
    if (cancel) return run_.cancelled();
    WriteFileEntry(run_, stats.ErrorCount, source_, error, verifyEntry);
    AddToSecondChanceList(run_, source_);
    return error;
}

bool FileTransfer::reportChunks(std::uint64_t from, std::uint64_t to, int verifying) {
    for (std::uint64_t end = (from / kProgressChunk + 1) * kProgressChunk; end <= to && end < size_;
         end += kProgressChunk)
        if (!run_.progress(int(kProgressChunk), verifying)) return false;
    return true;
}

win::Result<win::File> FileTransfer::openSource() {
    const auto open = [&] {
        // Attribute writes (the archive bit, once the copy stands) through this handle.
        return openIn(sourceDir_, source_, win::GENERIC_READ | win::FILE_WRITE_ATTRIBUTES, win::FILE_SHARE_READ,
                      win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_SEQUENTIAL_SCAN);
    };
    auto file = open();
    for (int attempt = 1; !file && file.error() != win::ERROR_ACCESS_DENIED && attempt < kAttempts; ++attempt)
        file = open();
    if (!file && file.error() == win::ERROR_ACCESS_DENIED &&
        SaveSecurityAndTakeOwnership(run_, source_, run_.SavedSourceSecurity)) {
        PauseAfterOwnership();
        file = open();
    }
    return file;
}

DWORD FileTransfer::openTemp() {
    const std::string folder = tempDir_ ? tempDir_->path() + "\\" : std::string(UpToLastBackslash(target_));
    win::DWORD disposition = win::CREATE_NEW;
    const auto open = [&] {
        // Delete access: the finished copy is renamed through this handle.
        return openIn(tempDir_, temp_, win::GENERIC_READ | win::GENERIC_WRITE | win::DELETE, 0, disposition,
                      win::DWORD(win::FILE_ATTRIBUTE_TEMPORARY) | win::FILE_FLAG_SEQUENTIAL_SCAN);
    };
    // A name a user's own file holds is left alone; one an interrupted copy
    // left behind is taken over.
    for (unsigned attempt = 0; attempt < 4; ++attempt) {
        temp_ = folder + TransferTempName(target_, attempt);
        auto file = open();
        if (file) {
            tmp_ = std::move(*file);
            tempMade_ = true;
            return 0;
        }
        if (file.error() != win::ERROR_FILE_EXISTS) break;
        auto there = attributesIn(tempDir_, temp_);
        if (there && IsTransferTemp(AfterLastBackslash(temp_), *there)) break;
    }
    disposition = win::CREATE_ALWAYS;
    DWORD error = 0;
    for (int round = 0; round < 2; ++round) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            auto file = open();
            if (file) {
                tmp_ = std::move(*file);
                tempMade_ = true;
                return 0;
            }
            error = file.error();
            if (error == win::ERROR_PATH_NOT_FOUND) return error;
            if (error == win::ERROR_ACCESS_DENIED) break;
        }
        (void)setAttributesIn(tempDir_, temp_, win::FILE_ATTRIBUTE_NORMAL);
        (void)deleteIn(tempDir_, temp_);
    }
    return error;
}

DWORD FileTransfer::copy() {
    run_.SavedSourceSecurity.reset();
    run_.SavedTargetSecurity.reset();
    BackupStats& stats = *run_.Stats;
    run_.setCurrentFile(source_);
    stats.CurrentFileDone = 0;
    stats.CurrentFileSize = double(size_);
    stats.CurrentFileComplete = 0;
    if (!run_.progress(0, 0)) return run_.cancelled();

    auto source = openSource();
    if (!source) return failed(source.error(), 0, 0);
    src_ = std::move(*source);
    auto info = src_.informationAtOpen();
    if (!info) return failed(info.error(), 0, 0);
    attributes_ = info->attributes;
    times_ = info->times;  // taken before the data: a later change makes the copy look old
    // The file as it is now, whatever it was when the scan listed it.
    size_ = info->size;
    stats.CurrentFileSize = double(size_);
    // What the target's volume cannot hold fails before anything is written.
    if (size_ > run_.volumeOf(target_).maxFileSize) return failed(win::ERROR_DISK_FULL, 0, 0);
    if (DWORD e = openTemp()) return failed(e, 0, 0);
    (void)CopySecurity(run_, src_, tmp_);
    if (DWORD e = copyData()) return e;
    // Before the verify reads it back; without one, with the attributes at the commit.
    if (run_.env.runVerify) {
        if (win::Status s = tmp_.setTimes(&times_.creation, &times_.lastAccess, &times_.lastWrite); !s)
            return failed(s.error(), size_, 0);
        timesSet_ = true;
    }

    stats.CurrentFileComplete = 1;
    if (!run_.progress(int(lastChunkOf(size_)), 0)) return run_.cancelled();
    if (run_.env.logDetailed) {
        stats.FilesLogged = stats.FilesLogged + 1;
        WriteFileEntry(run_, stats.FilesLogged + stats.ErrorCount, source_ + "  to  " + target_, 0, false, true);
    }
    return 0;
}

DWORD FileTransfer::copyData() {
    std::uint64_t done = 0;
    while (done < size_) {
        const std::uint64_t end = done + std::min<std::uint64_t>(kCopyBlock, size_ - done);
        auto got = tmp_.copyFrom(src_, std::size_t(end - done));
        if (!got) {
            if (DWORD e = copyChunks(done, end)) return e;
            continue;
        }
        if (!reportChunks(done, done + *got, 0)) return run_.cancelled();
        done += *got;
        if (done < end) return failed(kSourceChanged, done, 0);  // it shrank
    }
    auto now = src_.size();
    if (!now) return failed(now.error(), done, 0);
    if (*now != size_) return failed(kSourceChanged, done, 0);  // it grew
    return 0;
}

// Where in the block it failed decides what is reported: the chunks before
// the one that fails were copied, each chunk tried as often as a read.
DWORD FileTransfer::copyChunks(std::uint64_t& done, std::uint64_t end) {
    while (done < end) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kProgressChunk, end - done));
        const auto attempt = [&] {
            (void)src_.seek(std::int64_t(done));
            (void)tmp_.seek(std::int64_t(done));
            return tmp_.copyFrom(src_, want);
        };
        auto got = attempt();
        for (int n = 1; !got && n < kAttempts; ++n) got = attempt();
        if (!got) return failed(got.error(), done, 0);
        if (!reportChunks(done, done + *got, 0)) return run_.cancelled();
        done += *got;
        if (*got < want) return failed(kSourceChanged, done, 0);  // it shrank
    }
    return 0;
}

// What a read of [from, to) brought: its bytes, and the error that stopped
// it short. A block that fails is read again chunk by chunk, each chunk
// tried as often as a read, so the chunks before the one that fails count.
struct ReadBlock {
    std::size_t bytes = 0;
    DWORD error = 0;
};
ReadBlock readBlock(win::File& file, char* into, std::uint64_t from, std::uint64_t to) {
    const std::size_t want = std::size_t(to - from);
    (void)file.seek(std::int64_t(from));
    if (auto whole = file.read(into, want)) return {*whole, 0};
    ReadBlock out;
    while (out.bytes < want) {
        const std::size_t n = std::min<std::size_t>(kProgressChunk, want - out.bytes);
        const auto attempt = [&] {
            (void)file.seek(std::int64_t(from + out.bytes));
            return file.read(into + out.bytes, n);
        };
        auto got = attempt();
        for (int tries = 1; !got && tries < kAttempts; ++tries) got = attempt();
        if (!got) {
            out.error = got.error();
            return out;
        }
        out.bytes += *got;
        if (*got < n) break;  // its end
    }
    return out;
}

DWORD FileTransfer::verify() {
    BackupStats& stats = *run_.Stats;
    stats.CurrentFileDone = 0;
    stats.CurrentFileSize = double(size_);
    if (!run_.progress(0, 1)) return run_.cancelled();

    // What is on the drive, not what the cache still holds: the data written
    // out and dropped from the cache (its metadata need not be durable to be
    // read back).
    if (win::Status s = tmp_.dropCache(); !s) return failed(s.error(), 0, 1);
    if (!src_.seek(0) || !tmp_.seek(0)) return failed(win::lastError(), 0, 1);
    auto sourceSize = src_.size();
    auto copySize = tmp_.size();
    if (!sourceSize || !copySize) return failed(sourceSize ? copySize.error() : sourceSize.error(), 0, 1);
    if (*sourceSize != *copySize) return failed(win::ERROR_INVALID_DATA, 0, 1);

    std::uint64_t done = 0;
    while (done < size_) {
        const std::uint64_t end = done + std::min<std::uint64_t>(kCopyBlock, size_ - done);
        const ReadBlock a = readBlock(src_, buffers_.a.get(), done, end);
        const ReadBlock b = readBlock(tmp_, buffers_.b.get(), done, end);
        // Compared by 64 KiB chunks: those before the first that differs, or
        // that one of them could not read, are verified.
        const std::size_t both = std::min(a.bytes, b.bytes);
        std::size_t same = 0;
        while (same < both) {
            const std::size_t n = std::min<std::size_t>(kProgressChunk, both - same);
            if (std::memcmp(buffers_.a.get() + same, buffers_.b.get() + same, n) != 0) break;
            same += n;
        }
        if (!reportChunks(done, done + same, 1)) return run_.cancelled();
        if (same == both && (a.error || b.error)) return failed(a.error ? a.error : b.error, done + same, 1);
        if (same < both || a.bytes != b.bytes || same == 0) return failed(win::ERROR_INVALID_DATA, done + same, 1);
        done += same;
    }

    stats.CurrentFileComplete = 1;
    if (!run_.progress(int(lastChunkOf(size_)), 1)) return run_.cancelled();
    if (run_.env.logDetailed) {
        stats.FilesLogged = stats.FilesLogged + 1;
        WriteFileEntry(run_, stats.FilesLogged + stats.ErrorCount, source_ + "  with  " + target_, 0, true);
    }
    return 0;
}

DWORD FileTransfer::commit() {
    const int verifying = run_.env.runVerify ? 1 : 0;
    win::DWORD kept = attributes_ & kKeptAttributes & ~win::FILE_ATTRIBUTE_ARCHIVE;
    if (kept == 0) kept = win::FILE_ATTRIBUTE_NORMAL;
    if (timesSet_) {
        (void)tmp_.setAttributes(kept);
    } else if (win::Status s = tmp_.setBasicInformation(&times_.creation, &times_.lastAccess, &times_.lastWrite, kept);
               !s) {
        return failed(s.error(), size_, 0);  // as a failure to set the times at the end of the copy
    }

    // Through the handle, which no one else can have open: no window for another opener.
    const auto replace = [&] {
        return targetDir_ ? tmp_.rename(*targetDir_, AfterLastBackslash(target_), true) : tmp_.rename(target_, true);
    };
    win::Status moved = replace();
    std::optional<win::DWORD> targetAttributes;
    bool targetReset = false;
    if (!moved && moved.error() == win::ERROR_ACCESS_DENIED) {
        targetAttributes = win::getFileAttributes(target_).valueOr(0);
        if (*targetAttributes & win::FILE_ATTRIBUTE_READONLY) {
            targetReset = win::setFileAttributes(target_, win::FILE_ATTRIBUTE_NORMAL).ok();
            moved = replace();
        }
    }
    if (!moved && moved.error() == win::ERROR_ACCESS_DENIED &&
        SaveSecurityAndTakeOwnership(run_, target_, run_.SavedTargetSecurity)) {
        PauseAfterOwnership();
        moved = replace();
    }
    if (!moved) {
        if (targetReset) (void)win::setFileAttributes(target_, *targetAttributes);
        return failed(moved.error(), 0, verifying, false);  // a copy that could not take its place
    }
    committed_ = true;
    (void)tmp_.close();
    if (run_.SavedSourceSecurity) WriteSavedSecurity(target_, *run_.SavedSourceSecurity);
    if (run_.SavedTargetSecurity) WriteSavedSecurity(target_, *run_.SavedTargetSecurity);
    // Only now that its copy stands does the source lose its archive bit, for
    // its data as it was opened: a write since keeps the bit set.
    if (attributes_ & win::FILE_ATTRIBUTE_ARCHIVE) (void)src_.setAttributesAsOpened(kept);
    (void)src_.close();
    return 0;
}

// ---- the list, read back ----

bool fullPathOf(char letter, const BackupItem& item) {
    return (letter == 'B' && !(item.Flags & ITEM_STAGED)) || letter == 'V' || letter == 'R';
}

// How one section maps its folder records to target folders: a backup with
// full paths by the path below the drive root; the others by the folder
// their pass listed first, which the item gives, so a folder record the scan
// left out (a mask's folder that listed nothing) moves no file elsewhere.
class SectionMap {
public:
    SectionMap(const BackupItem& item, std::string root, char letter)
        : root_(std::move(root)),
          direction_(letter == 'B' || letter == 'V' || letter == 'S' ? 1 : -1),
          fullPath_(fullPathOf(letter, item)) {
        if (direction_ == 1 && fullPath_) return;
        // The first synchronising pass keeps the name of that folder below
        // the root; the others put what it holds there.
        const int kind = letter == 's' ? 2 : letter == 'R' ? -1 : 1;
        base_ = letter == 'S' ? std::string(SyncParent(SourceOf(item))) : SearchFolderOf(item, kind);
    }

    // The target folder (with its backslash), or nullopt for a folder that
    // is not below the one the section's pass started at.
    std::optional<std::string> target(std::string_view path) const {
        if (direction_ == 1 && fullPath_)
            return path.size() > 2 ? root_ + std::string(path.substr(3)) + "\\" : root_;
        if (win::equalsNoCase(path, base_)) return root_;
        if (path.size() > base_.size() + 1 && win::startsWithNoCase(path, base_) && path[base_.size()] == '\\')
            return root_ + std::string(path.substr(base_.size() + 1)) + "\\";
        return std::nullopt;
    }

    int direction() const { return direction_; }
    bool fullPath() const { return fullPath_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    int direction_;
    bool fullPath_;
    std::string base_;
};

// One item's section: the offset of its header and of what follows it.
struct Section {
    BackupItem* item;
    std::size_t begin;
    std::size_t end;
};

// The list against the job: every record whole and sound, sections in item
// order with the letters their items give, folders where their section maps
// them, files after a folder, the end record last. Empty on damage.
std::optional<std::vector<Section>> checkList(CEngineRun& run, std::string_view data) {
    std::vector<BackupItem*> order;
    ClearTaken(run);
    for (std::size_t n = 0; n < run.itemCount(); ++n)
        if (BackupItem* it = NextItem(run)) order.push_back(it);
    ClearTaken(run);

    std::vector<Section> sections;
    std::size_t itemAt = 0;
    bool secondPass = false;  // the next header is a synchronised item's 's'
    std::optional<SectionMap> map;
    bool folderSeen = false;
    ListReader reader(data);
    ListRecord r;
    while (true) {
        const std::size_t at = reader.position();
        if (!reader.next(r)) return std::nullopt;
        if (!sections.empty() && r.kind != ListRecord::Kind::Folder && r.kind != ListRecord::Kind::File)
            sections.back().end = at;
        if (r.kind == ListRecord::Kind::End) break;
        if (r.kind == ListRecord::Kind::Header) {
            BackupItem* item = nullptr;
            if (secondPass) {
                if (r.letter != 's') return std::nullopt;
                item = sections.back().item;
                secondPass = false;
            } else {
                if (itemAt >= order.size()) return std::nullopt;
                item = order[itemAt++];
                const bool synchro = item->Flags & ITEM_SYNCHRO;
                const bool versions = item->Flags & ITEM_VERSIONS;
                const bool fits = synchro ? r.letter == 'S' : r.letter == 'R' || r.letter == (versions ? 'V' : 'B');
                if (!fits) return std::nullopt;
                secondPass = synchro;
            }
            sections.push_back({item, at, data.size()});
            map.emplace(*item, std::string(r.text), r.letter);
            folderSeen = false;
        } else if (r.kind == ListRecord::Kind::Folder) {
            if (!map || !map->target(r.text)) return std::nullopt;
            folderSeen = true;
        } else if (!folderSeen) {
            return std::nullopt;
        }
    }
    if (!reader.atEnd() || secondPass || itemAt != order.size()) return std::nullopt;
    return sections;
}

class Copier {
public:
    Copier(CEngineRun& run, std::string_view data, Buffers& buffers) : run_(run), data_(data), buffers_(buffers) {}

    // 0, or 1067 after a cancel; `stop` ends the walk without an error.
    DWORD section(const Section& s, bool& stop);
    void applyFolderSecurity(const std::vector<Section>& sections);
    bool deferred() const { return deferred_; }

private:
    DWORD file(const ListRecord& r, const SectionMap& map, const std::string& sourceFolder,
               const std::string& targetFolder);

    CEngineRun& run_;
    std::string_view data_;
    Buffers& buffers_;
    OpenFolder sources_;
    OpenFolder targets_;
    WorkFolders work_;
    bool deferred_ = false;
};

std::optional<std::string> rootOf(const BackupItem& item, std::string_view header) {
    if (item.Flags & ITEM_STAGED) return StagedBackupTarget(item, UpToLastBackslash(SourceOf(item)));
    return std::string(header);
}

DWORD Copier::section(const Section& s, bool& stop) {
    BackupItem& item = *s.item;
    run_.CurrentItem = &item;
    run_.Stats->Folders = 0;
    ListReader reader(data_.substr(s.begin, s.end - s.begin));
    ListRecord header;
    reader.next(header);
    if (run_.UpdateSetDisplay) run_.UpdateSetDisplay(int(item.Flags));
    const bool everyChain = (item.Flags & ITEM_VERSIONS) && item.VersionName[0] == '%';
    const auto root = rootOf(item, header.text);
    if (!root) {
        stop = true;
        return 0;
    }
    if (!run_.env.runBackground && run_.UpdateBackupPath) run_.UpdateBackupPath(root->c_str(), int(item.Flags));

    SectionMap map(item, *root, header.letter);
    std::string sourceFolder, targetFolder;
    ListRecord r;
    while (!reader.atEnd() && reader.next(r)) {
        if (r.kind == ListRecord::Kind::Folder) {
            targetFolder = map.target(r.text).value_or(*root);
            sourceFolder = std::string(r.text) + "\\";
            if (r.letter == 'p' || r.letter == 'M' || everyChain)
                (void)CreateFolderChain(run_, targetFolder, sourceFolder, true);
            if (r.status == 0) (void)CopySecurity(run_, sourceFolder, targetFolder);
            if (r.status == 1) deferred_ = true;
            if (r.status == 2) (void)win::removeDirectory(targetFolder);
            continue;
        }
        if (DWORD e = file(r, map, sourceFolder, targetFolder); e == win::ERROR_PROCESS_ABORTED) return e;
    }
    return 0;
}

DWORD Copier::file(const ListRecord& r, const SectionMap& map, const std::string& sourceFolder,
                   const std::string& targetFolder) {
    const std::string source = sourceFolder + std::string(r.text);
    const std::string target = map.direction() == 1 && map.fullPath() ? map.root() + std::string(From(source, 3))
                                                                       : targetFolder + std::string(r.text);
    if (r.compare != 3 && run_.RestorePrompt) {
        std::string t = target, s = source;
        int cancel = 0;
        const int answer = run_.RestorePrompt(&t, &s, &cancel);
        if (cancel == 1) return run_.cancelled();
        if (answer == 0) return 0;
    }
    try {
        FileTransfer transfer(run_, source, target, r.size, buffers_, sources_.of(UpToLastBackslash(source)),
                              targets_.of(UpToLastBackslash(target)), work_.of(target));
        DWORD e = transfer.copy();
        if (e == 0 && run_.env.runVerify) e = transfer.verify();
        if (e == 0) e = transfer.commit();
        return e;
    } catch (...) {
        return 0;  // this file is lost to the run, the others are not
    }
}

void Copier::applyFolderSecurity(const std::vector<Section>& sections) {
    std::vector<std::pair<std::string, std::string>> folders;
    for (const Section& s : sections) {
        ListReader reader(data_.substr(s.begin, s.end - s.begin));
        ListRecord header, r;
        reader.next(header);
        const auto root = rootOf(*s.item, header.text);
        if (!root) continue;
        const SectionMap map(*s.item, *root, header.letter);
        while (!reader.atEnd() && reader.next(r))
            if (r.kind == ListRecord::Kind::Folder) {
                const std::string target = map.target(r.text).value_or(*root);
                if (r.status == 1) folders.emplace_back(std::string(r.text) + "\\", target);
            }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) (void)CopySecurity(run_, it->first, it->second);
}

// The list this run's scan left, read whole: its bytes, or an error.
struct ListBytes {
    DWORD error = 0;
    std::unique_ptr<char, decltype(&std::free)> block{nullptr, &std::free};
    std::size_t size = 0;
    bool damaged = false;
};

ListBytes readList(win::File& file, const HeldList& held) {
    ListBytes out;
    auto size = file.size();
    if (!size) {
        out.error = size.error();
        return out;
    }
    if (*size != held.length) {
        out.damaged = true;
        return out;
    }
    out.block.reset(static_cast<char*>(std::malloc(std::max<std::size_t>(*size, 1))));
    if (!out.block) {
        out.error = kResultNoMemory;
        return out;
    }
    out.size = *size;
    if (!file.seek(0)) {
        out.error = win::lastError();
        return out;
    }
    auto got = file.read(out.block.get(), out.size);
    if (!got) {
        out.error = got.error();
        return out;
    }
    out.damaged = *got != out.size || listDigest(std::string_view(out.block.get(), out.size)) != held.digest;
    return out;
}

}  // namespace

std::string WorkFolderOf(std::string_view path) {
    return std::string(1, path.empty() ? '?' : path[0]) + ":\\" + kWorkFolderName;
}

std::string TransferTempName(std::string_view target, unsigned attempt) {
    char text[16];
    std::snprintf(text, sizeof text, "~ql%08X.tmp", unsigned(listDigest(win::toUpper(target)) + attempt));
    return text;
}

std::string TransferTempPath(std::string_view target, unsigned attempt) {
    return WorkFolderOf(target) + "\\" + TransferTempName(target, attempt);
}

void RemoveTransferLeftovers(char driveLetter) {
    const std::string folder = WorkFolderOf(std::string(1, driveLetter));
    if (auto find = win::findFirst(folder + "\\*.*")) {
        do {
            const win::FindData& d = find->data();
            if (!IsTransferTemp(d.name, d.attributes)) continue;
            const std::string path = folder + "\\" + d.name;
            (void)win::setFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
            (void)win::deleteFile(path);
        } while (find->next());
    }
    (void)win::removeDirectory(folder);
}

bool IsTransferTemp(std::string_view name, win::DWORD attributes) {
    if (!(attributes & win::FILE_ATTRIBUTE_TEMPORARY) || name.size() != 15) return false;
    if (!win::startsWithNoCase(name, "~ql") || !win::endsWithNoCase(name, ".tmp")) return false;
    for (char c : name.substr(3, 8))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

DWORD WriteBackupBody(CEngineRun& run) {
    // Only the list this process's scan made and held is read: nothing else
    // could have changed it since.
    auto held = takeHeldList(run.ListPath);
    if (!held) {
        auto there = win::createFile(run.ListPath, win::GENERIC_READ, 0, win::OPEN_EXISTING);
        if (!there) return there.error();
        (void)there->close();
        (void)win::deleteFile(run.ListPath);
        return win::ERROR_INVALID_DATA;
    }
    struct Cleanup {
        CEngineRun& run;
        win::File& file;
        ~Cleanup() {
            (void)file.close();
            (void)win::deleteFile(run.ListPath);
            run.ListPath.clear();
        }
    } cleanup{run, held->file};

    ListBytes list = readList(held->file, *held);
    if (list.error) return list.error;
    Buffers buffers;
    if (run.env.runVerify) {
        buffers.a.reset(static_cast<char*>(std::malloc(kCopyBlock)));
        buffers.b.reset(static_cast<char*>(std::malloc(kCopyBlock)));
        if (!buffers.a || !buffers.b) return kResultNoMemory;
    }
    const std::string_view data(list.block.get(), list.size);
    const auto sections = list.damaged ? std::nullopt : checkList(run, data);
    if (!sections) return win::ERROR_INVALID_DATA;

    ClearTaken(run);
    Copier copier(run, data, buffers);
    DWORD result = 0;
    bool stop = false;
    for (std::size_t i = 0; i < sections->size() && !stop && result == 0; ++i) {
        const Section& s = (*sections)[i];
        if (s.item->Bytes == 0 && s.item->FolderTally == 0) continue;
        s.item->Taken = 1;
        result = copier.section(s, stop);
    }
    if (copier.deferred()) copier.applyFolderSecurity(*sections);
    return result;
}

DWORD BackupFolderBody(CEngineRun& run, std::string_view modelFolder, std::string_view newFolder, int kind,
                       int setNumber) {
    std::string path(newFolder);
    // A version folder only for an item that keeps versions, and only when
    // the new folder is not in one already.
    const bool intoVersion = (kind & 0xFF & ITEM_VERSIONS) && newFolder.size() > 3 && !modelFolder.empty() &&
                             !(newFolder.size() > 5 && newFolder.substr(1, 4) == ":\\@\\");
    if (intoVersion) {
        const std::string name = MakeVersionName(std::uint32_t(setNumber), VersionClock(), modelFolder[0]);
        path = std::string(1, newFolder[0]) + ":\\@\\" + name + "\\" + std::string(From(newFolder, 3));
    }
    (void)CreateFolderChain(run, path, modelFolder, true);
    (void)CopySecurity(run, modelFolder, path);
    return 0;
}

}  // namespace savelane
