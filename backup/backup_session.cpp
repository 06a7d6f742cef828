#include "backup/backup_session.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backup/bootable_copy.h"
#include "backup/device_wait.h"
#include "backup/drive_letter_dlg.h"
#include "backup/engine_link.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "backup/second_chance.h"
#include "backup/summary_dlgs.h"
#include "core/device_lib_link.h"
#include "core/free_space.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/shared_dialogs.h"
#include "devices/unitor.h"
#include "win/files/volumes.h"
#include "win/msg/messages.h"
#include "win/ui/dialog.h"

namespace {

constexpr win::DWORD kExclusionWidth = 128;

bool nothingNew(const BackupStats& s) {
    return s.FilesToCopy == 0 && s.FilesDeleted == 0 && s.Folders == 0 && s.FoldersRemoved == 0 && s.ListEntries == 0;
}

// DeviceRecord::DeviceNumber: the drive has the ATA security feature set;
// it can be detached and attached again while Windows runs.
constexpr std::uint32_t kAtaSecurity = 0x2000;
constexpr std::uint32_t kReattachable = 0x1000;

// Tray icon states of ID_TRAY_SET_ICON_STATE.
constexpr win::LPARAM kIconLocked = 1, kIconRelockedAfterCancel = 2, kIconUnlocked = 3;

// Only A to Z is a drive letter: anything else in a letter list or a
// destination is never taken for one.
bool lettersContain(const char* letters, std::size_t width, char letter) {
    return letter >= 'A' && letter <= 'Z' && std::memchr(letters, letter, strnlen(letters, width)) != nullptr;
}

// The record whose DeviceString, past its first 4 characters, names the
// \Device key (key names compare as the registry compares them).
bool recordOfKey(const DeviceRecord* record, const char* keyName) {
    const char* deviceString = record->DeviceString;
    return deviceString && std::strlen(deviceString) >= 4 && strcasecmp(deviceString + 4, keyName) == 0;
}

void postIconState(win::LPARAM state) {
    if (const win::HWND launcher = win::findWindow(kLauncherClass, {}))
        (void)win::postMessage(launcher, win::WM_COMMAND, ID_TRAY_SET_ICON_STATE, state);
}

// The drive's lock state in its record and at once under its \Device key
// (when the drive is stored there): a detection during the run may replace
// the record, and a run that stops or is killed afterwards must leave the
// drive's true state behind.
void recordLockState(CYRTOptions* options, DeviceRecord* record, bool enabled) {
    record->IDE_Enabled = enabled ? 1 : 0;
    const char* name = DeviceKeyOf(record);
    if (!name || !*name) return;
    const std::string key = RegistryTreePath(ProductRoot(options), kDeviceKey) + "\\" + name;
    // A key with this value alone would load as a drive without a name.
    char stored[300] = {};
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDeviceStringValue, stored, sizeof stored)) return;
    const std::uint8_t byte = enabled ? 1 : 0;
    WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kIDEEnabledValue, win::REG_BINARY, &byte, 1);
}

// A status of the password commands as the resource string of that number.
constexpr char kPasswordUnconfirmed[] =
    "The backup drive did not confirm that its password was set. The password is kept, so that the next "
    "backup can unlock the drive.";

void showDriveStatus(CYRTOptions* options, CBackupLog* log, int status) {
    std::string text = LoadText(unsigned(status));
    if (text.empty()) text = LoadText(SECURITY_FAILED);
    LogAndShowMessage(options, log, text.c_str(), LoadText(IDS_DRIVE_ERROR_CAPTION).c_str(), win::MB_ICONERROR, 0);
}

}  // namespace

int SendOneButton(CYRTOptions* options, int on) {
    // The export acts on the selected record and does not look whether there is one.
    if (!options || !options->SelectedDeviceRecord) return 0;
    return ISSUE_SCSI_ONE_BUTTON(options, on);
}

CBackupSession::CBackupSession() : DeviceLink(new CDeviceLibLink(GetOptions())) {
    GetLogFilePath(GetOptions(), 0, Log.Path, sizeof Log.Path);
}

CBackupSession::~CBackupSession() {
    delete DeviceLink;
    volatile char* p = Password;
    for (std::size_t i = 0; i < sizeof Password; ++i) p[i] = 0;
}

