#include "win/ui/dialog.h"

#include "support.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

using DialogTest = UiTest;

TEST_F(DialogTest, ModalResultIsAnyIntegerAndTheWindowGoesAfterwards) {
    TestDialog dlg(150);
    HWND seen{};
    ui.on(150, [&](DialogView& d) {
        seen = d.hwnd();
        EXPECT_EQ(d.caption(), "Small");
        d.dialog()->endDialog(4);
    });
    EXPECT_EQ(dlg.doModal(), 4);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(isWindow(seen));
    EXPECT_FALSE(dlg.hwnd());
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "destroy"}));
    ASSERT_EQ(ui.dialogs().size(), 1u);
    EXPECT_TRUE(ui.dialogs()[0].shown);
    EXPECT_EQ(ui.dialogs()[0].result, 4);
}

TEST_F(DialogTest, EndingInsideInitialisationNeverShowsTheDialogAndTheLastResultWins) {
    TestDialog dlg(150);
    bool everVisible = false;
    dlg.init = [&](TestDialog& d) {
        d.endDialog(1);
        d.endDialog(6);
        everVisible = isWindowVisible(d.hwnd());
        return true;
    };
    ui.on(150, [](DialogView&) { ADD_FAILURE() << "a dialog that ended in its initialisation was scripted"; });
    EXPECT_EQ(dlg.doModal(), 6);
    EXPECT_FALSE(everVisible);
    ASSERT_EQ(ui.dialogs().size(), 1u);
    EXPECT_FALSE(ui.dialogs()[0].shown);
}

TEST_F(DialogTest, HandlerKeepsRunningAfterEndDialogAndItsLastCallWins) {
    TestDialog dlg(150);
    dlg.command = [](TestDialog& d, int id, int) {
        if (id != IDOK) return false;
        d.endDialog(IDOK);
        d.setItemText(151, "still running");
        d.endDialog(7);
        return true;
    };
    ui.on(150, [](DialogView& d) { d.click(IDOK); });
    EXPECT_EQ(dlg.doModal(), 7);
}

TEST_F(DialogTest, MissingTemplateFailsWithMinusOne) {
    TestDialog dlg(9999);
    EXPECT_EQ(dlg.doModal(), -1);
    EXPECT_EQ(lastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_TRUE(dlg.log.empty());
}

TEST_F(DialogTest, UnshownDialogObjectWorksAndItsHelpersDoNothing) {
    TestDialog dlg(150);
    EXPECT_FALSE(dlg.hwnd());
    EXPECT_FALSE(dlg.setItemText(151, "x"));
    EXPECT_EQ(dlg.itemText(151), "");
    EXPECT_EQ(dlg.isChecked(104), 0u);
    EXPECT_FALSE(dlg.item(IDOK));
    dlg.endDialog(IDOK);  // harmless
    EXPECT_EQ(dlg.result(), IDOK);
}

TEST_F(DialogTest, DialogsAndMessageBoxesNestFromAnyHandlerAndDisableTheirOwner) {
    TestDialog outer(100);
    TestDialog inner(150);
    std::vector<std::string> order;
    outer.init = [&](TestDialog& d) {
        order.push_back("box in init: " + std::to_string(d.messageBox("From init", "Nested", MB_YESNO)));
        return true;
    };
    outer.command = [&](TestDialog& d, int id, int) {
        if (id != 108) return false;
        inner.setParent(d.hwnd());
        order.push_back("inner: " + std::to_string(inner.doModal()));
        order.push_back("outer enabled again: " + std::to_string(isWindowEnabled(d.hwnd())));
        return true;
    };
    ui.answerMessageBoxes({IDNO, IDOK});
    ui.on(100, [&](DialogView& d) {
        EXPECT_TRUE(d.click(108));
        EXPECT_TRUE(d.click(IDOK));
    });
    ui.on(150, [&](DialogView& d) {
        order.push_back("outer enabled under inner: " + std::to_string(isWindowEnabled(outer.hwnd())));
        order.push_back("box in inner: " + std::to_string(d.dialog()->messageBox("Deeper", "Nested", MB_OKCANCEL)));
        d.click(IDCANCEL);
    });
    EXPECT_EQ(outer.doModal(), IDOK);
    EXPECT_EQ(order, (std::vector<std::string>{"box in init: 7", "outer enabled under inner: 0", "box in inner: 1",
                                               "inner: 2", "outer enabled again: 1"}));
    ASSERT_EQ(ui.messageBoxes().size(), 2u);
    EXPECT_EQ(ui.messageBoxes()[0].text, "From init");
    EXPECT_EQ(ui.messageBoxes()[0].result, IDNO);
}

TEST_F(DialogTest, ControlsOfADialogBelowAnotherCannotBeUsed) {
    TestDialog outer(100);
    TestDialog inner(150);
    ui.on(100, [&](DialogView& d) {
        inner.setParent(d.hwnd());
        EXPECT_EQ(inner.doModal(), IDCANCEL);
        d.click(IDOK);
    });
    ui.on(150, [&](DialogView& d) {
        EXPECT_FALSE(DialogView(&outer).usable(108));
        EXPECT_TRUE(d.usable(IDOK));
        d.pressEscape();
    });
    EXPECT_EQ(outer.doModal(), IDOK);
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonOnlyWhenItIsEnabled) {
    TestDialog dlg(150);
    ui.on(150, [](DialogView& d) {
        d.dialog()->enableItem(IDOK, false);
        d.pressEnter();
        EXPECT_TRUE(d.alive()) << "a disabled default button ignores Enter";
        d.dialog()->enableItem(IDOK, true);
        d.focus(152);
        d.pressEnter();
    });
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "command 1 0", "ok", "destroy"}));
}

