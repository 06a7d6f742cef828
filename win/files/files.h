#pragma once
// Files and folders of the machine's volumes, as the Win32 file API gives them.
//
// Paths are Windows paths ("C:\Docs\a.txt", relative ones against the process's
// current directory). The drive letter picks a volume of the machine; each
// component matches its host name exactly, else without regard to case; created
// names keep the caller's case. Names a Windows volume could not hold
// (\ / : * ? " < > |, control characters, a trailing dot or blank, device names
// such as NUL, characters outside the ANSI code page) and host symbolic links or
// special files are refused by opens and left out of listings; of names that
// differ only in case a listing shows the first in its order. A listing
// reports each name it leaves out through the hidden-name hook. Paths of 260
// characters or more fail with ERROR_FILENAME_EXCED_RANGE. Nothing climbs out
// of a volume: ".." stops at the root and symbolic links are never followed.
//
// Opens take access, share mode, disposition and flags with Windows' rules, and
// share modes hold between handles of every process of the machine. Attributes
// and the creation time are kept with the file; the archive bit comes back
// whenever the file's data changes, whoever changes it. A FAT-like volume keeps
// last-write times to 2 seconds and files below 4 GiB. The machine's fault plan
// (read and write errors, disk full, failing directory creation, denial until
// owned, files held open, listings denied) takes effect here.
//
// Where ours differs: no short (8.3) names, streams or reparse points; a find
// takes its snapshot of the folder at findFirst; every failing call also sets
// the thread's last error (win::lastError()).
//
//   auto log = win::createFile("C:\\app.log", GENERIC_WRITE, 0, OPEN_ALWAYS);
//   if (!log) return log.error();                     // e.g. ERROR_SHARING_VIOLATION
//   log->seek(0, FILE_END);
//   log->write(line.data(), line.size());

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"
#include "win/base/time.h"

namespace win {

// Attributes, as GetFileAttributes reports them.
enum : DWORD {
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_SYSTEM = 0x4,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_TEMPORARY = 0x100,
    FILE_ATTRIBUTE_OFFLINE = 0x1000,
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000,
};
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Access rights an open may ask for.
enum : DWORD {
    FILE_READ_DATA = 0x1,
    FILE_WRITE_DATA = 0x2,
    FILE_APPEND_DATA = 0x4,
    FILE_READ_ATTRIBUTES = 0x80,
    FILE_WRITE_ATTRIBUTES = 0x100,
    DELETE = 0x10000,
    READ_CONTROL = 0x20000,
    GENERIC_ALL = 0x10000000,
    GENERIC_WRITE = 0x40000000,
    GENERIC_READ = 0x80000000,
};

enum : DWORD {
    FILE_SHARE_READ = 0x1,
    FILE_SHARE_WRITE = 0x2,
    FILE_SHARE_DELETE = 0x4,
};

// Dispositions.
enum : DWORD {
    CREATE_NEW = 1,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    OPEN_ALWAYS = 4,
    TRUNCATE_EXISTING = 5,
};

// Flags, combined with the attributes of a new file in one argument.
enum : DWORD {
    FILE_FLAG_WRITE_THROUGH = 0x80000000,
    FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000,
    FILE_FLAG_DELETE_ON_CLOSE = 0x04000000,
    FILE_FLAG_BACKUP_SEMANTICS = 0x02000000,
};

// Seek origins.
enum : DWORD {
    FILE_BEGIN = 0,
    FILE_CURRENT = 1,
    FILE_END = 2,
};

enum : DWORD {
    MOVEFILE_REPLACE_EXISTING = 0x1,
    MOVEFILE_COPY_ALLOWED = 0x2,  // refused: the suite copies itself
    MOVEFILE_WRITE_THROUGH = 0x8,
};

struct FileTimes {
    FILETIME creation;
    FILETIME lastAccess;
    FILETIME lastWrite;
};

// GetFileInformationByHandle.
struct FileInformation {
    DWORD attributes = 0;
    FileTimes times;
    DWORD volumeSerial = 0;
    std::uint64_t size = 0;
    std::uint32_t numberOfLinks = 1;
    std::uint64_t fileIndex = 0;  // unique on its volume while the file exists
};

// GetFileAttributesEx: what a listing shows of one file, without opening it.
struct FileAttributeData {
    DWORD attributes = 0;
    FileTimes times;
    std::uint64_t size = 0;
};

class Folder;

// An open file or folder. Closing (or destroying) it releases its share mode
// at once for every process; a file opened with FILE_FLAG_DELETE_ON_CLOSE is
// deleted then. Moves, not copies.
class File {
public:
    File();
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();

