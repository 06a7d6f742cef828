// The gallery: every kind and style of control shown as the model holds it,
// and again after the program changes it.
#include <algorithm>

#include "support.h"
#include "win/files/files.h"
#include "win/ui/controls.h"
#include "win/ui/graphics.h"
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
    // Centred on the screen with its real size (its frame's sides are alike).
    const RECT client = shown(gallery.hwnd()).rect;
    // Equal margins mean centred: a window from 300 to 700 on a screen 1000 wide has 300 on the
    // left and 1000 - 700 = 300 on the right. The tolerance of 2 takes up an odd pixel left over
    // by the halving.
    EXPECT_NEAR(client.left, getSystemMetrics(SM_CXSCREEN) - client.right, 2);
}

TEST_F(GalleryTest, IconsKnownOnlyByNameShowTheShellsArtStockArtOrAVisiblePlaceholder) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    const Static picture = gallery.control<Static>(kIconPicture);
    // The first word of the expected image tells which kind of art was used, and the rest repeats
    // the name given to createIcon. A library and an index alone do not earn "icon": shell32.dll,8
    // does, other.dll,2 gets stock art.
    const std::pair<const char*, const char*> cases[] = {
        {"IDI_QUESTION", "stock IDI_QUESTION"},
        {"C:\\WINDOWS\\system32\\shell32.dll,8", "icon C:\\WINDOWS\\system32\\shell32.dll,8"},
        {"C:\\WINDOWS\\system32\\other.dll,2", "stock C:\\WINDOWS\\system32\\other.dll,2"},
        {"C:\\Data\\report.doc", "stock C:\\Data\\report.doc"},
        {"somewhere else", "placeholder somewhere else"}};
    // The cases share one control, so each icon must also replace the one before it.
    for (const auto& [name, image] : cases) {
        (void)picture.setIcon(createIcon(name));
        // The screen may follow the model a little later, so the image is polled for instead of
        // read once.
        EXPECT_TRUE(waitUntil([&] { return shown(picture.hwnd()).image == image; })) << name;
        EXPECT_TRUE(showsModel(gallery.hwnd()));
    }
}

// A bitmap made from a file's bytes (the backup program's splash) shows the
// file's picture, decoded from the file on the machine; an unreadable one a
// placeholder.
TEST_F(GalleryTest, ABitmapMadeFromAFileShowsTheFilesPicture) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    // A 2 by 1 bitmap, 24 bits: one red and one blue pixel.
    std::vector<std::uint8_t> bmp = {'B', 'M', 62,  0,   0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                     40,  0,   0,   0,   2, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0, 8,
                                     0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  // info header
                                     0,   0,   255, 255, 0, 0, 0, 0};  // pixels, row padded
    // Both cases hand over the same 62 bytes: 54 of headers and one row of 2 x 3 = 6 bytes padded
    // to 8. Only the file on disk differs, so the second case shows that good bytes do not stand
    // in for a file that is gone.
    const struct {
        const char* path;
        bool written;
        const char* image;
    } cases[] = {{"C:\\Pictures\\splash.bmp", true, "file C:\\Pictures\\splash.bmp"},
                 {"C:\\Pictures\\gone.bmp", false, "placeholder C:\\Pictures\\gone.bmp"}};
    (void)createDirectory("C:\\Pictures");
    const Static picture = gallery.control<Static>(kBitmapPicture);
    for (const auto& c : cases) {
        if (c.written) {
            auto f = createFile(c.path, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
            ASSERT_TRUE(f);
            ASSERT_TRUE(f->write(bmp.data(), bmp.size()));
        }
        const HBITMAP made = createBitmap(bmp, c.path);
        // The bitmap is made even when its file is gone; the lack shows only on screen, as the
        // placeholder.
        ASSERT_NE(made, nullptr);
        (void)picture.setBitmap(made);
        EXPECT_TRUE(waitUntil([&] { return shown(picture.hwnd()).image == c.image; }))
            << c.path << ": " << shown(picture.hwnd()).image;
    }
    scene("bitmap-from-file", gallery.hwnd());
}

TEST_F(GalleryTest, TheWaitCursorShowsWhileItLives) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    // Reads the window's traits afresh on each call, so that waitUntil can poll it for the
    // cursor's coming and, negated, for its going.
    const auto waiting = [&] {
        const auto traits = shown(gallery.hwnd()).traits;
        return std::find(traits.begin(), traits.end(), "wait-cursor") != traits.end();
    };
    {
        // The inner block sets the cursor's life: it must appear while busy exists and go after
        // the closing brace destroys it.
        WaitCursor busy;
        EXPECT_TRUE(waitUntil(waiting));
        EXPECT_TRUE(showsModel(gallery.hwnd()));
    }
    EXPECT_TRUE(waitUntil([&] { return !waiting(); }));
}

TEST_F(GalleryTest, ChangesOfTheModelAreShown) {
    GalleryDialog gallery;
    ASSERT_TRUE(open(gallery));
    // The first state must be on screen before anything changes; otherwise the later comparison
    // could pass on widgets built straight from the changed model.
    ASSERT_TRUE(showsModel(gallery.hwnd()));

    // The & marks the access key and is not drawn, so the screen is expected to read "Changed
    // text".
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
    // The list asks for callback texts out of gallery.rows, so the data goes in before the list
    // row that refers to it.
    gallery.rows.push_back({"Music", "8 MB", "Folder"});
    addRow(report, 3, 3);
    // The state and its mask name the same two bits, so both are switched on and the row's other
    // states are left alone.
    report.setItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    gallery.rows[0][1] = "13 KB";  // a callback text changes; the program redraws the row
    report.redrawItems(0, 0);
    (void)destroyWindow(gallery.item(kTree));
    // One comparison covers all the changes above, the destroyed tree included; the checks after
    // it name single values, so that they do not rest on the comparison alone.
    EXPECT_TRUE(showsModel(gallery.hwnd()));
    EXPECT_EQ(shown(gallery.item(kSunkenText)).text, "Changed text");
    EXPECT_FALSE(shown(gallery.item(kIconPicture)).shown);
    EXPECT_EQ(shown(gallery.item(kReportView)).rows.at(0).at(1), "13 KB");
    scene("gallery-changed", gallery.hwnd());
}

}  // namespace
}  // namespace win::screen::testing