TEST_F(DialogTest, EscapeAndTheCloseBoxCancelUnlessCancelIsDisabled) {
    for (const bool escape : {true, false}) {
        TestDialog dlg(150);
        ui.on(150, [&](DialogView& d) {
            d.dialog()->enableItem(IDCANCEL, false);
            escape ? d.pressEscape() : d.close();
            EXPECT_TRUE(d.alive());
            d.dialog()->enableItem(IDCANCEL, true);
            escape ? d.pressEscape() : d.close();
        });
        EXPECT_EQ(dlg.doModal(), IDCANCEL);
        EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "command 2 0", "cancel", "destroy"}));
    }
}

TEST_F(DialogTest, F1SendsHelpWithTheFocusedControlAndUnhandledHelpGoesToTheParent) {
    TestDialog dlg(150);
    dlg.help = [](TestDialog&, const HELPINFO&) { return false; };
    ui.on(150, [](DialogView& d) {
        d.focus(152);
        d.pressF1();
        d.click(IDOK);
    });
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(dlg.log[1], "help 152");
}

TEST_F(DialogTest, CountdownRunsOnTheVirtualClockAndEndsItself) {
    TestDialog dlg(150);
    int seconds = 60;
    dlg.init = [&](TestDialog& d) {
        d.setItemInt(151, seconds);
        EXPECT_TRUE(d.setTimer(12345, 1000));
        return true;
    };
    dlg.timer = [&](TestDialog& d, UINT_PTR id) {
        ASSERT_EQ(id, 12345u);
        if (seconds == 1) return d.endDialog(IDOK);
        d.setItemInt(151, --seconds);
    };
    std::vector<std::string> shown;
    ui.on(150, [&](DialogView& d) {
        shown.push_back(d.text(151));
        ui.pump(1000);
        shown.push_back(d.text(151));
    });
    const auto start = pc.clock().tickCount64();
    EXPECT_EQ(dlg.doModal(), IDOK);
    EXPECT_EQ(shown, (std::vector<std::string>{"60", "59"}));
    EXPECT_EQ(pc.clock().tickCount64() - start, 60'000u) << "it ends on the tick that finds 1";
}

TEST_F(DialogTest, ModelessDialogIsCreatedShownEndedAndDestroyed) {
    TestDialog dlg(150);
    ASSERT_TRUE(dlg.create());
    EXPECT_FALSE(isWindowVisible(dlg.hwnd())) << "the template has no WS_VISIBLE";
    dlg.show();
    DialogView view = ui.waitForDialog(150, 1000);
    ASSERT_TRUE(view);
    view.type(152, "typed");
    EXPECT_EQ(dlg.itemText(152), "typed");
    dlg.endDialog(IDOK);
    EXPECT_FALSE(isWindowVisible(dlg.hwnd()));
    ASSERT_TRUE(dlg.destroyWindow());
    EXPECT_FALSE(dlg.hwnd());
    EXPECT_EQ(dlg.log.back(), "destroy");
    ASSERT_EQ(ui.dialogs().size(), 1u);
    EXPECT_FALSE(ui.dialogs()[0].modal);
}

TEST_F(DialogTest, ModelessDialogIsScriptedWhenTheThreadHasNothingToDo) {
    TestDialog dlg(150);
    int runs = 0;
    ui.on(150, [&](DialogView& d) {
        ++runs;
        d.type(152, "seen");
    });
    ASSERT_TRUE(dlg.create());
    ui.pump(0);
    EXPECT_EQ(runs, 0) << "not before it is shown";
    dlg.show();
    ui.pump(0);
    ui.pump(1000);
    EXPECT_EQ(runs, 1) << "once per dialog";
    EXPECT_EQ(dlg.itemText(152), "seen");
}

TEST_F(DialogTest, UnansweredDialogTakesItsDefaultButtonAndIsReported) {
    ui.allowUnanswered();
    TestDialog dlg(150);
    EXPECT_EQ(dlg.doModal(), IDOK);
    ASSERT_EQ(ui.unanswered().size(), 1u);
    EXPECT_NE(ui.unanswered()[0].find("dialog 150"), std::string::npos);
}

TEST_F(DialogTest, TemplateGeometryIsInDialogUnitsPlacedOrCentred) {
    TestDialog placed(150);
    ui.on(150, [&](DialogView& d) {
        EXPECT_EQ(getClientRect(d.hwnd()), (RECT{0, 0, 240, 98}));  // 160 x 60 units with base units 6 x 13
        const RECT ok = getWindowRect(d.item(IDOK));
        const RECT client = mapWindowRect(d.hwnd(), {}, getClientRect(d.hwnd()));
        EXPECT_EQ(ok.left - client.left, 75);  // 50 units
        EXPECT_EQ(width(ok), 75);
        EXPECT_EQ(getWindowRect(d.hwnd()).left, 0) << "at the template's position";
        d.click(IDCANCEL);
    });
    (void)placed.doModal();
    TestDialog centred(100);
    ui.on(100, [&](DialogView& d) {
        const RECT box = getWindowRect(d.hwnd());
        EXPECT_EQ((box.left + box.right) / 2, getSystemMetrics(SM_CXSCREEN) / 2);
        d.click(IDCANCEL);
    });
    (void)centred.doModal();
}

}  // namespace
}  // namespace win::testing
