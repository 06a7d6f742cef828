#include "resources/compiler/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ::testing::HasSubstr;

// Sources "live" in the fixture folder, so their image paths resolve there.
const std::string kFile = std::string(QUILLET_RC_FIXTURE_DIR) + "/test.qrc";

rc::Compiler compile(const std::string& text) {
    rc::Compiler c;
    c.addSource(kFile, text);
    c.finish();
    return c;
}

std::string allErrors(const rc::Compiler& c) {
    std::string out;
    for (const auto& e : c.errors()) out += e.text() + "\n";
    return out;
}

struct Refusal {
    const char* name;
    const char* source;
    int line;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, NameTheFileAndLine) {
    const Refusal& r = GetParam();
    rc::Compiler c = compile(r.source);
    ASSERT_FALSE(c.ok()) << "accepted:\n" << r.source;
    const rc::Diagnostic& first = c.errors().front();
    EXPECT_EQ(first.where.file, kFile);
    EXPECT_EQ(first.where.line, r.line) << allErrors(c);
    EXPECT_THAT(first.message, HasSubstr(r.message)) << allErrors(c);
    EXPECT_THAT(first.text(), HasSubstr(kFile + ":" + std::to_string(r.line) + ": error: "));
}

// The first line of every source is a comment, so line numbers start at 2.
const Refusal kRefusals[] = {
    // duplicate ids within a kind
    {"DuplicateString", "#\nstrings\n 5 \"a\"\nend\nstrings\n 5 \"b\"\nend\n", 6,
     "string 5 is defined twice (first at "},
    {"DuplicateDialog", "#\ndialog 9\n size 10 10\nend\ndialog 9\n size 10 10\nend\n", 5, "dialog 9 is defined twice"},
    {"DuplicateMenu", "#\nmenu 9\n item 1 \"a\"\nend\nmenu 9\n item 1 \"a\"\nend\n", 5, "menu 9 is defined twice"},
    {"DuplicateIcon", "#\nicon 4 \"tiny.ico\"\nicon 4 \"tiny.png\"\n", 3, "icon 4 is defined twice"},
    {"DuplicateBitmap", "#\nbitmap 4 \"tiny.bmp\"\nbitmap 4 \"tiny.bmp\"\n", 3, "bitmap 4 is defined twice"},
    {"DuplicateControl", "#\ndialog 9\n size 10 10\n button 5 0 0 1 1 \"a\"\n edit 5 0 0 1 1\nend\n", 5,
     "control id 5 is used twice in dialog 9 (first at line 4)"},
    {"DuplicateCommand", "#\nmenu 9\n item 1 \"a\"\n popup \"p\"\n  item 1 \"b\"\n end\nend\n", 5,
     "command 1 is used twice in this menu (first at line 3)"},
    // controls without an id
    {"ControlWithoutId", "#\ndialog 9\n size 10 10\n text 7 7 100 8 \"Name\"\nend\n", 4,
     "the text has no id: write its id before its position (-1 for one"},
    {"ButtonWithoutId", "#\ndialog 9\n size 10 10\n button 7 7 50 14 \"OK\"\nend\n", 4, "the button has no id"},
    {"AddressedKindWithStaticId", "#\ndialog 9\n size 10 10\n edit -1 7 7 50 14\nend\n", 4,
     "an edit needs an id of its own; -1 is only for"},
    {"ZeroControlId", "#\ndialog 9\n size 10 10\n text 0 7 7 50 14\nend\n", 4, "control id 0 is outside 1..65535"},
    // images
    {"MissingImageFile", "#\nicon 4 \"no_such.ico\"\n", 2, "icon 4: cannot read '"},
    {"NotAnImage", "#\nbitmap 4 \"not_an_image.bmp\"\n", 2, "not a BMP, ICO or PNG file"},
    {"IconAsBitmap", "#\nbitmap 4 \"tiny.ico\"\n", 2, "is not a BMP file"},
    {"BitmapAsIcon", "#\nicon 4 \"tiny.bmp\"\n", 2, "is not an ICO or PNG file"},
    {"PictureOfMissingBitmap", "#\ndialog 9\n size 10 10\n picture 3 0 0 9 9 bitmap=77\nend\n", 4,
     "the picture shows bitmap 77, which is not defined"},
    {"PictureWithoutImage", "#\ndialog 9\n size 10 10\n picture 3 0 0 9 9\nend\n", 4,
     "a picture names its image with bitmap=<id> or icon=<id>"},
    // malformed input
    {"UnknownStatement", "#\nstringz\n", 2, "unknown statement 'stringz'"},
    {"UnterminatedText", "#\nstrings\n 5 \"abc\nend\n", 3, "text has no closing quote"},
    {"UnknownEscape", "#\nstrings\n 5 \"a\\qb\"\nend\n", 3, "unknown escape '\\q'"},
    {"EmptyString", "#\nstrings\n 5 \"\"\nend\n", 3, "string 5 is empty"},
    {"ContinuationOfNothing", "#\nstrings\n \"more\"\nend\n", 3, "a text line continues no string"},
    {"StringIdOutOfRange", "#\nstrings\n 65536 \"a\"\nend\n", 3, "string id 65536 is outside 0..65535"},
    {"MissingEndAtEof", "#\ndialog 9\n size 10 10\n", 2, "the dialog begun here has no 'end'"},
    {"MissingEndBeforeNext", "#\nmenu 9\n item 1 \"a\"\ndialog 8\n size 1 1\nend\n", 4,
     "'dialog' inside the menu begun at line 2 (missing 'end'?)"},
    {"EndWithoutBlock", "#\nend\n", 2, "'end' closes no block"},
    {"DialogWithoutSize", "#\ndialog 9\n caption \"x\"\nend\n", 2, "dialog 9 has no size"},
    {"DialogWithoutKind", "#\ndialog 9\n size 1 1\n style caption\nend\n", 4, "says 'popup', 'child' or 'page'"},
    {"UnknownControlStyle", "#\ndialog 9\n size 1 1\n edit 3 0 0 1 1 pasword\nend\n", 4,
     "unknown style 'pasword' for an edit (known:"},
    {"StyleOfAnotherKind", "#\ndialog 9\n size 1 1\n button 3 0 0 1 1 \"b\" password\nend\n", 4,
     "unknown style 'password' for a button"},
    {"ConflictingStyles", "#\ndialog 9\n size 1 1\n listview 3 0 0 1 1 report list\nend\n", 4,
     "style 'list' conflicts with an earlier style"},
    {"TwoDefaultItems", "#\nmenu 9\n item 1 \"a\" default\n item 2 \"b\" default\nend\n", 4,
     "a menu has one default item (the other is at line 3)"},
    {"EmptyMenu", "#\nmenu 9\nend\n", 2, "menu 9 has no items"},
    {"PositionOutOfRange", "#\ndialog 9\n size 1 1\n text 3 0 0 -5 1 \"x\"\nend\n", 4, "out of range"},
    {"LimitOnAButton", "#\ndialog 9\n size 1 1\n button 3 0 0 1 1 \"b\" limit=4\nend\n", 4,
     "unknown setting 'limit=' for a button"},
};