    bool isOpen() const;
    // The normalised Windows path the file was opened by.
    const std::string& path() const;
    // OPEN_ALWAYS or CREATE_ALWAYS found the file already there (the last
    // error was then ERROR_ALREADY_EXISTS).
    bool existedBefore() const;

    // Bytes read; 0 at the end of the file. Needs read access.
    Result<std::size_t> read(void* buffer, std::size_t bytes);
    // Writes all bytes or fails (ERROR_DISK_FULL writes nothing). Needs write access.
    Result<std::size_t> write(const void* buffer, std::size_t bytes);
    // The new position from the origin; ERROR_NEGATIVE_SEEK before the start.
    Result<std::uint64_t> seek(std::int64_t distance, DWORD origin = FILE_BEGIN);
    std::uint64_t position() const;
    Result<std::uint64_t> size() const;
    // Cuts or extends the file at the current position (SetEndOfFile).
    Status setEnd();
    Status flush();
    // Writes the file's data out to the medium (not its metadata, as flush
    // does) and drops its pages from the host's cache, so the next read comes
    // from the drive where the host allows (a memory-backed host keeps them).
    Status dropCache();
    // Starts writing the file's data out without waiting for it, so that a
    // dropCache of several files after it waits for writes made together.
    Status startWriteOut();
    Status close();

    // Copies up to `bytes` from `source`'s position to this file's position,
    // inside the host's kernel where it can (copy_file_range), else through a
    // buffer; both positions move on. Fewer bytes only where the source ends.
    // Faults act as on read (the source) and write (this file); a block that
    // does not fit on the volume is refused whole.
    Result<std::size_t> copyFrom(File& source, std::size_t bytes);

    // SetFileInformationByHandle with the basic information's attributes:
    // as setFileAttributes, on the open file. Needs write access or
    // FILE_WRITE_ATTRIBUTES.
    Status setAttributes(DWORD attributes);

    Result<FileTimes> times() const;
    // Null, or a FILETIME of 0, leaves that time as it is. Needs write access
    // or FILE_WRITE_ATTRIBUTES.
    Status setTimes(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
    // SetFileInformationByHandle with the basic information: the three times
    // as setTimes, and the attributes as setAttributes (0 leaves them), in
    // one call.
    Status setBasicInformation(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite,
                               DWORD attributes);
    Result<FileInformation> information() const;
    // The information as this handle found the file when it opened it (an
    // existing file opened without truncation), while nothing was changed
    // through the handle; information() otherwise. No second look at the
    // host for a caller that asks right after opening.
    Result<FileInformation> informationAtOpen() const;
    // setAttributes for the data as this handle found it at its open: the
    // record remembers that size and last-write time, so a change made since,
    // through any handle, keeps the archive bit set. What a backup does to a
    // source once its copy stands. As setAttributes where the handle has no
    // such information or changed the data itself.
    Status setAttributesAsOpened(DWORD attributes);

    // SetFileInformationByHandle with the rename information: the open file
    // takes the new name (on the same volume), as MoveFileEx would move it,
    // replacing a file there only when asked. Needs DELETE access, which
    // stands for the checks MoveFileEx makes of the file being moved.
    Status rename(std::string_view newPath, bool replaceExisting);
    // The new name `name` in `folder` (RootDirectory and FileName).
    Status rename(const Folder& folder, std::string_view name, bool replaceExisting);
    // Gives a file made by Folder::createUnnamedFile its first name, `name`
    // in `folder` on the same volume, and never replaces: ERROR_ALREADY_EXISTS
    // when the name is taken in any case. The file appears whole, as it is.
    Status link(const Folder& folder, std::string_view name);

    struct Impl;  // the layer's own
    explicit File(std::unique_ptr<Impl> impl);

private:
    friend Result<std::vector<std::uint8_t>> getSecurityInfo(const File& file, DWORD information);
    friend Status setSecurityInfo(File& file, DWORD information, std::span<const std::uint8_t> descriptor);
    std::unique_ptr<Impl> impl_;
};

// CreateFile. `access` is GENERIC_READ and/or GENERIC_WRITE (or 0 and
// FILE_READ_ATTRIBUTES/FILE_WRITE_ATTRIBUTES for attributes only, which no
// share mode stops); `share` FILE_SHARE_* bits; `flagsAndAttributes` the
// FILE_FLAG_* bits and the attributes of a new file. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS, which also passes a denial with the backup
// (reading) and restore (writing) privileges enabled. On success the last error is 0, or
// ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found the file.
Result<File> createFile(std::string_view path, DWORD access, DWORD share, DWORD disposition,
                        DWORD flagsAndAttributes = 0);

// An open folder that names are found in (a folder handle, as NtCreateFile's
// RootDirectory): each call does what the same call does with the folder's
// path, a backslash and the name, without walking the path again, and a folder
// asked many times for names it lacks reads itself once rather than at every
// call (to answer whether it holds them in another case). A moved folder is
// still the one the handle names. Copies and moves share the one handle.
//
//   auto docs = win::openFolder("C:\Docs");
//   if (!docs) return docs.error();                   // ERROR_PATH_NOT_FOUND
//   auto f = docs->createFile("a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
class Folder {
public:
    Folder();
    Folder(const Folder&);
    Folder(Folder&&) noexcept;
    Folder& operator=(const Folder&);
    Folder& operator=(Folder&&) noexcept;
    ~Folder();
    bool isOpen() const { return impl_ != nullptr; }
    // The folder's normalised Windows path ("C:\Docs", "C:\").
    const std::string& path() const;

