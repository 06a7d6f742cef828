/*
 * Keeps a menu bar in step with the page shown and opens the matching help. SetPageMenu loads a
 * bar, and SetMenuState then grays or enables items on it; without a loaded bar the second call
 * does nothing. Pages reach the sheet through g_sheet, which the constructor sets and the
 * destructor clears. F1 and the help button both end in ShowHelpTopic, which places the viewer's
 * window before it shows the topic.
 */
#include "settings/settings_sheet.h"

#include <cstring>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "settings/backup_sets_page.h"
#include "settings/resource_ids.h"
#include "settings/set_model.h"
#include "win/files/files.h"
#include "win/help/help.h"
#include "win/ui/graphics.h"
#include "win/ui/window_ex.h"

namespace {

SettingsTab* g_sheet = nullptr;

constexpr int kMenuBarRoom = 18;
constexpr unsigned kHelpFileName = 10010;
constexpr int kSheetSubMenu = 1;  // the page's own sub-menu
constexpr int kEnableItemPosition = 3;

// Unused slots are zero, and SetMenuState skips them.
struct MenuStateRow {
    int state;
    unsigned grayed[5];
    unsigned enabled[2];
};

// Per state: what it grays, what it enables.
constexpr MenuStateRow kMenuStates[] = {
    {0, {IDC_DRIVE_LETTER}, {IDC_DRIVES_SEARCH}},
    {1, {}, {IDC_DRIVE_LETTER, IDC_DRIVES_SEARCH}},
    {2, {IDC_EDIT, IDC_DELETE}, {}},
    {3, {}, {IDC_EDIT, IDC_DELETE}},
    {4, {IDC_EDIT, IDC_DELETE, IDC_ENABLE, IDC_SCHEDULE, IDC_RUN_NOW}, {}},
    {5, {IDC_SCHEDULE}, {}},
};

}  // namespace

SettingsTab* GetSettingsSheet() { return g_sheet; }

SettingsTab::SettingsTab(std::string title, win::HWND parent, int firstPage)
    : PropertySheet(std::move(title), parent, firstPage), backupSets_(std::make_unique<CBackupSetsPage>()) {
    icon_ = win::loadIcon(IDI_SETTINGS);
    addPage(backupSets_.get());
    // Set before the sheet runs, so a page can find it from its first message on.
    g_sheet = this;
}

SettingsTab::~SettingsTab() {
    // A newer sheet may have taken the pointer over; it must not lose it here.
    if (g_sheet == this) g_sheet = nullptr;
    backupSets_.reset();
    if (menuBar_) win::destroyMenu(menuBar_);
}

bool SettingsTab::onInitDialog() {
    const bool result = PropertySheet::onInitDialog();
    const win::RECT r = win::getWindowRect(hwnd());
    // The menu bar takes its height from the client area, so the window grows by that much: 400
    // high becomes 418, with position and width kept.
    win::moveWindow(hwnd(), r.left, r.top, r.right - r.left, r.bottom - r.top + kMenuBarRoom, true);

    char status[261] = {};
    const std::string root = SettingsRegistryRoot();
    if (!root.empty()) ReadRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kStatusValue, status, 260);
    // Six characters are compared for the reboot status, so text after them does not matter;
    // "Install" has to match whole.
    if (std::strncmp(status, kStatusRebootPrefix, 6) == 0 || std::strcmp(status, kStatusInstall) == 0)
        win::setWindowPos(hwnd(), win::HWND_TOPMOST, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);

    if (icon_) {
        setIcon(icon_, true);
        setIcon(icon_, false);
    }
    return result;
}

void SettingsTab::SetPageMenu(int pageMenu, bool enabled) {
    if (menuBar_) {
        // Detached first, since a window must not be left with a destroyed menu.
        win::setMenu(hwnd(), nullptr);
        win::destroyMenu(menuBar_);
        menuBar_ = nullptr;
    }
    // Anything but 1 and 3 gets the Drives menu.
    const int id = pageMenu == 1 ? IDM_SETS_PAGE : pageMenu == 3 ? IDM_EXCLUDE_PAGE : IDM_DRIVES_PAGE;
    menuBar_ = win::loadMenu(id);
    if (!menuBar_) return;
    // The text names what a click will do, so an enabled set reads "disable". The command id stays
    // IDC_ENABLE either way.
    if (pageMenu == 1)
        if (win::HMENU sub = win::getSubMenu(menuBar_, kSheetSubMenu))
            win::modifyMenu(sub, kEnableItemPosition, win::MF_BYPOSITION | win::MF_STRING, IDC_ENABLE,
                            LoadText(enabled ? IDS_MENU_DISABLE : IDS_MENU_ENABLE));
    win::setMenu(hwnd(), menuBar_);
}

