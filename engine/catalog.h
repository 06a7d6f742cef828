#pragma once
// The catalog of what the backup drives store: paths that know what they
// name, folder listings, the sets that keep versions, their version folders
// and what a folder held as of any version. The backup engine and the
// settings program compile it in.
//
// It stands in for the suite's MFC-based catalog over FindFirstFile,
// GetFileAttributes, GetVolumeInformation and the registry tree of the backup
// sets: texts are std::string where the suite had CString, times FILETIME, a
// find record win::FindData. A version folder is X:\@\<name>\ on a backup
// drive, <name> being ten characters: '%' (base) or '^', the 32-bit version
// value in eight upper-case hex digits, the source drive letter. Its optional
// text file "Deleted Files" lists, one a line, the source paths that were
// gone when that version was made.
//
// Both singletons (the sets' items, the version catalog) are built on first
// use and kept for the process, so a run sees the drives as they were before
// it made its own version. Where ours differs: they belong to one machine and
// one catalog source (SetCatalogSource), and start afresh when either
// changes or ResetCatalog is called; the merged view is indexed by
// case-folded name, so its cost grows with the entries stored, not their
// square; a "Deleted Files" line that is no full path of the version's source
// drive is skipped, and its lines are not looked up on the computer; listings
// leave out every name that could leave the folder listed.
//
//   SetCatalogSource(CatalogSourceOf(resources));
//   if (const CSetVersions* set = CVersionCatalog::Instance().FindSet(versionNumber)) {
//       std::vector<CPathEntry> files;
//       set->MergedView(-1, CPathEntry("C:\\Data\\", CPathEntry::kFolder), CSetVersions::kFilesOnly, files);
//   }

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win/base/time.h"
#include "win/files/files.h"
#include "win/module/module.h"

// ---- paths, files, volumes, listings ----

// One path with what is known about it. A folder path ends with a backslash;
// a drive is a letter and a colon, with or without its backslash.
class CPathEntry {
public:
    enum : int { kFile = 0, kFolder = 1, kDrive = 2 };

    CPathEntry() = default;
    // The kind from the text (2 or 3 characters: a drive; a trailing
    // backslash: a folder; else a file), then looked up.
    explicit CPathEntry(std::string_view path);
    // A kind the caller knows, except that 2 or 3 characters are a drive.
    CPathEntry(std::string_view path, int kind);
    // An entry of a listing: it exists.
    CPathEntry(std::string_view path, double size, win::FILETIME lastWrite, int kind);
    // The kind from the text, nothing looked up (Exists 0).
    static CPathEntry FromText(std::string_view path);

    std::string GetPath() const { return Path; }
    // "C:\Data\Old\" -> "Old", "C:\Data\a.txt" -> "a.txt".
    std::string LastComponent() const;
    // "C:".
    std::string Drive() const;
    // Below the drive root, and below X:\@\<version>\ when inside a version
    // folder: "E:\@\^01086575C\Data\a.txt" and "C:\Data\a.txt" both give "Data\a.txt".
    std::string PathBelowVersion() const;
    bool IsFile() const { return Kind == kFile; }
    bool IsFolder() const { return Kind == kFolder; }

    std::string Path;
    int Kind = kFile;
    int Exists = 0;
    double Size = 0;            // a file's
    win::FILETIME LastWrite{};  // a file's or folder's
};

// One FindFirstFile lookup of a path (one trailing backslash dropped).
class CFileInfo {
public:
    explicit CFileInfo(std::string_view path);
    double GetSize() const { return double(FindData.size); }
    bool IsFound() const { return Found != 0; }

    win::FindData FindData;  // all zero when nothing was found
    std::string Path;
    int Found = 0;
};
class CFolderInfo : public CFileInfo {
public:
    using CFileInfo::CFileInfo;
};

// One volume: GetVolumeInformation and GetDiskFreeSpaceEx of its root.
class CVolumeInfo {
public:
    explicit CVolumeInfo(std::string_view root);
    bool IsFound() const { return Found != 0; }

    std::string Root;
    std::string Label;
    std::string FileSystem;
    double FreeBytes = 0;
    double TotalBytes = 0;
    int Found = 0;
};

// The entries of a folder in directory order, without "." and "..".
class CFolderListing {
public:
    virtual ~CFolderListing() = default;
    virtual int GetCount() const { return int(entries_.size()); }
    // A copy of entry `index`; std::out_of_range outside 0..GetCount()-1.
    virtual CPathEntry GetAt(int index) const;
    const std::vector<CPathEntry>& Entries() const { return entries_; }

protected:
    std::vector<CPathEntry> entries_;
};

