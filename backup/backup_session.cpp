#include "backup/backup_session.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backup/engine_link.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "backup/summary_dlgs.h"
#include "core/device_lib_link.h"
#include "core/free_space.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/shared_dialogs.h"
#include "win/files/volumes.h"
#include "win/ui/dialog.h"

namespace {

constexpr win::DWORD kExclusionWidth = 128;

bool nothingNew(const BackupStats& s) {
    return s.FilesToCopy == 0 && s.FilesDeleted == 0 && s.Folders == 0 && s.FoldersRemoved == 0 && s.ListEntries == 0;
}

bool lettersContain(const char* letters, std::size_t width, char letter) {
    return letter != '\0' && std::memchr(letters, letter, strnlen(letters, width)) != nullptr;
}

}  // namespace

int SendOneButton(CYRTOptions*, int) {
    // The drive's button is the device library's; without it there is none to send to.
    return 0;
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
    const int notified = NotifyLauncher(options, LAUNCHER_PAUSE_POLLING);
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
            if (!options->RunBackground)
                LogAndShowMessage(options, &Log, LoadText(IDS_NOTHING_NEW).c_str(), LoadText(IDS_PRODUCT).c_str(),
                                  win::MB_ICONEXCLAMATION, options->RunUnattended);
            result = RUN_NOTHING_NEW;
        }
        if (options->RunCompare && !options->RunBackground && result != RUN_NOTHING_NEW) {
            const int answer = link->ShowFileList();
            if (answer == win::IDOK || answer == win::IDCANCEL) return true;
        }
        if (link->CopyFiles(&Log, 0, LoadText(IDS_STATUS_PLAIN))) {
            if (result != RUN_NOTHING_NEW) result = RUN_COPIED;
            // A system backup's refresh of the bootable copy comes with the bootable copy.
        }
        return true;
    };
    if (run()) RelockDrive();

    link.reset();
    if (notified) NotifyLauncher(options, LAUNCHER_RESUME_POLLING);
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
        const char letter = job->Items.Begin[i]->BackupPath[0];
        char name[win::MAX_PATH] = {};
        while (!found && EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), keyIndex)) {
            ++keyIndex;
            char stored[33] = {};
            ReadRegistryValue(win::HKEY_CURRENT_USER, (devices + "\\" + name).c_str(), kDriveLettersValue, stored, 32);
            if (!lettersContain(stored, 32, letter)) continue;
            for (int r = 0; r < DeviceRecordCount(options); ++r) {
                const DeviceRecord* record = DeviceRecordAt(options, r);
                const char* deviceString = record->DeviceString;
                if (!deviceString || std::strlen(deviceString) < 4 || std::strcmp(deviceString + 4, name) != 0)
                    continue;
                // A locked drive is taken as it is; one whose letters moved
                // needs the drive-letter dialog, which comes with the drive's
                // own work: until then nothing is decided here.
                if (record->IDE_Enabled) found = true;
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
    // No drive has the letter: the run stops as when the wait for the drive
    // is cancelled (the wait itself comes with the drive's own work).
    Log.WriteUserMessage((std::string("No drive ") + letter + ": is attached for the backup.").c_str());
    return 0;
}

int CBackupSession::UnlockDrive() { return 1; }  // the drive password comes with the drive's own work

int CBackupSession::RelockDrive() { return 1; }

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
