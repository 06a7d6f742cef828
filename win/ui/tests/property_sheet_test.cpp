#include "win/ui/property_sheet.h"

#include "support.h"
#include "win/ui/menu.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

using Log = std::vector<std::string>;

class TestPage : public PropertyPage {
public:
    TestPage(int id, Log& log) : PropertyPage(id), log_(log) {}
    bool refuseKill = false;
    bool refuseApply = false;
    bool refuseCancel = false;

    bool onSetActive() override { return note("set-active"), true; }
    bool onKillActive() override { return note("kill-active"), !refuseKill; }
    bool onApply() override {
        note("apply");
        return !refuseApply && PropertyPage::onApply();
    }
    void onReset() override { note("reset"); }
    bool onQueryCancel() override { return note("query-cancel"), !refuseCancel; }

protected:
    bool onInitDialog() override { return note("init"), true; }
    void onOK() override { note("ok"); }
    bool onCommand(int id, int code, HWND control) override {
        if (code == BN_CLICKED) note("command " + std::to_string(id));
        return PropertyPage::onCommand(id, code, control);
    }
    bool onHelp(const HELPINFO&) override { return note("help"), false; }

private:
    void note(const std::string& what) { log_.push_back(std::to_string(templateId()) + " " + what); }
    Log& log_;
};

class TestSheet : public PropertySheet {
public:
    explicit TestSheet(Log& log)
        : PropertySheet("Settings"), first(300, log), second(310, log), third(320, log), log_(log) {
        addPage(&first);
        addPage(&second);
        addPage(&third);
    }
    TestPage first, second, third;

protected:
    bool onInitDialog() override {
        log_.push_back("sheet init, active " + std::to_string(activeIndex()));
        return true;
    }
    bool onCommand(int id, int code, HWND control) override {
        if (id == 57664) return log_.push_back("sheet about"), true;
        return PropertySheet::onCommand(id, code, control);
    }
    bool onHelp(const HELPINFO&) override { return log_.push_back("sheet help"), true; }

private:
    Log& log_;
};

class PropertySheetTest : public UiTest {
protected:
    int run(std::function<void(DialogView&)> script) {
        ui.on(0, [&](DialogView& d) {
            if (d.isMessageBox()) return;
            log.push_back("--");
            script(d);
        });
        return sheet.doModal();
    }
    Log after(std::string_view mark = "--") const {
        const auto it = std::find(log.begin(), log.end(), mark);
        return it == log.end() ? Log{} : Log(it + 1, log.end());
    }

    Log log;
    TestSheet sheet{log};
};

TEST_F(PropertySheetTest, PagesAreMadeOnFirstActivationAndSetActiveRunsEveryTime) {
    EXPECT_EQ(run([](DialogView& d) {
                  EXPECT_EQ(d.tabs(), (std::vector<std::string>{"First", "Second", "Third"}));
                  EXPECT_EQ(d.activeTab(), 0);
                  d.selectTab(1);
                  d.selectTab(0);
                  d.selectTab(1);
                  EXPECT_EQ(d.activeTab(), 1);
                  d.click(IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(log, (Log{"300 init", "300 set-active", "sheet init, active 0", "--", "300 kill-active", "310 init",
                        "310 set-active", "310 kill-active", "300 set-active", "300 kill-active", "310 set-active",
                        "310 query-cancel", "300 reset", "310 reset"}))
        << "the third page was never shown: no init, no reset";
    EXPECT_FALSE(sheet.third.hwnd());
}

TEST_F(PropertySheetTest, OkAppliesOnlyCreatedPagesInOrderThenEnds) {
    EXPECT_EQ(run([](DialogView& d) {
                  d.selectTab(2);
                  d.click(IDOK);
              }),
              IDOK);
    EXPECT_EQ(after("320 set-active"), (Log{"320 kill-active", "300 apply", "300 ok", "320 apply", "320 ok"}));
}

TEST_F(PropertySheetTest, ApplyWaitsForAModifiedPageAndKeepsTheSheetOpen) {
    EXPECT_EQ(run([&](DialogView& d) {
                  EXPECT_FALSE(d.enabled(ID_APPLY_NOW));
                  sheet.first.setModified();
                  EXPECT_TRUE(d.enabled(ID_APPLY_NOW));
                  log.push_back("apply");
                  d.click(ID_APPLY_NOW);
                  EXPECT_TRUE(d.alive() && !d.ended());
                  EXPECT_FALSE(d.enabled(ID_APPLY_NOW));
                  EXPECT_FALSE(sheet.first.modified());
                  d.click(IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(after("apply"), (Log{"300 kill-active", "300 apply", "300 ok", "300 query-cancel", "300 reset"}));
}

TEST_F(PropertySheetTest, RefusingPagesKeepTheSheetWhereItIs) {
    EXPECT_EQ(run([&](DialogView& d) {
                  d.selectTab(1);
                  sheet.second.refuseKill = true;
                  d.selectTab(0);
                  EXPECT_EQ(d.activeTab(), 1) << "the page kept the focus";
                  sheet.second.refuseKill = false;
                  sheet.first.refuseApply = true;
                  d.click(IDOK);
                  EXPECT_FALSE(d.ended());
                  EXPECT_EQ(d.activeTab(), 0) << "the refusing page is shown";
                  sheet.first.refuseApply = false;
                  sheet.first.refuseCancel = true;
                  d.pressEscape();
                  EXPECT_FALSE(d.ended());
                  sheet.first.refuseCancel = false;
                  d.close();
              }),
              IDCANCEL);
}

TEST_F(PropertySheetTest, CommandsTheSheetDoesNotTakeGoToTheActivePage) {
    const HMENU bar = loadMenu(400);
    ASSERT_TRUE(bar);
    EXPECT_EQ(run([&](DialogView& d) {
                  ASSERT_TRUE(setMenu(d.hwnd(), bar));
                  ASSERT_TRUE(appendMenu(getSubMenu(bar, 1), MF_STRING, 57664, "&About"));
                  d.chooseMenu(404);
                  d.selectTab(1);
                  d.chooseMenu(405);
                  d.chooseMenu(57664);
                  d.click(IDCANCEL);
              }),
              IDCANCEL);
    const Log got = after();
    EXPECT_NE(std::find(got.begin(), got.end(), "300 command 404"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "310 command 405"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "sheet about"), got.end());
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& l) { return l.find("57664") != std::string::npos; }),
              0);
    EXPECT_FALSE(isMenu(bar)) << "the menu bar went with the sheet";
}

TEST_F(PropertySheetTest, KeysOnAPageServeTheSheetAndUntakenHelpReachesIt) {
    EXPECT_EQ(run([&](DialogView& d) {
                  d.selectTab(1);
                  DialogView page(&sheet.second);
                  page.type(311, "x");
                  page.pressF1();
                  page.pressEnter();
                  EXPECT_TRUE(d.ended());
              }),
              IDOK);
    const Log got = after();
    EXPECT_NE(std::find(got.begin(), got.end(), "310 help"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "sheet help"), got.end());
    EXPECT_EQ(got.back(), "310 ok");
}

}  // namespace
}  // namespace win::testing
