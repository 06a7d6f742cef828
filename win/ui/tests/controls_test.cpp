#include "win/ui/controls.h"

#include "support.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

// Runs dialog 100 with a script and returns what reached the dialog.
class ControlTest : public UiTest {
protected:
    std::vector<std::string> run(std::function<void(DialogView&)> script, std::function<bool(TestDialog&)> init = {}) {
        TestDialog dlg(100);
        dlg.init = std::move(init);
        ui.on(100, [&](DialogView& d) {
            dlg.log.push_back("--");
            script(d);
            if (d.alive() && !d.ended()) d.dialog()->endDialog(IDCANCEL);
        });
        (void)dlg.doModal();
        auto log = dlg.log;
        log.erase(log.begin(), std::find(log.begin(), log.end(), "--") + 1);  // what the script caused
        std::erase(log, "destroy");
        return log;
    }
};

TEST_F(ControlTest, ClicksToggleAutomaticBoxesAndRadiosWithinTheirGroupAndNotify) {
    std::vector<UINT> states;
    const auto log = run([&](DialogView& d) {
        d.click(104);
        states.push_back(d.checked(104));
        for (int i = 0; i < 3; ++i) {
            d.click(120);
            states.push_back(d.checked(120));
        }
        d.click(107);
        d.click(105);
        d.click(106);
        states.push_back(d.checked(105));
        states.push_back(d.checked(106));
        states.push_back(d.checked(107));
    });
    EXPECT_EQ(states, (std::vector<UINT>{BST_CHECKED, BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED, BST_UNCHECKED,
                                         BST_CHECKED, BST_CHECKED}))
        << "the radio of the other group keeps its check";
    EXPECT_EQ(log, (std::vector<std::string>{"command 104 0", "command 120 0", "command 120 0", "command 120 0",
                                             "command 107 0", "command 105 0", "command 106 0"}));
}

TEST_F(ControlTest, ProgrammaticChecksSendNothingAndPushButtonsHoldNoCheck) {
    const auto log = run([](DialogView& d) {
        Dialog& dlg = *d.dialog();
        EXPECT_TRUE(dlg.check(104, BST_CHECKED));
        EXPECT_TRUE(dlg.checkRadio(105, 106, 106));
        EXPECT_TRUE(dlg.check(120, BST_INDETERMINATE));
        EXPECT_TRUE(dlg.check(104, BST_INDETERMINATE));
        EXPECT_TRUE(dlg.check(108, BST_CHECKED));
        EXPECT_EQ(d.checked(104), BST_CHECKED) << "a two-state box takes indeterminate as checked";
        EXPECT_EQ(d.checked(106), BST_CHECKED);
        EXPECT_EQ(d.checked(120), BST_INDETERMINATE);
        EXPECT_EQ(d.checked(108), 0u);
    });
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(ControlTest, HiddenOrDisabledControlsRefuseThePerson) {
    (void)run([](DialogView& d) {
        d.dialog()->showItem(104, false);
        d.dialog()->enableItem(108, false);
        EXPECT_FALSE(d.usable(104));
        EXPECT_FALSE(d.usable(108));
        EXPECT_FALSE(d.usable(9999));
        EXPECT_TRUE(d.usable(105));
    });
}

TEST_F(ControlTest, TypingObeysLimitNumberAndReadOnlyAndEveryChangeNotifies) {
    const auto log = run([](DialogView& d) {
        d.type(102, "abcdefg");
        EXPECT_EQ(d.text(102), "abcde");
        d.type(122, "1a2");
        EXPECT_EQ(d.text(122), "12");
        d.type(123, "x");
        EXPECT_EQ(d.text(123), "");
        d.type(102, "z");
        EXPECT_EQ(d.text(102), "z") << "focus by the driver selects the text, as Tab does";
    });
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {"command 102 1024", "command 102 768"});
    expected.push_back("command 102 1281");  // EN_MAXTEXT
    expected.push_back("command 102 1281");
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), {"command 122 1024", "command 122 768"});
    expected.insert(expected.end(), {"command 102 1024", "command 102 768"});
    EXPECT_EQ(log, expected);
}

