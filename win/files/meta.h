#pragma once
// Inside the file layer: attributes and times kept with a host file.
//
// A file's read-only attribute is its owner write bit; everything else that
// differs from the defaults (a file: archive only; a folder: nothing) lives in
// one extended attribute, "user.quillet", with the creation time once one was
// set. A file that carries it also has its sticky bit set (meaningless on a
// Linux file), so a listing reads the attribute only where it exists; folders
// are always read. The record keeps the file's last-write time and size as
// they were when it was written, and a bound on the host change time its own
// write gave the file: any later change of the data, by any writer, moves one
// of them and brings the archive bit back, also a rewrite at the same size
// whose last-write time was put back. The layer's own changes of a file's
// name, owner or security move the change time too, and write the record
// again.
//
// Where the host has no user extended attributes, only read-only persists and
// the archive bit always reads set.

#include <cstdint>
#include <optional>
#include <string>

#include "win/files/files.h"
#include "win/files/host.h"

namespace win::files_detail {

constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct Meta {
    DWORD attributes = 0;                   // kept bits (a file's read-only is in its mode)
    std::optional<std::uint64_t> creation;  // FILETIME ticks
    std::int64_t cleanMtimeNs = 0;          // the data as it was when the record was written
    std::uint64_t cleanSize = 0;
    std::uint16_t writeBits = 0;  // write bits a read-only file gives back
    // The record's own writes left the host change time at or below this; 0
    // in records of the first version, which do without.
    std::int64_t cleanCtimeNs = 0;
};

// How far past the moment a record is written its bound lies: room for the
// record's own writes to land. A rewrite that keeps size and last-write time
// and lands within it goes unseen.
constexpr std::int64_t kChangeWindowNs = 10'000'000;

inline bool mayHaveMeta(const HostStat& st) { return st.isDir() || (st.isFile() && (st.mode & S_ISVTX)); }

// The record of an item, by descriptor (any kind, O_PATH included), by host
// path, or by name in a folder (listings; without the host's relative call,
// by the folder's path).
std::optional<Meta> readMeta(int fd);
std::optional<Meta> readMetaAt(const std::string& hostPath);
std::optional<Meta> readMetaIn(int folderFd, const std::string& hostFolder, const char* hostName);

// GetFileAttributes of a host item and its record.
DWORD attributesOf(const HostStat& st, const Meta* meta);

// What a caller may change: the attributes as they read now (without
// DIRECTORY and NORMAL), the creation time, and the write bits to give back.
struct Wanted {
    DWORD attributes = 0;
    std::optional<std::uint64_t> creation;
    std::uint16_t writeBits = S_IWUSR;
};
Wanted currentState(const HostStat& st, const Meta* meta);

// Makes the item's kept state `want`: its mode (read-only, sticky marker) and
// record. `st` is the item as it is now (after any data or time change).
// `written`, when given, receives the record written (nullopt: none).
Status store(int fd, const HostStat& st, const Wanted& want, std::optional<Meta>* written = nullptr);

// A file whose record says its data is unchanged, before a change of its
// name, owner or security: what keepClean needs to say so again afterwards.
struct CleanFile {
    HostStat stat;
    Meta meta;
};
// Nullopt when the item is no such file (no record, or its data changed).
std::optional<CleanFile> cleanFile(const HostStat& st, const std::optional<Meta>& meta);
// After such a change: writes the record again when the change may have
// moved the host change time past its bound.
void keepClean(int fd, const CleanFile& before);

// Sets the archive bit again after a data change made through this layer.
void markArchive(int fd);

// The three times as Windows shows them; a FAT-like volume rounds them as
// FAT keeps them.
FileTimes timesOf(const HostStat& st, const Meta* meta, const VolumeRef& volume);
// FAT rounding of times about to be set.
std::uint64_t keptWriteTime(std::uint64_t ticks, const VolumeRef& volume);
std::uint64_t keptCreationTime(std::uint64_t ticks, const VolumeRef& volume);
std::uint64_t keptAccessTime(std::uint64_t ticks, const VolumeRef& volume);

// Sets last access and last write (null or 0: unchanged) on the host, rounded
// as the volume keeps them.
Status setHostTimes(int fd, const VolumeRef& volume, const FILETIME* lastAccess, const FILETIME* lastWrite);

// Sets last access and last write (null: unchanged) on the host, and the
// creation time in the record.
Status setTimes(int fd, const VolumeRef& volume, const FILETIME* creation, const FILETIME* lastAccess,
                const FILETIME* lastWrite);

// "/proc/self/fd/N": reaches what any descriptor (O_PATH too) refers to.
std::string descriptorPath(int fd);

}  // namespace win::files_detail
