#include "engine/src/file_transfer.h"

#include <algorithm>
#include <cstring>

#include "engine/src/file_ops.h"
#include "engine/src/item_paths.h"
#include "engine/src/log_entries.h"
#include "engine/src/purge_and_second_chance.h"
#include "engine/src/transfer_temps.h"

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

// A file by its name in `folder` when that is open, else by its path.
win::Result<win::File> openIn(const win::Folder* folder, const std::string& path, win::DWORD access, win::DWORD share,
                              win::DWORD disposition, win::DWORD flags) {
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

}  // namespace

bool Buffers::allocate(std::size_t bytes) {
    a.reset(static_cast<char*>(std::malloc(bytes)));
    b.reset(static_cast<char*>(std::malloc(bytes)));
    size = a && b ? bytes : 0;
    return size != 0;
}

FileTransfer::FileTransfer(CEngineRun& run, std::string source, std::string target, double listed,
                           TransferPlaces places)
    : run_(run),
      source_(std::move(source)),
      target_(std::move(target)),
      listed_(std::uint64_t(listed)),
      size_(listed_),
      places_(std::move(places)) {}

FileTransfer::~FileTransfer() {
    (void)src_.close();
    (void)tmp_.close();
    if (tempMade_ && !committed_) {
        (void)setAttributesIn(tempFolder(), temp_, win::FILE_ATTRIBUTE_NORMAL);
        (void)deleteIn(tempFolder(), temp_);
    }
    // A file whose turn never came took no ownership: the run's slots are another's.
    if (!ownsSlots_) return;
    if (run_.SavedSourceSecurity) WriteSavedSecurity(source_, *run_.SavedSourceSecurity);
    if (run_.SavedTargetSecurity && !committed_) WriteSavedSecurity(target_, *run_.SavedTargetSecurity);
    run_.SavedSourceSecurity.reset();
    run_.SavedTargetSecurity.reset();
}

const win::Folder* FileTransfer::tempFolder() const {
    return places_.tempDir.isOpen() ? &places_.tempDir : folder(places_.targetDir);
}

