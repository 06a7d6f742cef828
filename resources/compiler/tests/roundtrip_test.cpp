// The fixture compiled by the real build (rc_fixture) reads back through the
// reader as exactly what the compiler parsed, with the styles, texts and
// structure written in the source.
#include <gtest/gtest.h>

#include "resources/compiler/source.h"
#include "resources/tests/library_on_machine.h"
#include "win/res/resources.h"

namespace {

using namespace win;

class RoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library_ = new resources::testing::LibraryOnMachine(QUILLET_RC_FIXTURE_LIBRARY);
        ASSERT_NE(library_->handle(), nullptr);
        parsed_ = new rc::Compiler;
        parsed_->addFile(std::string(QUILLET_RC_FIXTURE_DIR) + "/fixture.qrc");
        parsed_->finish();
    }
    static void TearDownTestSuite() {
        delete parsed_;
        delete library_;
        library_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(parsed_->ok());
        res_ = Resources::fromModule(library_->handle());
        ASSERT_TRUE(res_.loaded());
    }

    static inline resources::testing::LibraryOnMachine* library_ = nullptr;
    static inline rc::Compiler* parsed_ = nullptr;
    Resources res_;
};

TEST_F(RoundTrip, EverythingParsedReadsBackUnchanged) {
    const rc::ResourceSet& set = parsed_->resources();
    for (const auto& s : set.strings) EXPECT_EQ(res_.string(s.id).valueOr(""), s.text) << "string " << s.id;
    for (const auto& d : set.dialogs) {
        auto read = res_.dialog(d.dialog.id);
        ASSERT_TRUE(read) << "dialog " << d.dialog.id;
        EXPECT_EQ(*read, d.dialog) << "dialog " << d.dialog.id;
    }
    for (const auto& m : set.menus) {
        auto read = res_.menu(m.menu.id);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, m.menu);
    }
    for (const auto& i : set.icons) EXPECT_EQ(res_.icon(i.id)->bytes, i.bytes);
    for (const auto& b : set.bitmaps) EXPECT_EQ(res_.bitmap(b.id)->bytes, b.bytes);
    EXPECT_EQ(set.strings.size(), 5u);
    EXPECT_EQ(set.dialogs.size(), 2u);
}

TEST_F(RoundTrip, StringsKeepEscapesJoinedLinesAndBytes) {
    EXPECT_EQ(res_.string(0).valueOr(""), "zero is a valid string id");
    EXPECT_EQ(res_.string(7).valueOr(""), "tab\there, quote \"q\", backslash \\, line\nbreak");
    EXPECT_EQ(res_.string(65535).valueOr(""), "first half, second half");
    EXPECT_EQ(res_.string(300).valueOr(""), "caf\xC3\xA9");
    EXPECT_EQ(res_.string(12).valueOr(""), "a second block");
    EXPECT_EQ(res_.string(8).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(RoundTrip, DialogCarriesItsFrameAndControlsInTabOrder) {
    auto d = res_.dialog(200);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->caption, "Every Control");
    EXPECT_EQ(d->rect, (DialogRect{10, 20, 300, 200}));
    EXPECT_EQ(d->fontPoints, 9);
    EXPECT_EQ(d->fontFace, "Tahoma");
    EXPECT_EQ(d->style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_CONTEXTHELP | DS_SETFONT);
    EXPECT_EQ(d->exStyle, WS_EX_CONTEXTHELP | WS_EX_TOPMOST);

    std::vector<int> order;
    for (const auto& c : d->controls) order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<int>{-1,  201, 202, -1,  203, 204, 205, 206, 207, IDOK, IDCANCEL,
                                       208, 209, -1,  210, 211, 212, 213, 214, 215, 216,  217}));
}

