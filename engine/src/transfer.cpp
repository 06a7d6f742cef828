#include "engine/src/transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "engine/src/copy_ahead.h"
#include "engine/src/file_ops.h"
#include "engine/src/file_transfer.h"
#include "engine/src/item_paths.h"
#include "engine/src/transfer_temps.h"
#include "engine/src/versions.h"
#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace savelane {

namespace {

// The folder of the files being copied, open once for all of them: each name
// is then found without walking the folder's path again. Null where the
// folder cannot be opened (closed); the file's own calls then say why, by its path.
class OpenFolder {
public:
    const win::Folder& of(std::string_view folder) {
        if (!tried_ || folder != path_) {
            tried_ = true;
            path_ = folder;
            auto opened = win::openFolder(path_);
            folder_ = opened ? std::move(*opened) : win::Folder();
        }
        return folder_;
    }

private:
    bool tried_ = false;
    std::string path_;
    win::Folder folder_;
};

bool fullPathOf(char letter, const BackupItem& item) {
    return (letter == kHeaderBackup && !(item.Flags & ITEM_STAGED)) || letter == kHeaderVersions ||
           letter == kHeaderRestore;
}

// How one section maps its folder records to target folders: a backup with
// full paths by the path below the drive root; the others by the folder
// their pass listed first, which the item gives, so a folder record the scan
// left out (a mask's folder that listed nothing) moves no file elsewhere.
class SectionMap {
public:
    SectionMap(const BackupItem& item, std::string root, char letter)
        : root_(std::move(root)),
          direction_(letter == kHeaderBackup || letter == kHeaderVersions || letter == kHeaderSyncOut ? 1 : -1),
          fullPath_(fullPathOf(letter, item)) {
        if (direction_ == 1 && fullPath_) return;
        // The first synchronising pass keeps the name of that folder below
        // the root; the others put what it holds there.
        const int kind = letter == kHeaderSyncBack  ? kKindSyncBack
                         : letter == kHeaderRestore ? kKindRestore
                                                    : kKindBackup;
        base_ = letter == kHeaderSyncOut ? std::string(SyncParent(SourceOf(item))) : SearchFolderOf(item, kind);
    }