DWORD FileTransfer::failed(DWORD error, std::uint64_t done, int verifying, bool verifyEntry) {
    if (error == 0) error = win::ERROR_GEN_FAILURE;
    if (ahead_) {
        // Reported at its turn, with the same values.
        const Step step = verifying && verifyEntry ? Step::Verify : Step::Copy;
        pending_ = Pending{step, error, done, verifying, verifyEntry};
        stop_ = Stop::Failed;
        (void)src_.close();
        (void)tmp_.close();
        return error;
    }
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

DWORD FileTransfer::replay(const Pending& p) {
    pending_.reset();
    return failed(p.error, p.done, p.verifying, p.verifyEntry);
}

bool FileTransfer::reportChunks(std::uint64_t from, std::uint64_t to, int verifying) {
    for (std::uint64_t end = (from / kProgressChunk + 1) * kProgressChunk; end <= to && end < size_;
         end += kProgressChunk)
        if (!run_.progress(int(kProgressChunk), verifying)) return false;
    return true;
}

win::Result<win::File> FileTransfer::openSource(bool deniedAhead) {
    const auto open = [&] {
        // Attribute writes (the archive bit, once the copy stands) through this handle.
        return openIn(folder(places_.sourceDir), source_, win::GENERIC_READ | win::FILE_WRITE_ATTRIBUTES,
                      win::FILE_SHARE_READ, win::OPEN_EXISTING,
                      win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_SEQUENTIAL_SCAN);
    };
    auto file = deniedAhead ? win::failure<win::File>(win::ERROR_ACCESS_DENIED) : open();
    for (int attempt = 1; !deniedAhead && !file && file.error() != win::ERROR_ACCESS_DENIED && attempt < kAttempts;
         ++attempt)
        file = open();
    // Ownership is the turn's: ahead, a denial stops there.
    if (!ahead_ && !file && file.error() == win::ERROR_ACCESS_DENIED &&
        SaveSecurityAndTakeOwnership(run_, source_, run_.SavedSourceSecurity)) {
        PauseAfterOwnership();
        file = open();
    }
    return file;
}

DWORD FileTransfer::openTemp() {
    // A small copy is made without a name and appears only whole, under its
    // target's name where that is free: fewer calls a file than a named
    // temporary file, and a crash leaves nothing. Larger ones, whose calls
    // are few beside their data, and hosts without such files take the
    // named way.
    if (places_.tempDir.isOpen() && size_ <= kProgressChunk) {
        auto file = places_.tempDir.createUnnamedFile(win::GENERIC_READ | win::GENERIC_WRITE | win::DELETE,
                                                      win::FILE_FLAG_SEQUENTIAL_SCAN);
        if (file) {
            tmp_ = std::move(*file);
            unnamed_ = true;
            return 0;
        }
    }
    const win::Folder* in = tempFolder();
    const std::string folder =
        places_.tempDir.isOpen() ? places_.tempDir.path() + "\\" : std::string(UpToLastBackslash(target_));
    win::DWORD disposition = win::CREATE_NEW;
    const auto open = [&] {
        // Delete access: the finished copy is renamed through this handle.
        return openIn(in, temp_, win::GENERIC_READ | win::GENERIC_WRITE | win::DELETE, 0, disposition,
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
        auto there = attributesIn(in, temp_);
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
        (void)setAttributesIn(in, temp_, win::FILE_ATTRIBUTE_NORMAL);
        (void)deleteIn(in, temp_);
    }
    return error;
}

// Stops ahead where the turn must go on: a denied source (ownership) or one
// larger than a chunk now (progress within the file).
constexpr DWORD kStopped = ~DWORD(0);

DWORD FileTransfer::copyBody(bool deniedAhead) {
    auto source = openSource(deniedAhead);
    if (!source) {
        if (ahead_ && source.error() == win::ERROR_ACCESS_DENIED) {
            stop_ = Stop::Denied;
            return kStopped;
        }
        return failed(source.error(), 0, 0);
    }
    src_ = std::move(*source);
    auto info = src_.informationAtOpen();
    if (!info) return failed(info.error(), 0, 0);
    attributes_ = info->attributes;
    times_ = info->times;  // taken before the data: a later change makes the copy look old
    // The file as it is now, whatever it was when the scan listed it.
    size_ = info->size;
    sizeKnown_ = true;
    if (ahead_ && size_ > kProgressChunk) {
        stop_ = Stop::Large;
        return kStopped;
    }
    if (!ahead_) run_.Stats->CurrentFileSize = double(size_);
    return copyOpened();
}

DWORD FileTransfer::copyOpened() {
    // What the target's volume cannot hold fails before anything is written.
    if (size_ > places_.targetVolume->maxFileSize) return failed(win::ERROR_DISK_FULL, 0, 0);
    if (DWORD e = openTemp()) return failed(e, 0, 0);
    (void)CopySecurity(*places_.sourceVolume, *places_.targetVolume, src_, tmp_);
    if (DWORD e = copyData()) return e;
    // Before the verify reads it back; without one, with the attributes at the commit.
    if (run_.env.runVerify) {
        if (win::Status s = tmp_.setTimes(&times_.creation, &times_.lastAccess, &times_.lastWrite); !s)
            return failed(s.error(), size_, 0);
        timesSet_ = true;
    }
    return 0;
}

DWORD FileTransfer::copy() {
    run_.SavedSourceSecurity.reset();
    run_.SavedTargetSecurity.reset();
    ownsSlots_ = true;
    BackupStats& stats = *run_.Stats;
    run_.setCurrentFile(source_);
    stats.CurrentFileDone = 0;
    stats.CurrentFileSize = double(listed_);
    stats.CurrentFileComplete = 0;
    if (!run_.progress(0, 0)) return run_.cancelled();

    if (!prepared_) {
        if (DWORD e = copyBody(false)) return e;
    } else {
        if (sizeKnown_) stats.CurrentFileSize = double(size_);
        if (stop_ == Stop::Denied) {
            if (DWORD e = copyBody(true)) return e;
        } else if (stop_ == Stop::Large) {
            if (DWORD e = copyOpened()) return e;
        } else if (pending_ && pending_->step == Step::Copy) {
            return replay(*pending_);
        }
    }

    // Its last chunk is reported once the copy stands (counted()).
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

DWORD FileTransfer::verifyBody(Buffers& buffers) {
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
        const std::uint64_t end = done + std::min<std::uint64_t>(buffers.size, size_ - done);
        const ReadBlock a = readBlock(src_, buffers.a.get(), done, end);
        const ReadBlock b = readBlock(tmp_, buffers.b.get(), done, end);
        // Compared by 64 KiB chunks: those before the first that differs, or
        // that one of them could not read, are verified.
        const std::size_t both = std::min(a.bytes, b.bytes);
        std::size_t same = 0;
        while (same < both) {
            const std::size_t n = std::min<std::size_t>(kProgressChunk, both - same);
            if (std::memcmp(buffers.a.get() + same, buffers.b.get() + same, n) != 0) break;
            same += n;
        }
        if (!reportChunks(done, done + same, 1)) return run_.cancelled();
        if (same == both && (a.error || b.error)) return failed(a.error ? a.error : b.error, done + same, 1);
        if (same < both || a.bytes != b.bytes || same == 0) return failed(win::ERROR_INVALID_DATA, done + same, 1);
        done += same;
    }
    return 0;
}

DWORD FileTransfer::verify(Buffers& buffers) {
    BackupStats& stats = *run_.Stats;
    stats.CurrentFileDone = 0;
    stats.CurrentFileSize = double(size_);
    if (!run_.progress(0, 1)) return run_.cancelled();

    if (!verified_) {
        if (DWORD e = verifyBody(buffers)) return e;
    } else if (pending_ && pending_->step == Step::Verify) {
        return replay(*pending_);
    }

    // Verified, not yet in its place: the file is not complete before its commit.
    if (!run_.progress(int(lastChunkOf(size_)), 1)) return run_.cancelled();
    return 0;
}

win::DWORD FileTransfer::keptAttributes() const {
    const win::DWORD kept = attributes_ & kKeptAttributes & ~win::FILE_ATTRIBUTE_ARCHIVE;
    return kept ? kept : win::FILE_ATTRIBUTE_NORMAL;
}

// The copy's times (when the verify did not set them before) and attributes.
DWORD FileTransfer::setAttributesBeforeRename() {
    if (timesSet_) {
        (void)tmp_.setAttributes(keptAttributes());
        return 0;
    }
    if (win::Status s =
            tmp_.setBasicInformation(&times_.creation, &times_.lastAccess, &times_.lastWrite, keptAttributes());
        !s) {
        // As a failure to set the times at the end of the copy.
        if (ahead_) {
            pending_ = Pending{Step::Commit, s.error(), size_, 0, false};
            stop_ = Stop::Failed;
            return s.error();
        }
        return failed(s.error(), size_, 0);
    }
    return 0;
}

DWORD FileTransfer::commit() {
    const int verifying = run_.env.runVerify ? 1 : 0;
    if (!attributesSet_) {
        if (DWORD e = setAttributesBeforeRename()) return e;
    } else if (pending_ && pending_->step == Step::Commit) {
        return replay(*pending_);
    }

    // Through the handle, which no one else can have open: no window for another opener.
    const auto replace = [&] { return unnamed_ ? placeUnnamed() : renameOverTarget(); };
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
    return 0;
}

DWORD FileTransfer::counted() {
    BackupStats& stats = *run_.Stats;
    stats.CurrentFileComplete = 1;
    // Logged before the call that may cancel: the copy stands either way.
    if (run_.env.logDetailed) {
        stats.FilesLogged = stats.FilesLogged + 1;
        WriteFileEntry(run_, stats.FilesLogged + stats.ErrorCount, source_ + "  to  " + target_, 0, false, true);
        if (run_.env.runVerify) {
            stats.FilesLogged = stats.FilesLogged + 1;
            WriteFileEntry(run_, stats.FilesLogged + stats.ErrorCount, source_ + "  with  " + target_, 0, true);
        }
    }
    if (!run_.progress(int(lastChunkOf(size_)), 0)) return run_.cancelled();
    return 0;
}

win::Status FileTransfer::placeUnnamed() {
    if (places_.targetDir.isOpen()) {
        win::Status linked = tmp_.link(places_.targetDir, AfterLastBackslash(target_));
        if (linked || linked.error() != win::ERROR_ALREADY_EXISTS) return linked;
    }
    // A copy that replaces one: named in the work folder, then renamed over
    // the target as a named temporary file is.
    const win::Folder& work = places_.tempDir;
    for (unsigned attempt = 0; attempt < 4; ++attempt) {
        const std::string name = TransferTempName(target_, attempt);
        win::Status linked = tmp_.link(work, name);
        if (!linked && linked.error() == win::ERROR_ALREADY_EXISTS) {
            // A user's own file keeps its name; an interrupted copy's goes.
            auto there = work.getFileAttributes(name);
            if (!there || !IsTransferTemp(name, *there)) continue;
            (void)work.setFileAttributes(name, win::FILE_ATTRIBUTE_NORMAL);
            (void)work.deleteFile(name);
            linked = tmp_.link(work, name);
        }
        if (!linked) return linked;
        temp_ = work.path() + "\\" + name;
        tempMade_ = true;
        unnamed_ = false;
        return renameOverTarget();
    }
    return win::fail(win::ERROR_ALREADY_EXISTS);
}

win::Status FileTransfer::renameOverTarget() {
    return places_.targetDir.isOpen() ? tmp_.rename(places_.targetDir, AfterLastBackslash(target_), true)
                                      : tmp_.rename(target_, true);
}

bool FileTransfer::finishAnywhere() {
    if (!committed_ || run_.SavedSourceSecurity || run_.SavedTargetSecurity) return false;
    ownsSlots_ = false;
    return true;
}

void FileTransfer::finish() {
    // Only now that its copy stands does the source lose its archive bit, for
    // its data as it was opened: a write since keeps the bit set.
    if (committed_ && (attributes_ & win::FILE_ATTRIBUTE_ARCHIVE)) (void)src_.setAttributesAsOpened(keptAttributes());
    (void)src_.close();
}

// ---- ahead of the turn ----

void FileTransfer::prepareCopy() {
    prepared_ = true;
    ahead_ = true;
    (void)copyBody(false);
    ahead_ = false;
}

void FileTransfer::startWriteOut() {
    if (stop_ == Stop::None && tmp_.isOpen()) (void)tmp_.startWriteOut();
}

void FileTransfer::prepareVerify(Buffers& buffers) {
    if (stop_ != Stop::None) return;
    ahead_ = true;
    (void)verifyBody(buffers);
    verified_ = true;
    ahead_ = false;
}

void FileTransfer::prepareCommit() {
    if (stop_ != Stop::None || (run_.env.runVerify && !verified_)) return;
    ahead_ = true;
    (void)setAttributesBeforeRename();
    attributesSet_ = true;
    ahead_ = false;
}

void FileTransfer::abandon() {
    (void)src_.close();
    (void)tmp_.close();
    if (tempMade_) {
        (void)setAttributesIn(tempFolder(), temp_, win::FILE_ATTRIBUTE_NORMAL);
        (void)deleteIn(tempFolder(), temp_);
    }
    tempMade_ = unnamed_ = timesSet_ = sizeKnown_ = verified_ = attributesSet_ = prepared_ = ahead_ = false;
    stop_ = Stop::None;
    pending_.reset();
    size_ = listed_;
}

}  // namespace savelane