INSTANTIATE_TEST_SUITE_P(Compiler, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Compiler, ReportsEveryErrorOfOneSourceNotJustTheFirst) {
    rc::Compiler c = compile(
        "#\n"
        "dialog 9\n"
        " size 10 10\n"
        " text 7 7 100 8 \"no id\"\n"
        " edit 3 0 0 1 1 pasword\n"
        "end\n"
        "strings\n"
        " 1 \"\"\n"
        "end\n");
    ASSERT_EQ(c.errors().size(), 3u) << allErrors(c);
    EXPECT_EQ(c.errors()[0].where.line, 4);
    EXPECT_EQ(c.errors()[1].where.line, 5);
    EXPECT_EQ(c.errors()[2].where.line, 8);
}

TEST(Compiler, DuplicatesAcrossSourcesNameBothFiles) {
    rc::Compiler c;
    c.addSource("a.qrc", "strings\n 5 \"a\"\nend\n");
    c.addSource("b.qrc", "strings\n 5 \"b\"\nend\n");
    c.finish();
    ASSERT_EQ(c.errors().size(), 1u);
    EXPECT_EQ(c.errors()[0].text(), "b.qrc:2: error: string 5 is defined twice (first at a.qrc:2)");
}

TEST(Compiler, SameIdInDifferentKindsIsFine) {
    rc::Compiler c = compile(
        "strings\n 9 \"s\"\nend\n"
        "dialog 9\n size 1 1\n text 9 0 0 1 1 \"t\"\nend\n"
        "menu 9\n item 9 \"m\"\nend\n"
        "icon 9 \"tiny.ico\"\n"
        "bitmap 9 \"tiny.bmp\"\n");
    EXPECT_TRUE(c.ok()) << allErrors(c);
}

