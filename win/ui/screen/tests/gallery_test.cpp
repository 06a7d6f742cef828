// The gallery: every kind and style of control shown as the model holds it,
// and again after the program changes it.
#include "support.h"
#include "win/ui/controls.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/window_ex.h"

namespace win::screen::testing {
namespace {

using GalleryTest = ScreenTest;

TEST_F(GalleryTest, EveryKindAndStyleShowsAsTheModelHoldsIt) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    EXPECT_TRUE(showsModel(gallery.hwnd()));
    scene("gallery", gallery.hwnd());
}

TEST_F(GalleryTest, ChangesOfTheModelAreShown) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    ASSERT_TRUE(showsModel(gallery.hwnd()));

    gallery.setItemText(kSunkenText, "Changed &text");
    gallery.setText("Gallery, changed");
    gallery.check(kAutoCheck, BST_UNCHECKED);
    gallery.check(kManualCheck, BST_CHECKED);
    gallery.checkRadio(kRadioOne, kRadioTwo, kRadioTwo);
    gallery.enableItem(kPushButton, false);
    gallery.showItem(kIconPicture, false);
    gallery.control<ProgressBar>(kProgress).setPos(90);
    gallery.control<ComboBox>(kDropDownList).setCurSel(3);
    gallery.control<ListBox>(kSingleList).addString("Sixth");
    gallery.control<StatusBar>(kStatus).setText(2, "Third part");
    gallery.control<TabControl>(kTabs).setCurSel(2);
    const ListView report = gallery.control<ListView>(kReportView);
    gallery.rows.push_back({"Music", "8 MB", "Folder"});
    addRow(report, 3, 3);
    report.setItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    gallery.rows[0][1] = "13 KB";  // a callback text changes; the program redraws the row
    report.redrawItems(0, 0);
    (void)destroyWindow(gallery.item(kTree));
    EXPECT_TRUE(showsModel(gallery.hwnd()));
    EXPECT_EQ(shown(gallery.item(kSunkenText)).text, "Changed text");
    EXPECT_FALSE(shown(gallery.item(kIconPicture)).shown);
    EXPECT_EQ(shown(gallery.item(kReportView)).rows.at(0).at(1), "13 KB");
    scene("gallery-changed", gallery.hwnd());
}

}  // namespace
}  // namespace win::screen::testing