// Every entry of one folder. With `skipStore` a drive root's folder @ (the
// versions' store) is left out.
class CFolderEntryList : public CFolderListing {
public:
    CFolderEntryList(const CPathEntry& folder, bool skipStore);
    const CPathEntry& Folder() const { return folder_; }

private:
    CPathEntry folder_;
};
// Its folders only.
class CSubfolderList : public CFolderListing {
public:
    CSubfolderList(const CPathEntry& folder, bool skipStore);
};
// Its files only.
class CFolderFileList : public CFolderListing {
public:
    CFolderFileList(const CPathEntry& folder, bool skipStore);
};

// ---- version folder names ----

// day of week + hour * 8 + day * 256 + month * 8,192 + (year - 2000) *
// 131,072 + set * 16,777,216, added in 32 bits; a year before 2000 counts as 2000.
std::uint32_t VersionValue(std::uint32_t setNumber, int year, int month, int day, int hour, int dayOfWeek);
// Eight upper-case hex digits.
std::string FormatHex8(std::uint32_t value);
// The name a version made now gets: '%' when the set has no version yet, or
// only one, made in the same hour; else '^'. E.g. "%01086575C".
std::string MakeVersionName(std::uint32_t setNumber, int year, int month, int day, int hour, int dayOfWeek,
                            char driveLetter);

// One version folder found on a backup drive.
class CVersionRecord {
public:
    CVersionRecord() = default;
    // Parses the name and, when it is a version name, reads the version's
    // "Deleted Files" from the backup drive ("E:" or "E:\"; none when empty).
    CVersionRecord(std::string_view name, const CPathEntry& backupDrive, int index);

    // Exactly 10 characters, the first '^', '%', '+' or '-'; hex digits are
    // '0'-'9' and 'A'-'Z' (letter - 55), anything else 0; a drive outside
    // 'C'-'Z' reads as 'C'. False (and the record invalid) otherwise.
    bool ParseName(std::string_view name);
    // -1, 0, 1 by set, year, month, day, then the hour unless ignoreHour, then
    // the source drive unless either flag.
    static int Compare(const CVersionRecord& a, const CVersionRecord& b, bool ignoreHour, bool ignoreDrive);

    bool IsValid() const { return valid_ != 0; }
    int GetSetNumber() const { return setNumber_; }
    int GetYear() const { return year_; }  // since 2000
    int GetMonth() const { return month_; }
    int GetDay() const { return day_; }
    int GetHour() const { return hour_; }
    int GetDayOfWeek() const { return dayOfWeek_; }
    const CPathEntry& GetSourceDrive() const { return sourceDrive_; }
    const CPathEntry& GetBackupDrive() const { return backupDrive_; }
    bool IsBase() const { return base_ != 0; }
    const std::string& GetName() const { return name_; }
    int GetIndex() const { return index_; }
    int GetDeletedCount() const { return int(deleted_.size()); }
    // Its line i as an entry (nothing looked up); std::out_of_range outside
    // 0..GetDeletedCount()-1.
    CPathEntry GetDeleted(int i) const;
    // The version's folder, "E:\@\<name>\", as a folder entry.
    CPathEntry FolderEntry() const;

private:
    friend class CSetVersions;
    void readDeletedFiles();
    std::string_view deletedLine(std::size_t i) const { return deleted_[i]; }

    int valid_ = 0;
    int setNumber_ = 0;
    int year_ = 0;
    int month_ = 0;
    int day_ = 0;
    int hour_ = 0;
    int dayOfWeek_ = 0;
    CPathEntry sourceDrive_;
    CPathEntry backupDrive_;
    int base_ = 0;
    std::string name_;
    int index_ = 0;
    // The lines of "Deleted Files" that count, each ended by a NUL, in blocks
    // that never move (a list is read a block at a time: what is held is the
    // lines that count, not the file); each line by where it starts.
    std::vector<std::unique_ptr<char[]>> deletedText_;
    std::vector<const char*> deleted_;
    // The lines by the folder they were in (below the version, upper case).
    std::unordered_map<std::string, std::vector<std::uint32_t>> deletedByFolder_;
};

using VersionRecords = std::vector<std::unique_ptr<CVersionRecord>>;

// Walks a group's records newest first; with either flag, records equal under
// the flags come once (the first of them).
class CVersionIterator {
public:
    CVersionIterator(const VersionRecords& records, bool ignoreHour, bool ignoreDrive, int limit = -1);
    // Null at the end (or once `limit` records were returned).
    const CVersionRecord* Next();
    int GetCount() const { return count_; }

private:
    const VersionRecords& records_;
    std::size_t position_ = 0;
    int count_ = 0;
    int limit_;
    bool ignoreHour_;
    bool ignoreDrive_;
};

// ---- the sets' items and the version catalog ----

