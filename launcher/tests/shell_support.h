#pragma once
// What the shell's tests share: a machine with the suite installed on which
// the test is the launcher in the program folder, started in process on the
// virtual clock, its tray, menus and boxes answered by the test driver.
//
//   LauncherShellTest::SetUp() ...
//   start();                                      // WinMain up to the loop
//   command(ID_TRAY_PAUSE_POLLING);
//   EXPECT_EQ(timers(), (Timers{{6, 60000}, {2, 250}}));
//   EXPECT_EQ(menu(), (Lines{"40602 &Backup Now", ...}));

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/installed_machine.h"
#include "win/msg/messages.h"
#include "win/ui/testing/driver.h"
#include "win/ui/tray.h"

using Lines = std::vector<std::string>;
using Timers = std::map<win::UINT_PTR, win::UINT>;  // id -> interval

// What the launcher's icon shows: the resource id of its picture, its tip
// and callback; "" when there is no icon.
struct TrayShown {
    int icon = 0;
    std::string tip;
    win::UINT callback = 0;
    bool operator==(const TrayShown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TrayShown& t);

class LauncherShellTest : public ::testing::Test {
protected:
    LauncherShellTest();
    ~LauncherShellTest() override;

    std::string root() const { return pc.productKey(); }

    // WinMain up to its loop; the result of LauncherStart.
    int start();
    // WM_CLOSE (when not closed yet), then what the process's end does.
    void finish();
    void restart() {
        finish();
        ASSERT_EQ(start(), 1);
    }
    win::LRESULT command(win::UINT id, win::LPARAM lParam = 0);

    // The live timers of the launcher window.
    Timers timers();
    std::optional<TrayShown> tray();
    // TrayPopup: "<id> <text>" per item ("-" a separator), "*" before the default.
    Lines menu();

    // Registry values (REG_SZ without a zero, DWORD).
    void setText(const std::string& key, const char* name, const std::string& text);
    void setDword(const std::string& key, const char* name, std::uint32_t value);
    std::optional<std::string> text(const std::string& key, const char* name);
    std::optional<std::uint32_t> dword(const std::string& key, const char* name);
    // The whole current-user hive as quillet-reg exports it.
    std::string userHive();

    // A program of the program folder (its file name), as the stand-in.
    void placeProgram(const std::string& name);
    void removeProgram(const std::string& name);
    // "<file name>|<command line>|<priority class>" of the programs started
    // (paths in the program folder by their file names), once at least
    // atLeast have written theirs.
    Lines started(std::size_t atLeast = 0);

    InstalledMachine pc;
    win::testing::UiDriver ui;
};
