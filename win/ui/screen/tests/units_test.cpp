// Dialog units to pixels with measured base units, and model pixels shown
// with real ones.
#include <gtest/gtest.h>

#include "support.h"

namespace win::screen::testing {
namespace {

// Windows' MapDialogRect for the base units of common dialog fonts; the
// model lays templates out with 6 by 13 and the screen maps them again.
TEST(DialogUnitsTest, TemplateRectanglesLandWhereWindowsPutsThemForEachBaseUnits) {
    struct Case {
        RECT units;
        BaseUnits base;
        RECT pixels;
    };
    const Case cases[] = {
        {{7, 7, 57, 21}, {6, 13}, {11, 11, 86, 34}},
        {{7, 7, 57, 21}, {7, 15}, {12, 13, 100, 39}},
        {{7, 7, 57, 21}, {12, 26}, {21, 23, 171, 68}},
        {{1, 1, 3, 3}, {6, 13}, {2, 2, 5, 5}},
        {{1, 1, 3, 3}, {7, 15}, {2, 2, 5, 6}},
        {{1, 1, 3, 3}, {12, 26}, {3, 3, 9, 10}},
        {{0, 0, 560, 330}, {6, 13}, {0, 0, 840, 536}},
        {{0, 0, 560, 330}, {7, 15}, {0, 0, 980, 619}},
        {{0, 0, 560, 330}, {12, 26}, {0, 0, 1680, 1073}},
        {{-3, -5, 0, 0}, {7, 15}, {-5, -9, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapDialogRect(c.units, c.base), c.pixels) << c.base.cx << "x" << c.base.cy;
        // What the model laid out with its own units shows as Windows would lay it out.
        const RECT model = mapDialogRect(c.units, modelBaseUnits(8));
        EXPECT_EQ(toScreen(model, modelBaseUnits(8), c.base), c.pixels) << c.base.cx << "x" << c.base.cy;
    }
}

TEST(DialogUnitsTest, OtherPixelsScaleAndPointsMapBackWithinAPixel) {
    const BaseUnits model{6, 13};
    EXPECT_EQ(toScreen({4, 4, 100, 100}, model, model), (RECT{4, 4, 100, 100}));  // equal units change nothing
    EXPECT_EQ(toScreenX(4, model, {12, 26}), 8);  // 4 pixels are no whole number of units: scaled
    EXPECT_EQ(toScreenY(17, model, {12, 26}), 34);
    for (const BaseUnits real : {BaseUnits{7, 15}, BaseUnits{12, 26}})
        for (int px : {0, 1, 2, 5, 17, 100, 333}) {
            const POINT back = toModel({toScreenX(px, model, real), toScreenY(px, model, real)}, model, real);
            EXPECT_NEAR(back.x, px, 1) << px;
            EXPECT_NEAR(back.y, px, 1) << px;
        }
    EXPECT_EQ(modelBaseUnits(8), model);
    EXPECT_EQ(modelBaseUnits(10), (BaseUnits{8, 16}));
}

TEST(DialogUnitsTest, TheDialogFacesAreShownWithTheCondensedSans) {
    for (const char* face : {"MS Sans Serif", "ms shell dlg", "Tahoma", ""})
        EXPECT_EQ(screenFace(face), "DejaVu Sans Condensed");
    EXPECT_EQ(screenFace("Courier New"), "Courier New");
}

using MeasuredUnitsTest = ScreenTest;

// At 96 dpi the face shown for "MS Sans Serif" 8 measures as the model's
// own units, so the model's pixels are the screen's.
TEST_F(MeasuredUnitsTest, TheDefaultFontMeasuresAsTheModelsBaseUnits) {
    DialogTemplate t;
    t.caption = "Units";
    t.style = WS_POPUP | WS_CAPTION;
    t.rect = {0, 0, 100, 40};
    Dialog d(t);
    ASSERT_TRUE(open(d));
    ASSERT_TRUE(showsModel(d.hwnd()));
    EXPECT_EQ(screen->baseUnitsOf(d.hwnd()), (BaseUnits{6, 13}));
}

}  // namespace
}  // namespace win::screen::testing
