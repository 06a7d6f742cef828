#pragma once
// The settings program's application object: one instance per user (the
// semaphore "SETTAVO99"; a second one ends at once), the launcher's file
// checked, then the main property sheet, run modally; the program ends
// after it.
//
//   int main() { CSettingsApp app; return win::runApplication(app); }
//
// The setup flow that a Status of "Install", "Update" or "Reboot..." asks
// for is not here yet: such a Status gets the main sheet too.

#include <cstdint>
#include <string>

#include "win/sync/sync.h"
#include "win/ui/app.h"

class CSettingsApp : public win::Application {
public:
    CSettingsApp() = default;
    ~CSettingsApp() override;

    // Always false: the program ends once it returns.
    bool InitInstance();
    // The sheet's result; an exception while it runs counts as a close (0).
    int RunMainSheet();

    bool initInstance() override { return InitInstance(); }

    std::uint8_t CustomSetup = 1;
    std::uint8_t SetupFlow = 0;
    win::Semaphore Semaphore;  // empty when another instance holds it
    std::string Status;        // as last read
    std::string WindowsFolder;
};
