#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support.h"

namespace win::testing {
namespace {

namespace fs = std::filesystem;
using WindowTest = MsgTest;

TEST_F(WindowTest, CreateSendsWmCreateInsideTheCall) {
    int marker = 0;
    std::string seenTitle, seenClass;
    void* seenParams = nullptr;
    bool existedDuringCreate = false;
    const auto h = createWindow({.className = "testwindow",
                                 .title = "Quillet Launcher",
                                 .createParams = &marker,
                                 .proc = [&](HWND w, UINT m, WPARAM, LPARAM l) -> LRESULT {
                                     if (m != WM_CREATE) return 0;
                                     const auto* cs = reinterpret_cast<const CREATESTRUCT*>(l);
                                     seenTitle = cs->lpszName;
                                     seenClass = cs->lpszClass;
                                     seenParams = cs->lpCreateParams;
                                     existedDuringCreate = isWindow(w) && findWindow({}, "Quillet Launcher") == w;
                                     return 0;
                                 }});
    ASSERT_TRUE(h);
    EXPECT_EQ(seenTitle, "Quillet Launcher");
    EXPECT_EQ(seenClass, "TestWindow");  // as registered
    EXPECT_EQ(seenParams, &marker);
    EXPECT_TRUE(existedDuringCreate);
    EXPECT_FALSE(isWindowVisible(*h));
    EXPECT_EQ(getClassName(*h).valueOr(""), "TestWindow");
    EXPECT_EQ(windowProcessId(*h), DWORD(::getpid()));
    EXPECT_TRUE(destroyWindow(*h));
}

TEST_F(WindowTest, CreateFailsWhenWmCreateAnswersMinusOne) {
    std::vector<std::string> seen;
    const auto h = createWindow(
        {.className = "TestWindow", .title = "Refuser", .proc = [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
             seen.push_back(describe(m, w));
             return m == WM_CREATE ? -1 : 0;
         }});
    EXPECT_EQ(h.error(), ERROR_CANCELLED);
    EXPECT_EQ(seen, (std::vector<std::string>{"create", "destroy"}));
    EXPECT_FALSE(findWindow({}, "Refuser"));
}

TEST_F(WindowTest, ClassesAreRegisteredOnceByNameWithoutCase) {
    EXPECT_EQ(registerClass({"testWINDOW", {}}).error(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(createWindow({.className = "NoSuchClass"}).error(), ERROR_CANNOT_FIND_WND_CLASS);
    ASSERT_TRUE(registerClass({"Transient", {}}));
    const auto h = createWindow({.className = "Transient"});
    ASSERT_TRUE(h);
    EXPECT_EQ(unregisterClass("TRANSIENT").error(), ERROR_CLASS_HAS_WINDOWS);
    ASSERT_TRUE(destroyWindow(*h));
    EXPECT_TRUE(unregisterClass("Transient"));
    EXPECT_EQ(unregisterClass("Transient").error(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(WindowTest, FindWindowMatchesClassAndTitleWithoutCase) {
    ASSERT_TRUE(registerClass({"LauncherClass", {}}) || lastError() == ERROR_CLASS_ALREADY_EXISTS);
    const auto launcher = createWindow({.className = "LauncherClass", .title = "Quillet Launcher"});
    ASSERT_TRUE(launcher);
    const HWND hidden = make("Please wait");
    const HWND child = make("Child", 0, WS_CHILD, hidden);
    struct Case {
        std::optional<std::string_view> cls, title;
        HWND expected;
    };
    const Case cases[] = {
        {"LauncherClass", {}, *launcher},
        {"launcherclass", {}, *launcher},
        {{}, "QUILLET launcher", *launcher},
        {"LauncherClass", "Quillet Launcher", *launcher},
        {"LauncherClass", "Please wait", {}},
        {"TestWindow", "please WAIT", hidden},  // hidden windows are found
        {{}, "Child", {}},                      // child windows are not
        {"Nothing", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findWindow(c.cls, c.title), c.expected)
            << c.cls.value_or("(any)") << " / " << c.title.value_or("(any)");
    EXPECT_TRUE(isWindow(child));
    EXPECT_EQ(getParent(child), hidden);

    // The most recently created of several matches.
    const HWND second = make("Please wait");
    EXPECT_EQ(findWindow("TestWindow", "Please wait"), second);
    // A new title is seen at once.
    ASSERT_TRUE(setWindowText(*launcher, "Renamed"));
    EXPECT_EQ(findWindow({}, "Renamed"), *launcher);
    EXPECT_EQ(getWindowText(*launcher).valueOr(""), "Renamed");
    EXPECT_TRUE(destroyWindow(*launcher));
}

TEST_F(WindowTest, DestroyedWindowIsGoneWithItsChildrenTimersAndMessages) {
    const HWND parent = make("Parent");
    const HWND child = make("", 0, WS_CHILD, parent);
    const HWND owned = make("Owned popup", 0, 0, parent);
    ASSERT_TRUE(setTimer(parent, 1, 100));
    ASSERT_TRUE(postMessage(parent, WM_USER + 1, 0, 0));
    log.clear();

    ASSERT_TRUE(destroyWindow(parent));
    EXPECT_EQ(log, (std::vector<std::string>{"destroy", "destroy", "destroy"}));  // parent first
    for (HWND h : {parent, child, owned}) EXPECT_FALSE(isWindow(h));
    EXPECT_FALSE(findWindow({}, "Parent"));

    pc.clock().advance(1000);
    MSG m;
    EXPECT_FALSE(peekMessage(m, {}, 0, 0, PM_REMOVE));  // no tick, no posted message

    EXPECT_EQ(sendMessage(parent, WM_USER, 0, 0), 0);
    EXPECT_EQ(lastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(postMessage(parent, WM_USER, 0, 0).error(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(destroyWindow(parent).error(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, DefaultProcedureClosesAndKeepsTheTitle) {
    const auto h = createWindow({.className = "TestWindow", .title = "Old"});
    ASSERT_TRUE(h);
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(sendMessage(*h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("A longer title")), 1);
    EXPECT_EQ(sendMessage(*h, WM_GETTEXTLENGTH, 0, 0), 14);
    EXPECT_EQ(sendMessage(*h, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf)), 7);
    EXPECT_STREQ(buf, "A longe");
    EXPECT_EQ(sendMessage(*h, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(isWindow(*h));
}

TEST_F(WindowTest, ShowingReportsThePreviousStateAndAsksForPaint) {
    const HWND h = make("Shown");
    log.clear();
    EXPECT_FALSE(showWindow(h, SW_SHOW));
    EXPECT_TRUE(showWindow(h, SW_SHOWNORMAL));
    EXPECT_TRUE(isWindowVisible(h));
    pumpAll();
    EXPECT_EQ(log, (std::vector<std::string>{"show(1)", "paint"}));
    EXPECT_TRUE(showWindow(h, SW_HIDE));
    EXPECT_FALSE(isWindowVisible(h));
    EXPECT_FALSE(enableWindow(h, false));
    EXPECT_FALSE(isWindowEnabled(h));
    EXPECT_TRUE(enableWindow(h, true));
}

TEST_F(WindowTest, OtherThreadsCannotDestroyTimeOrSendPointers) {
    const HWND h = make("Mine");
    std::thread([&] {
        EXPECT_EQ(destroyWindow(h).error(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(setTimer(h, 1, 100).error(), ERROR_ACCESS_DENIED);
        NMHDR hdr;
        EXPECT_EQ(sendMessageTimeout(h, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr), 1000).error(),
                  ERROR_MESSAGE_SYNC_ONLY);
    }).join();
    EXPECT_TRUE(isWindow(h));
    // Posting a message that carries a pointer fails even on the same thread.
    EXPECT_EQ(postMessage(h, WM_HELP, 0, 0).error(), ERROR_MESSAGE_SYNC_ONLY);
}

// A process that ended without cleaning up (killed) leaves its record behind;
// its window must not be found, and whoever meets it removes it.
TEST_F(WindowTest, WindowOfAnEndedProcessIsNeitherFoundNorReachable) {
    const fs::path dir = pc.machine().runDir() / "msg";
    fs::create_directories(dir / "windows");
    const std::string owner = "0123456789abcdef";
    std::ofstream(dir / (owner + ".lock")) << "";  // nobody holds its lock
    std::ofstream(dir / "windows" / "00000000000fff00")
        << "quillet-window 1\nowner " << owner << "\nendpoint " << owner
        << "-1.sock\npid 1\nvisible 0\nclass LauncherClass\ntitle Ghost\n";
    const HWND ghost{0xfff00};

    EXPECT_FALSE(findWindow("LauncherClass", {}));
    EXPECT_FALSE(fs::exists(dir / "windows" / "00000000000fff00"));
    EXPECT_FALSE(fs::exists(dir / (owner + ".lock")));
    EXPECT_EQ(sendMessage(ghost, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(lastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(isWindow(ghost));
}

TEST_F(WindowTest, ChildWindowsCarryTheirIds) {
    const HWND dlg = make("Dialog");
    const HWND ok = makeWith("OK", recorder(), WS_CHILD, dlg, IDOK);
    EXPECT_EQ(getDlgItem(dlg, IDOK), ok);
    EXPECT_EQ(getDlgCtrlID(ok), UINT_PTR(IDOK));
    EXPECT_FALSE(getDlgItem(dlg, IDCANCEL));
    // WM_HELP from a child reaches its parent.
    HELPINFO info;
    log.clear();
    (void)defWindowProc(ok, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(log, (std::vector<std::string>{describe(WM_HELP, 0)}));
}

}  // namespace
}  // namespace win::testing
