#include "win/res/resources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win/module/module.h"
#include "win/res/table.h"

namespace {

using namespace win;

// A table as quillet-rc would write it, by hand, so the reader is tested on
// its own. The bitmap is a whole 1x1 24-bit BMP file.
const res::StringEntry kStrings[] = {
    {1, 5, "hello"},
    {1005, 14, "Quillet Maxiro"},
};
const res::ControlEntry kControls[] = {
    {-1, unsigned(ControlKind::Text), WS_CHILD | WS_VISIBLE | WS_GROUP, 0, 7, 7, 50, 8, "&Name:", 0, 0},
    {1629, unsigned(ControlKind::Edit), WS_CHILD | WS_VISIBLE | ES_PASSWORD, WS_EX_CLIENTEDGE, 60, 5, 80, 12, "", 0,
     31},
    {IDOK, unsigned(ControlKind::DefaultPushButton), WS_CHILD | BS_DEFPUSHBUTTON, 0, 60, 30, 50, 14, "OK", 0, 0},
};
const res::DialogEntry kDialogs[] = {
    {1506, "Drive Password", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 1, 2, 200, 104, 8, "MS Sans Serif", kControls, 3},
    {1508, "Please Wait", WS_POPUP, 0, 0, 0, 100, 40, 8, "MS Sans Serif", nullptr, 0},
};
const res::MenuItemEntry kTrayItems[] = {
    {40602, MF_DEFAULT, "Back up now", nullptr, 0},
    {0, MF_SEPARATOR, "", nullptr, 0},
    {40605, MF_CHECKED | MF_GRAYED, "Pause", nullptr, 0},
};
const res::MenuItemEntry kTrayBar[] = {{0, MF_POPUP, "Tray", kTrayItems, 3}};
const res::MenuEntry kMenus[] = {{6603, kTrayBar, 1}};
const unsigned char kBmp[] = {'B',  'M',  58,   0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                              40,   0,    0,    0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0,
                              4,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,  // info header
                              0x10, 0x20, 0x30, 0};  // one pixel, padded
const res::ImageEntry kBitmaps[] = {{1670, kBmp, sizeof kBmp}};
const res::ImageEntry kIcons[] = {{1602, kBmp, sizeof kBmp}};  // a BMP filed as an icon
const res::Table kTable = {
    res::kTableMagic, res::kTableVersion, kStrings, 2, kDialogs, 2, kMenus, 1, kIcons, 1, kBitmaps, 1};

TEST(LoadString, CopiesWithTruncationAndReturnsTheLength) {
    Resources res(&kTable);
    struct Case {
        int bufferSize;
        const char* text;
        int result;
    };
    const Case cases[] = {
        {64, "Quillet Maxiro", 14},
        {15, "Quillet Maxiro", 14},  // exactly room for the zero
        {14, "Quillet Maxir", 13},
        {5, "Quil", 4},
        {1, "", 0},
    };
    for (const auto& c : cases) {
        char buffer[80];  // room beyond the largest size given, to see nothing lands there
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(res.loadString(1005, buffer, c.bufferSize), c.result) << c.bufferSize;
        EXPECT_STREQ(buffer, c.text) << c.bufferSize;
        EXPECT_EQ(buffer[c.bufferSize], 'x') << "wrote past the buffer of " << c.bufferSize;
    }
    char untouched = 'x';
    EXPECT_EQ(res.loadString(1005, &untouched, 0), 0);
    EXPECT_EQ(untouched, 'x');
}

TEST(LoadString, MissingIdReturnsZeroAndAnEmptyText) {
    Resources res(&kTable);
    char buffer[16] = "stale";
    setLastError(ERROR_SUCCESS);
    EXPECT_EQ(res.loadString(2, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(lastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(res.string(2).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(res.string(1).valueOr(""), "hello");
}

TEST(Resources, WithoutALibraryEveryLookupFailsCleanly) {
    const HMODULE self = getModuleHandle();  // this test program exports no table
    const HMODULE unloaded = reinterpret_cast<HMODULE>(const_cast<res::Table*>(&kTable));
    res::Table otherVersion = kTable;
    otherVersion.version = res::kTableVersion + 1;
    const Resources none[] = {Resources(),
                              Resources(nullptr),
                              Resources::fromModule(nullptr),
                              Resources::fromModule(self),
                              Resources::fromModule(unloaded),
                              Resources(&otherVersion)};
    for (const Resources& res : none) {
        EXPECT_FALSE(res.loaded());
        char buffer[16] = "stale";
        setLastError(ERROR_SUCCESS);
        EXPECT_EQ(res.loadString(1005, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(lastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
        EXPECT_EQ(res.string(1005).error(), ERROR_RESOURCE_DATA_NOT_FOUND);
        EXPECT_EQ(res.dialog(1506).error(), ERROR_RESOURCE_DATA_NOT_FOUND);
        EXPECT_EQ(res.menu(6603).error(), ERROR_RESOURCE_DATA_NOT_FOUND);
        EXPECT_EQ(res.icon(1602).error(), ERROR_RESOURCE_DATA_NOT_FOUND);
        EXPECT_EQ(res.bitmap(1670).error(), ERROR_RESOURCE_DATA_NOT_FOUND);
    }
}

TEST(Resources, DialogTemplateCopiesFrameAndControls) {
    Resources res(&kTable);
    auto d = res.dialog(1506);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 1506);
    EXPECT_EQ(d->caption, "Drive Password");
    EXPECT_EQ(d->rect, (DialogRect{1, 2, 200, 104}));
    ASSERT_EQ(d->controls.size(), 3u);
    const ControlTemplate* edit = d->control(1629);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->kind, ControlKind::Edit);
    EXPECT_EQ(edit->textLimit, 31);
    EXPECT_EQ(edit->exStyle, WS_EX_CLIENTEDGE);
    EXPECT_TRUE(edit->visible());
    EXPECT_FALSE(d->control(IDOK)->visible());
    EXPECT_EQ(d->controls[0].id, IDC_STATIC);
    EXPECT_TRUE(d->controls[0].groupStart());

    auto empty = res.dialog(1508);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->controls.empty());
    EXPECT_EQ(res.dialog(1507).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(res.dialog(-1).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(Resources, MenuTemplateKeepsTreeAndStates) {
    Resources res(&kTable);
    auto m = res.menu(6603);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->items.size(), 1u);
    const MenuItemTemplate& popup = m->items[0];
    EXPECT_EQ(popup.type, MenuItemTemplate::Type::Popup);
    ASSERT_EQ(popup.items.size(), 3u);
    EXPECT_TRUE(popup.items[0].isDefault);
    EXPECT_EQ(popup.items[1].type, MenuItemTemplate::Type::Separator);
    const MenuItemTemplate* pause = m->command(40605);
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(pause->checked);
    EXPECT_TRUE(pause->grayed);
    EXPECT_FALSE(pause->disabled);
    EXPECT_EQ(m->command(0), nullptr) << "separators and popups are no commands";
}

TEST(Resources, BitmapAndIconMustHoldTheirOwnFormat) {
    Resources res(&kTable);
    auto bmp = res.bitmap(1670);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 1);
    EXPECT_EQ(bmp->height, 1);
    EXPECT_EQ(bmp->bitsPerPixel, 24);
    EXPECT_EQ(bmp->bytes.size(), sizeof kBmp);
    EXPECT_EQ(res.icon(1602).error(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

}  // namespace