int CBackupSession::RunBackup(CBackupJob* job) {
    CYRTOptions* options = GetOptions();
    int result = RUN_FAILED;
    // Held for the whole run: the device waits inside it leave it alone.
    const int notified = HoldLauncherPause(options);
    auto link = std::make_unique<CEngineLink>(job);

    // Steps 3 to 12; false: stop before the drive was unlocked.
    const auto run = [&]() -> bool {
        if (!link->Missing.empty()) {
            Log.WriteUserMessage(link->Missing.c_str());
            return false;
        }
        if (!link->PreScan()) return false;
        if (!CheckBackupDevice(job)) return false;
        // A background run skips the summary, as one already seen.
        if (!options->RunBackground && CBackupSummaryDlg(job, link.get(), {}).doModal() == win::IDCANCEL) return false;
        if (!UnlockDrive()) return false;
        Log.WriteRunHeader(job);
        (void)LoadExclusions(job);
        const int scanned = link->ScanSources(&Log, 0);
        FreeExclusions(job);
        if (!scanned) return true;
        if (!CheckFreeSpace(options, &Log, job, 1)) return true;
        if (options->RunCompare && !options->RunBackground) {
            auto wait = std::make_unique<CWaitMsgDlg>(LoadText(IDS_PURGE_WAIT), win::HWND{});
            const int r = link->BuildPurgeList(&Log);
            wait->endDialog(win::IDOK);
            wait.reset();
            if (r != 0) {
                (void)win::messageBox({}, LoadText(IDS_PURGE_FAILED), LoadText(IDS_PRODUCT), win::MB_ICONERROR);
                return true;
            }
        }
        Log.WriteTotals(job);
        if (nothingNew(job->Stats)) {
            // A scan that could not take everything (a source folder not
            // found or not listed, a name Windows cannot hold) is never "up to date".
            const double failed = job->Stats.ErrorCount;
            const std::string text =
                failed > 0 ? LoadCountText(IDS_NOTHING_NEW_NOT_ALL, failed) : LoadText(IDS_NOTHING_NEW);
            if (!options->RunBackground)
                LogAndShowMessage(options, &Log, text.c_str(), LoadText(IDS_PRODUCT).c_str(),
                                  failed > 0 ? win::MB_ICONERROR : win::MB_ICONEXCLAMATION, options->RunUnattended);
            result = RUN_NOTHING_NEW;
        }
        if (options->RunCompare && !options->RunBackground && result != RUN_NOTHING_NEW) {
            const int answer = link->ShowFileList();
            if (answer == win::IDOK || answer == win::IDCANCEL) return true;
        }
        if (link->CopyFiles(&Log, 0, LoadText(IDS_STATUS_PLAIN))) {
            if (result != RUN_NOTHING_NEW) result = RUN_COPIED;
            if (options->RunSystemBackup) RefreshBootableCopy(&Log);
            // The staged files go to the destinations this copy found and unlocked.
            TransferStagedFiles(job, &Log);
        }
        return true;
    };
    if (run()) RelockDrive();

    link.reset();
    if (notified) ReleaseLauncherPause(options);
    return result;
}