TEST_F(RoundTrip, ControlsCarryKindStyleAndSettings) {
    auto d = res_.dialog(200);
    ASSERT_TRUE(d);
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    struct Expect {
        int id;
        ControlKind kind;
        DWORD style;
        DWORD exStyle;
        const char* className;
    };
    const Expect table[] = {
        {201, ControlKind::Edit, kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_READONLY,
         0, "Edit"},
        {202, ControlKind::Edit,
         kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_NUMBER | ES_WANTRETURN,
         0, "Edit"},
        {203, ControlKind::CheckBox, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, "Button"},
        {204, ControlKind::CheckBox, kChild | BS_3STATE | WS_TABSTOP, 0, "Button"},
        {205, ControlKind::RadioButton, kChild | BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 0, "Button"},
        {206, ControlKind::RadioButton, kChild | BS_AUTORADIOBUTTON, 0, "Button"},
        {207, ControlKind::PushButton, kChild | BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, "Button"},
        {IDOK, ControlKind::DefaultPushButton, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, "Button"},
        {208, ControlKind::OwnerDrawnButton, kChild | BS_OWNERDRAW | WS_TABSTOP, 0, "Button"},
        {209, ControlKind::Picture, kChild | SS_BITMAP, 0, "Static"},
        {210, ControlKind::ComboBox, kChild | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 0, "ComboBox"},
        {211, ControlKind::ComboBox, kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, "ComboBox"},
        {212, ControlKind::ListBox, kChild | LBS_NOTIFY | LBS_EXTENDEDSEL | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 0,
         "ListBox"},
        {213, ControlKind::ProgressBar, kChild | PBS_SMOOTH | WS_BORDER, 0, "msctls_progress32"},
        {214, ControlKind::ListView,
         kChild | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | WS_BORDER | WS_TABSTOP,
         WS_EX_CLIENTEDGE, "SysListView32"},
        {215, ControlKind::TreeView, kChild | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | WS_BORDER | WS_TABSTOP,
         0, "SysTreeView32"},
        {216, ControlKind::TabControl, kChild | WS_TABSTOP, 0, "SysTabControl32"},
        {217, ControlKind::StatusBar, kChild | SBARS_SIZEGRIP, 0, "msctls_statusbar32"},
    };
    for (const auto& e : table) {
        const ControlTemplate* c = d->control(e.id);
        ASSERT_NE(c, nullptr) << e.id;
        EXPECT_EQ(c->kind, e.kind) << e.id;
        EXPECT_EQ(c->style, e.style) << e.id << std::hex << " got 0x" << c->style << " want 0x" << e.style;
        EXPECT_EQ(c->exStyle, e.exStyle) << e.id;
        EXPECT_STREQ(controlClassName(c->kind), e.className) << e.id;
    }

    const ControlTemplate* label = &d->controls[0];
    EXPECT_EQ(label->text, "&Name:");
    EXPECT_EQ(label->style, kChild | SS_RIGHT | WS_GROUP);
    EXPECT_EQ(d->control(201)->text, "initial");
    EXPECT_EQ(d->control(201)->textLimit, 31);
    EXPECT_EQ(d->control(202)->textLimit, 0);
    EXPECT_EQ(d->control(208)->rect, (DialogRect{180, 50, 102, 51}));
    EXPECT_EQ(d->control(209)->imageId, 1);
    const ControlTemplate& hiddenIcon = d->controls[13];
    EXPECT_EQ(hiddenIcon.style, WS_CHILD | SS_ICON);
    EXPECT_EQ(hiddenIcon.imageId, 2);
    EXPECT_FALSE(hiddenIcon.visible());
    EXPECT_FALSE(d->control(207)->enabled());
    EXPECT_TRUE(d->control(205)->groupStart());
    EXPECT_FALSE(d->control(206)->tabStop());
    EXPECT_EQ(d->control(999), nullptr);
}

TEST_F(RoundTrip, PropertyPageIsADisabledChildWithCaptionAndDefaultFont) {
    auto page = res_.dialog(201);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->style, WS_CHILD | WS_CAPTION | WS_DISABLED | DS_SETFONT);
    EXPECT_EQ(page->fontPoints, 8);
    EXPECT_EQ(page->fontFace, "MS Sans Serif");
    EXPECT_TRUE(page->controls.empty());
}

TEST_F(RoundTrip, MenuKeepsItsTreeAndItemStates) {
    using Type = MenuItemTemplate::Type;
    auto m = res_.menu(300);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->items.size(), 2u);
    const MenuItemTemplate& file = m->items[0];
    EXPECT_EQ(file.type, Type::Popup);
    EXPECT_EQ(file.text, "&File");
    ASSERT_EQ(file.items.size(), 4u);
    EXPECT_EQ(file.items[0].id, 301);
    EXPECT_TRUE(file.items[0].isDefault);
    EXPECT_TRUE(file.items[1].grayed);
    EXPECT_FALSE(file.items[1].disabled);
    EXPECT_EQ(file.items[2].type, Type::Separator);
    const MenuItemTemplate& recent = file.items[3];
    EXPECT_EQ(recent.type, Type::Popup);
    ASSERT_EQ(recent.items.size(), 2u);
    EXPECT_TRUE(recent.items[0].checked);
    EXPECT_TRUE(recent.items[1].disabled);
    EXPECT_EQ(m->items[1].type, Type::Command);
    EXPECT_EQ(m->items[1].id, 305);

    ASSERT_NE(m->command(304), nullptr);
    EXPECT_EQ(m->command(304)->text, "Two");
    EXPECT_EQ(m->command(999), nullptr);
}

TEST_F(RoundTrip, ImagesKeepTheirFormatAndSizes) {
    auto bmp = res_.bitmap(1);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 3);
    EXPECT_EQ(bmp->height, 2);
    EXPECT_EQ(bmp->bitsPerPixel, 24);

    auto ico = res_.icon(2);
    ASSERT_TRUE(ico);
    EXPECT_EQ(ico->format, ImageFormat::Ico);
    EXPECT_EQ(ico->sizes, (std::vector<ImageSize>{{16, 16, 32}}));

    auto png = res_.icon(3);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->format, ImageFormat::Png);
    EXPECT_EQ(png->sizes, (std::vector<ImageSize>{{4, 3, 32}}));

    // Each kind has its own ids: bitmap 1 is not an icon.
    EXPECT_EQ(res_.icon(1).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(res_.bitmap(2).error(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
