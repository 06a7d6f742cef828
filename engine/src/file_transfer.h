#pragma once
// Inside the engine: one file of WRITE_BACKUP, copied into a temporary file,
// verified from the drive when the run asks for it, and renamed over its
// target; the progress calls, log entries and second-chance offers of that
// file, in its order.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/src/engine_run.h"
#include "win/files/files.h"

namespace savelane {

using win::DWORD;

// Bytes moved per read and write; progress is still reported per 64 KiB.
inline constexpr std::size_t kCopyBlock = 1 << 20;
inline constexpr std::size_t kProgressChunk = 65'536;

// The verify's two blocks of kCopyBlock bytes (allocated only with a verify).
struct Buffers {
    std::unique_ptr<char, decltype(&std::free)> a{nullptr, &std::free};
    std::unique_ptr<char, decltype(&std::free)> b{nullptr, &std::free};
};

// One file of the list: copied into a temporary file in the work folder of
// its target's volume, verified, then put in the target's place. Whatever happens, the temporary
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

}  // namespace savelane