int CBackupSession::CheckBackupDevice(CBackupJob* job) {
    CYRTOptions* options = GetOptions();
    if (options->RunBackground) return 1;
    {
        CPleaseWaitDlg wait(LoadText(IDS_SEARCHING_DRIVE), 0, 0, {});
        (void)DeviceLink->Detect(1);
        wait.Close();
    }
    const std::string devices = RegistryTreePath(ProductRoot(options), kDeviceKey);
    bool found = false;
    win::DWORD keyIndex = 0;
    for (std::size_t i = 0; i < JobVectorSize(job->Items) && !found; ++i) {
        const char* destination = job->Items.Begin[i]->BackupPath;
        const char letter = destination[0];
        // A relative or network destination has no drive to look for: its first character names none.
        if (!std::isalpha(static_cast<unsigned char>(letter)) || destination[1] != ':') {
            Log.WriteUserMessage(
                (std::string("The destination ") + destination + " is not a drive path such as E:\\My Backup\\.")
                    .c_str());
            return 0;
        }
        char name[win::MAX_PATH] = {};
        while (!found && EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), keyIndex)) {
            ++keyIndex;
            char stored[33] = {};
            ReadRegistryValue(win::HKEY_CURRENT_USER, (devices + "\\" + name).c_str(), kDriveLettersValue, stored, 32);
            if (!lettersContain(stored, 32, letter)) continue;
            for (int r = 0; r < DeviceRecordCount(options); ++r) {
                DeviceRecord* record = DeviceRecordAt(options, r);
                if (!recordOfKey(record, name)) continue;
                const std::string current(record->DriveLetters,
                                          strnlen(record->DriveLetters, sizeof record->DriveLetters));
                if (record->IDE_Enabled) {
                    found = true;
                } else if (current != stored) {
                    CDriveLetterDlg letters(current.c_str(), stored, {});
                    if (letters.doModal() == win::IDCANCEL) return 0;
                    // The registry has the new letters now; this run's items too.
                    MoveJobLetters(job, letters.CurrentLetters, letters.StoredLetters);
                    found = true;
                }
                // The unlock and the summary act on the drive that matched, not on
                // whichever detection selected last.
                if (found) options->SelectedDeviceRecord = record;
                break;
            }
        }
        if (!found && !FindDriveByLetter(letter)) return 0;
    }
    if (options->OneButton) (void)SendOneButton(options, 1);
    return 1;
}

int CBackupSession::FindDriveByLetter(char letter) {
    CYRTOptions* options = GetOptions();
    for (int r = 0; r < DeviceRecordCount(options); ++r) {
        DeviceRecord* record = DeviceRecordAt(options, r);
        if (lettersContain(record->DriveLetters, sizeof record->DriveLetters, letter)) {
            options->SelectedDeviceRecord = record;
            return 1;
        }
    }
    for (const std::string& root : win::logicalDriveRoots()) {
        // Windows 9x lists its roots in lower case ("e:\").
        if (root.empty() ||
            std::toupper(static_cast<unsigned char>(root[0])) != std::toupper(static_cast<unsigned char>(letter)))
            continue;
        if (win::getDriveType(root) != win::DRIVE_CDROM) return 1;  // a folder on another drive will do
        LogAndShowMessage(options, &Log, LoadText(IDS_CDROM_DESTINATION).c_str(), LoadText(IDS_PRODUCT).c_str(),
                          win::MB_ICONERROR, 0);
        return 0;
    }
    if (DeviceLink->WaitForDevice(1, 1) != 2) return 1;
    Log.WriteUserMessage((std::string("No drive ") + letter + ": is attached for the backup.").c_str());
    return 0;
}

