// Closing the launcher, and a launcher without its library, resources or
// registry root.
#include <cstring>
#include <string_view>
#include <vector>

#include "core/device_lib_link.h"
#include "core/helpers.h"
#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/password_store.h"
#include "core/registry_tree.h"
#include "launcher/launcher.h"
#include "launcher/tests/shell_support.h"
#include "win/devices/devices.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"
#include "win/ui/dialog.h"

namespace {

using CloseTest = LauncherShellTest;

// The loop's end: the quit message and its code; nullopt when none waits.
std::optional<win::WPARAM> quitCode() {
    win::MSG m;
    std::optional<win::WPARAM> code;
    while (win::peekMessage(m, {}, 0, 0, win::PM_REMOVE))
        if (m.message == win::WM_QUIT) code = m.wParam;
    return code;
}

bool instanceSemaphoreExists() { return bool(win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "LAUNCHER99")); }

void expectReleased() {
    EXPECT_EQ(DeviceLink, nullptr);
    EXPECT_EQ(TrayMenu, nullptr);
    EXPECT_EQ(TrayPopup, nullptr);
    EXPECT_FALSE(InstanceSemaphore);
    EXPECT_FALSE(instanceSemaphoreExists());
}

TEST_F(CloseTest, EightClosesReleaseEverythingOnceAndLaterMessagesDoNothing) {
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    const win::HWND window = LauncherWindow;
    const win::HMENU menu = TrayMenu;
    ASSERT_TRUE(instanceSemaphoreExists());
    // As the uninstaller and the CD setup send it.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(win::sendMessage(window, win::WM_CLOSE, 0, 0), 1) << i;
    EXPECT_EQ(LauncherClosing, 1);
    EXPECT_TRUE(win::isWindow(window));  // the loop ends on its quit message
    expectReleased();
    EXPECT_FALSE(win::isMenu(menu));
    EXPECT_EQ(tray(), std::nullopt);
    EXPECT_EQ(timers(), Timers{});

    // Commands, ticks and clicks that arrive before the loop ends.
    PollingPaused = 1;
    EXPECT_EQ(command(ID_TRAY_RESUME_POLLING), 0);
    EXPECT_EQ(command(ID_TRAY_RELOAD_MENU, 1), 0);
    EXPECT_EQ(command(ID_TRAY_SET_ICON_STATE, TRAY_ICON_ADD), 0);
    EXPECT_EQ(command(ID_TRAY_RELOAD_DEVICES, 1), 0);
    EXPECT_EQ(command(ID_TRAY_EXIT), 0);
    ASSERT_TRUE(win::postMessage(window, win::WM_TIMER, 0, 0));
    ASSERT_TRUE(win::postMessage(window, win::WM_COMMAND, ID_TRAY_ALWAYS_AVAILABLE, 1));
    // A click the shell had queued before the icon went.
    ASSERT_TRUE(win::postMessage(window, kTrayCallbackMessage, 0, win::WM_RBUTTONDOWN));
    ui.choosePopupItems({ID_TRAY_BACKUP_NOW});
    ui.pump(0);
    EXPECT_TRUE(ui.popups().empty());
    EXPECT_EQ(TrayMenu, nullptr);
    EXPECT_EQ(tray(), std::nullopt);
    EXPECT_EQ(timers(), Timers{});
    EXPECT_EQ(win::sendMessage(window, win::WM_CLOSE, 0, 0), 1);
    EXPECT_EQ(quitCode(), std::optional<win::WPARAM>(0));
    expectReleased();
}

TEST_F(CloseTest, ExitFromTheMenuClosesOnceTheCommandHasReturned) {
    ASSERT_EQ(start(), 1);
    ui.choosePopupItems({ID_TRAY_EXIT});
    EXPECT_TRUE(ui.clickTrayIcon(LauncherWindow, 0));
    ui.pump(0);
    EXPECT_EQ(LauncherClosing, 1);
    expectReleased();
    EXPECT_EQ(quitCode(), std::optional<win::WPARAM>(0));
    // The launcher can run again in its place.
    finish();
    EXPECT_EQ(start(), 1);
}

TEST_F(CloseTest, ACloseWhileACommandWaitsReleasesWhenTheCommandReturns) {
    removeProgram("Bakova.exe");
    ASSERT_EQ(start(), 1);
    ui.pump(250);
    bool asked = false;
    ui.onMessageBox([&](const win::testing::MessageBoxRecord&) {
        asked = true;
        // Another program's WM_CLOSE, delivered by the error box's loop.
        EXPECT_EQ(win::sendMessage(LauncherWindow, win::WM_CLOSE, 0, 0), 1);
        EXPECT_EQ(LauncherClosing, 1);
        EXPECT_EQ(timers(), Timers{});  // nothing else runs from here
        EXPECT_EQ(tray(), std::nullopt);
        // What the command may still use stays until it returns.
        EXPECT_NE(DeviceLink, nullptr);
        EXPECT_NE(TrayMenu, nullptr);
        EXPECT_TRUE(InstanceSemaphore);
        return win::IDOK;
    });
    EXPECT_EQ(command(ID_TRAY_BACKUP_NOW), 0);
    EXPECT_TRUE(asked);
    expectReleased();
}

