#pragma once
// Inside the engine: the transfer list file "lindir.TMP", the only hand-over
// from the scan to the copy.
//
// A stream of records, no file header, little-endian:
//   item header  letter ('B' 'V' 'S' 's' 'R'), path, NUL
//   folder       'p' | 'P' | 'M', status byte, path without trailing backslash, NUL
//   file         'v', attribute byte, compare byte, reserved byte, size (IEEE double),
//                name length (1 byte), name (no NUL)
//   end          'e'
// The writer assembles it in one large buffer and writes it out in few large
// writes. A folder record may still change until its folder is scanned, so a
// buffer that holds an unsettled folder record is never written out.
//
// Between the scan and the copy the file stays open without sharing in this
// process (the held list), with its length and digest, so nothing else can
// change it; the copy reads it back through that handle, checks both and
// bounds-checks every record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win/base/error.h"
#include "win/files/files.h"

namespace savelane {

using win::DWORD;

// The scan's kinds: what one pass over an item lists, and which header its
// section gets.
inline constexpr int kKindRestore = -1;  // 'R'
inline constexpr int kKindSyncOut = 0;   // 'S': a synchronised item's first pass, source to backup
inline constexpr int kKindBackup = 1;    // 'B', or 'V' for an item that keeps versions
inline constexpr int kKindSyncBack = 2;  // 's': its second pass, backup to source

// Item header letters.
inline constexpr char kHeaderBackup = 'B';
inline constexpr char kHeaderVersions = 'V';
inline constexpr char kHeaderSyncOut = 'S';
inline constexpr char kHeaderSyncBack = 's';
inline constexpr char kHeaderRestore = 'R';

// Folder record letters: the folder has a listed file (its chain is always
// made); has none and its target exists; has none and its target is missing
// (it is made).
inline constexpr char kFolderListed = 'p';
inline constexpr char kFolderPresent = 'P';
inline constexpr char kFolderMissing = 'M';
inline constexpr char kFileRecord = 'v';
inline constexpr char kEndRecord = 'e';

// A folder record's status byte: copy its security when it is reached; it
// could only be listed after taking ownership, so copy its security after
// every file; it could not be listed even then, so remove its target again.
inline constexpr std::uint8_t kStatusCopySecurity = 0;
inline constexpr std::uint8_t kStatusSecurityLater = 1;
inline constexpr std::uint8_t kStatusRemoveTarget = 2;

// A file's compare byte: source newer (or archive bit set, or no stored
// copy in any version), target missing, target newer. Equal times (0) are
// never listed.
inline constexpr std::uint8_t kCompareSame = 0;
inline constexpr std::uint8_t kCompareNewer = 1;
inline constexpr std::uint8_t kCompareMissing = 3;
inline constexpr std::uint8_t kCompareTargetNewer = 255;

inline constexpr std::size_t kListBufferSize = 655'360;
inline constexpr std::size_t kListFlushAt = 655'060;
inline constexpr DWORD kResultNoMemory = 12;
inline constexpr DWORD kResultShortListWrite = 28;

class ListWriter {
public:
    explicit ListWriter(std::size_t flushAt = kListFlushAt);
    ~ListWriter();  // deletes a list that was not finished
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    // Deletes an old list of that name and creates it afresh, unshared.
    DWORD create(const std::string& path);
    bool allocate();  // false: no memory for the buffer

    DWORD header(char letter, std::string_view path);
    // A folder record kFolderListed with kStatusCopySecurity, unsettled until settle(); its
    // position for the changes below.
    std::size_t folder(std::string_view path);
    void setType(std::size_t at, char type);
    void setStatus(std::size_t at, std::uint8_t status);
    // Removes the unsettled folder record (it must be the last record).
    void drop(std::size_t at);
    // The folder record is final: the buffer may be written out again.
    DWORD settle();
    DWORD file(std::uint8_t attributes, std::uint8_t compare, double size, std::string_view name);
    DWORD endPass();
    // Writes the end record and the rest, and holds the file for the copy.
    DWORD finish();

private:
    DWORD flushIfPast();
    DWORD flush();
    void put(const void* data, std::size_t bytes);

    std::size_t flushAt_;
    std::string path_;
    win::File file_;
    char* buffer_ = nullptr;
    std::size_t cursor_ = 0;
    bool unsettled_ = false;
    bool finished_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t digest_;
};

// The digest of a list's bytes (64-bit FNV-1a), continued from `digest`.
inline constexpr std::uint64_t kListDigestStart = 0xCBF29CE484222325ULL;
std::uint64_t listDigest(std::string_view bytes, std::uint64_t digest = kListDigestStart);

// The list of the last scan in this process, open without sharing.
struct HeldList {
    std::string path;
    win::File file;
    std::uint64_t length = 0;
    std::uint64_t digest = 0;
};
void holdList(HeldList list);
// The held list when it is the one at `path` (compared without case).
std::optional<HeldList> takeHeldList(std::string_view path);
// Closes a held list (a new scan begins).
void releaseHeldList();

// One record read back.
struct ListRecord {
    enum class Kind { Header, Folder, File, End } kind = Kind::End;
    char letter = 0;              // header and folder type letter
    std::uint8_t status = 0;      // folder
    std::uint8_t attributes = 0;  // file
    std::uint8_t compare = 0;     // file
    double size = 0;              // file
    std::string_view text;        // header or folder path, file name
};

// Reads records with every length and value checked against the data; a
// record that does not fit, or holds what the scan never writes, is damage.
class ListReader {
public:
    explicit ListReader(std::string_view data) : data_(data) {}
    // False at damage (and after the end record).
    bool next(ListRecord& record);
    bool damaged() const { return damaged_; }
    std::size_t position() const { return at_; }
    bool atEnd() const { return at_ >= data_.size(); }

private:
    bool fail();
    std::string_view data_;
    std::size_t at_ = 0;
    bool ended_ = false;
    bool damaged_ = false;
};

// A file name as the scan writes it: 1 to 255 characters a Windows volume
// can hold, not "." or "..".
bool isListName(std::string_view name);
// A full path of fewer than 260 characters: a drive, then names a Windows
// volume can hold, each separated by one backslash; a trailing backslash only
// when `folderWithSeparator`.
bool isListPath(std::string_view path, bool folderWithSeparator);

}  // namespace savelane