int CBackupSession::UnlockDrive() {
    CYRTOptions* options = GetOptions();
    DeviceRecord* record = options->SelectedDeviceRecord;
    if (options->RunBackground || !record || !(record->DeviceNumber & kAtaSecurity) ||
        (!record->IDE_Enabled && !record->OptPasswordProtect))
        return 1;
    const bool locked = LoadDrivePassword(options, Password, 0) != 0;
    const bool protect = record->OptPasswordProtect != 0;
    const bool prompt = record->OptPasswordPrompt != 0;
    // A stored password the drive refused is not tried again: each try spends
    // one of the drive's five attempts.
    bool storedRefused = false;
    for (;;) {
        if (!(locked && protect && !prompt && !storedRefused)) {
            if (!locked && !protect) return 1;
            if (CDrivePasswordDlg(options, Password, 0, {}).doModal() == win::IDCANCEL) return 0;
            (void)StoreDrivePassword(options, Password, 0);
            if (!locked) return 1;  // set for the first time by RelockDrive
        }
        const int status = REMOVE_PASSWORD(options, Password, 0);
        if (status == SECURITY_NONE) {
            postIconState(kIconUnlocked);
            recordLockState(options, record, false);
            if (!(record->DeviceNumber & kReattachable)) {
                LogAndShowMessage(options, &Log, LoadText(IDS_REMOVED_NO_HOT_PLUG).c_str(),
                                  LoadText(IDS_BACKUP_CAPTION).c_str(), win::MB_ICONERROR, 0);
                return 0;
            }
            // The waits' detection may replace the record: nothing of it is
            // used after them.
            const std::uint32_t level = record->IDE_Level;
            bool passwordOff = true;
            if (DeviceLink->WaitForDeviceRemoval(4, 1) == win::IDCANCEL) {
                // Undone as RelockDrive sets it: the user password at the drive's
                // level (control 1 would set the master password instead).
                const int undone = SET_PASSWORD(options, Password, static_cast<unsigned short>(level));
                if (undone == SECURITY_ENABLED || undone == SECURITY_LOCKED) {
                    if (DeviceRecord* now = options->SelectedDeviceRecord) recordLockState(options, now, true);
                    postIconState(kIconRelockedAfterCancel);
                    passwordOff = false;
                }
            }
            if (DeviceLink->WaitForDevice(5, 1) != 2) return 1;
            // Stopped before the relock: the drive is recorded without its
            // password, and the next run with the drive attached sets it. (No
            // password command goes to a drive whose return was not seen.)
            if (passwordOff)
                LogAndShowMessage(options, &Log, LoadText(IDS_PASSWORD_LEFT_OFF).c_str(),
                                  LoadText(IDS_BACKUP_CAPTION).c_str(), win::MB_ICONEXCLAMATION, 0);
            return 0;
        }
        if (status == SECURITY_ENABLED || status == SECURITY_LOCKED) {
            LogAndShowMessage(options, &Log, LoadText(IDS_WRONG_PASSWORD).c_str(), LoadText(IDS_BACKUP_CAPTION).c_str(),
                              win::MB_ICONERROR, 0);
            if (!prompt) storedRefused = true;
            continue;
        }
        if (status == SECURITY_EXPIRED) {
            LogAndShowMessage(options, &Log, LoadText(IDS_ATTEMPTS_EXPIRED).c_str(),
                              LoadText(IDS_BACKUP_CAPTION).c_str(), win::MB_ICONINFORMATION, 0);
            return 0;
        }
        showDriveStatus(options, &Log, status);
        return 0;
    }
}

int CBackupSession::RelockDrive() {
    CYRTOptions* options = GetOptions();
    DeviceRecord* record = options->SelectedDeviceRecord;
    if (options->RunBackground || !record || !(record->DeviceNumber & kAtaSecurity) || !record->OptPasswordProtect)
        return 1;
    const int status = SET_PASSWORD(options, Password, static_cast<unsigned short>(record->IDE_Level));
    if (status == SECURITY_ENABLED || status == SECURITY_LOCKED) {
        recordLockState(options, record, true);
        postIconState(kIconLocked);
        return 1;
    }
    if (status == SECURITY_FAILED) {
        // The command may have taken effect though the drive did not say so:
        // it would then lock at its next power-on, so the password is kept
        // for the next run to unlock it.
        recordLockState(options, record, true);
        LogAndShowMessage(options, &Log, kPasswordUnconfirmed, LoadText(IDS_DRIVE_ERROR_CAPTION).c_str(),
                          win::MB_ICONWARNING, 0);
        return 0;
    }
    showDriveStatus(options, &Log, status);
    return 0;
}

int LoadExclusions(CBackupJob* job) {
    CYRTOptions* options = GetOptions();
    const std::string key = RegistryTreePath(ProductRoot(options), kExcludeFilesKey);
    for (int k = 1;; ++k) {
        char text[kExclusionWidth + 1] = {};
        if (!ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), std::to_string(k).c_str(), text, kExclusionWidth))
            return 1;
        const std::size_t length = std::strlen(text);
        char* copy = static_cast<char*>(std::calloc(1, length + 1));
        if (copy) std::memcpy(copy, text, length);
        if (!copy || !AppendJobPattern(job, copy)) {
            std::free(copy);
            (void)ShowRunMessage(options, nullptr, LoadText(IDS_OUT_OF_MEMORY), LoadText(IDS_PRODUCT), win::MB_OK);
            return 0;
        }
    }
}

void FreeExclusions(CBackupJob* job) {
    const JobVector<char> patterns = job->ExcludePatterns;
    for (std::size_t i = 0; i < JobVectorSize(patterns); ++i) std::free(patterns.Begin[i]);
    std::free(patterns.Begin);
    job->ExcludePatterns = {};
}
