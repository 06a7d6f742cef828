#pragma once
// Inside the engine: one file of WRITE_BACKUP, copied into a temporary file,
// verified from the drive when the run asks for it, and renamed over its
// target; the progress calls, log entries and second-chance offers of that
// file, in its order.
//
// A small file may be prepared ahead of its turn on another thread (see
// copy_ahead.h): everything its copy, verify and commit do that calls no
// callback, writes no statistics or log entry and takes no ownership, in the
// same order, stopping where one of those is needed. Its turn then makes the
// calls with the values the work gave and goes on from where it stopped, so
// the caller sees what one thread doing it all at the turn would show.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/src/engine_run.h"
#include "win/files/files.h"

namespace savelane {

using win::DWORD;

// Bytes moved per read and write; progress is still reported per 64 KiB.
inline constexpr std::size_t kCopyBlock = 1 << 20;
inline constexpr std::size_t kProgressChunk = 65'536;

// The verify's two blocks (allocated only with a verify).
struct Buffers {
    std::unique_ptr<char, decltype(&std::free)> a{nullptr, &std::free};
    std::unique_ptr<char, decltype(&std::free)> b{nullptr, &std::free};
    std::size_t size = 0;
    // Both blocks of `bytes`; false when there is no memory for them.
    bool allocate(std::size_t bytes);
};

// Where a transfer works: the open folders of its source and target (closed
// when they could not be opened: the calls then go by path), the work folder
// its temporary file goes to (closed: beside the target), and the volumes.
struct TransferPlaces {
    win::Folder sourceDir;
    win::Folder targetDir;
    win::Folder tempDir;
    const VolumeFacts* sourceVolume = nullptr;
    const VolumeFacts* targetVolume = nullptr;
};

// One file of the list: copied into a temporary file in the work folder of
// its target's volume, verified, then put in the target's place. Whatever
// happens, the temporary file goes and ownership taken is handed back when
// the object does.
class FileTransfer {
public:
    // `listed`: the size the scan found.
    FileTransfer(CEngineRun& run, std::string source, std::string target, double listed, TransferPlaces places);
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // At its turn, on the run's thread, in this order. A file counts as
    // copied only once its copy stands in the target's place: counted()
    // then makes the call with CurrentFileComplete set (the last chunk of
    // its copy) and its detailed log entries; a failure before is a failure
    // only.
    DWORD copy();
    DWORD verify(Buffers& buffers);
    DWORD commit();
    DWORD counted();
    bool committed() const { return committed_; }
    // After a commit: the source's archive bit, and the handles closed. On
    // any thread when finishAnywhere(), which hands the run's saved
    // descriptors back; else at the turn.
    void finish();
    bool finishAnywhere();

    // A file that fits one progress chunk may be prepared ahead.
    static bool canPrepare(double listed) { return listed >= 0 && listed <= double(kProgressChunk); }
    // Ahead of its turn, on any thread, each after the one before: the work
    // of copy(), of verify() (with `buffers` of at least kProgressChunk
    // bytes) and of commit() before its rename, each doing nothing once a
    // step before stopped where the run's thread is needed. startWriteOut
    // sends the copy's data on its way to the drive, so that those of a few
    // files are written together before each is read back.
    void prepareCopy();
    void startWriteOut();
    void prepareVerify(Buffers& buffers);
    void prepareCommit();
    // What a preparation that threw left is undone: the turn starts afresh.
    void abandon();

    const std::string& source() const { return source_; }
    const std::string& target() const { return target_; }
    std::uint64_t listedSize() const { return listed_; }
    // The target's folder, known only once its chain is made at the turn.
    void setTargetDir(win::Folder folder) { places_.targetDir = std::move(folder); }

private:
    // Where prepare() stopped, for the turn to go on from.
    enum class Stop { None, Denied, Large, Failed };
    enum class Step { Copy, Verify, Commit };
    // A failure met ahead, reported at its turn.
    struct Pending {
        Step step;
        DWORD error;
        std::uint64_t done;
        int verifying;
        bool verifyEntry;
    };

    // `verifyEntry`: the log entry's form, the verify one for a failed
    // verify, else the copy one.
    DWORD failed(DWORD error, std::uint64_t done, int verifying, bool verifyEntry);
    DWORD failed(DWORD error, std::uint64_t done, int verifying) {
        return failed(error, done, verifying, verifying != 0);
    }
    DWORD replay(const Pending& p);
    // The progress calls of the 64 KiB chunks that end in (from, to], but the file's last.
    bool reportChunks(std::uint64_t from, std::uint64_t to, int verifying);
    // The attempts to open the source; after a denial, at the turn, the
    // ownership step and one more.
    win::Result<win::File> openSource(bool deniedAhead);
    DWORD openTemp();
    // The first name of a copy made without one: its target's, or when that
    // is taken, a temporary name in the work folder renamed over the target.
    win::Status placeUnnamed();
    win::Status renameOverTarget();
    DWORD copyBody(bool deniedAhead);
    DWORD copyOpened();
    DWORD copyData();
    // [done, end) again chunk by chunk after its block failed.
    DWORD copyChunks(std::uint64_t& done, std::uint64_t end);
    DWORD verifyBody(Buffers& buffers);
    DWORD setAttributesBeforeRename();
    win::DWORD keptAttributes() const;
    const win::Folder* folder(const win::Folder& f) const { return f.isOpen() ? &f : nullptr; }
    const win::Folder* tempFolder() const;

    CEngineRun& run_;
    std::string source_;
    std::string target_;
    std::string temp_;
    std::uint64_t listed_;
    std::uint64_t size_;
    TransferPlaces places_;
    win::File src_;
    win::File tmp_;
    win::DWORD attributes_ = 0;
    win::FileTimes times_{};
    bool timesSet_ = false;
    bool tempMade_ = false;  // named in the work folder (or beside the target): deleted unless committed
    bool unnamed_ = false;   // made without a name and not yet given one: closing it is enough
    bool committed_ = false;
    bool ownsSlots_ = false;  // at its turn: the run's saved descriptors are this file's

    bool ahead_ = false;  // prepare() is running: failures are kept, not reported
    bool prepared_ = false;
    Stop stop_ = Stop::None;
    bool sizeKnown_ = false;  // the source was opened: its size is the one it has now
    bool verified_ = false;
    bool attributesSet_ = false;
    std::optional<Pending> pending_;
};

}  // namespace savelane
