// The picture control and the shell icon list, on what the framework records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bitmap_ctrl.h"
#include "core/options.h"
#include "core/shell_icon_list.h"
#include "core/tests/installed_machine.h"
#include "win/files/files.h"
#include "win/msg/window.h"
#include "win/shell/shell.h"
#include "win/ui/window_ex.h"

namespace {

using Op = win::DrawOp;

// Writes into the machine's file system through the win layer, whereas hostFile reads a real file
// of the computer running the tests.
void writeMachineFile(const char* path, const std::vector<char>& bytes) {
    auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(bytes.data(), bytes.size()));
}

// A file that cannot be opened gives an empty vector, so a wrong path shows up later as a picture
// that does not load.
std::vector<char> hostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PictureTest : public ::testing::Test {
protected:
    PictureTest() {
        (void)win::registerClass({"PictureHost", {}});
        host = *win::createWindowEx(0, "PictureHost", "Splash", 0, 0, 0, 400, 300, {}, 0);
        // The control is placed by its edges: 210 - 10 = 200 wide and 120 - 20 = 100 high.
        EXPECT_EQ(picture.Create(win::WS_CHILD | win::WS_VISIBLE, {10, 20, 210, 120}, host, 1641), 1);
    }
    // Runs before the members are destroyed, so the child window goes with its host while picture
    // still exists.
    ~PictureTest() override { (void)win::destroyWindow(host); }
    // What the control shows once painted.
    std::vector<Op> shown() {
        // Forces a repaint at once, so the drawing reflects the control's present state and not an
        // earlier paint.
        win::invalidateRect(picture.Window, nullptr, false);
        win::updateWindow(picture.Window);
        return win::windowDrawing(picture.Window);
    }

    InstalledMachine pc;
    CYRTOptions options;  // the resource library
    win::HWND host{};
    CBitmapCtrl picture;
};

TEST_F(PictureTest, StartsGreyAndShowsABitmapAtItsTopLeftCorner) {
    EXPECT_EQ(picture.ClientRect, (win::RECT{0, 0, 200, 100}));
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back().kind, Op::Kind::Fill);
    EXPECT_EQ(shown().back().color, 0x808080u);

    ASSERT_EQ(picture.LoadPicture(1, nullptr), 1);
    const std::vector<Op> ops = shown();
    // The check further down looks at the last operation but one, so there must be at least two.
    ASSERT_GE(ops.size(), 2u);
    const Op& bitmap = ops.back();
    EXPECT_EQ(bitmap.kind, Op::Kind::Bitmap);
    EXPECT_EQ(bitmap.imageId, 1670);
    // The bitmap is drawn at its own size from the corner, not stretched to the 200 by 100 client
    // area.
    EXPECT_EQ(bitmap.rect, (win::RECT{0, 0, picture.BitmapWidth, picture.BitmapHeight}));
    EXPECT_GT(picture.BitmapWidth, 0);
    EXPECT_EQ(ops[ops.size() - 2].kind, Op::Kind::Fill);  // grey first, under the bitmap

    // A null bitmap is a state of its own: the control shows a message instead of going back to
    // plain grey.
    picture.SetBitmap(nullptr);
    EXPECT_EQ(shown().back().kind, Op::Kind::Text);
    EXPECT_EQ(shown().back().text, "File not found.");
    EXPECT_EQ(shown().back().rect.left, 0);
    EXPECT_EQ(shown().back().rect.top, 0);
}