TEST_F(ControlTest, ProgrammaticEditTextNotifiesOnceAndReadsBackTruncatedAsGetDlgItemText) {
    const auto log = run([](DialogView& d) {
        Dialog& dlg = *d.dialog();
        const std::string forty(40, 'p');
        EXPECT_TRUE(dlg.setItemText(103, forty));
        char password[32];
        EXPECT_EQ(dlg.itemText(103, password, sizeof password), 31);
        EXPECT_EQ(std::string(password), std::string(31, 'p'));
        EXPECT_EQ(Edit(d.item(103)).text(), forty) << "a password edit gives its text to its own program";
        dlg.setItemInt(102, -42);
        EXPECT_EQ(dlg.itemInt(102), -42);
        dlg.setItemText(102, "4x");
        EXPECT_EQ(dlg.itemInt(102), std::nullopt);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"command 103 1024", "command 103 768", "command 102 1024",
                                             "command 102 768", "command 102 1024", "command 102 768"}));
}

TEST_F(ControlTest, ComboBoxStringsSortFindAndSelectAndOnlyAPersonsChoiceNotifies) {
    const auto log = run([](DialogView& d) {
        const ComboBox sorted(d.item(121));
        for (const char* s : {"pear", "Apple", "banana", "apple"}) sorted.addString(s);
        EXPECT_EQ(d.comboItems(121), (std::vector<std::string>{"Apple", "apple", "banana", "pear"}));
        EXPECT_EQ(sorted.findString(-1, "BAN"), 2);
        EXPECT_EQ(sorted.findString(2, "a"), 0) << "the search wraps round after start";
        EXPECT_EQ(sorted.findStringExact(-1, "APPLE"), 0);
        EXPECT_EQ(sorted.findStringExact(-1, "app"), CB_ERR);

        const ComboBox plain(d.item(109));
        for (const char* s : {"Daily", "Weekly", "Monthly"}) plain.addString(s);
        EXPECT_EQ(plain.insertString(0, "Never"), 0);
        EXPECT_EQ(plain.setItemData(2, 77), 1);
        EXPECT_EQ(plain.itemData(2), 77);
        EXPECT_EQ(plain.setCurSel(2), 2);
        EXPECT_EQ(d.text(109), "Weekly");
        EXPECT_EQ(plain.setCurSel(-1), CB_ERR);
        EXPECT_EQ(plain.curSel(), CB_ERR);
        EXPECT_EQ(plain.setCurSel(9), CB_ERR);
        EXPECT_EQ(plain.selectString(-1, "mon"), 3);
        d.selectComboItem(109, 1);
        EXPECT_EQ(d.comboSelection(109), 1);
        EXPECT_EQ(plain.deleteString(1), 3);
        EXPECT_EQ(plain.curSel(), CB_ERR) << "deleting the selected item leaves none";
    });
    // CBN_SETFOCUS as the person reaches for it, then the drop-down's choice.
    EXPECT_EQ(log, (std::vector<std::string>{"command 109 3", "command 109 7", "command 109 1", "command 109 9",
                                             "command 109 8"}));
}

TEST_F(ControlTest, ListBoxClicksSelectAndDoubleClickNotifies) {
    const auto log = run([](DialogView& d) {
        const ListBox box(d.item(110));
        for (const char* s : {"C:", "D:", "E:", "F:", "G:"}) box.addString(s);
        EXPECT_EQ(box.setCurSel(0), 0);
        d.selectListBoxItem(110, 3);
        EXPECT_EQ(d.listBoxSelection(110), 3);
        EXPECT_EQ(box.itemText(3), "F:");
        d.doubleClickListBoxItem(110, 4);
        EXPECT_EQ(box.count(), 5);
        EXPECT_EQ(box.deleteString(9), LB_ERR);
    });
    // LBN_SETFOCUS (4), then a selection change for each click on another item, then LBN_DBLCLK.
    EXPECT_EQ(log, (std::vector<std::string>{"command 110 4", "command 110 1", "command 110 1", "command 110 2"}));
}

TEST_F(ControlTest, ProgressClampsToItsRangeAndStepsRound) {
    (void)run([](DialogView& d) {
        const ProgressBar bar(d.item(111));
        EXPECT_EQ(bar.range(), (std::pair<int, int>{0, 100}));
        EXPECT_EQ(bar.setPos(150), 0);
        EXPECT_EQ(bar.pos(), 100);
        bar.setRange(0, 10);
        EXPECT_EQ(bar.pos(), 10);
        EXPECT_EQ(bar.setStep(4), 10);
        bar.setPos(8);
        bar.stepIt();
        EXPECT_EQ(d.progress(111), 2) << "a step past the end starts again from the beginning";
    });
}