// A row changes only the items it lists. State 3 after state 4 gives back IDC_EDIT and IDC_DELETE,
// while the other three stay gray. An unknown state changes no item.
void SettingsTab::SetMenuState(int state) {
    win::HMENU sub = menuBar_ ? win::getSubMenu(menuBar_, kSheetSubMenu) : nullptr;
    if (!sub) return;
    for (const MenuStateRow& row : kMenuStates) {
        if (row.state != state) continue;
        for (unsigned id : row.grayed)
            if (id) win::enableMenuItem(sub, id, win::MF_BYCOMMAND | win::MF_GRAYED);
        for (unsigned id : row.enabled)
            if (id) win::enableMenuItem(sub, id, win::MF_BYCOMMAND | win::MF_ENABLED);
    }
    // Setting the same menu again makes the window redraw its bar.
    win::setMenu(hwnd(), menuBar_);
}

void SettingsTab::ShowPageHelp() {
    CYRTOptions* options = GetOptions();
    switch (activeIndex()) {
        case 0: ShowHelpTopic(options, "Chapter3.htm", "b33"); break;
        case 1: ShowHelpTopic(options, "Chapter5.htm", "b53"); break;
        case 2: ShowHelpTopic(options, "Chapter3.htm", "b36"); break;
        default: break;
    }
}

bool SettingsTab::onCommand(int id, int code, win::HWND control) {
    if (id == IDC_HELP_BUTTON) {
        ShowPageHelp();
        return true;
    }
    return PropertySheet::onCommand(id, code, control);
}

bool SettingsTab::onHelp(const win::HELPINFO&) {
    ShowPageHelp();
    return true;
}

// A dark line above a white one looks like a groove along the top edge. The old pen is put back
// for whoever draws next.
void SettingsTab::onPaint(win::Canvas& canvas) {
    const win::COLORREF old = canvas.setPen(win::RGB(130, 130, 110));
    canvas.moveTo(0, 0);
    canvas.lineTo(600, 0);
    canvas.setPen(win::RGB(255, 255, 255));
    canvas.moveTo(0, 1);
    canvas.lineTo(600, 1);
    canvas.setPen(old);
}

void ShowHelpTopic(CYRTOptions* options, std::string_view topicFile, std::string_view anchor) {
    char folder[win::MAX_PATH] = {};
    GetProgramFolder(options->ResourceHandle, folder, sizeof folder);
    const std::string path = std::string(folder) + LoadText(kHelpFileName);
    if (!win::getFileAttributes(path)) return;

    const win::HWND desktop = win::getDesktopWindow();
    std::string text = path + " >NavBar";
    win::HH_WINTYPE* type = nullptr;
    // Fills type with a pointer to the viewer's own record; it stays null when there is none, and
    // the placing is then skipped.
    win::htmlHelp(desktop, text, win::HH_GET_WIN_TYPE, win::DWORD_PTR(&type));
    if (type) {
        const win::RECT d = win::getWindowRect(desktop);
        // An eighth of the desktop is left free on both sides. At 1920 wide, w is 240, the window
        // runs from 240 to 1680, and the navigation pane gets (1920 - 240) / 3 = 560.
        const int w = d.right / 8;
        win::HH_WINTYPE changed = *type;
        changed.rcWindowPos = {w, d.top, d.right - w, d.bottom};
        changed.fsWinProperties ^= win::HHWIN_PROP_USER_POS;
        changed.fsWinProperties |= win::HHWIN_PROP_AUTO_SYNC;
        changed.fNotExpanded = 1;
        changed.iNavWidth = (d.right - w) / 3;
        // The viewer heeds only the fields flagged here, so a newly changed field needs its flag
        // too.
        changed.fsValidMembers |= win::HHWIN_PARAM_RECT | win::HHWIN_PARAM_PROPERTIES | win::HHWIN_PARAM_EXPANSION |
                                  win::HHWIN_PARAM_NAV_WIDTH;
        text.resize(text.rfind('>'));
        win::htmlHelp(desktop, text, win::HH_SET_WIN_TYPE, win::DWORD_PTR(&changed));
    }
    // The full path: a bare name would be looked for wherever the viewer stands.
    const std::string topic = path + "::/" + std::string(topicFile) + "#" + std::string(anchor) + ">NavBar";
    // For "Chapter3.htm" and "b33" the text ends in "::/Chapter3.htm#b33>NavBar", which names the
    // same window type that was placed above.
    win::htmlHelp(desktop, topic, win::HH_DISPLAY_TOPIC, 0);
}
