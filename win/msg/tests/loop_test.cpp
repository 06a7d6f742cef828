#include "support.h"

namespace win::testing {
namespace {

using LoopTest = MsgTest;

// A modal loop run from a handler pumps every message of the thread, ends
// from a handler with its code, and leaves the outer loop to carry on.
TEST_F(LoopTest, NestedLoopPumpsTheThreadAndEndsFromAHandler) {
    MessageLoop* inner = nullptr;
    std::vector<std::string> seen;
    std::size_t depthInside = 0;
    int innerResult = -1;
    const HWND h = makeWith("Main", [&](HWND w, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        seen.push_back(describe(m, wp));
        if (m == WM_USER + 1) {  // open a "dialog"
            MessageLoop modal;
            inner = &modal;
            (void)postMessage(w, WM_USER + 2, 0, 0);
            (void)setTimer(w, 12345, 1000);
            innerResult = modal.run();
            inner = nullptr;
            seen.push_back("closed " + std::to_string(innerResult));
        } else if (m == WM_USER + 2) {
            depthInside = MessageLoop::stack().size();
        } else if (m == WM_TIMER && wp == 12345) {
            (void)killTimer(w, 12345);
            inner->exit(IDOK);
            (void)postMessage(w, WM_USER + 3, 0, 0);
        } else if (m == WM_USER + 3) {
            postQuitMessage(9);
        }
        return 0;
    });
    ASSERT_TRUE(postMessage(h, WM_USER + 1, 0, 0));
    seen.clear();

    MessageLoop outer;
    EXPECT_EQ(outer.run(), 9);
    EXPECT_TRUE(outer.endedByQuit());
    EXPECT_EQ(innerResult, IDOK);
    EXPECT_EQ(depthInside, 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"user+1(0)", "user+2(0)", "timer(12345)", "closed 1", "user+3(0)"}));
    EXPECT_TRUE(MessageLoop::stack().empty());
    // The quit was posted again for the loops below.
    MSG m;
    EXPECT_FALSE(getMessage(m));
    EXPECT_EQ(m.wParam, 9u);
}

TEST_F(LoopTest, QuitEndsEveryStackedLoop) {
    bool innerByQuit = false;
    const HWND h = makeWith("Main", [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER) {
            MessageLoop modal;
            postQuitMessage(4);
            modal.run();
            innerByQuit = modal.endedByQuit();
        }
        return 0;
    });
    ASSERT_TRUE(postMessage(h, WM_USER, 0, 0));
    EXPECT_EQ(runMessageLoop(), 4);
    EXPECT_TRUE(innerByQuit);
}

TEST_F(LoopTest, ExitTakesEffectWhenControlReturnsToTheLoop) {
    MessageLoop early;
    early.exit(IDCANCEL);  // a dialog that ends inside its own initialisation
    EXPECT_EQ(early.run(), IDCANCEL);

    // Ending the outer loop from inside the inner one ends it after the inner.
    MessageLoop outer;
    std::vector<std::string> order;
    const HWND h = makeWith("Main", [&](HWND w, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER) {
            MessageLoop inner;
            (void)postMessage(w, WM_USER + 1, 0, 0);
            order.push_back("inner " + std::to_string(inner.run()));
        } else if (m == WM_USER + 1) {
            outer.exit(2);
            MessageLoop::stack().back()->exit(1);
        }
        return 0;
    });
    ASSERT_TRUE(postMessage(h, WM_USER, 0, 0));
    order.push_back("outer " + std::to_string(outer.run()));
    EXPECT_EQ(order, (std::vector<std::string>{"inner 1", "outer 2"}));
}

// A headless test acts when the dialog's loop has nothing to do, before any
// virtual time passes.
TEST_F(LoopTest, IdleHooksActWhenTheLoopHasNothingToDo) {
    const HWND dlg = make("Countdown");
    ASSERT_TRUE(setTimer(dlg, 1, 60'000));
    int loopIdles = 0;
    MessageLoop modal({.preTranslate =
                           [&](MSG& m) {
                               if (m.message != WM_COMMAND) return false;
                               modal.exit(int(m.wParam));
                               return true;
                           },
                       .onIdle = [&] { return ++loopIdles < 0; }});
    int hookCalls = 0;
    const std::uint64_t t0 = pc.clock().tickCount64();
    setIdleHook([&] {
        ++hookCalls;
        EXPECT_EQ(MessageLoop::stack().back(), &modal);
        if (pc.clock().tickCount64() - t0 < 60'000) return false;  // let the timer run once
        return postMessage(dlg, WM_COMMAND, IDOK, 0).ok();         // then "click OK"
    });
    log.clear();
    EXPECT_EQ(modal.run(), IDOK);
    EXPECT_EQ(log, std::vector<std::string>{"timer(1)"});
    EXPECT_EQ(hookCalls, 2);
    EXPECT_EQ(loopIdles, 2);
    EXPECT_EQ(pc.clock().tickCount64() - t0, 60'000u);
}

}  // namespace
}  // namespace win::testing
