/*
 * Turns the backup sets stored in the registry into a job of items and runs that job through the
 * engine library loaded at run time. BuildJobFromSets puts each set to IsSetDue and appends the
 * items of the due ones; PreScan then counts their files, so that ScanSources can show its
 * progress against a total. The order matters: PreScan clears the statistics, and the two later
 * calls read them. Links nest: the newest is the current one, and its destructor brings back the
 * one before. The job must outlive its link, which frees the job's items.
 */
#include "backup/engine_link.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "backup/file_list_dlg.h"
#include "backup/hand_off.h"
#include "backup/progress_dlg.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "backup/summary_dlgs.h"
#include "core/backup_log.h"
#include "core/backup_set_schedule.h"
#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/resource_library.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/ui/app.h"
#include "win/ui/dialog.h"

namespace {

// Top of a stack threaded through CEngineLink::Previous: the constructor pushes and the destructor
// pops, so links have to go in the reverse order of their making.
CEngineLink* gCurrentLink = nullptr;

constexpr char kEngineLibrary[] = "Savelane.dll";
constexpr std::size_t kLongestPath = 259;  // a Windows path holds fewer than 260 characters

const win::HKEY kUser = win::HKEY_CURRENT_USER;

bool yes(const std::string& key, const char* name) { return ReadYesNo(kUser, key.c_str(), name, kJobBuilderYesNo); }

// A text value as stored, without what follows a terminating zero.
std::optional<std::string> readText(const std::string& key, const char* name) {
    auto k = win::openKey(kUser, key);
    if (!k) return std::nullopt;
    auto v = k->readValue(name);
    if (!v) return std::nullopt;
    // The registry keeps a value's length apart from its bytes and need not store a terminating
    // zero, so the string is built from the size and only then cut at the first zero.
    std::string text(reinterpret_cast<const char*>(v->data.data()), v->data.size());
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

// Takes a half-built item too: the block comes zeroed from calloc, so a path not yet set is null,
// which std::free ignores.
void freeItem(BackupItem* item) {
    if (!item) return;
    std::free(item->SourcePath);
    std::free(item->BackupPath);
    std::free(item);
}

// Frees the items and empties the list, leaving ItemCount as it is.
void freeItemBlocks(CBackupJob* job) {
    for (std::size_t i = 0; i < JobVectorSize(job->Items); ++i) freeItem(job->Items.Begin[i]);
    JobVector<BackupItem> items = job->Items;
    std::free(items.Begin);
    job->Items = {};
}

// Why a path of an item cannot be used, or "".
std::string pathProblem(const std::optional<std::string>& path, const char* what) {
    // A missing value and an empty one count the same. Both block sizes hold the longest path let
    // through: 259 characters and a zero need 260 bytes, against 264 and 300, so pathBlock cuts
    // nothing off an item's path.
    if (!path || path->empty()) return std::string("the ") + what + " path is empty";
    if (path->size() > kLongestPath)
        return std::string("the ") + what + " path is too long (" + std::to_string(path->size()) + " characters)";
    return {};
}

std::string setLabel(const std::string& setKey, int setNumber) {
    std::string label = "Set " + std::to_string(setNumber);
    if (auto name = readText(setKey, kSetNameValue); name && !name->empty()) label += " \"" + *name + "\"";
    return label;
}

// Appends item M of set N; "" or why it was left out.
std::string appendItem(CBackupJob* job, const std::string& root, const std::string& setKey, int setNumber,
                       int itemNumber, std::uint32_t flags, std::uint32_t versionSet) {
    const auto leftOut = [&](const std::string& why) {
        return setLabel(setKey, setNumber) + ", item " + std::to_string(itemNumber) + ": " + why +
               ", so it is not backed up.";
    };
    const std::string itemKey = ItemKeyPath(root, setNumber, itemNumber);
    const std::optional<std::string> source = readText(itemKey, kPathNameValue);
    const std::optional<std::string> backup = readText(itemKey, kBackupPathValue);
    std::string problem = pathProblem(source, "source");
    if (problem.empty()) problem = pathProblem(backup, "destination");
    // INT16_MAX, 32767, is the last value ItemCount can hold, so the item is refused before
    // anything is allocated for it.
    if (problem.empty() && job->ItemCount == INT16_MAX) problem = "the run has no room for more items";
    if (!problem.empty()) return leftOut(problem);

    auto* item = static_cast<BackupItem*>(std::calloc(1, sizeof(BackupItem)));
    char* sourcePath = pathBlock(*source, kSourceBlock);
    char* backupPath = pathBlock(*backup, kBackupBlock);
    if (item) {
        item->SourcePath = sourcePath;
        item->BackupPath = backupPath;
    }
    // Once the item exists it owns both paths, and freeItem releases all three blocks; without it
    // the paths have no owner and are freed one by one.
    if (!item || !sourcePath || !backupPath || !AppendJobItem(job, item)) {
        if (item) {
            freeItem(item);
        } else {
            std::free(sourcePath);
            std::free(backupPath);
        }
        return leftOut("there is not enough memory for it");
    }
    // The list holds the pointer, so fields set after the append still reach the job. Index counts
    // from 1 across the sets: with two items of Set 1 in the job, the first item of Set 3 gets 3.
    // The file list looks items up by this number.
    item->SetNumber = std::uint32_t(setNumber);
    item->Index = std::uint32_t(job->ItemCount + 1);
    item->Flags = flags;
    item->VersionSet = versionSet;
    job->ItemCount = std::int16_t(job->ItemCount + 1);
    return {};
}

void writeLastBackup(const std::string& root, int setNumber, const win::SYSTEMTIME& now) {
    const std::string key = SetSubkeyPath(root, setNumber, kLastBackupKey);
    // The fields of SYSTEMTIME are 16 bits wide; the table widens them, because REG_DWORD data is
    // four bytes.
    const std::pair<const char*, win::DWORD> values[] = {
        {kMinuteValue, now.wMinute}, {kHourValue, now.wHour}, {kDayValue, now.wDay},
        {kMonthValue, now.wMonth},   {kYearValue, now.wYear}, {kDayOfWeekValue, now.wDayOfWeek},
    };
    for (const auto& [name, value] : values)
        WriteRegistryValue(kUser, key.c_str(), name, win::REG_DWORD, &value, sizeof value);
}

void startSettingsProgram(CYRTOptions* options) {
    const std::string settings = ProgramFile(options, IDS_SETTINGS_PROGRAM_FILE);
    (void)win::createProcess(settings.c_str(), nullptr, win::NORMAL_PRIORITY_CLASS);
}

// The counting runs between these calls on the same thread, so without them the wait window could
// not repaint until the whole tree had been walked.
void pumpPendingMessages() {
    while (win::pumpOneMessage()) {
    }
}

// The engine call's failure box, or its log line in a background run.
void engineFailed(CYRTOptions* options, CBackupLog* log, unsigned textId) {
    (void)ShowRunMessage(options, log, LoadText(textId), LoadText(IDS_PRODUCT), win::MB_ICONERROR);
}

// The progress dialog of one engine call: the link's while the call runs,
// gone with it however the call ends.
class CallDialog {
public:
    CallDialog(CEngineLink& link, std::unique_ptr<CProgressDlg> dialog) : link_(link), dialog_(std::move(dialog)) {
        link_.ProgressDialog = dialog_.get();
    }
    // The destructor body runs before dialog_ is destroyed, so the link lets go of the pointer
    // while the dialog still exists, also when an engine call throws.
    ~CallDialog() { link_.ProgressDialog = nullptr; }
    CallDialog(const CallDialog&) = delete;
    CallDialog& operator=(const CallDialog&) = delete;
    CProgressDlg* operator->() const { return dialog_.get(); }
    CProgressDlg& operator*() const { return *dialog_; }

private:
    CEngineLink& link_;
    std::unique_ptr<CProgressDlg> dialog_;
};

// The end of an engine call: its dialog finished when the call went well,
// closed otherwise, and a failure other than the user's cancel shown. 1 when
// the call went well.
int endCall(CYRTOptions* options, CBackupLog* log, CProgressDlg& dialog, int result, unsigned failureText) {
    // The engine answers 0 for success, the reverse of the 1 returned here. A cancel comes back as
    // ERROR_PROCESS_ABORTED: it gives 0 like a failure but shows no message, since the user asked
    // for it.
    if (result == 0) {
        dialog.FinishProgress(dialog.Stats);
        return 1;
    }
    dialog.CloseProgress(dialog.Stats);
    if (result != win::ERROR_PROCESS_ABORTED) engineFailed(options, log, failureText);
    return 0;
}

}  // namespace

char* pathBlock(const std::string& text, std::size_t size) {
    char* block = static_cast<char*>(std::calloc(1, size));
    // The block is zeroed and at most size - 1 bytes are copied, so a zero ends the text: a block
    // of 264 takes up to 263 characters. A size of 0 would make size - 1 wrap around, so it has to
    // be at least 1.
    if (block) std::memcpy(block, text.data(), std::min(text.size(), size - 1));
    return block;
}

CEngineLink* CurrentEngineLink() { return gCurrentLink; }

// ---- the job builder ----

int IsSetDue(const char* setKey, int setNumber, int launcherRun) {
    CYRTOptions* options = GetOptions();
    const std::string root = ProductRoot(options);
    const std::string key = setKey;
    const bool timePrompted = ReadYesNo(kUser, root.c_str(), kBackupTimePromptedValue, kJobBuilderYesNo);
    const bool enable = yes(key, kEnableValue);
    const bool scheduled = ScheduledMark(key, setNumber);
    const bool background = yes(key, kBackgroundBackupValue);
    const bool synchro = yes(key, kSynchroValue);
    const bool systemBackup = yes(key, kSystemBackupValue);
    win::DWORD scheduleType = 0;
    ReadRegistryValue(kUser, (key + "\\" + kScheduleKey).c_str(), kScheduleTypeValue, &scheduleType,
                      sizeof scheduleType);

    // The order of the tests is the rule: a background or synchro set is settled before the
    // launcher or the schedule is looked at. Take an enabled ordinary set with schedule type 1, in
    // a run the launcher did not start, with timePrompted set and YRTAlwaysAvail off: it is due
    // when the schedule names today and the last backup fell on another day.
    const auto decide = [&]() -> bool {
        if (background) return options->RunBackground && scheduled;
        if (synchro) return options->RunSynchro && enable;
        if (launcherRun) return scheduled;
        if (!enable) return false;
        if (scheduleType == 0) return true;
        if (!timePrompted) return true;
        if (options->YRTAlwaysAvail) return false;
        CBackupSetSchedule schedule;
        schedule.Load(root, setNumber);
        if (schedule.GetScheduleType() == 0) return true;
        if (!schedule.IsDueToday()) return false;
        return !schedule.IsToday(schedule.LastBackup);
    };
    const bool due = decide();
    // The option is only raised here, so one due system set is enough for the run and a later set
    // does not take it back.
    if (due && systemBackup) options->RunSystemBackup = 1;
    return due ? 1 : 0;
}

int BuildJobFromSets(CBackupJob* job, int rebuild) {
    // The file list depends on this: it fills a job by hand and then calls PreScan, which must not
    // add the registry's sets to it.
    if (job->ItemCount != 0) return 1;
    CYRTOptions* options = GetOptions();
    win::SYSTEMTIME now{};
    LocalTimeNow(now);
    job->ItemCount = 0;
    options->RunVerify = 0;
    // Unattended and shutdown start as 1 and any due set can clear them, so they hold only when
    // the due sets agree. Verify works the other way: it starts as 0 and one due set is enough to
    // turn it on.
    options->RunUnattended = 1;
    options->RunShutdown = 1;

    const std::string root = ProductRoot(options);
    // A rebuild comes after the first build took the launcher's marks.
    const int launcherRun = rebuild ? 0 : StartedByLauncher(root);
    std::string leftOut;
    // The first number without a set ends the loop: with Sets 1, 2 and 4 stored, 4 is not reached.
    // The items of a set are walked in the same way.
    for (int n = 1; !root.empty() && SetPresent(root, n, kJobBuilderSets); ++n) {
        const std::string setKey = SetKeyPath(root, n);
        if (IsSetDue(setKey.c_str(), n, launcherRun)) {
            if (yes(setKey, kVerifyValue)) options->RunVerify = 1;
            if (ReadYesNo(kUser, setKey.c_str(), kUnattendedValue, kJobBuilderNo)) options->RunUnattended = 0;
            if (ReadYesNo(kUser, setKey.c_str(), kShutdownValue, kJobBuilderNo)) options->RunShutdown = 0;
            // Goes in only after IsSetDue has answered, as that compares the last backup with
            // today. The sets of one run share a single time, taken at the start.
            writeLastBackup(root, n, now);
            std::uint32_t flags = ITEM_PLAIN;
            if (yes(setKey, kSynchroValue)) flags = ITEM_SYNCHRO | ITEM_MAPPED;
            else if (yes(setKey, kVersionsValue)) flags = ITEM_VERSIONS;
            else if (yes(setKey, kBackgroundBackupValue)) flags = ITEM_BACKGROUND | ITEM_PLAIN;
            std::uint32_t versionSet = 0;
            if (flags & ITEM_VERSIONS) {
                win::DWORD number = 1;
                ReadRegistryValue(kUser, setKey.c_str(), kVersionNumberValue, &number, sizeof number);
                versionSet = number;
            }
            for (int m = 1; ItemPresent(root, n, m, kJobBuilderItems); ++m) {
                const std::string problem = appendItem(job, root, setKey, n, m, flags, versionSet);
                if (!problem.empty()) leftOut += (leftOut.empty() ? "" : "\n") + problem;
            }
        }
        // Done for a set that is not due as well, but only after IsSetDue has read the mark.
        WriteYesNo(kUser, setKey.c_str(), kScheduledValue, false);
    }
    if (!leftOut.empty()) {
        LogRunMessage(options, nullptr, leftOut);
        if (!options->RunBackground)
            (void)win::messageBox({}, leftOut, LoadText(IDS_BACKUP_CAPTION), win::MB_OK | win::MB_ICONEXCLAMATION);
    }
    if (job->ItemCount != 0) return 1;
    if (rebuild) return 0;
    const unsigned text = options->YRTAlwaysAvail ? IDS_NO_SET_DUE_ALWAYS_AVAILABLE : IDS_NO_SET_DUE;
    if (ShowRunMessage(options, nullptr, LoadText(text), LoadText(IDS_BACKUP_CAPTION),
                       win::MB_YESNO | win::MB_ICONINFORMATION) == win::IDYES)
        startSettingsProgram(options);
    return 0;
}

void CountMatchingFiles(const char* folder, const char* mask, double* bytes, int* files, std::uint16_t* folders) {
    pumpPendingMessages();
    auto find = win::findFirst(std::string(folder) + mask);
    if (!find) return;
    do {
        const win::FindData& entry = find->data();
        // Passes over "." and "..", which would otherwise send the recursion round in the same
        // folders without end.
        if (entry.name.empty() || entry.name[0] == '.') continue;
        if (entry.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
            *folders = std::uint16_t(*folders + 1);
            CountMatchingFiles((std::string(folder) + entry.name + "\\").c_str(), mask, bytes, files, folders);
        } else if (MatchWildcard(mask, entry.name.c_str()) == 0) {
            *bytes += double(entry.sizeHigh()) * 4294967296.0 + double(entry.sizeLow());
            *files += 1;
            SetWaitMegabytes(*bytes);
        }
    } while (find->next());
}

// The star does not search: it jumps to the last dot of both mask and name, and the rest is
// compared character by character. So "*.gz" takes "a.tar.gz", because after the jump ".gz" stands
// against ".gz".
int MatchWildcard(const char* mask, const char* name) {
    if (!mask || !*mask) return 1;
    if (!name) name = "";
    const char* nameDot = std::strrchr(name, '.');
    if (!nameDot) nameDot = name + std::strlen(name);
    const char* maskDot = std::strrchr(mask, '.');
    if (!maskDot) maskDot = mask + std::strlen(mask);
    const char* m = mask;
    const char* n = name;
    bool starSeen = false;
    for (;;) {
        if (*m == '\0') return *n == '\0' ? 0 : 1;
        if (*m == '*') {
            // A second star accepts whatever is left: "*.d*" takes "a.docx" once the dot and the d
            // have matched.
            if (starSeen) return 0;
            starSeen = true;
            m = maskDot;
            n = nameDot;
        } else if (*m == '.') {
            ++m;
            // The mask's dot is passed even when the name has none, which lets "*.*" take
            // "README": the star jumps to the end of the name, the dot is passed, and the second
            // star accepts.
            if (*n == '.') ++n;
        } else if (*m == '?') {
            if (*n == '\0') return 1;
            ++m;
            ++n;
        } else {
            if (*n == '\0' ||
                std::toupper(static_cast<unsigned char>(*m)) != std::toupper(static_cast<unsigned char>(*n)))
                return 1;
            ++m;
            ++n;
        }
    }
}

void FreeJobItems(CBackupJob* job) {
    if (JobVectorSize(job->Items) == 0) return;
    freeItemBlocks(job);
    job->ItemCount = 0;
}

// ---- the engine link ----

CEngineLink::CEngineLink(CBackupJob* job) : Job(job), Stats(&job->Stats), Previous(gCurrentLink) {
    gCurrentLink = this;
    if (GetOptions()->RunCompare) FileList = new CFileListDlg(Job, Stats, win::HWND{});
    auto library = win::loadLibrary(kEngineLibrary);
    if (!library) {
        Missing = std::string("The backup engine ") + kEngineLibrary + " could not be loaded (" +
                  win::errorName(library.error()) + ").";
        return;
    }
    Library = *library;
    // The slot's own type tells getProc which function type to return. Missing names only the
    // first export not found, and a slot that was not bound stays null, so a link with Missing set
    // must not be used for engine calls.
    const auto bind = [this](auto*& slot, const char* name) {
        slot = win::getProc<std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>>(Library, name);
        if (!slot && Missing.empty())
            Missing = std::string("The backup engine ") + kEngineLibrary + " has no export " + name + ".";
    };
    bind(CreateBackupDirectory, "CREATE_BACKUP_DIRECTORY");
    bind(BuildPurgeListExport, "BUILD_PURGE_LIST");
    bind(CreateVersionedPurgeList, "CREATE_VERSIONED_PURGE_LIST");
    bind(WriteBackup, "WRITE_BACKUP");
    bind(BackupFolderExport, "BACKUP_FOLDER");
}

CEngineLink::~CEngineLink() {
    // The file list's destructor still writes to the job's statistics, one more reason why the job
    // has to exist until the link is gone.
    delete FileList;
    freeItemBlocks(Job);
    if (Library) (void)win::freeLibrary(Library);
    if (gCurrentLink == this) gCurrentLink = Previous;
}

int CEngineLink::PreScan(int rebuild) {
    CYRTOptions* options = GetOptions();
    std::unique_ptr<CWaitMsgDlg> wait;
    if (!options->RunBackground) wait = std::make_unique<CWaitMsgDlg>(LoadText(IDS_PRESCAN_WAIT), win::HWND{});
    if (!BuildJobFromSets(Job, rebuild)) return 0;
    std::memset(static_cast<void*>(Stats), 0, sizeof(BackupStats));
    double bytes = 0;
    int files = 0;
    std::uint16_t folders = 0;
    for (std::size_t i = 0; i < JobVectorSize(Job->Items); ++i) {
        const std::string source = Job->Items.Begin[i]->SourcePath;
        // Split at the last backslash: "C:\Data\*.doc" gives the folder "C:\Data\" and the mask
        // "*.doc". The folder keeps its backslash, because CountMatchingFiles joins names straight
        // to it.
        const std::size_t slash = source.rfind('\\');
        const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
        const std::string mask = slash == std::string::npos ? source : source.substr(slash + 1);
        CountMatchingFiles(folder.c_str(), mask.c_str(), &bytes, &files, &folders);
        // The item's own folder is added here, since CountMatchingFiles counts just the folders it
        // finds below.
        folders = std::uint16_t(folders + 1);
    }
    Stats->PreScanBytes = bytes;
    Stats->PreScanFiles = files;
    Stats->PreScanFolders = folders;
    if (wait) wait->endDialog(win::IDOK);
    return 1;
}

int CEngineLink::ScanSources(CBackupLog* log, int restore) {
    CYRTOptions* options = GetOptions();
    try {
        CallDialog dialog(*this, std::make_unique<CProgressDlg>(options, Job, 0, win::HWND{}, IDD_SCAN));
        dialog->StartProgress(Stats, LoadText(IDS_SCAN_TITLE), 2, double(Stats->PreScanFiles));
        const int useArchiveBit = ReadUseArchiveBit(options) ? 1 : 0;
        return endCall(options, log, *dialog, CreateBackupDirectory(options, log, Job, restore ? -1 : 1, useArchiveBit),
                       IDS_SCAN_FAILED);
    } catch (...) {
        // The scan's list is of no use now: the run does not go on with it.
        (void)ShowRunMessage(options, log, "TRYFAILURE", "TRYFAILURE", win::MB_ICONERROR);
        return 0;
    }
}

int CEngineLink::BuildPurgeList(CBackupLog* log) { return BuildPurgeListExport(GetOptions(), log, Job, 1, 1); }

int CEngineLink::BackupFolder(CBackupLog* log, char* modelFolder, const char* newFolder, int kind, int setNumber) {
    return BackupFolderExport(GetOptions(), log, Job, modelFolder, newFolder, kind, setNumber);
}

int CEngineLink::CopyFiles(CBackupLog* log, int transferMode, const std::string& title) {
    CYRTOptions* options = GetOptions();
    // Stands when there is nothing to copy: the engine call and its dialog are skipped, and that
    // counts as success.
    int result = 1;
    try {
        if (Stats->FilesToCopy != 0 || Stats->Folders != 0) {
            const int templateId = options->RunVerify ? IDD_COPY_VERIFY : IDD_COPY;
            CallDialog dialog(
                *this, transferMode ? std::make_unique<CTransferProgressDlg>(options, Job, transferMode, win::HWND{})
                                    : std::make_unique<CProgressDlg>(options, Job, 0, win::HWND{}, templateId));
            dialog->StartProgress(Stats, title, transferMode ? 0 : 1, Stats->BytesToCopy);
            result = endCall(options, log, *dialog, WriteBackup(options, log, Job), IDS_COPY_FAILED);
        }
        bool versioned = false;
        for (std::size_t i = 0; i < JobVectorSize(Job->Items); ++i)
            if (Job->Items.Begin[i]->Flags & ITEM_VERSIONS) versioned = true;
        if (versioned) {
            std::unique_ptr<CWaitMsgDlg> wait;
            if (!options->RunBackground) wait = std::make_unique<CWaitMsgDlg>(LoadText(IDS_PURGE_WAIT), win::HWND{});
            const int r = CreateVersionedPurgeList(options, log, Job);
            if (wait) wait->endDialog(win::IDOK);
            // The wait window has to be gone before a failure box comes up. The failure is shown
            // but leaves result alone, which speaks for the copy only.
            wait.reset();
            if (r != 0) engineFailed(options, log, IDS_PURGE_FAILED);
        }
        return result;
    } catch (...) {
        // Whatever the engine did before it threw, the copy did not complete.
        (void)ShowRunMessage(options, log, "TRYFAILURE2", "TRYFAILURE2", win::MB_ICONERROR);
        return 0;
    }
}

// A run without RunCompare has no list; it gets the answer that backs up everything, so the caller
// needs no case of its own.
int CEngineLink::ShowFileList() { return FileList ? FileList->doModal() : kFileListBackUpAll; }