    Result<File> createFile(std::string_view name, DWORD access, DWORD share, DWORD disposition,
                            DWORD flagsAndAttributes = 0) const;
    // A new file without a name, on this folder's volume (the host's
    // O_TMPFILE), until File::link names it: no one else can find or open it
    // meanwhile, so it takes no share mode (nor after its naming: close it
    // then), and a crash leaves nothing of it. Its path is the folder's until
    // named. `access` must hold write access; `flagsAndAttributes` as
    // createFile's. ERROR_NOT_SUPPORTED where the host's file system makes no
    // such file, or QUILLET_UNNAMED_FILES is 0.
    //
    //   auto f = work->createUnnamedFile(GENERIC_WRITE);
    //   if (!f) f = work->createFile("x.tmp", ...);   // the named way
    //   f->write(data, n); f->link(target, "a.txt");
    Result<File> createUnnamedFile(DWORD access, DWORD flagsAndAttributes = 0) const;
    Result<DWORD> getFileAttributes(std::string_view name) const;
    Status setFileAttributes(std::string_view name, DWORD attributes) const;
    Status deleteFile(std::string_view name) const;
    // Within the folder; MOVEFILE_* flags as moveFile.
    Status moveFile(std::string_view from, std::string_view to, DWORD flags = 0) const;

