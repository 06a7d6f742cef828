#include <cstring>

#include "support.h"
#include "win/ui/controls.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

const char* const kNames[] = {"Documents", "Pictures", "Mail", "Music"};
const char* const kPlaces[] = {"E:\\", "E:\\Pictures", "F:\\", "F:\\Music"};

// Dialog 200: list 201 (multiple selection) and 202 (single selection), four
// rows each, item data 100 + row; column 0 by callback, column 1 stored.
class ListViewTest : public UiTest {
protected:
    ListViewTest() {
        dlg.init = [this](TestDialog& d) {
            for (int id : {201, 202}) {
                const ListView list = d.control<ListView>(id);
                list.insertColumn(0, "Name", LVCFMT_RIGHT, 100);
                list.insertColumn(1, "Place", LVCFMT_RIGHT, 120);
                for (int r = 0; r < 4; ++r) {
                    EXPECT_EQ(list.insertItem(99, LPSTR_TEXTCALLBACK, I_IMAGENONE, 100 + r), r)
                        << "beyond the count appends";
                    list.setItemText(r, 1, kPlaces[r]);
                }
            }
            d.log.clear();  // what the filling sent is not under test here
            return true;
        };
        dlg.notifyHandler = [this](TestDialog&, int, NMHDR& h) -> LRESULT {
            if (h.code == LVN_GETDISPINFO) {
                auto& info = reinterpret_cast<NMLVDISPINFO&>(h);
                ++dispInfoAsks;
                const char* name = kNames[info.item.lParam - 100];
                if (info.item.iItem % 2) {
                    info.item.pszText = const_cast<char*>(name);  // pointing at our own text
                } else {
                    std::strncpy(info.item.pszText, name, std::size_t(info.item.cchTextMax));
                }
            }
            if (h.code == LVN_ITEMCHANGING && refuseRow >= 0)
                return reinterpret_cast<NMLISTVIEW&>(h).iItem == refuseRow;
            return 0;
        };
    }

    // Runs the dialog with a script; returns the notifications the script caused.
    std::vector<std::string> run(std::function<void(DialogView&)> script) {
        ui.on(200, [&](DialogView& d) {
            dlg.log.clear();
            script(d);
            logged = dlg.log;
            d.dialog()->endDialog(IDCANCEL);
        });
        (void)dlg.doModal();
        return logged;
    }

    TestDialog dlg{200};
    int dispInfoAsks = 0;
    int refuseRow = -1;
    std::vector<std::string> logged;
};

TEST_F(ListViewTest, CallbackTextsAreAskedOfTheParentStoredTextsAreNot) {
    (void)run([&](DialogView& d) {
        dispInfoAsks = 0;
        EXPECT_EQ(d.row(201, 0), (std::vector<std::string>{"Documents", "E:\\"}));
        EXPECT_EQ(d.row(201, 1), (std::vector<std::string>{"Pictures", "E:\\Pictures"}));
        EXPECT_EQ(dispInfoAsks, 2) << "one ask per callback cell read";
        EXPECT_EQ(d.cell(201, 9, 0), "");
        EXPECT_EQ(d.columnHeadings(201), (std::vector<std::string>{"Name", "Place"}));
        EXPECT_EQ(d.columnWidths(201), (std::vector<int>{100, 120}));
        const ListView list(d.item(201));
        EXPECT_EQ(list.columnFormat(0), LVCFMT_LEFT) << "the first column is always left aligned";
        EXPECT_EQ(list.columnFormat(1), LVCFMT_RIGHT);
        EXPECT_EQ(d.rowData(201, 3), 103);
    });
}

TEST_F(ListViewTest, StateForRowMinusOneChangesEveryRowEachWithItsNotifications) {
    const auto log = run([](DialogView& d) {
        const ListView list(d.item(201));
        EXPECT_TRUE(list.setItemState(-1, LVIS_SELECTED, LVIS_SELECTED));
        EXPECT_EQ(list.selectedCount(), 4);
        EXPECT_EQ(list.nextItem(1, LVNI_SELECTED), 2);
        EXPECT_TRUE(list.setItemState(-1, 0, LVIS_SELECTED));
        EXPECT_EQ(list.nextItem(-1, LVNI_SELECTED), -1);
    });
    std::vector<std::string> expected;
    for (const char* change : {"0->2", "2->0"})
        for (int r = 0; r < 4; ++r) {
            expected.push_back("notify 201 LVN_ITEMCHANGING row " + std::to_string(r) + " " + change);
            expected.push_back("notify 201 LVN_ITEMCHANGED row " + std::to_string(r) + " " + change);
        }
    EXPECT_EQ(log, expected);
}

