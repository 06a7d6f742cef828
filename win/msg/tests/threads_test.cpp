// Messages between threads of one process travel the same way as between
// processes (through the receiving thread's endpoint), so these tests also
// cover the transport.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "support.h"
#include "win/msg/transport.h"

namespace win::testing {
namespace {

namespace fs = std::filesystem;
using ThreadsTest = MsgTest;

TEST_F(ThreadsTest, SentMessageIsDeliveredOnlyWhileTheReceiverPumps) {
    std::thread::id handledOn;
    bool wasInterThread = false;
    const HWND h = makeWith("Receiver", [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != WM_USER) return 0;
        handledOn = std::this_thread::get_id();
        wasInterThread = inSendMessage();
        return 42;
    });
    std::atomic<bool> done{false};
    LRESULT answer = 0;
    std::thread sender([&] {
        answer = sendMessage(h, WM_USER, 0, 0);
        done = true;
    });
    ASSERT_TRUE(waitUntil(sendWaiting));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a plain wait delivers nothing
    EXPECT_FALSE(done);
    EXPECT_EQ(handledOn, std::thread::id{});

    MSG m;
    EXPECT_FALSE(peekMessage(m, {}, 0, 0, PM_REMOVE));  // delivered here, not returned
    sender.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_TRUE(wasInterThread);
    EXPECT_FALSE(inSendMessage());
}

TEST_F(ThreadsTest, PostsFromAnotherThreadArriveInOrder) {
    const HWND h = make("Receiver");
    std::thread([&] {
        for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(postMessage(h, WM_COMMAND, i, 0));
    }).join();
    log.clear();
    pumpAll();
    ASSERT_EQ(log.size(), 100u);
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], describe(WM_COMMAND, i));
}

// A thread waiting for its own send still takes sends meant for it, so two
// threads sending to each other cannot deadlock.
TEST_F(ThreadsTest, SenderTakesIncomingSendsWhileItWaits) {
    const HWND mine = makeWith(
        "Mine", [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_USER + 2 && inSendMessage() ? 41 : 0; });
    std::promise<HWND> made;
    std::thread other([&] {
        const auto theirs =
            createWindow({.className = "TestWindow", .proc = [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                              if (m == WM_USER + 1) return sendMessage(mine, WM_USER + 2, 0, 0) + 1;
                              if (m == WM_USER + 3) postQuitMessage(0);
                              return 0;
                          }});
        made.set_value(theirs.valueOr({}));
        runMessageLoop();
    });
    const HWND theirs = made.get_future().get();
    ASSERT_TRUE(theirs);
    EXPECT_EQ(sendMessage(theirs, WM_USER + 1, 0, 0), 42);
    EXPECT_TRUE(postMessage(theirs, WM_USER + 3, 0, 0));
    other.join();
    EXPECT_FALSE(isWindow(theirs));  // a thread's windows end with it
}

// As SendMessageTimeout: a message the receiver never took is withdrawn.
TEST_F(ThreadsTest, TimedOutSendIsWithdrawnWhenNotYetTaken) {
    std::promise<HWND> made;
    std::promise<void> pump;
    std::vector<std::string> seen;
    std::thread other([&] {
        const auto h = createWindow({.className = "TestWindow", .proc = [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
                                         if (m == WM_CREATE) return 0;
                                         seen.push_back(describe(m, w));
                                         if (m == WM_USER + 2) postQuitMessage(0);
                                         return 7;
                                     }});
        made.set_value(h.valueOr({}));
        pump.get_future().wait();  // a plain wait
        runMessageLoop();
    });
    const HWND h = made.get_future().get();
    EXPECT_EQ(sendMessageTimeout(h, WM_USER + 1, 0, 0, 30).error(), ERROR_TIMEOUT);
    setSendBound(30);
    EXPECT_EQ(sendMessage(h, WM_USER + 1, 0, 0), 0);
    EXPECT_EQ(lastError(), ERROR_TIMEOUT);
    setSendBound(kDefaultSendBoundMs);
    pump.set_value();
    EXPECT_EQ(sendMessage(h, WM_USER + 2, 0, 0), 7);
    other.join();
    EXPECT_EQ(seen, std::vector<std::string>{"user+2(0)"});
}