    struct Impl;  // the layer's own

private:
    friend Result<Folder> openFolder(std::string_view path);
    friend class File;
    std::shared_ptr<Impl> impl_;
};

// The folder a path names (ERROR_PATH_NOT_FOUND when it is missing or a file).
Result<Folder> openFolder(std::string_view path);

// One entry of a listing (WIN32_FIND_DATA without the short name).
struct FindData {
    DWORD attributes = 0;
    FILETIME creationTime;
    FILETIME lastAccessTime;
    FILETIME lastWriteTime;
    std::uint64_t size = 0;
    std::string name;
    DWORD sizeHigh() const { return DWORD(size >> 32); }
    DWORD sizeLow() const { return DWORD(size & 0xFFFFFFFF); }
};

struct HiddenName;
// Told of the names a listing leaves out (below).
using HiddenNameHook = std::function<void(const HiddenName&)>;

// A listing of "folder\mask", read when findFirst is called: "." and ".."
// first (except at a volume root, as on Windows), then the matching names in
// case-folded order (as NTFS keeps them: ASCII upper case, then bytes).
//
//   auto find = win::findFirst("C:\\Docs\\*.*");
//   if (!find) return find.error();      // ERROR_FILE_NOT_FOUND: nothing matched
//   do use(find->data()); while (find->next());
class Finder {
public:
    Finder() = default;
    const FindData& data() const;
    // ERROR_NO_MORE_FILES after the last entry.
    Status next();
    void close();

private:
    friend Result<Finder> findFirst(std::string_view pattern);
    friend Result<Finder> findFirst(std::string_view pattern, const HiddenNameHook& onHidden);
    explicit Finder(std::vector<FindData> entries) : entries_(std::move(entries)) {}
    std::vector<FindData> entries_;
    std::size_t position_ = 0;
};

// FindFirstFile. The mask may hold '*' and '?' (matched as win::matchesMask
// does); a mask without them finds that one name. ERROR_FILE_NOT_FOUND when
// nothing matches, ERROR_PATH_NOT_FOUND when the folder is missing.
Result<Finder> findFirst(std::string_view pattern);

// Why a name on a volume is left out of listings.
enum class HiddenReason {
    InvalidCharacter,    // \ / : * ? " < > | or a control character
    TrailingDotOrBlank,  // Windows would strip it and open another name
    DeviceName,          // CON, NUL, COM1, ... with or without an extension
    NotInCodePage,       // not UTF-8, or a character the ANSI code page lacks
    NameTooLong,         // more than 255 characters
    PathTooLong,         // folder + name of 260 characters or more
    SymbolicLink,        // never followed, so a walk cannot leave the volume
    SpecialFile,         // a pipe, socket or device node
    Unreadable,          // listed by its folder, but the host refuses to say what it is
    CaseDuplicate,       // another name of the folder differs from it only in case
};
std::string_view hiddenReasonText(HiddenReason reason);

struct HiddenName {
    std::string folder;    // the Windows folder being listed
    std::string hostName;  // the name as the host holds it (raw bytes)
    HiddenReason reason;
    // hostName with every byte outside printable ASCII as "\xNN", for logs.
    std::string printable() const;
};

// Called (on the listing's thread) for each name a listing leaves out that
// its mask would have matched. Process-wide; returns the hook it replaces.
HiddenNameHook setHiddenNameHook(HiddenNameHook hook);

// findFirst whose left-out names go to `onHidden` (on the calling thread)
// instead of the process-wide hook: a caller that lists several places, its
// sources and its backup drive, knows which listing left a name out.
//
//   std::vector<win::HiddenName> notShown;
//   auto find = win::findFirst("C:\\Docs\\*.*", [&](const win::HiddenName& n) { notShown.push_back(n); });
Result<Finder> findFirst(std::string_view pattern, const HiddenNameHook& onHidden);

// GetFileAttributes: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing.
// The suite's existence test is getFileAttributes(p).valueOr(INVALID_FILE_ATTRIBUTES).
Result<DWORD> getFileAttributes(std::string_view path);
Result<FileAttributeData> getFileAttributesEx(std::string_view path);
// FILE_ATTRIBUTE_NORMAL alone clears them all; DIRECTORY is ignored. Read-only
// on a file also clears its host write bits.
Status setFileAttributes(std::string_view path, DWORD attributes);

// ERROR_ALREADY_EXISTS when the name exists (file or folder).
Status createDirectory(std::string_view path);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file, ERROR_ACCESS_DENIED when
// read-only.
Status removeDirectory(std::string_view path);
// ERROR_ACCESS_DENIED for a read-only file or a folder. A host symbolic link
// (hidden from listings) is removed itself, never its target.
Status deleteFile(std::string_view path);
// Renames or moves within one volume (ERROR_NOT_SAME_DEVICE across volumes).
// An existing target fails with ERROR_ALREADY_EXISTS unless
// MOVEFILE_REPLACE_EXISTING is given (a read-only or folder target still fails
// with ERROR_ACCESS_DENIED).
Status moveFile(std::string_view from, std::string_view to, DWORD flags = 0);

// GetFullPathName: the absolute, normalised form of a path, without touching
// the volume. ERROR_FILENAME_EXCED_RANGE at 260 characters or more.
Result<std::string> getFullPathName(std::string_view path);
// The process's current directory (at first the root of the Windows folder's
// drive; again so when the process moves to another machine).
std::string getCurrentDirectory();
Status setCurrentDirectory(std::string_view path);

}  // namespace win
