#include <atomic>
#include <thread>

#include "support.h"

namespace win::testing {
namespace {

using QueueTest = MsgTest;

TEST_F(QueueTest, SentComeBeforePostedBeforePaintBeforeTimers) {
    const HWND h = make("Ordered", 5);
    ASSERT_TRUE(setTimer(h, 1, 100));
    pc.clock().advance(100);
    ASSERT_TRUE(postMessage(h, WM_USER + 1, 0, 0));
    showWindow(h, SW_SHOW);
    ASSERT_TRUE(postMessage(h, WM_USER + 2, 0, 0));
    std::atomic<LRESULT> answer{-1};
    std::thread sender([&] { answer = sendMessage(h, WM_USER + 9, 0, 0); });
    ASSERT_TRUE(waitUntil(sendWaiting));
    EXPECT_EQ(HIWORD(getQueueStatus(QS_ALLINPUT)), QS_SENDMESSAGE | QS_POSTMESSAGE | QS_PAINT | QS_TIMER);

    log.clear();
    pumpAll();
    sender.join();
    EXPECT_EQ(log, (std::vector<std::string>{"user+9(0)", "user+1(0)", "user+2(0)", "paint", "timer(1)"}));
    EXPECT_EQ(answer, 5);
}

TEST_F(QueueTest, QuitComesOnceAfterPostedMessagesAndBeforeTimers) {
    const HWND h = make();
    ASSERT_TRUE(setTimer(h, 1, 100));
    pc.clock().advance(100);
    ASSERT_TRUE(postMessage(h, WM_USER, 0, 0));
    postQuitMessage(3);

    MSG m;
    ASSERT_TRUE(getMessage(m));
    EXPECT_EQ(m.message, UINT(WM_USER));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, UINT(WM_QUIT));
    }
    EXPECT_FALSE(getMessage(m));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_TRUE(getMessage(m));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
}

TEST_F(QueueTest, FiltersChooseByWindowAndRange) {
    const HWND a = make();
    const HWND b = make();
    ASSERT_TRUE(postMessage(a, WM_USER + 1, 0, 0));
    ASSERT_TRUE(postMessage(b, WM_USER + 2, 0, 0));
    ASSERT_TRUE(postMessage(a, WM_USER + 3, 0, 0));
    ASSERT_TRUE(postMessage({}, WM_USER + 4, 0, 0));  // to the thread

    MSG m;
    ASSERT_TRUE(peekMessage(m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 2));
    ASSERT_TRUE(peekMessage(m, {}, WM_USER + 3, WM_USER + 4, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 3));
    EXPECT_FALSE(peekMessage(m, b, 0, 0, PM_REMOVE));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, UINT(WM_USER + 1));
    }
    ASSERT_TRUE(getMessage(m, a));
    ASSERT_TRUE(getMessage(m));
    EXPECT_EQ(m.message, UINT(WM_USER + 4));
    EXPECT_FALSE(m.hwnd);

    EXPECT_FALSE(getMessage(m, HWND{12345}));
    EXPECT_EQ(m.message, UINT(WM_NULL));
    EXPECT_EQ(lastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(QueueTest, TimerTicksGoToTheirProcedureAndPostedTimersToTheWindow) {
    const HWND h = make();
    std::vector<UINT_PTR> procTicks;
    ASSERT_TRUE(setTimer(h, 7, 100, [&](HWND w, UINT m, UINT_PTR id, DWORD) {
        EXPECT_EQ(w, h);
        EXPECT_EQ(m, UINT(WM_TIMER));
        procTicks.push_back(id);
    }));
    pc.clock().advance(100);
    log.clear();
    MSG m;
    ASSERT_TRUE(getMessage(m));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_NE(m.lParam, 0);
    dispatchMessage(m);
    EXPECT_EQ(procTicks, std::vector<UINT_PTR>{7});

    // Another program's WM_TIMER(0, 0) reaches the window procedure; one that
    // names no procedure of ours is dropped.
    ASSERT_TRUE(postMessage(h, WM_TIMER, 0, 0));
    ASSERT_TRUE(postMessage(h, WM_TIMER, 7, 0x7777));
    pumpAll();
    EXPECT_EQ(log, std::vector<std::string>{"timer(0)"});
    EXPECT_EQ(procTicks.size(), 1u);
}

}  // namespace
}  // namespace win::testing