// One item of one set, as the catalog sees it.
struct CSetItem {
    std::uint32_t Synchro = 0;
    CPathEntry BackupFolder;     // where the item's copy is
    CPathEntry Source;           // the item's source folder
    CPathEntry DestinationRoot;  // its BackupPath as stored
    std::uint32_t Versions = 0;
};

// The items of every set in the registry (loaded on first use).
class CSetItemList {
public:
    static CSetItemList& Instance();
    void Load();
    // Nothing when an item with this backup folder (exact text) and this
    // Versions is there; else before the first item whose source contains
    // this source, or last.
    void Add(std::string_view backupFolder, std::string_view sourceFolder, std::string_view setBackupPath,
             bool versions, bool synchro);
    // The drives ("E:") of the items that keep versions, once each, in item order.
    std::vector<CPathEntry> VersionDrives() const;
    int GetCount() const { return int(items_.size()); }
    const CSetItem& GetAt(int i) const { return items_.at(std::size_t(i)); }

private:
    std::vector<CSetItem> items_;
};

// The versions of one set, newest first.
class CSetVersions {
public:
    enum : int { kAllEntries = 0, kFilesOnly = 1, kFoldersOnly = 2 };

    CSetVersions(int position, int setNumber);
    virtual ~CSetVersions();

    // Takes a record of this set (false, and nothing kept, for another set):
    // after the records that compare higher or equal.
    bool AddVersion(std::unique_ptr<CVersionRecord> record);
    // The SetName of the set whose VersionNumber is this set number (the
    // last such set), else the catalog source's unnamed-set text and the number.
    void LoadName();
    // Versions counted once per set, date and hour, whatever their source drive.
    int VersionCount() const;
    // -1 the newest; 0, 1, ... from the oldest. Null when there is none.
    const CVersionRecord* FindVersion(int index) const;
    // From the newest; std::out_of_range outside 0..GetRecordCount()-1.
    const CVersionRecord& GetRecord(int i) const;
    int GetRecordCount() const { return int(records_.size()); }
    const VersionRecords& Records() const { return records_; }

    // What `folder` (a folder of the source, "C:\Data\") held as of version
    // `version` (as FindVersion): for each name the newest stored copy up to
    // that version, without what was deleted since, merged into `out`. Entry
    // paths are in the version folders. `type` kAllEntries, kFilesOnly or
    // kFoldersOnly. `out` is left as it is when there is no such version.
    void MergedView(int version, const CPathEntry& folder, int type, std::vector<CPathEntry>& out) const;

    int GetPosition() const { return position_; }
    int GetSetNumber() const { return setNumber_; }
    const std::string& GetName() const { return name_; }
    const std::vector<CPathEntry>& GetSourceDrives() const { return sourceDrives_; }
    bool HasBase() const { return hasBase_ != 0; }

private:
    int position_;
    int setNumber_;
    std::string name_;
    VersionRecords records_;
    std::vector<CPathEntry> sourceDrives_;
    int hasBase_ = 0;
    bool named_ = false;
};

// Every set with a version on a drive that a versioned item backs up to, in
// ascending set number (built on first use).
class CVersionCatalog {
public:
    static CVersionCatalog& Instance();
    // Reads the version folders of every drive of CSetItemList::VersionDrives afresh.
    void Build();
    int GetCount() const { return int(sets_.size()); }
    // std::out_of_range outside 0..GetCount()-1.
    CSetVersions& GetAt(int i) const { return *sets_.at(std::size_t(i)); }
    CSetVersions* FindSet(int setNumber) const;
    CSetVersions& FindOrAddSet(int setNumber);

private:
    std::vector<std::unique_ptr<CSetVersions>> sets_;
};

// ---- where the catalog reads from ----

// The product registry root (under HKEY_CURRENT_USER) whose Set N keys the
// catalog reads, and the text a set no registry set names is called by
// (resource string 8046, followed by the set number).
struct CatalogSource {
    std::string registryRoot;
    std::string unnamedSet;
    bool operator==(const CatalogSource&) const = default;
};
// Of the product of a resource library.
CatalogSource CatalogSourceOf(win::HMODULE resources);
// The source of the singletons from now on; a different one drops them.
void SetCatalogSource(CatalogSource source);
// Drops both singletons: the next use builds them afresh (a new run).
void ResetCatalog();

// What the catalog has done since ResetCatalogWork, for tests and
// benchmarks: its cost in steps rather than time.
struct CatalogWork {
    std::uint64_t builds = 0;         // version catalogs built
    std::uint64_t listedEntries = 0;  // entries read by listings
    std::uint64_t mergedViews = 0;
    std::uint64_t nameProbes = 0;  // name comparisons of the indexes
};
CatalogWork& CatalogWorkDone();
void ResetCatalogWork();
