#include "win/ui/graphics.h"

#include "support.h"
#include "win/res/resource_handle.h"
#include "win/ui/window_ex.h"

namespace win::testing {
namespace {

class CanvasTest : public UiTest {
protected:
    CanvasTest() {
        (void)registerClass({"CanvasTestWindow", {}});
        window = createWindowEx(0, "CanvasTestWindow", "", WS_POPUP, 0, 0, 200, 100, {}, 0).valueOr(HWND{});
    }
    ~CanvasTest() override {
        (void)destroyWindow(window);
        (void)unregisterClass("CanvasTestWindow");
    }
    HWND window{};
};

TEST_F(CanvasTest, PaintStartsTheRecordAfreshAndGetDcAddsToIt) {
    ASSERT_TRUE(window);
    {
        Canvas dc = beginPaint(window);
        dc.fillRect({0, 0, 10, 10}, RGB(128, 128, 128));
        const COLORREF old = dc.setPen(RGB(130, 130, 110));
        dc.moveTo(0, 0);
        dc.lineTo(600, 0);
        dc.setPen(old);
        EXPECT_TRUE(dc.patBlt(13, 22, 5, 40, DSTINVERT));
        EXPECT_FALSE(dc.patBlt(0, 0, 1, 1, SRCAND)) << "not a pattern operation";
    }
    {
        Canvas dc = getDC(window);
        dc.setTextColor(RGB(0, 0, 255));
        dc.textOut(4, 5, "File not found.");
    }
    const auto drawn = windowDrawing(window);
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0].kind, DrawOp::Kind::Fill);
    EXPECT_EQ(drawn[0].color, RGB(128, 128, 128));
    EXPECT_EQ(drawn[1].kind, DrawOp::Kind::Line);
    EXPECT_EQ(drawn[1].rect, (RECT{0, 0, 600, 0}));
    EXPECT_EQ(drawn[1].color, RGB(130, 130, 110));
    EXPECT_EQ(drawn[2].kind, DrawOp::Kind::Invert);
    EXPECT_EQ(drawn[2].rect, (RECT{13, 22, 18, 62}));
    EXPECT_EQ(drawn[3].text, "File not found.");
    EXPECT_EQ(drawn[3].color, RGB(0, 0, 255));
    { Canvas dc = beginPaint(window); }
    EXPECT_TRUE(windowDrawing(window).empty());
}

TEST_F(CanvasTest, MemoryCanvasIsCopiedOntoTheWindowByABlit) {
    Canvas memory = Canvas::memory(200, 100);
    memory.fillRect({0, 0, 200, 100}, RGB(128, 128, 128));
    const HBITMAP bitmap = loadBitmap(1670);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(memory.drawBitmap(bitmap, 0, 0));
    memory.fillRect({150, 80, 160, 90}, RGB(1, 2, 3));
    EXPECT_TRUE(windowDrawing(window).empty()) << "a memory canvas draws on no window";
    {
        Canvas dc = beginPaint(window);
        EXPECT_TRUE(dc.bitBlt(10, 10, 100, 50, memory, 0, 0, SRCCOPY));
    }
    const auto drawn = windowDrawing(window);
    ASSERT_EQ(drawn.size(), 2u) << "what lies outside the copied part stays behind";
    EXPECT_EQ(drawn[0].rect, (RECT{10, 10, 210, 110}));
    EXPECT_EQ(drawn[1].kind, DrawOp::Kind::Bitmap);
    EXPECT_EQ(drawn[1].imageId, 1670);
    EXPECT_TRUE(deleteBitmap(bitmap));
}

TEST_F(CanvasTest, BitmapsComeByIdOrFromFileBytesAndGoWhenDeleted) {
    const auto file = currentResources().bitmap(1670);
    ASSERT_TRUE(file);
    const HBITMAP fromFile = createBitmap(file->bytes, "splash.bmp");
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(bitmapInfo(fromFile)->name, "splash.bmp");
    EXPECT_EQ(bitmapInfo(fromFile)->id, 0);
    EXPECT_EQ(bitmapInfo(fromFile)->width, file->width);
    const std::uint8_t junk[] = {'n', 'o', 'p', 'e'};
    EXPECT_EQ(createBitmap(junk, "bad.bmp"), nullptr);
    EXPECT_EQ(lastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(loadBitmap(4242), nullptr);
    EXPECT_TRUE(deleteBitmap(fromFile));
    EXPECT_FALSE(deleteBitmap(fromFile));
    Canvas memory = Canvas::memory(10, 10);
    EXPECT_FALSE(memory.drawBitmap(fromFile, 0, 0)) << "a deleted bitmap draws nothing";
    EXPECT_TRUE(memory.ops().empty());
}

TEST_F(CanvasTest, IconsAreSharedAndImageListsIndexThem) {
    const HICON a = loadIcon(1602);
    EXPECT_EQ(loadIcon(1602), a) << "LoadIcon hands out the shared icon";
    const HICON b = loadIcon(2682);
    const HICON shell = createIcon("shell32.dll,44");
    const HIMAGELIST list = imageListCreate(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    EXPECT_EQ(imageListAddIcon(list, a), 0);
    EXPECT_EQ(imageListAddIcon(list, b), 1);
    EXPECT_EQ(imageListAddIcon(list, shell), 2);
    EXPECT_EQ(imageListReplaceIcon(list, 1, a), 1);
    EXPECT_EQ(imageListReplaceIcon(list, 7, a), -1);
    EXPECT_EQ(imageListIcon(list, 1), a);
    EXPECT_EQ(iconInfo(imageListIcon(list, 2))->name, "shell32.dll,44");
    EXPECT_TRUE(imageListRemove(list, 0));
    EXPECT_EQ(imageListCount(list), 2);
    EXPECT_TRUE(imageListRemove(list, -1));
    EXPECT_EQ(imageListCount(list), 0);
    EXPECT_EQ(imageListIconSize(list), (SIZE{16, 16}));
    EXPECT_TRUE(imageListDestroy(list));
    EXPECT_EQ(imageListAddIcon(list, a), -1);
}

class PaintingDialog : public TestDialog {
public:
    PaintingDialog() : TestDialog(150) {}

protected:
    void onPaint(Canvas& dc) override {
        const COLORREF old = dc.setPen(RGB(130, 130, 110));
        POINT from = dc.dpToLp({0, 0});
        dc.moveTo(from.x, from.y);
        dc.lineTo(600, 0);
        dc.setPen(RGB(255, 255, 255));
        dc.moveTo(0, 1);
        dc.lineTo(600, 1);
        dc.setPen(old);
    }
};

TEST_F(CanvasTest, DialogPaintsWhenShownAndTheDriverReadsIt) {
    PaintingDialog dlg;
    ui.on(150, [&](DialogView& d) {
        ui.pump(0);
        const auto drawn = d.drawn();
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[1].rect, (RECT{0, 1, 600, 1}));
        EXPECT_EQ(drawn[1].color, RGB(255, 255, 255));
        d.click(IDOK);
    });
    EXPECT_EQ(dlg.doModal(), IDOK);
}

}  // namespace
}  // namespace win::testing
