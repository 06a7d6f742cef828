#include "win/ui/window_ex.h"

#include "support.h"
#include "win/ui/frontend.h"

namespace win::testing {
namespace {

class WindowTest : public UiTest {
protected:
    WindowTest() {
        (void)registerClass({"UiWindowTest", [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                 switch (m) {
                                     case WM_SETFOCUS: seen.push_back("setfocus"); break;
                                     case WM_KILLFOCUS: seen.push_back("killfocus"); break;
                                     case WM_CAPTURECHANGED: seen.push_back("capturechanged"); break;
                                     case WM_SIZE:
                                         seen.push_back("size " + std::to_string(LOWORD(std::uint64_t(l))) + "x" +
                                                        std::to_string(HIWORD(std::uint64_t(l))));
                                         break;
                                     case WM_MOVE: seen.push_back("move"); break;
                                     default: break;
                                 }
                                 return defWindowProc(h, m, w, l);
                             }});
    }
    ~WindowTest() override { (void)unregisterClass("UiWindowTest"); }
    HWND make(DWORD style, DWORD exStyle, RECT r, HWND parent = {}, UINT_PTR id = 0) {
        return createWindowEx(exStyle, "UiWindowTest", "", style, r.left, r.top, width(r), height(r), parent, id)
            .valueOr(HWND{});
    }
    std::vector<std::string> seen;
};

TEST_F(WindowTest, FramesDecideTheClientAreaAndPointsMapBetweenWindows) {
    const HWND top = make(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, {100, 50, 400, 250});
    const HWND child = make(WS_CHILD | WS_BORDER, WS_EX_CLIENTEDGE, {10, 20, 110, 70}, top, 7);
    ASSERT_TRUE(top && child);
    EXPECT_EQ(getClientRect(top), (RECT{0, 0, 300 - 6, 200 - 6 - 19}));
    EXPECT_EQ(getClientRect(child), (RECT{0, 0, 100 - 6, 50 - 6}));
    EXPECT_EQ(getWindowRect(child), (RECT{100 + 3 + 10, 50 + 3 + 19 + 20, 213, 142}));
    POINT p{0, 0};
    EXPECT_TRUE(clientToScreen(child, p));
    EXPECT_EQ(p.x, 113 + 3);
    EXPECT_TRUE(screenToClient(top, p));
    EXPECT_EQ(p.x, 13);
    EXPECT_EQ(getDlgItem(top, 7), child);
    EXPECT_EQ(getAncestor(child, GA_ROOT), top);
    EXPECT_EQ(getWindowRect(getDesktopWindow()), (RECT{0, 0, 1024, 768}));
    EXPECT_TRUE(destroyWindow(top));
}

TEST_F(WindowTest, SetWindowPosMovesSizesOrdersAndMakesTopmost) {
    const HWND top = make(WS_POPUP, 0, {0, 0, 300, 200});
    const HWND a = make(WS_CHILD, 0, {0, 0, 10, 10}, top, 1);
    const HWND b = make(WS_CHILD, 0, {0, 0, 10, 10}, top, 2);
    const HWND c = make(WS_CHILD, 0, {0, 0, 10, 10}, top, 3);
    EXPECT_EQ(getWindow(top, GW_CHILD), a);
    EXPECT_EQ(getWindow(a, GW_HWNDNEXT), b);
    EXPECT_TRUE(setWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(getWindow(top, GW_CHILD), c);
    EXPECT_TRUE(setWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(getWindow(a, GW_HWNDLAST), c);
    seen.clear();
    EXPECT_TRUE(setWindowPos(top, {}, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_TRUE(moveWindow(top, 5, 5, 320, 218, true));
    EXPECT_EQ(seen, (std::vector<std::string>{"move", "size 320x218"}));
    EXPECT_TRUE(setWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_TRUE(getWindowExStyle(top) & WS_EX_TOPMOST);
    EXPECT_EQ(getWindowRect(top), (RECT{5, 5, 325, 223}));
    EXPECT_TRUE(destroyWindow(top));
}

TEST_F(WindowTest, FocusAndCaptureMoveWithTheirMessages) {
    const HWND top = make(WS_POPUP, 0, {0, 0, 100, 100});
    const HWND a = make(WS_CHILD, 0, {0, 0, 10, 10}, top, 1);
    const HWND b = make(WS_CHILD, 0, {0, 0, 10, 10}, top, 2);
    EXPECT_FALSE(setFocus(a));
    EXPECT_EQ(setFocus(b), a);
    EXPECT_EQ(getFocus(), b);
    EXPECT_EQ(setFocus(b), b);
    EXPECT_EQ(setCapture(a), HWND{});
    EXPECT_EQ(setCapture(b), a);
    EXPECT_TRUE(releaseCapture());
    EXPECT_EQ(getCapture(), HWND{});
    EXPECT_EQ(seen,
              (std::vector<std::string>{"setfocus", "killfocus", "setfocus", "capturechanged", "capturechanged"}));
    EXPECT_TRUE(destroyWindow(top));
    EXPECT_EQ(getFocus(), HWND{}) << "the focus goes with its window";
}

TEST_F(WindowTest, CursorShapeAndPositionAreRecorded) {
    setCursorPos(40, 60);
    EXPECT_EQ(getCursorPos().x, 40);
    const HCURSOR before = setCursor(loadCursor(IDC_SIZEWE));
    EXPECT_EQ(getCursor(), HCURSOR{IDC_SIZEWE});
    {
        WaitCursor wait;
        {
            WaitCursor nested;
            EXPECT_EQ(getCursor(), HCURSOR{IDC_WAIT});
        }
        EXPECT_EQ(getCursor(), HCURSOR{IDC_WAIT});
    }
    EXPECT_EQ(getCursor(), HCURSOR{IDC_SIZEWE});
    (void)setCursor(before);
    setScreenSize(800, 600);
    EXPECT_EQ(getSystemMetrics(SM_CXSCREEN), 800);
    setScreenSize(1024, 768);
    EXPECT_EQ(getSystemMetrics(SM_CXEDGE), 2);
}

class Recorder : public ModelListener {
public:
    void changed(HWND window, Change what) override {
        if (window == watched) seen.push_back(what);
    }
    HWND watched{};
    std::vector<Change> seen;
};

TEST_F(WindowTest, ModelListenersHearEveryChangeOfAControl) {
    Recorder recorder;
    addModelListener(&recorder);
    TestDialog dlg(150);
    ui.on(150, [&](DialogView& d) {
        recorder.watched = d.item(151);
        d.dialog()->setItemText(151, "new");
        d.dialog()->showItem(151, false);
        recorder.watched = d.item(152);
        d.dialog()->enableItem(152, false);
        d.click(IDOK);
    });
    (void)dlg.doModal();
    removeModelListener(&recorder);
    EXPECT_EQ(recorder.seen, (std::vector<Change>{Change::Text, Change::State, Change::State, Change::Destroyed}));
}

}  // namespace
}  // namespace win::testing