TEST_F(ThreadsTest, SendFailsAtOnceWhenTheReceiverEnds) {
    std::promise<HWND> made;
    std::thread other([&] {
        made.set_value(createWindow({.className = "TestWindow"}).valueOr({}));
        (void)waitUntil(sendWaiting);  // then the thread ends without answering
    });
    const HWND h = made.get_future().get();
    // Not ERROR_TIMEOUT: the end of the receiver is seen, not waited out.
    EXPECT_EQ(sendMessageTimeout(h, WM_USER, 0, 0, 60'000).error(), ERROR_INVALID_WINDOW_HANDLE);
    other.join();
    EXPECT_FALSE(isWindow(h));
}

// What arrives at an endpoint is checked: broken records drop their sender,
// pointers and unknown windows are refused, and the queue carries on.
TEST_F(ThreadsTest, EndpointSurvivesBrokenAndHostilePeers) {
    const HWND h = make("Target");
    const fs::path dir = pc.machine().runDir() / "msg";
    fs::path endpoint;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".sock") endpoint = e.path();
    ASSERT_FALSE(endpoint.empty());
    const auto connectRaw = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, endpoint.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    using msgdetail::Wire;
    using msgdetail::WireKind;
    const auto wire = [&](WireKind kind, HWND to, UINT message) {
        Wire w;
        w.kind = std::uint16_t(kind);
        w.seq = 1;
        w.hwnd = to.value;
        w.message = message;
        return w;
    };

    const int junk = connectRaw();
    ASSERT_EQ(::send(junk, "garbage", 7, 0), 7);
    const Wire late = wire(WireKind::Post, h, WM_USER + 1);
    ASSERT_EQ(::send(junk, &late, sizeof late, 0), ssize_t(sizeof late));  // after the junk: dropped

    const int peer = connectRaw();
    for (const Wire& w : {wire(WireKind::Post, h, WM_USER + 2), wire(WireKind::Post, h, WM_SETTEXT),
                          wire(WireKind::Send, HWND{0xdead0}, WM_USER + 3)})
        ASSERT_EQ(::send(peer, &w, sizeof w, 0), ssize_t(sizeof w));
    log.clear();
    pumpAll();
    EXPECT_EQ(log, std::vector<std::string>{"user+2(0)"});
    EXPECT_EQ(getWindowText(h).valueOr(""), "Target");

    Wire reply;
    ASSERT_EQ(::recv(peer, &reply, sizeof reply, 0), ssize_t(sizeof reply));
    EXPECT_EQ(reply.kind, std::uint16_t(WireKind::Reply));
    EXPECT_EQ(reply.error, ERROR_INVALID_WINDOW_HANDLE);
    char byte;
    const ssize_t n = ::recv(junk, &byte, 1, MSG_DONTWAIT);  // the broken peer was dropped
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
    ::close(junk);
    ::close(peer);
}

}  // namespace
}  // namespace win::testing

namespace win::testing {
namespace {

// Socket addresses hold 108 bytes; a machine deeper than that still works.
TEST(DeepMachine, EndpointsWorkBeyondTheSocketPathLimit) {
    const fs::path deep = fs::temp_directory_path() / ("quillet-deep-" + std::to_string(::getpid())) /
                          std::string(60, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", deep.c_str(), 1);
    {
        machine::testing::TempMachine pc;
        old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
        ASSERT_GT((pc.machine().runDir() / "msg").string().size(), 108u);
        (void)registerClass(
            {"DeepWindow", [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_USER ? 3 : 0; }});
        const auto h = createWindow({.className = "DeepWindow"});
        ASSERT_TRUE(h) << errorName(h.error());
        LRESULT answer = 0;
        std::thread sender([&] { answer = sendMessage(*h, WM_USER, 0, 0); });
        ASSERT_TRUE(waitUntil(sendWaiting));
        MSG m;
        (void)peekMessage(m, {}, 0, 0, PM_REMOVE);
        sender.join();
        EXPECT_EQ(answer, 3);
        EXPECT_TRUE(destroyWindow(*h));
    }
    fs::remove_all(deep.parent_path().parent_path());
}

}  // namespace
}  // namespace win::testing
