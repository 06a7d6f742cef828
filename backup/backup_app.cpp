#include "backup/backup_app.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "backup/backup_session.h"
#include "backup/engine_link.h"
#include "backup/hand_off.h"
#include "backup/progress_dlg.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "backup/second_chance.h"
#include "backup/summary_dlgs.h"
#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "core/shared_dialogs.h"
#include "engine/work_folder.h"
#include "win/base/clock.h"
#include "win/base/datefmt.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/module/module.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/process/shutdown.h"
#include "win/token/token.h"

namespace {

constexpr char kSemaphoreName[] = "BAKOVA99";
constexpr char kSplashPicture[] = "splash.bmp";

const win::HKEY kUser = win::HKEY_CURRENT_USER;

// A text without its terminating zero, as the suite writes them.
void writeText(const std::string& key, const char* name, const std::string& text) {
    WriteRegistryValue(kUser, key.c_str(), name, win::REG_SZ, text.data(), win::DWORD(text.size()));
}

// The value read into `width` zeroed bytes (a larger one reads as empty).
std::string readText(const std::string& key, const char* name, win::DWORD width) {
    std::string buffer(width + 1, '\0');
    if (!ReadRegistryValue(kUser, key.c_str(), name, buffer.data(), width)) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The single-instance semaphore, or nothing when another run holds it. A
// name that exists is looked at again for a while before it counts as a
// run: a program that only looks whether a run is going (the launcher's
// hold-off) holds it for a moment, and a run just killed holds it until
// its process is torn down.
std::optional<win::Semaphore> takeSingleInstance() {
    constexpr int kTries = 80;
    constexpr std::uint32_t kTryMs = 25;  // host time: neither holder waits for the machine's
    for (int i = 0;; ++i) {
        auto semaphore = win::createSemaphore(kSemaphoreName, 0, 1);
        if (!semaphore) return std::nullopt;
        if (!semaphore->alreadyExisted()) return std::move(*semaphore);
        if (i + 1 == kTries) return std::nullopt;
        (void)semaphore->close();
        win::RealClock().sleep(kTryMs);
    }
}

// The temporary copies a killed run left in the engine's work folder of any
// drive, whatever drives this run then scans.
void RemoveLeftoverCopies() {
    for (const std::string& root : win::logicalDriveRoots()) {
        // Never the floppies, which a look would spin up.
        if (root.empty() || root[0] == 'A' || root[0] == 'B' || root[0] == 'a' || root[0] == 'b') continue;
        const win::UINT type = win::getDriveType(root);
        if (type != win::DRIVE_FIXED && type != win::DRIVE_REMOVABLE) continue;
        savelane::RemoveTransferLeftovers(root[0]);
    }
}

}  // namespace

CBackupApp::CBackupApp() : ExitFlags(win::EWX_SHUTDOWN) {}

CBackupApp::~CBackupApp() {
    if (Semaphore.valid()) {
        ForgetHandOff();
        CYRTOptions* options = GetOptions();
        options->SaveSettings();
        delete options;
        // Only now may the next run start: it reads what this one saved (a
        // drive just locked again says so in its IDE Enabled).
        (void)Semaphore.release(1);
        (void)Semaphore.close();
    }
    FreeJobVectors(&Job);
}

int CBackupApp::InitInstance() {
    auto semaphore = takeSingleInstance();
    if (!semaphore) return 0;  // another run: touch nothing
    Semaphore = std::move(*semaphore);

    CYRTOptions* options = GetOptions();
    // No other run is going now: what a killed one left is nobody's.
    if (const std::string root = ProductRoot(options); !root.empty()) TakeHandOff(root);
    RemoveLeftoverCopies();
    if (StartUp()) {
        if (!options->RunBackground && FirstSetupMode == 0)
            (void)CSplashDlg(options, IDD_SPLASH, kSplashPicture, {}).doModal();
        if (options->OSType == 1 && !options->RunBackground) (void)CloseExplorerWindows();
        WriteReminderDate();
        auto session = std::make_unique<CBackupSession>();
        // The staged files' transfer comes after the run's own copy (RunBackup).
        if (!options->RunBackground && options->ResidentTransfer) PrepareSecondChanceList(&session->Log);
        Result = session->RunBackup(&Job);
        if (Result == RUN_FAILED) {
            if (Bootable && FirstSetupMode != 0)
                (void)ShowRunMessage(options, &session->Log, LoadText(IDS_FIRST_SETUP_FAILED),
                                     LoadText(IDS_SETUP_CAPTION), win::MB_ICONINFORMATION);
            options->RunUnattended = 0;
            options->RunShutdown = 0;
            Cancelled = 1;
        }
        if (!options->RunBackground) {
            const std::uint8_t goOn = Cancelled ? 0 : FinishFirstSetup(&ExitFlags);
            if ((Cancelled || goOn == 1) && !options->RunUnattended && Result == RUN_COPIED)
                (void)CResultsDlg(&Job.Stats, {}).doModal();
        }
        session.reset();

        const std::string root = ProductRoot(options);
        if (Cancelled) writeText(root, kStatusValue, kStatusCancel);
        else if (FirstSetupMode != -1) writeText(root, kStatusValue, kStatusSuccess);
        if (FirstSetupMode > 0 && !Cancelled) RunUninstallerAfterSetup();
        if (!options->RunBackground && options->RunUnattended && options->RunShutdown) {
            const bool restartArmed = FirstSetupMode == -1;
            if (restartArmed || CCountdownDlg(LoadText(IDS_SHUTDOWN_COUNTDOWN), 2, 60, {}).doModal() == win::IDOK) {
                DeleteRegistryValue(kUser, root.c_str(), kBackupLaunchValue);
                ShutdownWindows(options->OSType, ExitFlags);
            }
        }
    }

    // Also after a failed start and after a shutdown request.
    if (options->OneButton && SendOneButton(options, 0)) NotifyLauncher(options, LAUNCHER_BUTTON_REARMED);
    if (const std::string root = ProductRoot(options); !root.empty())
        DeleteRegistryValue(kUser, root.c_str(), kBackupLaunchValue);
    if (const win::HWND launcher = win::findWindow(kLauncherClass, {}))
        (void)win::postMessage(launcher, win::WM_TIMER, 0, 0);
    return 0;
}

int CBackupApp::StartUp() {
    CYRTOptions* options = GetOptions();
    options->ModuleHandle = instance();
    options->LoadDevices();
    if (options->OSType != 1) (void)win::enablePrivilege(win::Privilege::Security);

    const std::string root = ProductRoot(options);
    if (readText(root, kStatusValue, 16).starts_with(kStatusCompare)) {
        options->RunCompare = 1;
        CompareRequested = 1;
        writeText(root, kStatusValue, kStatusNormal);
    } else {
        options->RunCompare = options->RestoreFiles ? 1 : 0;
    }
    const std::string caption = LoadText(IDS_BACKUP_CAPTION);
    if (root.empty()) {
        (void)win::messageBox({}, LoadText(IDS_NO_REGISTRY_ROOT), caption, win::MB_ICONERROR);
        return 0;
    }
    std::uint8_t background = 0, synchro = 0;
    ScanRunModes(&background, &synchro);
    options->RunBackground = background;
    options->RunSynchro = synchro;

    std::uint8_t bootability = 0;
    ReadRegistryValue(kUser, root.c_str(), kBootabilityValue, &bootability, 1);
    if (bootability) Bootable = 1;

    const std::string status = readText(root, kStatusValue, 300);
    if (status == kStatusExpress) {
        FirstSetupMode = 1;
    } else if (status == kStatusCustom) {
        FirstSetupMode = 2;
    } else if (status == kStatusLinkPending) {
        DeleteRegistryValue(win::HKEY_LOCAL_MACHINE, kRunKey, kRunIncrementalValue);
        writeText(root, kStatusValue, kStatusSuccess);
    }
    return 1;
}

void CBackupApp::ScanRunModes(std::uint8_t* runBackground, std::uint8_t* runSynchro) {
    *runBackground = 0;
    *runSynchro = 0;
    const std::string root = ProductRoot(GetOptions());
    const bool launched = StartedByLauncher(root);
    for (int n = 1; SetPresent(root, n, kJobBuilderSets); ++n) {
        const std::string set = SetKeyPath(root, n);
        const auto yes = [&](const char* name) { return ReadYesNo(kUser, set.c_str(), name, kJobBuilderYesNo); };
        const bool synchro = yes(kSynchroValue);
        if (ScheduledMark(set, n)) {
            if (yes(kBackgroundBackupValue)) *runBackground = 1;
            if (synchro) *runSynchro = 1;
        }
        if (synchro && yes(kEnableValue) && !launched) *runSynchro = 1;
    }
}

void CBackupApp::WriteReminderDate() {
    win::SYSTEMTIME today{};
    if (!LocalTimeNow(today)) return;
    const auto text = win::formatDate(today, LoadText(IDS_DATE_PICTURE));
    if (!text || text->size() >= 16) return;  // the date's 16 characters hold no more
    const std::string settings = RegistryTreePath(ProductRoot(GetOptions()), kSettingsKey);
    writeText(settings, kReminderBackupValue, *text);
}

std::uint8_t CBackupApp::FinishFirstSetup(win::DWORD* exitFlags) {
    CYRTOptions* options = GetOptions();
    std::uint8_t result = 1;
    if (options->OSType != 1 && Bootable) {
        if (FirstSetupMode == 0) return 1;
        // Quoted: the program folder has blanks, and an unquoted command line
        // would start whatever program its first word names.
        const std::string program = "\"" + win::getModuleFileName(options->ModuleHandle).valueOr("") + "\"";
        WriteRegistryValue(win::HKEY_LOCAL_MACHINE, kRunKey, kRunIncrementalValue, win::REG_SZ, program.data(),
                           win::DWORD(program.size()));
        *exitFlags |= win::EWX_REBOOT;
        if (options->OSType == 3) *exitFlags &= ~win::DWORD(win::EWX_SHUTDOWN);
        *exitFlags &= ~win::DWORD(win::EWX_POWEROFF);
        options->RunUnattended = 1;
        options->RunShutdown = 1;
        FirstSetupMode = -1;
        const std::string root = ProductRoot(options);
        const bool express = readText(root, kStatusValue, 32) == kStatusExpress;
        writeText(root, kStatusValue, kStatusLinkPending);
        CCountdownDlg restart(LoadText(express ? IDS_RESTART_EXPRESS : IDS_RESTART_CUSTOM), 1, express ? 30 : 0, {});
        if (restart.doModal() == win::IDCANCEL) {
            options->RunUnattended = 0;
            options->RunShutdown = 0;
            result = 0;
        }
    }
    if (FirstSetupMode != 0) WriteSetupStats(Job.Stats);
    return result;
}

void CBackupApp::RunUninstallerAfterSetup() {
    CYRTOptions* options = GetOptions();
    if (win::getFileAttributes(ProgramFile(options, IDS_UNINSTALLER_FILE))) return;
    // Named as the application too, and quoted: a Windows folder with a
    // blank must not start another program.
    const std::string uninstaller = win::getWindowsDirectory() + "\\" + LoadText(IDS_UNINSTALLER_FILE);
    const std::string commandLine = "\"" + uninstaller + "\" /uninst /manual";
    (void)win::createProcess(uninstaller.c_str(), commandLine.c_str(), win::NORMAL_PRIORITY_CLASS);
}