TEST_F(ListViewTest, SingleSelectionDeselectsFirstAndOneRowHasTheFocus) {
    const auto log = run([](DialogView& d) {
        const ListView list(d.item(202));
        list.setItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list.setItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        EXPECT_EQ(d.selectedRows(202), (std::vector<int>{2}));
        EXPECT_EQ(d.focusedRow(202), 2);
    });
    EXPECT_EQ(log, (std::vector<std::string>{
                       "notify 202 LVN_ITEMCHANGING row 0 0->3",
                       "notify 202 LVN_ITEMCHANGED row 0 0->3",
                       "notify 202 LVN_ITEMCHANGING row 0 3->2",
                       "notify 202 LVN_ITEMCHANGED row 0 3->2",
                       "notify 202 LVN_ITEMCHANGING row 0 2->0",
                       "notify 202 LVN_ITEMCHANGED row 0 2->0",
                       "notify 202 LVN_ITEMCHANGING row 2 0->3",
                       "notify 202 LVN_ITEMCHANGED row 2 0->3",
                   }));
}

TEST_F(ListViewTest, TheParentMayRefuseAChange) {
    (void)run([this](DialogView& d) {
        refuseRow = 1;
        const ListView list(d.item(201));
        EXPECT_FALSE(list.setItemState(1, LVIS_SELECTED, LVIS_SELECTED));
        EXPECT_TRUE(list.setItemState(2, LVIS_SELECTED, LVIS_SELECTED));
        EXPECT_EQ(d.selectedRows(201), (std::vector<int>{2}));
    });
}

TEST_F(ListViewTest, ClickSelectsOnPressAndSendsTheClickOnRelease) {
    const auto log = run([](DialogView& d) {
        d.dialog()->control<ListView>(202).setItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        d.as<TestDialog>()->log.clear();
        d.clickRow(202, 2);
    });
    EXPECT_EQ(log, (std::vector<std::string>{
                       "notify 202 LVN_ITEMCHANGING row 0 3->1",
                       "notify 202 LVN_ITEMCHANGED row 0 3->1",
                       "notify 202 LVN_ITEMCHANGING row 0 1->0",
                       "notify 202 LVN_ITEMCHANGED row 0 1->0",
                       "notify 202 LVN_ITEMCHANGING row 2 0->3",
                       "notify 202 LVN_ITEMCHANGED row 2 0->3",
                       "notify 202 NM_CLICK row 2",
                   }));
}

TEST_F(ListViewTest, KeyboardSelectionSendsNoClick) {
    const auto log = run([](DialogView& d) {
        d.keySelectRow(202, 2);
        EXPECT_EQ(d.selectedRows(202), (std::vector<int>{2}));
        EXPECT_EQ(d.focusedRow(202), 2);
    });
    EXPECT_TRUE(
        std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.find("NM_") != std::string::npos; }));
    EXPECT_EQ(log.back(), "notify 202 LVN_ITEMCHANGED row 2 0->3");
}

TEST_F(ListViewTest, DoubleClickSendsAClickThenTheDoubleClick) {
    const auto log = run([](DialogView& d) { d.doubleClickRow(201, 3); });
    std::vector<std::string> clicks;
    for (const auto& l : log)
        if (l.find("NM_") != std::string::npos) clicks.push_back(l);
    EXPECT_EQ(clicks, (std::vector<std::string>{"notify 201 NM_CLICK row 3", "notify 201 NM_DBLCLK row 3"}));
}

TEST_F(ListViewTest, ClickOnTheBackgroundDeselectsAllAndCtrlClickAddsToTheSelection) {
    const auto log = run([](DialogView& d) {
        d.clickRow(201, 0);
        d.clickRow(201, 2, true);
        EXPECT_EQ(d.selectedRows(201), (std::vector<int>{0, 2}));
        d.as<TestDialog>()->log.clear();
        d.clickListBackground(201);
        EXPECT_TRUE(d.selectedRows(201).empty());
        EXPECT_EQ(d.focusedRow(201), 2) << "the focus stays";
    });
    EXPECT_EQ(log.back(), "notify 201 NM_CLICK row -1");
}

