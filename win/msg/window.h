#pragma once
// Window classes, windows, and sending and posting messages to them.
//
// As on Windows, a window belongs to the thread that created it; its procedure
// runs only on that thread. A top-level window can be found by class name
// and/or title (without regard to case) from any process of the machine, and
// messages reach it from anywhere: a send from the owning thread calls the
// procedure at once; a send from any other thread or process waits until the
// owning thread pumps (getMessage, peekMessage, a MessageLoop, msgWaitForInput,
// or its own wait for a send) - never while it blocks in a plain wait.
//
// Where we differ: a cross-thread send waits at most sendBound() (30 s unless
// set), so a receiver that never pumps cannot hang its senders for ever; the
// sender then gets ERROR_TIMEOUT and, as with SendMessageTimeout, the message
// is withdrawn unless the receiver had already begun handling it. Only
// integers cross threads; messages whose parameters are pointers fail there
// with ERROR_MESSAGE_SYNC_ONLY. Child windows are known to their own process
// only. There is no screen: no positions, sizes or input.
//
//   win::registerClass({"LauncherClass", LauncherWndProc});
//   auto w = win::createWindow({.className = "LauncherClass", .title = "Quillet Launcher"});
//   if (win::HWND l = win::findWindow("LauncherClass", {})) win::sendMessage(l, win::WM_CLOSE, 0, 0);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"
#include "win/msg/messages.h"

namespace win {

struct WindowClass {
    std::string name{};  // compared without regard to case
    WindowProc proc{};   // empty: defWindowProc
};

// ERROR_CLASS_ALREADY_EXISTS when the process has registered the name.
Status registerClass(WindowClass c);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of it exist.
Status unregisterClass(std::string_view name);

struct WindowSpec {
    std::string_view className{};
    std::string_view title{};
    DWORD style = 0;               // WS_CHILD makes a child of parent; WS_VISIBLE shows it after WM_CREATE
    HWND parent{};                 // the parent of a child, the owner of a top-level window (may be none)
    UINT_PTR id = 0;               // a child's control id
    void* createParams = nullptr;  // CREATESTRUCT::lpCreateParams of WM_CREATE
    WindowProc proc{};             // this window's procedure in place of the class's (empty: the class's)
};

// Creates the window on the calling thread and sends it WM_CREATE (lParam: a
// CREATESTRUCT*) before returning. When WM_CREATE answers -1 the window is
// destroyed again and creation fails with ERROR_CANCELLED. Fails with
// ERROR_CANNOT_FIND_WND_CLASS for an unknown class and ERROR_PATH_NOT_FOUND
// when the process has no machine.
Result<HWND> createWindow(const WindowSpec& desc);
// Sends WM_DESTROY, then destroys the window's children and owned windows,
// its timers and the messages queued for it. Only the owning thread may
// (ERROR_ACCESS_DENIED otherwise).
Status destroyWindow(HWND hwnd);
// A window of any process; for another process, top-level windows only.
bool isWindow(HWND hwnd);
// The most recently created top-level window of the machine whose class and
// title match (nullopt matches any); hidden windows count. Windows of ended
// or crashed processes are never found.
HWND findWindow(std::optional<std::string_view> className, std::optional<std::string_view> title);
// Every top-level window of the machine's live processes, newest first
// (EnumWindows), hidden ones included.
std::vector<HWND> topLevelWindows();

Result<std::string> getWindowText(HWND hwnd);
// Sends WM_SETTEXT to a window of this thread (defWindowProc stores it);
// windows of other threads: ERROR_ACCESS_DENIED.
Status setWindowText(HWND hwnd, std::string_view text);
Result<std::string> getClassName(HWND hwnd);
// The id of the process that owns the window; 0 when there is none.
DWORD windowProcessId(HWND hwnd);

HWND getParent(HWND hwnd);
UINT_PTR getDlgCtrlID(HWND hwnd);
HWND getDlgItem(HWND parent, UINT_PTR id);

// Returns whether the window was visible before.
bool showWindow(HWND hwnd, int cmd);
bool isWindowVisible(HWND hwnd);
// Returns whether the window was disabled before; sends WM_ENABLE on a change.
bool enableWindow(HWND hwnd, bool enable);
bool isWindowEnabled(HWND hwnd);

// The update state behind WM_PAINT: a visible window that is invalid gets
// WM_PAINT when its thread has nothing else to do, until it is validated
// (defWindowProc validates). Showing a window invalidates it.
void invalidateWindow(HWND hwnd);
void validateWindow(HWND hwnd);

// GWLP_USERDATA: one integer the window's owner may keep with it.
LONG_PTR setWindowData(HWND hwnd, LONG_PTR value);
LONG_PTR windowData(HWND hwnd);
// Replaces the window's procedure (subclassing); returns the previous one.
WindowProc setWindowProc(HWND hwnd, WindowProc proc);

// WM_CLOSE destroys; WM_PAINT validates; WM_SETTEXT/WM_GETTEXT/
// WM_GETTEXTLENGTH keep the title; a child passes WM_HELP to its parent.
LRESULT defWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The procedure's answer; 0 with lastError() set when the send failed:
// ERROR_INVALID_WINDOW_HANDLE at once for a window that is gone (or whose
// process ended meanwhile), ERROR_TIMEOUT after sendBound().
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same with its own bound; a window of the calling thread is called
// directly and the bound does not apply.
Result<LRESULT> sendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs);
// Queues the message and returns. No window: a message for the calling
// thread itself. ERROR_NOT_ENOUGH_QUOTA when the receiver's queue is full.
Status postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// True while the current procedure call handles a message sent by another
// thread or process.
bool inSendMessage();

// The bound on every cross-thread send of this process, measured in real
// time even under a virtual clock (it guards against real hangs). The
// environment variable QUILLET_SEND_BOUND_MS sets it for a whole program.
constexpr DWORD kDefaultSendBoundMs = 30'000;
DWORD sendBound();
void setSendBound(DWORD milliseconds);

}  // namespace win