TEST_F(PictureTest, LoadsABitmapFileAndKeepsThePictureWhenItCannot) {
    writeMachineFile("C:\\splash.bmp", hostFile(QUILLET_RESOURCES_ART "/bitmap_1670.bmp"));
    // Named like a bitmap and readable, but its content is not one, so loading fails at a later
    // step than for the missing file.
    writeMachineFile("C:\\notes.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    ASSERT_EQ(picture.LoadPicture(0, "C:\\splash.bmp"), 1);
    EXPECT_EQ(shown().back().imageName, "C:\\splash.bmp");
    const std::vector<Op> before = shown();
    // The handle is compared as well as the drawing, since a reloaded copy could look the same.
    const win::HBITMAP shownBitmap = picture.Bitmap;

    EXPECT_EQ(picture.LoadPicture(0, "C:\\missing.bmp"), 0);
    EXPECT_EQ(picture.LoadPicture(0, "C:\\notes.bmp"), 0);
    EXPECT_EQ(picture.LoadPicture(0, nullptr), 0);
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(picture.Bitmap, shownBitmap);
}

// The system's lists are the process's: each test leaves them as it found them.
class IconListTest : public ::testing::Test {
protected:
    // The counts are taken before a test adds anything and mark where the original icons end.
    IconListTest() : small(win::systemImageList(true)), large(win::systemImageList(false)) {
        smallCount = win::imageListCount(small);
        largeCount = win::imageListCount(large);
    }
    ~IconListTest() override {
        // The suite's icons go first, through their own function. Whatever a test added beyond the
        // old counts is then trimmed from the end, so the original icons keep their indexes.
        FreeShellIconList();
        while (win::imageListCount(small) > smallCount) win::imageListRemove(small, win::imageListCount(small) - 1);
        while (win::imageListCount(large) > largeCount) win::imageListRemove(large, win::imageListCount(large) - 1);
    }
    static std::vector<std::string> names(win::HIMAGELIST list) {
        std::vector<std::string> out;
        for (int i = 0; i < win::imageListCount(list); ++i) {
            const auto info = win::iconInfo(win::imageListIcon(list, i));
            // An icon from a resource is named by its number, one from a file by its name, and one
            // without information by a question mark.
            out.push_back(info ? (info->id ? std::to_string(info->id) : info->name) : "?");
        }
        return out;
    }

    win::HIMAGELIST small, large;
    int smallCount = 0, largeCount = 0;
};

TEST_F(IconListTest, TheSlotsHoldTheSuitesIconsAndTheVersionsShellIcons) {
    struct Case {
        const char* machine;
        const char* shell32;
        int shellIcons[4];
    };
    const Case cases[] = {
        {"xp", "C:\\WINDOWS\\system32\\shell32.dll,", {109, 47, 199, 10}},
        {"2000", "C:\\WINNT\\system32\\shell32.dll,", {43, 47, 44, 44}},
        {"98se", "C:\\WINDOWS\\system\\shell32.dll,", {43, 44, 44, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        InstalledMachine pc(c.machine);
        // Built anew for each machine and needed before the list, because the suite's own icons
        // come from the resource library it loads.
        CYRTOptions options;
        CShellIconList* icons = GetShellIconList();
        EXPECT_EQ(GetShellIconList(), icons);
        EXPECT_EQ(icons->GetSmallList(), small);
        // Slots count from 1, so slot n is entry n - 1. Slots 1 to 9 are the suite's icons and 10
        // to 13 come from shell32; on "xp", slot 10 is its icon 109.
        const std::vector<std::string> expected = {"8644",
                                                   "8645",
                                                   "8646",
                                                   "8647",
                                                   "1602",
                                                   "3612",
                                                   "1602",
                                                   "2682",
                                                   "2683",
                                                   c.shell32 + std::to_string(c.shellIcons[0]),
                                                   c.shell32 + std::to_string(c.shellIcons[1]),
                                                   c.shell32 + std::to_string(c.shellIcons[2]),
                                                   c.shell32 + std::to_string(c.shellIcons[3])};
        const std::vector<std::string> smallNames = names(small), largeNames = names(large);
        for (int slot = 1; slot <= kShellIconSlots; ++slot) {
            const int index = icons->IconIndex(slot);
            // Asserted before the index is used: -1 turned into a size_t would be far out of
            // range.
            ASSERT_GE(index, 0) << slot;
            EXPECT_EQ(smallNames.at(std::size_t(index)), expected[std::size_t(slot - 1)]) << slot;
            EXPECT_EQ(largeNames.at(std::size_t(index)), expected[std::size_t(slot - 1)]) << slot;
        }
        // The same picture in two slots is still added twice, so every slot has an entry of its
        // own to free.
        EXPECT_NE(icons->IconIndex(5), icons->IconIndex(7));  // 1602 twice
        // Valid slots run from 1 to 13; the numbers just outside give -1.
        EXPECT_EQ(icons->IconIndex(0), -1);
        EXPECT_EQ(icons->IconIndex(14), -1);
        // The list is one object for the whole process, so it must be freed before the next
        // machine, or that one would get this machine's icons.
        FreeShellIconList();
        EXPECT_EQ(names(small).size(), std::size_t(smallCount));
    }
}

// A file list added an icon after the suite's: freeing the suite's removes
// exactly its own, highest first, and the later icon stays.
TEST_F(IconListTest, FreeingRemovesOnlyItsOwnIcons) {
    InstalledMachine pc;
    CYRTOptions options;
    const std::vector<std::string> before = names(small);
    GetShellIconList();
    // Added behind the suite's icons, so it moves to a lower index when they are removed; the test
    // compares names for that reason.
    const win::HICON other = win::createIcon("C:\\Data\\report.doc");
    win::imageListAddIcon(small, other);
    win::imageListAddIcon(large, other);
    FreeShellIconList();
    std::vector<std::string> expected = before;
    expected.push_back("C:\\Data\\report.doc");
    EXPECT_EQ(names(small), expected);
    EXPECT_EQ(names(large), expected);
}

TEST_F(IconListTest, ASlotWhoseListsDisagreeIsMinusOne) {
    InstalledMachine pc;
    CYRTOptions options;
    // One extra icon in the small list alone makes each icon added to both lists land one place
    // higher there. A slot has a single index for both sizes, so it cannot be given one.
    win::imageListAddIcon(small, win::createIcon("shell32.dll,1"));  // the lists are out of step
    CShellIconList* icons = GetShellIconList();
    for (int slot = 1; slot <= kShellIconSlots; ++slot) EXPECT_EQ(icons->IconIndex(slot), -1) << slot;
    const std::size_t withIcons = names(small).size();
    FreeShellIconList();
    // The added icons therefore stay in the lists, and the fixture's destructor trims them.
    EXPECT_EQ(names(small).size(), withIcons);  // nothing it cannot account for is removed
}

}  // namespace