TEST_F(CloseTest, ClosingKeepsTheDrivesStoredSelection) {
    // A detection stores the drive; the selection is then the settings program's.
    ASSERT_TRUE(win::catchUpHardware());
    {
        CYRTOptions* options = GetOptions();
        CDeviceLibLink link(options);
        (void)link.Detect(1);
        ASSERT_GE(DeviceRecordCount(options), 1);
        delete options;  // saves the records
    }
    char name[win::MAX_PATH] = {};
    const std::string devices = pc.key(kDeviceKey);
    ASSERT_TRUE(EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), 0));
    const std::string key = devices + "\\" + name;
    const std::byte one{1};
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, key)->setValue(kSelectedDeviceValue, win::REG_BINARY, {&one, 1}));

    ASSERT_EQ(start(), 1);
    ASSERT_GE(DeviceRecordCount(GetOptions()), 1);
    // Detection reads the stored selection into the drive's record, and so does a reload.
    DeviceRecord* stored = nullptr;
    for (int i = 0; i < DeviceRecordCount(GetOptions()); ++i) {
        DeviceRecord* r = DeviceRecordAt(GetOptions(), i);
        if (r->DeviceString && std::string_view(r->DeviceString).find(name) != std::string_view::npos) stored = r;
    }
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->SelectedDevice, 1);
    ui.pump(250);
    stored->SelectedDevice = 0;
    command(ID_TRAY_RELOAD_DEVICES, 1);
    EXPECT_EQ(stored->SelectedDevice, 1);
    finish();
    auto saved = win::openKey(win::HKEY_CURRENT_USER, key)->readValue(kSelectedDeviceValue);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->data.size(), 1u);
    EXPECT_EQ(saved->data.at(0), one);
}

TEST_F(CloseTest, ClosingKeepsWhatARunSavedForADriveTheLauncherFoundNew) {
    // The launcher meets the drive before any program stored it; a run then
    // locks it and stores its password.
    ASSERT_TRUE(win::catchUpHardware());
    ASSERT_EQ(start(), 1);
    const DeviceRecord* record = GetOptions()->SelectedDeviceRecord;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->IDE_Enabled, 0);
    const std::string key = pc.key(kDeviceKey) + "\\" + DeviceKeyOf(record);
    std::uint8_t password[32] = "Kestrel-42";
    ScrambleDrivePassword(password);
    ASSERT_TRUE(WriteProtectedPassword(win::HKEY_CURRENT_USER, key.c_str(), kIDESettingValue, password));
    const std::byte one{1};
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, key)->setValue(kIDEEnabledValue, win::REG_BINARY, {&one, 1}));

    finish();
    auto enabled = win::openKey(win::HKEY_CURRENT_USER, key)->readValue(kIDEEnabledValue);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->data, std::vector<std::byte>{one});
    std::uint8_t stored[32] = {};
    ASSERT_TRUE(ReadProtectedPassword(win::HKEY_CURRENT_USER, key.c_str(), kIDESettingValue, stored));
    ScrambleDrivePassword(stored);
    EXPECT_STREQ(reinterpret_cast<const char*>(stored), "Kestrel-42");
}

TEST_F(CloseTest, WithoutLibraryResourcesOrRootTheLauncherRunsAndWritesNothingOutsideTheRoot) {
    // Each case adds its loss to those before it.
    enum Missing { Library, Resources, Root };
    for (Missing missing : {Library, Resources, Root}) {
        SCOPED_TRACE(missing);
        if (missing == Library) removeProgram("Unitor.dll");
        if (missing == Resources) removeProgram("resources.dll");
        if (missing == Root) (void)DeleteRegistryTree(win::HKEY_CURRENT_USER, root().c_str(), 0);
        const std::string hive = userHive();
        ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDOK; });
        ASSERT_EQ(start(), 1);
        ui.pump(10000);
        for (win::UINT id :
             {ID_TRAY_RELOAD_MENU, ID_TRAY_RELOAD_DEVICES, ID_TRAY_RESET_ONE_BUTTON, ID_TRAY_RELOAD_BACKGROUND,
              ID_TRAY_PAUSE_POLLING, ID_TRAY_RESUME_POLLING, ID_TRAY_COMPARE_BACKUP, ID_TRAY_SETTINGS})
            EXPECT_EQ(command(id, 1), 0) << id;
        for (win::LPARAM state : {1, 2, 3, 0}) EXPECT_EQ(command(ID_TRAY_SET_ICON_STATE, state), 0) << state;
        ASSERT_TRUE(win::postMessage(LauncherWindow, kTrayCallbackMessage, 0, win::WM_RBUTTONDOWN));
        ui.choosePopupItems({ID_TRAY_PAUSE_POLLING});
        ui.pump(10000);
        finish();
        expectReleased();
        // Never under the bare current-user key.
        for (const char* top : {"Mendwise", "Settings", "Device", "Set 1"})
            EXPECT_FALSE(win::openKey(win::HKEY_CURRENT_USER, top)) << top;
        for (const char* value : {kPollingValue, kStatusValue, kBackupLaunchValue})
            EXPECT_FALSE(win::openKey(win::HKEY_CURRENT_USER, "")->readValue(value)) << value;
        if (missing != Library) {
            EXPECT_EQ(userHive(), hive);
        }
    }
}

}  // namespace