TEST(Compiler, StaticIdMayRepeatForUnaddressedStatics) {
    rc::Compiler c = compile(
        "dialog 9\n size 1 1\n"
        " text -1 0 0 1 1 \"a\"\n text IDC_STATIC 0 0 1 1 \"b\"\n groupbox -1 0 0 1 1 \"g\"\n"
        "end\n");
    ASSERT_TRUE(c.ok()) << allErrors(c);
    EXPECT_EQ(c.resources().dialogs[0].dialog.controls.size(), 3u);
}

TEST(Compiler, DialogWithoutStyleIsAModalPopupWithCaptionAndSystemMenu) {
    rc::Compiler c = compile("dialog 9\n size 1 1\nend\n");
    ASSERT_TRUE(c.ok()) << allErrors(c);
    EXPECT_EQ(c.resources().dialogs[0].dialog.style,
              win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::DS_MODALFRAME | win::DS_SETFONT);
}

TEST(Compiler, ControlsKeepTheOrderWritten) {
    rc::Compiler c = compile(
        "dialog 9\n size 1 1\n"
        " button 30 0 0 1 1 \"c\"\n button 10 0 0 1 1 \"a\"\n button 20 0 0 1 1 \"b\"\n"
        "end\n");
    ASSERT_TRUE(c.ok()) << allErrors(c);
    const auto& controls = c.resources().dialogs[0].dialog.controls;
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].id, 30);
    EXPECT_EQ(controls[1].id, 10);
    EXPECT_EQ(controls[2].id, 20);
}

TEST(Compiler, MissingSourceFileIsAnError) {
    rc::Compiler c;
    c.addFile(std::string(QUILLET_RC_FIXTURE_DIR) + "/no_such.qrc");
    c.finish();
    ASSERT_EQ(c.errors().size(), 1u);
    EXPECT_THAT(c.errors()[0].message, HasSubstr("cannot read the source file"));
}

// A menu whose popups nest `popups` deep, the innermost holding one item; the
// popup at `level` starts on line level + 1.
std::string nestedMenu(std::size_t popups) {
    std::string text = "menu 9\n";
    for (std::size_t i = 0; i < popups; ++i) text += "popup \"p\"\n";
    text += "item 1 \"a\"\n";
    for (std::size_t i = 0; i < popups; ++i) text += "end\n";
    return text + "end\n";
}

TEST(Compiler, MenusNestAtMostSixteenLevelsAndADeeperOneIsPassedOverWithoutRecursion) {
    EXPECT_TRUE(compile(nestedMenu(15)).ok()) << allErrors(compile(nestedMenu(15)));
    for (std::size_t popups : {16u, 5000u}) {
        rc::Compiler c = compile(nestedMenu(popups) + "strings\n 1 \"after\"\nend\n");
        ASSERT_EQ(c.errors().size(), 1u) << allErrors(c);
        EXPECT_EQ(c.errors()[0].where.line, 17);
        EXPECT_THAT(c.errors()[0].message, HasSubstr("menus nest at most 16 levels deep"));
        ASSERT_EQ(c.resources().strings.size(), 1u);  // reading goes on after the menu
    }
}

TEST(Compiler, AnImageOrSourceThatIsNotARegularFileIsRefusedAtOnce) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quillet-rc-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "pipe.ico").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.qrc").c_str(), 0600), 0);
    rc::Compiler c;
    c.addSource((dir / "test.qrc").string(), "icon 4 \"pipe.ico\"\nbitmap 5 \"folder.bmp\"\n");
    c.addFile((dir / "pipe.qrc").string());
    c.addFile(dir.string());
    c.finish();
    ASSERT_EQ(c.errors().size(), 4u) << allErrors(c);
    EXPECT_THAT(c.errors()[0].text(), HasSubstr("test.qrc:1: error: icon 4: cannot read '"));
    EXPECT_THAT(c.errors()[0].message, HasSubstr("pipe.ico': is not a regular file"));
    EXPECT_THAT(c.errors()[1].text(), HasSubstr("test.qrc:2: error: bitmap 5: cannot read '"));
    EXPECT_THAT(c.errors()[1].message, HasSubstr("folder.bmp': is a folder"));
    EXPECT_EQ(c.errors()[2].message, "cannot read the source file: is not a regular file");
    EXPECT_EQ(c.errors()[3].message, "cannot read the source file: is a folder");
    fs::remove_all(dir);
}

}  // namespace
