// Two processes: this test and quillet-msg-peer, on one machine, in real time.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "machine/clock.h"
#include "support.h"
#include "win/base/clock.h"
#include "win/msg/peer/peer_protocol.h"

extern char** environ;

namespace win::testing {
namespace {

namespace fs = std::filesystem;

class Peer {
public:
    Peer(const fs::path& log, std::vector<std::string> options) : log_(log) {
        std::vector<std::string> args{QUILLET_MSG_PEER, "--log", log.string()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, QUILLET_MSG_PEER, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Peer() {
        if (pid_ > 0) kill();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    pid_t pid() const { return pid_; }

    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int exitCode() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool waitFor(const std::string& line) const {
        return waitUntil([&] { return has(line); });
    }
    // The line's position in the record, or -1.
    long indexOf(const std::string& line) const {
        const auto all = lines();
        const auto it = std::find(all.begin(), all.end(), line);
        return it == all.end() ? -1 : long(it - all.begin());
    }
    // Puts it into a plain wait of a minute (or until the gate opens).
    bool stall() const { return postMessage(window(), peer::kStall, 60'000, 0) && waitFor("stall-begin 60000"); }
    HWND window() const {
        HWND h;
        waitUntil([&] {
            for (const auto& l : lines())
                if (l.starts_with("ready ")) h = HWND{std::stoull(l.substr(6))};
            return bool(h);
        });
        return h;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

class CrossProcessTest : public MsgTest {
protected:
    Peer start(std::vector<std::string> options) {
        return Peer(pc.folder() / ("peer" + std::to_string(++peers_) + ".log"), std::move(options));
    }

    fs::path gate() const { return pc.folder() / "gate"; }
    void openGate() const { std::ofstream(gate()) << "go"; }

    RealClock real_;
    ScopedClock useReal_{real_};  // another process cannot follow our virtual time
    int peers_ = 0;
};

TEST_F(CrossProcessTest, PeerIsFoundAndTakesSendsAndPosts) {
    Peer peer = start({"--class", "LauncherClass", "--title", "Quillet Launcher", "--result", "42"});
    const HWND h = peer.window();
    ASSERT_TRUE(h);
    EXPECT_EQ(findWindow("LauncherClass", {}), h);
    EXPECT_EQ(findWindow({}, "quillet LAUNCHER"), h);
    EXPECT_TRUE(isWindow(h));
    EXPECT_EQ(windowProcessId(h), DWORD(peer.pid()));
    EXPECT_EQ(getWindowText(h).valueOr(""), "Quillet Launcher");
    EXPECT_EQ(getClassName(h).valueOr(""), "LauncherClass");

    EXPECT_EQ(sendMessage(h, WM_COMMAND, 40605, 0), 42);
    EXPECT_TRUE(postMessage(h, WM_COMMAND, 40609, 1));
    ASSERT_TRUE(peer.waitFor("posted 0x0111 40609 1"));
    EXPECT_LT(peer.indexOf("sent 0x0111 40605 0"), peer.indexOf("posted 0x0111 40609 1"));
}

TEST_F(CrossProcessTest, PeerSendsAndPostsToUs) {
    Peer peer = start({"--class", "PeerClass", "--result", "1"});
    const HWND h = peer.window();
    ASSERT_TRUE(h);
    const HWND mine = makeWith("Sink", [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        log.push_back(describe(m, w) + (inSendMessage() ? " sent " : " ") + std::to_string(l));
        return m == WM_USER + 7 ? 99 : 0;
    });
    log.clear();

    // Its send to us is delivered while we wait for our own.
    EXPECT_EQ(sendMessage(h, peer::kSendBack, WM_USER + 7, LPARAM(mine.value)), 99);
    EXPECT_TRUE(peer.has("sendback 99 0"));

    // Another program's WM_TIMER(0, 0) comes through the queue.
    EXPECT_EQ(sendMessage(h, peer::kPostBack, WM_TIMER, LPARAM(mine.value)), 1);
    ASSERT_TRUE(msgWaitForInput(20'000, QS_POSTMESSAGE));
    MSG m;
    ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, mine);
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    dispatchMessage(m);
    EXPECT_EQ(log, (std::vector<std::string>{"user+7(0) sent 0", "timer(0) 0"}));
}

TEST_F(CrossProcessTest, SentMessageWaitsUntilTheReceiverPumps) {
    Peer peer = start({"--class", "PeerClass", "--result", "5", "--gate", gate().string()});
    const HWND h = peer.window();
    ASSERT_TRUE(h && peer.stall());
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        openGate();
    });
    EXPECT_EQ(sendMessageTimeout(h, WM_USER + 2, 0, 0, 20'000).valueOr(-1), 5);
    opener.join();
    EXPECT_NE(peer.indexOf("stall-end"), -1);
    EXPECT_GT(peer.indexOf("sent 0x0402 0 0"), peer.indexOf("stall-end"));
}

TEST_F(CrossProcessTest, SafetyBoundReleasesTheSenderAndWithdrawsTheMessage) {
    Peer peer = start({"--class", "PeerClass", "--result", "5", "--gate", gate().string()});
    const HWND h = peer.window();
    ASSERT_TRUE(h && peer.stall());

    EXPECT_EQ(sendMessageTimeout(h, WM_USER + 3, 0, 0, 100).error(), ERROR_TIMEOUT);
    setSendBound(100);
    EXPECT_EQ(sendMessage(h, WM_USER + 4, 0, 0), 0);
    EXPECT_EQ(lastError(), ERROR_TIMEOUT);
    setSendBound(kDefaultSendBoundMs);

    openGate();
    EXPECT_EQ(sendMessage(h, WM_USER + 5, 0, 0), 5);
    EXPECT_TRUE(peer.has("sent 0x0405 0 0"));
    EXPECT_EQ(peer.indexOf("sent 0x0403 0 0"), -1);
    EXPECT_EQ(peer.indexOf("sent 0x0404 0 0"), -1);
}

TEST_F(CrossProcessTest, WindowOfAKilledProcessFailsAtOnce) {
    Peer peer = start({"--class", "PeerClass"});
    const HWND h = peer.window();
    ASSERT_TRUE(h);
    peer.kill();
    EXPECT_EQ(sendMessage(h, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(lastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(postMessage(h, WM_COMMAND, 40609, 1).error(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(isWindow(h));
    EXPECT_FALSE(findWindow("PeerClass", {}));

    // Killed while our send waits: the send ends then, not at its bound.
    Peer stalled = start({"--class", "PeerClass"});
    const HWND s = stalled.window();
    ASSERT_TRUE(s && stalled.stall());
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stalled.kill();
    });
    EXPECT_EQ(sendMessageTimeout(s, WM_USER, 0, 0, 60'000).error(), ERROR_INVALID_WINDOW_HANDLE);
    killer.join();
}

TEST_F(CrossProcessTest, PeerEndsOnCloseWhenAsked) {
    Peer peer = start({"--class", "InstelloClass", "--title", "INSTELLO", "--exit-on-close"});
    const HWND h = peer.window();
    ASSERT_TRUE(h);
    EXPECT_EQ(sendMessageTimeout(h, WM_CLOSE, 0, 0, 20'000).valueOr(-1), 0);
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_TRUE(peer.has("own 0x0002 0 0"));  // WM_DESTROY
    EXPECT_FALSE(findWindow("InstelloClass", {}));
    EXPECT_FALSE(isWindow(h));
}

TEST_F(CrossProcessTest, WaitOnObjectsWakesForAnotherProcesssSendButLeavesItToPeekMessage) {
    Peer peer = start({"--class", "PeerClass"});
    const HWND h = peer.window();
    ASSERT_TRUE(h);
    const HWND mine = makeWith("Sink", [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        log.push_back(describe(m, w) + (inSendMessage() ? " sent" : ""));
        return 7;
    });
    log.clear();
    auto event = createEvent("", true, false);
    ASSERT_TRUE(event);

    // A message it posts does not end a wait for sent messages only.
    ASSERT_TRUE(postMessage(h, peer::kPostBack, WM_USER + 1, LPARAM(mine.value)));
    ASSERT_TRUE(peer.waitFor("postback 0"));
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 100, QS_SENDMESSAGE), WAIT_TIMEOUT);
    // One it sends does, and waits for our peekMessage to be delivered.
    ASSERT_TRUE(postMessage(h, peer::kSendBack, WM_USER + 2, LPARAM(mine.value)));
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 20'000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(peer.has("sendback 7 0"));
    MSG m;
    ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);  // the posted one stays
    EXPECT_EQ(log, std::vector<std::string>{"user+2(0) sent"});
    EXPECT_TRUE(peer.waitFor("sendback 7 0"));
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);

    // An object signaled by another thread ends it with the object's index.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)event->set();
    });
    auto never = createEvent("", true, false);
    EXPECT_EQ(msgWaitForMultipleObjects({&*never, &*event}, 20'000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
    setter.join();
}

// The machine's virtual clock: the peers read it, this process (on its own
// clock) moves it.
TEST_F(CrossProcessTest, OnTheMachinesVirtualClockTimersOfTwoProcessesFireInTimeOrder) {
    machine::MachineClock& mc = pc.machine().clock();
    mc.setVirtual(fileTimeFromUnix(1'772'441'970));
    const std::uint64_t start = mc.tickCount64();
    const fs::path shared = pc.folder() / "timers.log";
    Peer a(shared, {"--class", "SevenSeconds", "--timer", "7000"});
    Peer b(shared, {"--class", "FiveSeconds", "--timer", "5000"});
    ASSERT_TRUE(waitUntil([&] { return findWindow("SevenSeconds", {}) && findWindow("FiveSeconds", {}); }));

    mc.advance(35'000);
    std::vector<std::pair<std::uint64_t, std::string>> ticks;
    for (const std::string& line : a.lines()) {
        char name[32];
        unsigned long long tick = 0;
        if (std::sscanf(line.c_str(), "timer %31s %llu", name, &tick) == 2) ticks.emplace_back(tick - start, name);
    }
    // In the log's order, which is time order; the two at 35 s in either.
    ASSERT_EQ(ticks.size(), 12u);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end(), [](auto& x, auto& y) { return x.first < y.first; }));
    std::sort(ticks.begin(), ticks.end());
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (std::uint64_t t = 5000; t <= 35'000; t += 5000) expected.emplace_back(t, "FiveSeconds");
    for (std::uint64_t t = 7000; t <= 35'000; t += 7000) expected.emplace_back(t, "SevenSeconds");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(mc.tickCount64() - start, 35'000u);

    // An advance returns once what it started is handled: a busy process
    // holds it, here a stall in real time.
    ASSERT_TRUE(postMessage(findWindow("FiveSeconds", {}), peer::kStall, 300, 0));
    ASSERT_TRUE(waitUntil([&] { return b.has("stall-begin 300"); }));
    mc.advance(5000);
    EXPECT_TRUE(b.has("stall-end"));
    EXPECT_EQ(mc.tickCount64() - start, 40'000u);
    mc.setReal();
}

TEST_F(CrossProcessTest, AKilledProcessHoldsNoAdvanceOfTheMachinesClockUp) {
    machine::MachineClock& mc = pc.machine().clock();
    mc.setVirtual(fileTimeFromUnix(1'772'441'970));
    Peer peer = start({"--class", "PeerClass", "--timer", "1000"});
    ASSERT_TRUE(peer.window() && peer.stall());  // busy for a minute
    // Killed and not yet reaped: a zombie, which does nothing more either.
    ::kill(peer.pid(), SIGKILL);
    mc.advance(10'000);
    EXPECT_EQ(peer.lines().back(), "stall-begin 60000");
    mc.setReal();
}

}  // namespace
}  // namespace win::testing
