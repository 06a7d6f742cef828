/*
 * Prepares the process, shows the property sheet in a loop and then ends. InitInstance works in a
 * fixed order: semaphore, options, launcher check, sheet. Owning the semaphore also tells the
 * destructor that there is something to free.
 */
#include "settings/settings_app.h"

#include <cstring>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/shell_icon_list.h"
#include "settings/resource_ids.h"
#include "settings/set_model.h"
#include "settings/settings_sheet.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace {

constexpr char kSemaphoreName[] = "SETTAVO99";
constexpr unsigned kLauncherFile = 10004;
constexpr int kSheetSetupAgain = 4;

std::string readStatus(const std::string& root) {
    char status[33] = {};
    if (!root.empty()) ReadRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kStatusValue, status, 32);
    return status;
}

}  // namespace

CSettingsApp::~CSettingsApp() {
    // An instance that found the semaphore taken left before it touched the options or the sets.
    if (!Semaphore.valid()) return;
    (void)Semaphore.release(1);
    (void)Semaphore.close();
    FreeShellIconList();
    delete GetOptions();
    FreeBackupSets();
}

bool CSettingsApp::InitInstance() {
    auto semaphore = win::createSemaphore(kSemaphoreName, 0, 1);
    // The local handle is dropped here and the member stays invalid.
    if (!semaphore || semaphore->alreadyExisted()) return false;
    Semaphore = std::move(*semaphore);

    WindowsFolder = win::getWindowsDirectory();
    CYRTOptions* options = GetOptions();
    options->ModuleHandle = instance();

    char folder[win::MAX_PATH] = {};
    GetProgramFolder(options->ResourceHandle, folder, sizeof folder);
    if (!win::getFileAttributes(std::string(folder) + LoadText(kLauncherFile))) {
        win::messageBox({}, LoadText(IDS_NO_LAUNCHER), LoadText(IDS_NO_LAUNCHER_CAPTION), win::MB_ICONSTOP);
        return false;
    }

    const std::string root = SettingsRegistryRoot();
    // Result 4 stores the "Install" status and shows the sheet again, and the next pass reads that
    // status back. Every other result leaves the loop.
    for (;;) {
        Status = readStatus(root);
        if (RunMainSheet() != kSheetSetupAgain) break;
        if (!root.empty())
            WriteRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kStatusValue, win::REG_SZ, kStatusInstall,
                               win::DWORD(std::strlen(kStatusInstall)));
    }
    return false;
}

int CSettingsApp::RunMainSheet() {
    try {
        // Built inside the try, so a throwing constructor gives 0 as well.
        SettingsTab sheet(LoadText(IDS_SETTINGS_CAPTION), {}, 0);
        return sheet.doModal();
    } catch (...) {
        return 0;
    }
}