TEST_F(ListViewTest, HitTestKnowsIconLabelAndNowhere) {
    (void)run([](DialogView& d) {
        const ListView list(d.item(201));
        const HIMAGELIST icons = imageListCreate(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
        list.setImageList(icons, LVSIL_SMALL);
        struct Case {
            POINT pt;
            UINT flags;
            int item;
        };
        const Case cases[] = {
            {{5, 18 + 17 + 8}, LVHT_ONITEMICON, 1},     // second row, on its icon
            {{40, 18 + 8}, LVHT_ONITEMLABEL, 0},        // first row, on its label
            {{150, 18 + 8}, LVHT_NOWHERE, -1},          // beyond the first column
            {{40, 5}, LVHT_NOWHERE, -1},                // the header
            {{40, 18 + 4 * 17 + 2}, LVHT_NOWHERE, -1},  // below the rows
        };
        for (const Case& c : cases) {
            LVHITTESTINFO info;
            info.pt = c.pt;
            EXPECT_EQ(list.hitTest(info), c.item) << c.pt.x << "," << c.pt.y;
            EXPECT_EQ(info.flags, c.flags) << c.pt.x << "," << c.pt.y;
        }
        list.setExtendedStyle(LVS_EX_FULLROWSELECT);
        LVHITTESTINFO full;
        full.pt = {150, 18 + 8};
        EXPECT_EQ(list.hitTest(full), 0);
        EXPECT_EQ(full.flags, UINT(LVHT_ONITEMLABEL));
        EXPECT_EQ(full.iSubItem, 1);
    });
}

TEST_F(ListViewTest, ColumnClickNotifiesAndSortingOrdersByItemData) {
    const auto log = run([](DialogView& d) {
        d.clickColumn(201, 1);
        const ListView list(d.item(201));
        EXPECT_TRUE(
            list.sortItems([](LPARAM a, LPARAM b, LPARAM descending) { return int(descending ? b - a : a - b); }, 1));
        EXPECT_EQ(d.rowData(201, 0), 103);
        EXPECT_EQ(d.cell(201, 0, 0), "Music");
        EXPECT_EQ(d.cell(201, 0, 1), "F:\\Music");
    });
    EXPECT_EQ(log.front(), "notify 201 LVN_COLUMNCLICK column 1");
}

TEST_F(ListViewTest, DeletingNotifiesAndImagesAndDataChangeWithNotifications) {
    const auto log = run([](DialogView& d) {
        const ListView list(d.item(201));
        EXPECT_TRUE(list.setItemImage(1, 5));
        EXPECT_EQ(d.rowImage(201, 1), 5);
        EXPECT_TRUE(list.setItemData(1, 42));
        EXPECT_TRUE(list.deleteItem(0));
        EXPECT_EQ(d.rowData(201, 0), 42);
        EXPECT_FALSE(list.deleteItem(7));
        EXPECT_TRUE(list.deleteAllItems());
        EXPECT_EQ(d.rowCount(201), 0);
    });
    EXPECT_EQ(log, (std::vector<std::string>{
                       "notify 201 LVN_ITEMCHANGING row 1 0->0",
                       "notify 201 LVN_ITEMCHANGED row 1 0->0",
                       "notify 201 LVN_ITEMCHANGING row 1 0->0",
                       "notify 201 LVN_ITEMCHANGED row 1 0->0",
                       "notify 201 LVN_DELETEITEM",
                       "notify 201 LVN_DELETEALLITEMS",
                       "notify 201 LVN_DELETEITEM",
                       "notify 201 LVN_DELETEITEM",
                       "notify 201 LVN_DELETEITEM",
                   }));
}

TEST_F(ListViewTest, ImageListsGoWithTheViewUnlessShared) {
    HIMAGELIST owned = imageListCreate(16, 16, ILC_COLOR32, 1, 1);
    HIMAGELIST shared = imageListCreate(16, 16, ILC_COLOR32, 1, 1);
    const HICON icon = loadIcon(1602);
    EXPECT_EQ(imageListAddIcon(owned, icon), 0);
    EXPECT_EQ(imageListAddIcon(shared, icon), 0);
    (void)run([&](DialogView& d) {
        d.dialog()->control<ListView>(201).setImageList(owned, LVSIL_SMALL);
        const HWND second = d.item(202);
        (void)setWindowStyle(second, getWindowStyle(second) | LVS_SHAREIMAGELISTS);
        ListView(second).setImageList(shared, LVSIL_SMALL);
        EXPECT_EQ(ListView(second).imageList(LVSIL_SMALL), shared);
    });
    EXPECT_EQ(imageListCount(owned), 0) << "destroyed with its view";
    EXPECT_EQ(imageListCount(shared), 1);
    EXPECT_EQ(imageListIcon(shared, 0), icon);
    EXPECT_TRUE(imageListDestroy(shared));
}

TEST_F(ListViewTest, SingleSelectionStyleMayBeSetAfterCreation) {
    (void)run([](DialogView& d) {
        const HWND list = d.item(201);
        d.clickRow(201, 0);
        d.clickRow(201, 1, true);
        EXPECT_EQ(d.selectedRows(201).size(), 2u);
        (void)setWindowStyle(list, getWindowStyle(list) | LVS_SINGLESEL);
        d.clickRow(201, 3, true);
        EXPECT_EQ(d.selectedRows(201), (std::vector<int>{3}));
    });
}

}  // namespace
}  // namespace win::testing
