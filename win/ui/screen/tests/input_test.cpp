// A person's input through XTest reaches the model as the driver's messages;
// the widgets then show what the model made of it, never a state it refused.
#include <gtk/gtk.h>
#include <wx/defs.h>
#include <wx/uiaction.h>

#include <algorithm>

#include "support.h"
#include "win/ui/controls.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/testing/driver.h"
#include "win/ui/window_ex.h"

namespace win::screen::testing {
namespace {

// A drop-down list of the toolkit (a combo box's) is open.
bool toolkitMenuShown() {
    bool shown = false;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (gtk_widget_get_mapped(w) && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP &&
            GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))))
            shown = true;
    }
    g_list_free(tops);
    return shown;
}

using InputTest = GalleryScreenTest;

TEST_F(InputTest, ClicksAreTheModelsAndRefusedChecksStayOff) {
    clickItem(kPushButton);
    ASSERT_TRUE(waitUntil([&] { return logged("command 911 0"); }));
    EXPECT_EQ(gallery.control<StatusBar>(kStatus).text(1), "Pushed");
    // The model's cursor followed the pointer to the click.
    EXPECT_TRUE(ptInRect(getWindowRect(gallery.item(kPushButton)), getCursorPos()));

    clickItem(kAutoCheck);  // checked by the program: the click clears it
    ASSERT_TRUE(waitUntil([&] { return gallery.isChecked(kAutoCheck) == BST_UNCHECKED; }));
    clickItem(kManualCheck);  // the program takes the click and checks nothing
    ASSERT_TRUE(waitUntil([&] { return logged("command 913 0"); }));
    clickItem(kThreeStateCheck);  // indeterminate -> unchecked
    clickItem(kRadioTwo);
    clickItem(kManualRadio);
    ASSERT_TRUE(waitUntil([&] { return logged("command 918 0"); }));
    EXPECT_EQ(gallery.isChecked(kManualCheck), BST_UNCHECKED);
    EXPECT_EQ(gallery.isChecked(kThreeStateCheck), BST_UNCHECKED);
    EXPECT_EQ(gallery.isChecked(kRadioOne), BST_UNCHECKED);
    EXPECT_EQ(gallery.isChecked(kRadioTwo), BST_CHECKED);
    EXPECT_EQ(gallery.isChecked(kManualRadio), BST_UNCHECKED);

    // A disabled button takes no click; the next control's click shows it was not lost.
    gallery.enableItem(kPushButton, false);
    ASSERT_TRUE(showsModel(gallery.hwnd()));
    gallery.log.clear();
    clickItem(kPushButton);
    clickItem(kNotifyText);
    ASSERT_TRUE(waitUntil([&] { return logged("command 905 0"); }));  // STN_CLICKED
    EXPECT_FALSE(logged("command 911 0"));
    EXPECT_TRUE(showsModel(gallery.hwnd()));
}

TEST_F(InputTest, TypingEditsAsTheModelAllowsAtTheCaretThePersonPlaced) {
    const auto typeInto = [&](int id, const std::string& text) {
        clickItem(id);
        ASSERT_TRUE(waitUntil([&] { return getFocus() == gallery.item(id); }));
        key(WXK_END);
        type(text);
    };
    typeInto(kPlainEdit, " more");
    ASSERT_TRUE(waitUntil([&] { return gallery.itemText(kPlainEdit) == "Plain text more"; }));
    key(WXK_BACK);
    ASSERT_TRUE(waitUntil([&] { return gallery.itemText(kPlainEdit) == "Plain text mor"; }));
    key(WXK_HOME);  // the caret moves on screen; the model learns it with the next key
    type("A ");
    ASSERT_TRUE(waitUntil([&] { return gallery.itemText(kPlainEdit) == "A Plain text mor"; }));

    typeInto(kNumberEdit, "a1b2");
    typeInto(kUpperCaseEdit, "abc");
    typeInto(kLimitedEdit, "abcdefghij");
    typeInto(kReadOnlyEdit, "xyz");
    typeInto(kPasswordEdit, "42");
    ASSERT_TRUE(waitUntil([&] { return gallery.itemText(kPasswordEdit) == "secret42"; }));
    EXPECT_EQ(gallery.itemText(kNumberEdit), "12");
    EXPECT_EQ(gallery.itemText(kUpperCaseEdit), "ABC");
    EXPECT_EQ(gallery.itemText(kLimitedEdit), "abcdefgh");
    EXPECT_TRUE(logged("command 926 " + std::to_string(EN_MAXTEXT)));
    EXPECT_EQ(gallery.itemText(kReadOnlyEdit), "Read only");
    EXPECT_TRUE(showsModel(gallery.hwnd()));
    scene("edits-typed", gallery.hwnd());
}

