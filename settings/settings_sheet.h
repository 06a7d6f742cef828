#pragma once
// The settings program's main window: the property sheet SettingsTab with a
// menu bar that follows the active page, its help, and the help opener
// every dialog of the program shares.
//
//   SettingsTab sheet(LoadText(IDS_SETTINGS_CAPTION), {}, 0);
//   int result = sheet.doModal();          // pages: Backup Sets (more to come)
//   GetSettingsSheet()->SetMenuState(4);  // from a page: nothing selected

#include <memory>
#include <string>
#include <string_view>

#include "win/ui/menu.h"
#include "win/ui/property_sheet.h"

class CYRTOptions;
class CBackupSetsPage;

class SettingsTab : public win::PropertySheet {
public:
    SettingsTab(std::string title, win::HWND parent, int firstPage);
    ~SettingsTab() override;

    // Page menu 1 (Backup Sets), 3 (Exclude Files) or 4 (Drives); for 1 the
    // Enable item reads as the selected set's state.
    void SetPageMenu(int pageMenu, bool enabled);
    // 0-5: grays or enables items of the menu bar's second sub-menu.
    void SetMenuState(int state);
    virtual void ShowPageHelp();

    CBackupSetsPage* BackupSetsPage() const { return backupSets_.get(); }

protected:
    bool onInitDialog() override;
    bool onCommand(int id, int code, win::HWND control) override;
    bool onHelp(const win::HELPINFO& info) override;
    void onPaint(win::Canvas& canvas) override;

private:
    std::unique_ptr<CBackupSetsPage> backupSets_;
    win::HMENU menuBar_ = nullptr;
    win::HICON icon_ = nullptr;
};

// The sheet that runs, or null.
SettingsTab* GetSettingsSheet();

// Opens the help file (program folder + its name) at a topic file's anchor;
// nothing when the file is missing.
void ShowHelpTopic(CYRTOptions* options, std::string_view topicFile, std::string_view anchor);
