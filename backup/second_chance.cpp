/*
 * Manages the files staged under the Windows folder's Quillet folder and the list the boot driver
 * works from. PrepareSecondChanceList starts an empty list with a header and closes the folder to
 * other users. TransferStagedFiles collects the staged files, finds each one's place in the backup
 * from the run's items, copies them through the engine as a job of its own, and deletes a staged
 * copy once its twin on the drive matches. A final sweep removes leftovers but spares the list and
 * the folders its records need. SourceCovers is the shared rule for whether a set's source
 * includes a file.
 */
#include "backup/second_chance.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/engine_link.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "core/backup_log.h"
#include "core/backup_sets.h"
#include "core/free_space.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "win/base/datefmt.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/security.h"
#include "win/files/volumes.h"

namespace {

constexpr char kVersionText[] = "5.5.0";
constexpr char kUserHives[] = "ntuser*.*";
// Longest text read from an exclude entry; the buffer is one larger, so it stays terminated.
constexpr win::DWORD kExcludeWidth = 300;
constexpr std::uint32_t kStagedFlags = ITEM_STAGED | ITEM_MAPPED;
// The engine's own window for "the same time" on a FAT-like drive.
constexpr std::uint64_t kSameTime = 20'000'000;  // 2 s in 100 ns

const win::HKEY kUser = win::HKEY_CURRENT_USER;

// The driver takes the first backslash of the list for its first record and
// a '$' for the end of the list: the header holds neither.
std::string headerSafe(std::string text) {
    for (char& c : text)
        if (c == '\\' || c == '$') c = ' ';
    return text;
}

std::string listName() { return LoadText(IDS_SECOND_CHANCE_LIST_FILE); }

void logLine(CBackupLog* log, const std::string& text) {
    if (log) log->WriteUserMessage(text.c_str());
}

// Only administrators and the system: the driver reads and copies whatever
// the list names at boot without any access check.
void protectFolder(const std::string& folder, CBackupLog* log) {
    static const win::AccessGrant kAdminsAndSystem[] = {{"S-1-5-32-544", 0x1F01FF}, {"S-1-5-18", 0x1F01FF}};
    auto descriptor = win::daclDescriptor(kAdminsAndSystem);
    if (!descriptor) return;
    const win::Status set = win::setFileSecurity(folder, win::DACL_SECURITY_INFORMATION, *descriptor);
    // A file system without access lists answers ERROR_NOT_SUPPORTED. There is nothing to set
    // there, so that case is not logged.
    if (!set && set.error() != win::ERROR_NOT_SUPPORTED)
        logLine(log, "The second-chance folder " + folder + " could not be closed to other users (" +
                         win::errorName(set.error()) + ").");
}

// With a bootable copy the user's hive files are saved by its refresh, never
// copied by the run (they are always open).
void excludeUserHives(CYRTOptions* options) {
    char logon[win::MAX_PATH] = {};
    char profile[win::MAX_PATH] = {};
    if (!GetCurrentUserProfile(options, logon, profile)) return;
    const std::string key = RegistryTreePath(ProductRoot(options), kExcludeFilesKey);
    int n = 1;
    // Entries are values named "1", "2" and so on without gaps. The loop stops at the first free
    // number or at an entry that already names the hive files, and n is then the value to write.
    for (;; ++n) {
        char text[kExcludeWidth + 1] = {};
        const std::string name = std::to_string(n);
        if (!ReadRegistryValue(kUser, key.c_str(), name.c_str(), text, kExcludeWidth)) {
            // With entries 1 to 3 present, n is 4: the count becomes 4 and the new entry is
            // written as "4" below.
            const win::DWORD count = win::DWORD(n);
            WriteRegistryValue(kUser, key.c_str(), kExcludeCountValue, win::REG_DWORD, &count, sizeof count);
            break;
        }
        // An existing entry is written over under its own number, with the profile folder of
        // today, so repeated runs do not lengthen the list. The count stays as it is.
        if (std::strstr(text, kUserHives)) break;
    }
    const std::string entry = std::string(profile) + kUserHives;
    WriteRegistryValue(kUser, key.c_str(), std::to_string(n).c_str(), win::REG_SZ, entry.data(),
                       win::DWORD(entry.size()));
}

bool isDots(const std::string& name) { return name == "." || name == ".."; }

bool isStagingLetter(const std::string& name) {
    return name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

struct StagedFile {
    std::string path;      // <Windows>\Quillet\C\Docs\a.txt
    std::string original;  // C:\Docs\a.txt
};

// Every file below a staging folder, depth first.
void collectStaged(const std::string& folder, const std::string& original, std::vector<StagedFile>& out) {
    // folder and original both end in a backslash and grow by the same names on the way down, so
    // the two paths of a file stay in step. "*.*" also finds names without a dot.
    auto find = win::findFirst(folder + "*.*");
    if (!find) return;
    do {
        const win::FindData& e = find->data();
        // "." leads back to the same folder; following it would recurse without end.
        if (isDots(e.name)) continue;
        if (e.attributes & win::FILE_ATTRIBUTE_DIRECTORY)
            collectStaged(folder + e.name + "\\", original + e.name + "\\", out);
        else out.push_back({folder + e.name, original + e.name});
    } while (find->next());
}

using Folders = std::set<std::string>;  // upper case, without a trailing backslash

// The staging folders the list's records (this run's failures) need at the
// next boot: the driver makes none, it writes into those the engine made.
Folders listedFolders(const std::string& folder, const std::string& list) {
    Folders listed;
    auto file = win::createFile(list, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    // Without a readable list no folder counts as needed, and the sweep may remove every empty
    // one.
    if (!file) return listed;
    std::string text(std::size_t(file->size().valueOr(0)), '\0');
    // Cut to what was really read; a failed read leaves an empty text and so no records.
    text.resize(file->read(text.data(), text.size()).valueOr(0));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // "C\Device\HarddiskVolume1\path\name.ext\r": the path from the third backslash.
        std::size_t path = line.size() > 1 && line[1] == '\\' ? line.find('\\', 2) : std::string::npos;
        // In the sample line the first three backslashes are at 1, 8 and 24. The part from 24 up
        // to the last backslash is "\path", which gives the folder <Windows>\Quillet\C\path. For a
        // file in the drive's root that part is empty and the letter folder itself is kept.
        if (path != std::string::npos) path = line.find('\\', path + 1);
        // Lines of the header end here: headerSafe has taken their backslashes out, so they cannot
        // be mistaken for records.
        if (path == std::string::npos) continue;
        // Its folders above it are not empty.
        listed.insert(win::toUpper(folder + line[0] + line.substr(path, line.rfind('\\') - path)));
    }
    return listed;
}

// Emptied folders below (and of) a staging folder go, unless the list needs them.
void removeEmptyFolders(const std::string& folder, const Folders& listed) {
    // Subfolders go first, so a folder that held nothing but empty folders is empty itself when
    // its turn comes.
    if (auto find = win::findFirst(folder + "\\*.*")) {
        do {
            const win::FindData& e = find->data();
            if (!isDots(e.name) && (e.attributes & win::FILE_ATTRIBUTE_DIRECTORY))
                removeEmptyFolders(folder + "\\" + e.name, listed);
        } while (find->next());
    }
    // Windows refuses to remove a folder that still holds something, so staged files that were
    // kept also keep their folders. Both names are in upper case because paths differ in case
    // between the list and the disk.
    if (!listed.contains(win::toUpper(folder))) (void)win::removeDirectory(folder);
}

std::optional<win::FileAttributeData> fileData(const std::string& path) {
    auto data = win::getFileAttributesEx(path);
    // Folders count as absent, so the comparisons below deal with files only.
    if (!data || (data->attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return *data;
}

std::uint64_t apart(win::FILETIME a, win::FILETIME b) {
    // The times are unsigned; subtracting the larger from the smaller would wrap to a huge
    // distance.
    const std::uint64_t x = win::toU64(a), y = win::toU64(b);
    return x > y ? x - y : y - x;
}

// The drive holds the staged file as it is: the same size and time.
bool copyStands(const std::string& staged, const std::string& target) {
    const auto from = fileData(staged);
    const auto to = fileData(target);
    // A missing file on either side answers false, so the staged copy is kept. The distance must
    // be below two seconds, the step in which FAT stores write times.
    return from && to && from->size == to->size && apart(from->times.lastWrite, to->times.lastWrite) < kSameTime;
}

// The drive already holds a copy written after the staged one was made (the
// run took the original, changed since the boot): the staged copy must not
// replace it.
bool driveIsNewer(const std::string& staged, const std::string& target) {
    const auto from = fileData(staged);
    const auto to = fileData(target);
    // With a staged file of 10:00:00, a drive copy of 10:00:01 does not count as newer but one of
    // 10:00:03 does. Without a copy on the drive the answer is false and the file is transferred.
    return from && to && win::toU64(to->times.lastWrite) > win::toU64(from->times.lastWrite) + kSameTime;
}

// The attributes are reset first because Windows does not delete a read-only file. A failure is
// logged and the run goes on.
void deleteStaged(const std::string& path, CBackupLog* log) {
    (void)win::setFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
    if (const win::Status deleted = win::deleteFile(path); !deleted)
        logLine(log, "Could NOT delete: " + path + " (" + win::errorName(deleted.error()) + ")");
}

// All or nothing: if a block cannot be allocated or the job does not take the item, everything
// made here is freed, the job's count is unchanged and the answer is false.
bool appendStagedItem(CBackupJob* job, const std::string& source, const std::string& backupPath) {
    auto* item = static_cast<BackupItem*>(std::calloc(1, sizeof(BackupItem)));
    if (item) {
        item->SourcePath = pathBlock(source, kSourceBlock);
        item->BackupPath = pathBlock(backupPath, kBackupBlock);
    }
    if (!item || !item->SourcePath || !item->BackupPath || !AppendJobItem(job, item)) {
        if (item) {
            std::free(item->SourcePath);
            std::free(item->BackupPath);
            std::free(item);
        }
        return false;
    }
    // Raised before Index is set, so the items are numbered from 1.
    job->ItemCount = std::int16_t(job->ItemCount + 1);
    item->SetNumber = 0;
    item->Index = std::uint32_t(job->ItemCount);
    item->Flags = kStagedFlags;
    return true;
}

bool isPlainOrVersioned(std::uint32_t flags) {
    // An item with the synchronising flag is refused even if it also carries one of the other two.
    return !(flags & ITEM_SYNCHRO) && (flags & (ITEM_PLAIN | ITEM_VERSIONS));
}

}  // namespace

// Ends in a backslash; the callers append file names and drive letters directly.
std::string SecondChanceFolder() { return win::getWindowsDirectory() + "\\Quillet\\"; }

std::array<std::string, 3> SecondChanceHeader(const win::SYSTEMTIME& now) {
    const std::string date = win::formatDate(now, "'Date: 'dddd',' MMMM d',' yyyy").value_or("");
    const std::string time = win::formatTime(now, "h':'mm tt").value_or("");
    return {
        headerSafe("\t   " + LoadText(IDS_PRODUCT) + " for Windows Version " + kVersionText + "\r\n"),
        headerSafe("\t " + LoadText(IDS_LIST_NOTICE) + ", " + LoadText(IDS_MAKER_FULL_NAME) + "\r\n\r\n"),
        headerSafe(date + " - " + time + "\r\n\r\n - Resident Files Copied - \r\n"),
    };
}

// Starts the list anew for this run. The exclusion of the hive files is written first and does not
// depend on whether the list can be created.
void PrepareSecondChanceList(CBackupLog* log) {
    CYRTOptions* options = GetOptions();
    if (options->OSType == 1) return;
    std::uint8_t bootability = 0;
    if (ReadRegistryValue(kUser, ProductRoot(options).c_str(), kBootabilityValue, &bootability, 1) && bootability)
        excludeUserHives(options);

    const std::string folder = SecondChanceFolder();
    const std::string list = folder + listName();
    // CREATE_ALWAYS empties an existing list, so records of an earlier run do not remain. If this
    // fails, the folder may be missing: it is made and the creation tried once more.
    auto file = win::createFile(list, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_ALWAYS,
                                win::FILE_ATTRIBUTE_NORMAL);
    if (!file) {
        (void)win::createDirectory(folder);
        file = win::createFile(list, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_ALWAYS,
                               win::FILE_ATTRIBUTE_NORMAL);
    }
    // Done before the early return below, so the folder is closed to others even when the list
    // could not be created.
    if (win::getFileAttributes(folder)) protectFolder(folder, log);
    if (!file) {
        logLine(log,
                "The second-chance list " + list + " could not be created (" + win::errorName(file.error()) + ").");
        return;
    }
    win::SYSTEMTIME now{};
    LocalTimeNow(now);
    for (const std::string& piece : SecondChanceHeader(now))
        if (!file->write(piece.data(), piece.size())) {
            logLine(log, "The second-chance list " + list + " could not be written.");
            // One failed piece ends the header, so a full disk is logged once and not three times.
            break;
        }
}

// "C:\Docs\" covers everything below that folder and "C:\Docs\a.txt" just that file.
// "C:\Docs\*.doc" also covers "C:\Docs\x\b.doc", because the folder is compared as a prefix and
// the mask against the last name only.
bool SourceCovers(const std::string& source, const std::string& original) {
    const std::size_t slash = source.rfind('\\');
    if (slash == std::string::npos) return false;
    const std::string folder = source.substr(0, slash + 1);
    const std::string mask = slash + 1 == source.size() ? "*.*" : source.substr(slash + 1);
    if (mask.find_first_of("*?") == std::string::npos) return win::equalsNoCase(source, original);
    // The length test excludes a path that is the folder itself, with no name after it.
    if (original.size() <= folder.size() || !win::startsWithNoCase(original, folder)) return false;
    const std::string name = original.substr(original.rfind('\\') + 1);
    // MatchWildcard answers 0 for a match.
    return MatchWildcard(mask.c_str(), name.c_str()) == 0;
}

// The first item that covers the file decides, in the order of the job. An empty answer means this
// run has no place for it.
std::string StagedBackupPath(const CBackupJob* job, const std::string& original) {
    for (std::size_t i = 0; i < JobVectorSize(job->Items); ++i) {
        const BackupItem* item = job->Items.Begin[i];
        if (!item->SourcePath || !item->BackupPath || !isPlainOrVersioned(item->Flags)) continue;
        if (!SourceCovers(item->SourcePath, original)) continue;
        if (!(item->Flags & ITEM_VERSIONS)) return item->BackupPath;
        const std::string version(win::fieldText(item->VersionName));
        if (version.empty()) continue;  // not scanned: no version folder of this run
        // From "E:\Backup\" only "E:\" is kept; with a version name V1 the result is "E:\@\V1\".
        return std::string(item->BackupPath, strnlen(item->BackupPath, 3)) + "@\\" + version + "\\";
    }
    return {};
}

// Reads the sets from the registry and not from the job, so sets that are not part of this run
// count too. Sets and items are numbered from 1, and each loop ends at the first missing number.
bool AnySetCovers(const std::string& original) {
    const std::string root = ProductRoot(GetOptions());
    for (int n = 1; !root.empty() && SetPresent(root, n, kJobBuilderSets); ++n) {
        const std::string setKey = SetKeyPath(root, n);
        // Synchronising sets are passed over here just as StagedBackupPath passes over their
        // items.
        if (ReadYesNo(kUser, setKey.c_str(), kSynchroValue, kJobBuilderYesNo)) continue;
        for (int m = 1; ItemPresent(root, n, m, kJobBuilderItems); ++m) {
            char source[kSetTextMax + 1] = {};
            if (ReadRegistryValue(kUser, ItemKeyPath(root, n, m).c_str(), kPathNameValue, source, kSetTextMax) &&
                SourceCovers(source, original))
                return true;
        }
    }
    return false;
}

// log is written to directly once there are items, so it must not be null. The staged files are
// all collected before the first is deleted, which keeps the folder searches apart from the
// changes.
void TransferStagedFiles(const CBackupJob* runJob, CBackupLog* log) {
    CYRTOptions* options = GetOptions();
    if (options->OSType == 1 || !options->ResidentTransfer || options->RunBackground) return;
    const std::string folder = SecondChanceFolder();

    std::vector<StagedFile> staged;
    if (auto find = win::findFirst(folder + "*.*")) {
        do {
            const win::FindData& e = find->data();
            // Only folders named by a single letter hold staged files. Clearing bit 0x20 turns 'c'
            // into 'C', so the original path starts with "C:\".
            if ((e.attributes & win::FILE_ATTRIBUTE_DIRECTORY) && isStagingLetter(e.name))
                collectStaged(folder + e.name + "\\", std::string(1, char(e.name[0] & ~0x20)) + ":\\", staged);
        } while (find->next());
    }

    // The items, each with where its copy lands.
    CBackupJob job{};
    std::vector<std::pair<std::string, std::string>> transferred;  // staged file, its copy on the drive
    for (const StagedFile& s : staged) {
        const std::string backupPath = StagedBackupPath(runJob, s.original);
        if (backupPath.empty()) {
            // A file that a set outside this run still covers stays staged for a later run. Only
            // one that no set covers is removed.
            if (!AnySetCovers(s.original)) {
                logLine(log, "No backup set holds " + s.original + " any more: its second-chance copy is removed.");
                deleteStaged(s.path, log);
            }
            continue;
        }
        // substr(3) drops the "C:\" of the original: "E:\Backup\" and "C:\Docs\a.txt" give
        // "E:\Backup\Docs\a.txt".
        const std::string target = backupPath + s.original.substr(3);
        if (driveIsNewer(s.path, target)) {
            logLine(log, "The backup of " + s.original + " is newer than its second-chance copy, which is removed.");
            deleteStaged(s.path, log);
            continue;
        }
        if (!appendStagedItem(&job, s.path, backupPath)) break;  // out of memory: the rest stay staged
        transferred.emplace_back(s.path, target);
    }

    if (job.ItemCount != 0) {
        // This and ResidentTransfer are changed for the transfer alone and put back below on every
        // path, also when the engine could not be used.
        const int detailed = log->Detailed;
        // A staged copy that cannot be read stays staged: it is never listed
        // for a second chance of its own.
        const std::uint8_t resident = options->ResidentTransfer;
        options->ResidentTransfer = 0;
        auto link = std::make_unique<CEngineLink>(&job);
        if (!link->Missing.empty()) {
            logLine(log, link->Missing);
        } else if (link->PreScan() && link->ScanSources(log, 0) && CheckFreeSpace(options, log, &job, 1)) {
            // Reached only if the prescan, the scan and the free space check all succeeded; each
            // is skipped once one before it fails.
            log->Detailed = 1;
            log->WriteTransferHeader();
            const BackupStats& s = job.Stats;
            if (s.FilesToCopy != 0 || s.FilesDeleted != 0 || s.FoldersRemoved != 0 || s.ListEntries != 0)
                (void)link->CopyFiles(log, 1, LoadText(IDS_TRANSFER_TITLE));
        }
        // The link was given the address of job, so it has to go before the job's vectors are
        // freed.
        link.reset();  // frees the items
        FreeJobVectors(&job);
        log->Detailed = detailed;
        options->ResidentTransfer = resident;
        // The result of the copy is not consulted. Each file is checked on the drive instead, so
        // after a stop or a failure the copies that did not arrive stay staged and are tried again
        // by a later transfer.
        for (const auto& [path, target] : transferred)
            if (copyStands(path, target)) deleteStaged(path, log);
    }

    // What is no staging folder goes; the list stays.
    const Folders listed = listedFolders(folder, folder + listName());
    if (auto find = win::findFirst(folder + "*.*")) {
        do {
            const win::FindData& e = find->data();
            if (isDots(e.name)) continue;
            const std::string path = folder + e.name;
            if (!(e.attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
                // Loose files are leftovers, apart from the list, which the driver reads at the
                // next boot.
                if (e.name != listName()) deleteStaged(path, log);
            } else if (isStagingLetter(e.name)) {
                removeEmptyFolders(path, listed);
            } else {
                char tree[win::MAX_PATH] = {};
                // The buffer starts as zeros and its last byte is held back, so the path is
                // terminated however long it is.
                win::copyBounded(tree, sizeof tree - 1, path);
                DeleteFolderTree(nullptr, tree, nullptr, nullptr, nullptr);
            }
        } while (find->next());
    }
}