TEST_F(InputTest, AChoiceFromADropDownListReachesTheModel) {
    clickItem(kDropDownList);
    ASSERT_TRUE(waitUntil(toolkitMenuShown)) << "the drop-down list did not open";
    scene("drop-down-open");
    key(WXK_DOWN);
    key(WXK_RETURN);
    ASSERT_TRUE(waitUntil([&] { return gallery.control<ComboBox>(kDropDownList).curSel() == 2; }));
    EXPECT_TRUE(logged("command 930 " + std::to_string(CBN_SELCHANGE)));
    ASSERT_TRUE(waitUntil([] { return !toolkitMenuShown(); }));

    clickItem(kDropDown);  // the field of an editable combo box takes typing
    ASSERT_TRUE(waitUntil([&] { return getFocus() == gallery.item(kDropDown); }));
    key(WXK_BACK);
    type("x");
    ASSERT_TRUE(waitUntil([&] { return gallery.itemText(kDropDown) == "Betx"; }));
    EXPECT_TRUE(showsModel(gallery.hwnd()));
}

TEST_F(InputTest, AClickOnAListBoxItemSelectsItAsTheModelHasItsItems) {
    const HWND list = gallery.item(kExtendedList);
    const auto item = [&](int index) { return screen->itemRect(list, index).value_or(RECT{}); };
    clickCentre(item(1));
    ASSERT_TRUE(waitUntil([&] { return ListBox(list).selectedItems() == std::vector<int>{1}; }));
    EXPECT_TRUE(logged("command 936 " + std::to_string(LBN_SELCHANGE)));
    wxUIActionSimulator sim;  // Ctrl adds to an extended selection
    (void)sim.MouseMove((item(0).left + item(0).right) / 2, (item(0).top + item(0).bottom) / 2);
    (void)sim.KeyDown(WXK_CONTROL);
    (void)sim.MouseClick();
    (void)sim.KeyUp(WXK_CONTROL);
    ASSERT_TRUE(waitUntil([&] { return ListBox(list).selectedItems() == (std::vector<int>{0, 1}); }));
    EXPECT_TRUE(showsModel(gallery.hwnd()));
}

// The same clicks on rows as the headless driver gives them: the same
// notifications in the same order, a refused selection stays refused.
TEST_F(InputTest, ClicksOnRowsNotifyInTheDriversOrder) {
    // What the driver's clicks make the model say, on a gallery of its own,
    // gone before the person's gallery is clicked.
    std::vector<std::vector<std::string>> wanted;
    {
        GalleryDialog headless;
        ASSERT_TRUE(open(headless));
        win::testing::DialogView person(&headless);
        const std::function<bool()> acts[] = {[&] { return person.clickRow(kReportView, 1); },
                                              [&] { return person.doubleClickRow(kReportView, 0); },
                                              [&] { return person.clickRow(kReportView, 2); }};  // "Locked" refuses
        for (const auto& act : acts) {
            headless.log.clear();
            ASSERT_TRUE(act());
            wanted.push_back(headless.log);
        }
    }
    const auto rowPoint = [&](int row) {
        const RECT r = screen->itemRect(gallery.item(kReportView), row).value_or(RECT{});
        return POINT{r.left + 4, (r.top + r.bottom) / 2};
    };
    const std::function<void()> acts[] = {[&] { click(rowPoint(1)); }, [&] { doubleClick(rowPoint(0)); },
                                          [&] { click(rowPoint(2)); }};
    for (std::size_t i = 0; i < std::size(acts); ++i) {
        gallery.log.clear();
        acts[i]();
        EXPECT_TRUE(waitUntil([&] { return gallery.log == wanted[i]; }))
            << "screen: " << ::testing::PrintToString(gallery.log)
            << "\ndriver: " << ::testing::PrintToString(wanted[i]);
    }
    EXPECT_TRUE(win::testing::DialogView(&gallery).selectedRows(kReportView).empty());
    EXPECT_TRUE(showsModel(gallery.hwnd()));
    scene("rows-clicked", gallery.hwnd());
}

}  // namespace
}  // namespace win::screen::testing
