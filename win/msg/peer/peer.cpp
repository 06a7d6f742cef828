// quillet-msg-peer: see peer_protocol.h.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "machine/machine.h"
#include "win/base/clock.h"
#include "win/msg/loop.h"
#include "win/msg/peer/peer_protocol.h"
#include "win/msg/window.h"

namespace {

using namespace win;

FILE* gLog = stdout;
LRESULT gResult = 0;
bool gExitOnClose = false;
std::string gGate;
std::string gName;
const MSG* gDispatching = nullptr;

[[gnu::format(printf, 1, 2)]] void record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(gLog, format, args);
    va_end(args);
    std::fputc('\n', gLog);
    std::fflush(gLog);
}

void stall(std::chrono::milliseconds most) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        if (!gGate.empty() && std::filesystem::exists(gGate, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LRESULT peerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const char* how = inSendMessage() ? "sent" : gDispatching && gDispatching->message == message ? "posted" : "own";
    record("%s 0x%04x %llu %lld", how, message, static_cast<unsigned long long>(wParam),
           static_cast<long long>(carriesPointer(message) ? 0 : lParam));
    switch (message) {
        case WM_CREATE: return 0;
        case WM_TIMER:
            record("timer %s %llu", gName.c_str(), static_cast<unsigned long long>(win::clock().tickCount64()));
            return 0;
        case WM_DESTROY: postQuitMessage(0); return 0;
        case WM_CLOSE:
            if (gExitOnClose) (void)destroyWindow(hwnd);
            return gResult;
        case peer::kStall:
            record("stall-begin %llu", static_cast<unsigned long long>(wParam));
            stall(std::chrono::milliseconds(wParam));
            record("stall-end");
            return gResult;
        case peer::kPostBack: {
            const Status s = postMessage(HWND{std::uint64_t(lParam)}, UINT(wParam), 0, 0);
            record("postback %u", s.error());
            return gResult;
        }
        case peer::kSendBack: {
            const LRESULT r = sendMessage(HWND{std::uint64_t(lParam)}, UINT(wParam), 0, 0);
            record("sendback %lld %u", static_cast<long long>(r), r ? 0u : lastError());
            return r;
        }
        default: return gResult;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Owns a window of a given class and records every message it receives"};
    std::string className;
    std::string title;
    std::string logPath;
    long long result = 0;
    app.add_option("--class", className, "window class")->required();
    app.add_option("--title", title, "window title");
    app.add_option("--result", result, "answer to messages it does not handle");
    app.add_option("--log", logPath, "file to append the record to (default: stdout)");
    app.add_option("--gate", gGate, "a stall ends early once this file exists");
    app.add_flag("--exit-on-close", gExitOnClose, "end the program on WM_CLOSE");
    unsigned timerMs = 0;
    app.add_option("--timer", timerMs, "a window timer of this many ms, each tick recorded as \"timer CLASS TICK\"");
    CLI11_PARSE(app, argc, argv);
    gResult = result;
    // A test that dies must not leave its peers behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    if (!machine::current()) {
        std::fprintf(stderr, "quillet-msg-peer: %s\n", machine::currentError().c_str());
        return 2;
    }
    if (!logPath.empty() && !(gLog = std::fopen(logPath.c_str(), "a"))) {
        std::perror(logPath.c_str());
        return 2;
    }
    if (!registerClass({className, peerProc})) return 3;
    const auto hwnd = createWindow({.className = className, .title = title});
    if (!hwnd) {
        std::fprintf(stderr, "quillet-msg-peer: %s\n", errorName(hwnd.error()).c_str());
        return 3;
    }
    gName = className;
    if (timerMs && !setTimer(*hwnd, 1, timerMs)) return 3;
    record("ready %llu", static_cast<unsigned long long>(hwnd->value));

    MSG msg;
    while (getMessage(msg)) {
        gDispatching = &msg;
        dispatchMessage(msg);
        gDispatching = nullptr;
    }
    return int(msg.wParam);
}
