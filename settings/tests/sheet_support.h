#pragma once
// The sheet run in process with the test driver on Monday 2026-03-02 at
// 09:00 (the xp machine's zone), with a small tree of sources on C:.
//
//   EXPECT_EQ(runSheet([&](DialogView& sheet, DialogView& page) { page.click(2640); sheet.click(win::IDOK); }),
//             win::IDOK);

#include <functional>
#include <string>
#include <string_view>

#include "settings/tests/support.h"
#include "win/ui/testing/driver.h"

using win::testing::DialogView;

class SheetTest : public SettingsTest {
protected:
    SheetTest();
    ~SheetTest() override;

    // Runs the main sheet; the script gets the sheet and its Backup Sets page.
    int runSheet(const std::function<void(DialogView& sheet, DialogView& page)>& script);
    // The first row of a list whose first cell holds the text, -1 for none.
    static int rowOf(const DialogView& d, int list, std::string_view text);
    // Scripts the next two browsers: the sources chosen in C:\Data, then the destination typed on E:.
    void browse(std::vector<std::string> sources, std::string destination);

    win::testing::UiDriver ui;
    int browsers = 0;
};
