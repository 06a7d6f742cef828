#pragma once
// The backup program's application object: one backup run per process.
//
// The program takes no argument: why it was started is read from the
// registry (BackupLaunch, Status, each set's marks). InitInstance does the
// whole run and answers 0, so the program ends afterwards: the single
// instance semaphore "BAKOVA99", the run modes, the splash, the run itself,
// the first-setup restart, the results, the unattended shutdown and the
// hand-back to the launcher.
//
//   int main() { CBackupApp app; return win::runApplication(app); }
//
// Status moves across the suite's programs: "Compare..." becomes "Normal"
// at the start; "Express" and "Custom" make this the first backup after
// setup, which on the NT family with a bootable copy of Windows on the
// drive arms a restart ("linkpending", and the Run value "Quillet
// Incremental" starts the program again); every run ends with "Success" or
// "Cancel".

#include <cstdint>

#include "engine/savelane.h"
#include "win/sync/sync.h"
#include "win/ui/app.h"

class CBackupApp : public win::Application {
public:
    CBackupApp();
    ~CBackupApp() override;

    // Always 0.
    int InitInstance();
    // 1 go on, 0 stop: options, privileges, run modes.
    int StartUp();
    void ScanRunModes(std::uint8_t* runBackground, std::uint8_t* runSynchro);
    void WriteReminderDate();
    // 1 go on, 0 the user cancelled the restart countdown.
    std::uint8_t FinishFirstSetup(win::DWORD* exitFlags);
    void RunUninstallerAfterSetup();

    bool initInstance() override { return InitInstance() != 0; }

    win::Semaphore Semaphore;  // empty when another instance holds it
    CBackupJob Job{};
    std::int32_t FirstSetupMode = 0;  // 0, 1 Express, 2 Custom, -1 restart armed
    std::uint8_t Bootable = 0;
    std::uint8_t Cancelled = 0;
    win::DWORD ExitFlags;  // for ShutdownWindows
    int Result = 0;        // RunBackup's: 1 copied, 2 failed or nothing due, 3 nothing new
    // Status asked for a compare run (the launcher's compare command): the
    // file list then comes without the choice before it. Status itself is
    // "Normal" again by then.
    std::uint8_t CompareRequested = 0;
};