TEST_F(ControlTest, StatusBarMadeAtRunTimeKeepsPartsAndTexts) {
    (void)run([](DialogView& d) {
        auto bar = createWindowEx(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 280, 450, 20, d.hwnd(), 3610);
        ASSERT_TRUE(bar);
        const StatusBar status(*bar);
        EXPECT_TRUE(status.setParts({225, -1}));
        EXPECT_EQ(status.parts(), (std::vector<int>{225, -1}));
        EXPECT_TRUE(status.setText(0, "Files: 3"));
        EXPECT_TRUE(status.setText(1, "Bytes: 1,024"));
        EXPECT_FALSE(status.setText(2, "no such part"));
        EXPECT_EQ(d.statusText(3610, 1), "Bytes: 1,024");
        EXPECT_EQ(d.dialog()->item(3610), *bar);
    });
}

TEST_F(ControlTest, OwnerDrawnButtonAsksItsDialogToDrawWithItsState) {
    std::vector<UINT> states;
    TestDialog dlg(100);
    dlg.drawItem = [&](TestDialog&, int id, DRAWITEMSTRUCT& item) {
        EXPECT_EQ(id, 113);
        EXPECT_EQ(item.CtlType, UINT(ODT_BUTTON));
        states.push_back(item.itemState & (ODS_SELECTED | ODS_DISABLED));
        const HBITMAP picture = loadBitmap(1670);
        item.hDC->fillRect(item.rcItem, RGB(255, 0, 255));
        item.hDC->drawBitmap(picture, 0, 0, RGB(255, 0, 255));
        (void)deleteBitmap(picture);
        return true;
    };
    ui.on(100, [&](DialogView& d) {
        ui.pump(0);  // the first paint
        d.mouseDown(113, {5, 5});
        ui.pump(0);
        d.mouseUp(113, {5, 5});
        ui.pump(0);
        d.dialog()->enableItem(113, false);
        ui.pump(0);
        const auto drawn = d.drawn(113);
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0].kind, DrawOp::Kind::Fill);
        EXPECT_EQ(drawn[1].kind, DrawOp::Kind::Bitmap);
        EXPECT_EQ(drawn[1].imageId, 1670);
        EXPECT_EQ(drawn[1].transparent, RGB(255, 0, 255));
        d.click(IDOK);
    });
    (void)dlg.doModal();
    EXPECT_EQ(states, (std::vector<UINT>{0, ODS_SELECTED, 0, ODS_DISABLED}));
    EXPECT_NE(std::find(dlg.log.begin(), dlg.log.end(), "command 113 0"), dlg.log.end());
}

TEST_F(ControlTest, PictureShowsItsBitmapAtTheBitmapsSize) {
    (void)run([](DialogView& d) {
        const Static picture(d.item(114));
        const auto info = bitmapInfo(picture.bitmap());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->id, 1670);
        const RECT r = getWindowRect(d.item(114));
        EXPECT_EQ(SIZE(width(r), height(r)), SIZE(info->width, info->height));
    });
}

TEST_F(ControlTest, SubclassedButtonAnswersForItselfAndDefersTheRest) {
    const auto log = run([](DialogView& d) {
        const HWND button = d.item(104);
        UINT custom = 0;
        WindowProc standard;
        standard = setWindowProc(button, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == BM_SETCHECK) return custom = UINT(w), 0;
            if (m == BM_GETCHECK) return custom;
            return standard(h, m, w, l);
        });
        d.click(104);  // the standard click asks for the check through BM_SETCHECK
        EXPECT_EQ(custom, BST_CHECKED);
        EXPECT_EQ(Button(button).checked(), BST_CHECKED);
        (void)setWindowProc(button, standard);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"command 104 0"}));
}

TEST_F(ControlTest, NotifyingStaticReportsClicksAndTabWalksTheTabStops) {
    const auto log = run([](DialogView& d) {
        d.click(124);
        d.focus(102);
        d.pressKey(VK_TAB);
        EXPECT_EQ(d.focusedId(), 103);
        d.focus(IDCANCEL);
        d.pressKey(VK_TAB);
        EXPECT_EQ(d.focusedId(), 102) << "Tab wraps round";
    });
    EXPECT_EQ(log.front(), "command 124 0");
}

}  // namespace
}  // namespace win::testing
