#pragma once
// Shared by the message tests: a fresh machine, and windows whose procedure
// writes what they get into a log ("command(40605)", "timer(1)", ...).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/testing/temp_machine.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"

namespace win::testing {

inline std::string describe(UINT m, WPARAM w) {
    const auto named = [&](const char* name) { return std::string(name) + "(" + std::to_string(w) + ")"; };
    switch (m) {
        case WM_CREATE: return "create";
        case WM_DESTROY: return "destroy";
        case WM_PAINT: return "paint";
        case WM_CLOSE: return "close";
        case WM_SHOWWINDOW: return named("show");
        case WM_COMMAND: return named("command");
        case WM_TIMER: return named("timer");
        default: break;
    }
    if (m >= WM_USER && m < WM_APP) return named(("user+" + std::to_string(m - WM_USER)).c_str());
    return named(std::to_string(m).c_str());
}

class MsgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)registerClass({"TestWindow", {}}); }

    void TearDown() override {
        // Procedures may hold references into the test body, which has ended.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            (void)setWindowProc(*it, {});
            (void)destroyWindow(*it);
        }
        MSG m;
        while (peekMessage(m, {}, 0, 0, PM_REMOVE)) {
        }
        setIdleHook({});
    }

    // A window of this thread that logs every message and answers `answer`
    // (WM_PAINT validates). Fails the test when it cannot be made.
    HWND make(std::string_view title = "", LRESULT answer = 0, DWORD style = 0, HWND parent = {}) {
        return makeWith(title, recorder(answer), style, parent);
    }
    HWND makeWith(std::string_view title, WindowProc proc, DWORD style = 0, HWND parent = {}, UINT_PTR id = 0) {
        auto h = createWindow({.className = "TestWindow",
                               .title = title,
                               .style = style,
                               .parent = parent,
                               .id = id,
                               .proc = std::move(proc)});
        EXPECT_TRUE(h) << errorName(h.error());
        if (!h) return {};
        made_.push_back(*h);
        return *h;
    }
    WindowProc recorder(LRESULT answer = 0) {
        return [this, answer](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
            log.push_back(describe(m, w));
            if (m == WM_PAINT) validateWindow(h);
            return m == WM_CREATE ? 0 : answer;
        };
    }
    // Gets and dispatches until nothing is left (without idling).
    void pumpAll() {
        MSG m;
        while (peekMessage(m, {}, 0, 0, PM_REMOVE)) dispatchMessage(m);
    }

    machine::testing::TempMachine pc;
    std::vector<std::string> log;

private:
    std::vector<HWND> made_;
};

}  // namespace win::testing

#include <chrono>
#include <functional>
#include <thread>

namespace win::testing {

// Polls (real time) until pred holds; false after ten seconds.
inline bool waitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool sendWaiting() { return HIWORD(getQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE; }

}  // namespace win::testing