    // The target folder (with its backslash), or nullopt for a folder that
    // is not below the one the section's pass started at.
    std::optional<std::string> target(std::string_view path) const {
        if (direction_ == 1 && fullPath_) return path.size() > 2 ? root_ + std::string(path.substr(3)) + "\\" : root_;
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
                if (r.letter != kHeaderSyncBack) return std::nullopt;
                item = sections.back().item;
                secondPass = false;
            } else {
                if (itemAt >= order.size()) return std::nullopt;
                item = order[itemAt++];
                const bool synchro = item->Flags & ITEM_SYNCHRO;
                const bool versions = item->Flags & ITEM_VERSIONS;
                const bool fits =
                    synchro ? r.letter == kHeaderSyncOut
                            : r.letter == kHeaderRestore || r.letter == (versions ? kHeaderVersions : kHeaderBackup);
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

// Files queued ahead of the turn, at most; and room the target's volume
// keeps beyond what they may write, below which files wait for their turn,
// so that a drive that fills up fails the files one thread would have failed.
constexpr std::size_t kAheadFiles = 32;
constexpr std::uint64_t kAheadSpareBytes = std::uint64_t(64) << 20;

class Copier {
public:
    Copier(CEngineRun& run, std::string_view data, Buffers& buffers)
        : run_(run),
          data_(data),
          buffers_(buffers),
          ahead_(CopyAhead::defaultThreads(run.env.runVerify), run.env.runVerify) {}

    // 0, or 1067 after a cancel; `stop` ends the walk without an error.
    DWORD section(const Section& s, bool& stop);
    void applyFolderSecurity(const std::vector<Section>& sections);
    bool deferred() const { return deferred_; }

private:
    // The records of a section once more, ahead of the turn: each file made a
    // transfer and queued.
    struct Lookahead {
        ListReader reader;
        std::string sourceFolder, targetFolder;
    };
    void queueAhead(Lookahead& ahead, const SectionMap& map);
    bool roomAhead(const FileTransfer& t);
    DWORD file(const ListRecord& r, std::unique_ptr<FileTransfer> transfer);

    CEngineRun& run_;
    std::string_view data_;
    Buffers& buffers_;
    OpenFolder sources_;
    OpenFolder targets_;
    WorkFolders work_;
    // After work_: the queue goes first, with the temporary files in the work folders.
    CopyAhead ahead_;
    // Free bytes of each target volume as last asked, and what was queued since.
    struct Room {
        std::uint64_t free = 0;
        std::uint64_t queued = 0;
        std::size_t asked = 0;  // files queued when it was asked
    };
    std::map<char, Room> room_;
    std::size_t pushed_ = 0;
    // The temporary names of the files queued, with their place in the queue:
    // one that another queued file would also write to waits for its turn.
    std::deque<std::pair<std::size_t, std::string>> queuedTemps_;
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
    Lookahead ahead{reader, {}, {}};
    struct Drain {
        CopyAhead& queue;
        ~Drain() { queue.clear(); }  // what a cancel left queued
    } drain{ahead_};
    std::string sourceFolder, targetFolder;
    ListRecord r;
    while (!reader.atEnd() && reader.next(r)) {
        if (r.kind == ListRecord::Kind::Folder) {
            targetFolder = map.target(r.text).value_or(*root);
            sourceFolder = std::string(r.text) + "\\";
            if (r.letter == kFolderListed || r.letter == kFolderMissing || everyChain)
                (void)CreateFolderChain(run_, targetFolder, sourceFolder, true);
            if (r.status == kStatusCopySecurity) (void)CopySecurity(run_, sourceFolder, targetFolder);
            if (r.status == kStatusSecurityLater) deferred_ = true;
            if (r.status == kStatusRemoveTarget) (void)win::removeDirectory(targetFolder);
            continue;
        }
        queueAhead(ahead, map);
        if (DWORD e = file(r, ahead_.pop()); e == win::ERROR_PROCESS_ABORTED) return e;
    }
    return 0;
}

void Copier::queueAhead(Lookahead& ahead, const SectionMap& map) {
    // At least this file; and once half the queue went, as many as it holds,
    // so that the helpers hear of files a few at a time.
    if (ahead_.queued() > kAheadFiles / 2) return;
    struct Wake {
        CopyAhead& queue;
        ~Wake() { queue.wake(); }
    } wake{ahead_};
    const std::size_t taken = pushed_ - ahead_.queued();
    while (!queuedTemps_.empty() && queuedTemps_.front().first < taken) queuedTemps_.pop_front();
    ListRecord r;
    while (ahead_.queued() < kAheadFiles && !ahead.reader.atEnd() && ahead.reader.next(r)) {
        if (r.kind == ListRecord::Kind::Folder) {
            ahead.targetFolder = map.target(r.text).value_or(map.root());
            ahead.sourceFolder = std::string(r.text) + "\\";
            continue;
        }
        std::string source = ahead.sourceFolder + std::string(r.text);
        std::string target = map.direction() == 1 && map.fullPath() ? map.root() + std::string(From(source, 3))
                                                                    : ahead.targetFolder + std::string(r.text);
        TransferPlaces places;
        places.sourceDir = sources_.of(UpToLastBackslash(source));
        places.tempDir = work_.of(target);
        places.sourceVolume = &run_.volumeOf(source);
        places.targetVolume = &run_.volumeOf(target);
        // Beside its target, the copy waits for its turn: its folder is made then.
        const bool inWork = places.tempDir.isOpen();
        std::string temp = TransferTempName(target, 0);
        const bool shared =
            std::any_of(queuedTemps_.begin(), queuedTemps_.end(), [&](const auto& q) { return q.second == temp; });
        queuedTemps_.emplace_back(pushed_, std::move(temp));
        auto transfer =
            std::make_unique<FileTransfer>(run_, std::move(source), std::move(target), r.size, std::move(places));
        const bool room = roomAhead(*transfer);  // counts every queued file, ahead or not
        // A file whose replacing the program is asked about is touched only after its answer.
        const bool asks = r.compare != kCompareMissing && run_.RestorePrompt;
        const bool early = room && inWork && !shared && !asks && FileTransfer::canPrepare(r.size);
        ahead_.push(std::move(transfer), early);
        ++pushed_;
    }
}

// Whether the target's volume has room for this file and those queued before
// it, which may be written at the same time, with kAheadSpareBytes to spare;
// asked again now and then.
bool Copier::roomAhead(const FileTransfer& t) {
    const char letter = win::toUpperAscii(t.target().empty() ? '?' : t.target()[0]);
    Room& room = room_[letter];
    const std::uint64_t need = t.listedSize() + kProgressChunk;  // and its metadata
    if (room.asked == 0 || room.queued + need + kAheadSpareBytes > room.free) {
        if (room.asked == 0 || pushed_ - room.asked >= kAheadFiles) {
            auto space = win::getDiskFreeSpaceEx(std::string(1, letter) + ":\\");
            room.free = space ? space->freeBytesAvailable : 0;
            room.queued = 0;
            room.asked = pushed_ + 1;
        }
    }
    room.queued += need;
    return room.queued + kAheadSpareBytes <= room.free;
}

DWORD Copier::file(const ListRecord& r, std::unique_ptr<FileTransfer> transfer) {
    if (!transfer) return 0;
    FileTransfer& t = *transfer;
    if (r.compare != kCompareMissing && run_.RestorePrompt) {
        std::string target = t.target(), source = t.source();
        int cancel = 0;
        const int answer = run_.RestorePrompt(&target, &source, &cancel);
        if (cancel == 1) return run_.cancelled();
        if (answer == 0) return 0;
    }
    try {
        // Its chain was made with its folder record: open now.
        t.setTargetDir(targets_.of(UpToLastBackslash(t.target())));
        DWORD e = t.copy();
        if (e == 0 && run_.env.runVerify) e = t.verify(buffers_);
        if (e == 0) e = t.commit();
        if (e == 0) e = t.counted();
        // A copy that stands is finished, also when the call counting it cancelled.
        if (!t.committed()) return e;
        if (t.finishAnywhere()) ahead_.finish(std::move(transfer));
        else t.finish();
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
                if (r.status == kStatusSecurityLater) folders.emplace_back(std::string(r.text) + "\\", target);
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
    if (run.env.runVerify && !buffers.allocate(kCopyBlock)) return kResultNoMemory;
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
