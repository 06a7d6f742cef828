// The resource handle: the program's own module until set, the resource
// library once loaded, nothing (and every lookup failing cleanly) without it.
#include "win/res/resource_handle.h"

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/ui/app.h"
#include "win/ui/dialog.h"
#include "win/ui/graphics.h"
#include "win/ui/menu.h"

namespace win {
namespace {

TEST(ResourceHandle, StartsAsTheProgramsOwnModule) {
    EXPECT_EQ(resourceHandle(), getModuleHandle());
    EXPECT_EQ(loadString(500), "A string of the program");
    EXPECT_TRUE(currentResources().dialog(150));
}

TEST(ResourceHandle, WithoutALibraryEveryLookupFailsCleanly) {
    machine::testing::TempMachine pc;
    ScopedResourceHandle none(nullptr);
    EXPECT_EQ(resourceHandle(), nullptr);
    char buffer[16] = "stale";
    EXPECT_EQ(loadString(500, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(loadString(500), "");
    EXPECT_EQ(loadMenu(400), nullptr);
    EXPECT_EQ(lastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(loadIcon(1602), nullptr);
    EXPECT_EQ(loadBitmap(1670), nullptr);
    struct Plain : Dialog {
        Plain() : Dialog(150) {}
    } dlg;
    EXPECT_EQ(dlg.doModal(), -1);
    EXPECT_EQ(lastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST(ResourceHandle, LibraryLoadedByNameBecomesTheSourceAndAFreedOneReadsAsNone) {
    machine::testing::TempMachine pc;
    const char* path = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll";
    ASSERT_TRUE(writeProgramPointer(path, QUILLET_RESOURCES_LIBRARY));
    auto lib = loadLibrary(path);
    ASSERT_TRUE(lib) << errorName(lib.error());
    {
        ScopedResourceHandle use(*lib);
        EXPECT_EQ(loadString(1005), "Quillet Maxiro");
        EXPECT_EQ(loadString(500), "") << "the program's own strings are not the library's";
        EXPECT_TRUE(currentResources().dialog(1506));
        ASSERT_TRUE(freeLibrary(*lib));
        EXPECT_EQ(loadString(1005), "");
        EXPECT_FALSE(currentResources().loaded());
    }
    EXPECT_EQ(resourceHandle(), getModuleHandle());
}

// The application object: runApplication runs initInstance, then the loop
// or, when the instance did all its work, exitInstance at once.
struct RecordingApp : Application {
    bool initResult = true;
    std::vector<std::string> calls;
    bool initInstance() override {
        calls.push_back("init");
        if (initResult) postQuitMessage(7);
        return initResult;
    }
    int exitInstance() override {
        calls.push_back("exit");
        return Application::exitInstance();
    }
};

TEST(Application, RunsItsLoopUntilQuitOrEndsAtOnceWhenInitialisationSaysSo) {
    machine::testing::TempMachine pc;
    {
        RecordingApp app;
        EXPECT_EQ(application(), &app);
        EXPECT_EQ(app.instance(), getModuleHandle());
        EXPECT_EQ(runApplication(app), 7) << "WM_QUIT's code";
        EXPECT_EQ(app.calls, (std::vector<std::string>{"init", "exit"}));
    }
    EXPECT_EQ(application(), nullptr);
    RecordingApp done;
    done.initResult = false;
    EXPECT_EQ(runApplication(done), 0);
    EXPECT_EQ(done.calls, (std::vector<std::string>{"init", "exit"}));
}

TEST(Application, PumpOneMessageDispatchesOneAndLeavesAQuitForTheLoops) {
    machine::testing::TempMachine pc;
    struct Filtering : Application {
        bool preTranslateMessage(MSG& msg) override { return msg.message == WM_APP + 2; }
    } app;
    std::vector<UINT> seen;
    (void)registerClass({"PumpTest", {}});
    auto window = createWindow({.className = "PumpTest", .proc = [&](HWND h, UINT m, WPARAM w, LPARAM l) {
                                    if (m >= WM_APP) seen.push_back(m);
                                    return defWindowProc(h, m, w, l);
                                }});
    ASSERT_TRUE(window);
    ASSERT_TRUE(postMessage(*window, WM_APP + 1, 0, 0));
    ASSERT_TRUE(postMessage(*window, WM_APP + 2, 0, 0));
    EXPECT_TRUE(pumpOneMessage());
    EXPECT_TRUE(pumpOneMessage()) << "taken by the application's pre-translation";
    EXPECT_EQ(seen, std::vector<UINT>{WM_APP + 1});
    EXPECT_FALSE(pumpOneMessage()) << "nothing waiting";
    postQuitMessage(3);
    EXPECT_FALSE(pumpOneMessage());
    MSG msg;
    ASSERT_TRUE(peekMessage(msg, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_QUIT)) << "posted again";
    EXPECT_EQ(msg.wParam, 3u);
    (void)destroyWindow(*window);
}

}  // namespace
}  // namespace win
