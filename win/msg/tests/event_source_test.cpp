// An event source (a toolkit's display connection in real use) served by the
// thread's pumps, with a pipe standing in for the display.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "support.h"

namespace win::testing {
namespace {

// A pipe whose bytes the source turns into posted messages, one per byte.
class EventSourceTest : public MsgTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
        window_ = make("Target");
    }
    void TearDown() override {
        (void)setEventSource({});
        ::close(fds_[0]);
        ::close(fds_[1]);
        MsgTest::TearDown();
    }
    void install(int nextMs = -1) {
        (void)setEventSource({.fd = fds_[0], .dispatch = [this, nextMs] {
                                  ++runs;
                                  char c;
                                  while (::read(fds_[0], &c, 1) == 1) (void)postMessage(window_, WM_USER + c, 0, 0);
                                  return nextMs;
                              }});
    }
    void write(char c) { ASSERT_EQ(::write(fds_[1], &c, 1), 1); }

    int fds_[2] = {-1, -1};
    HWND window_{};
    int runs = 0;
};

TEST_F(EventSourceTest, GetMessageWakesForTheSourceAndReturnsWhatItPosted) {
    install();
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        write(5);
    });
    MSG m;
    ASSERT_TRUE(getMessage(m));  // no timer, no other thread: only the pipe can end the wait
    writer.join();
    EXPECT_EQ(m.hwnd, window_);
    EXPECT_EQ(m.message, WM_USER + 5u);
}

TEST_F(EventSourceTest, PeekServesAReadySourceWithoutWaitingAndLeavesAQuietOneAlone) {
    install();
    MSG m;
    EXPECT_FALSE(peekMessage(m, {}, 0, 0, PM_REMOVE));  // its first turn comes at once
    const int afterFirst = runs;
    EXPECT_FALSE(peekMessage(m, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(runs, afterFirst);  // nothing to read, no time asked for
    write(1);
    write(2);
    ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    EXPECT_EQ(runs, afterFirst + 1);
}

// The time a source asks for bounds the wait: a toolkit's own timers run
// although nothing reaches the descriptor.
TEST_F(EventSourceTest, MessageAwareWaitWakesWhenTheSourceAsksForItsTurn) {
    RealClock realClock;  // the source's time is real time
    ScopedClock real(realClock);
    int turns = 0;
    (void)setEventSource({.fd = fds_[0], .dispatch = [&] {
                              if (++turns == 3) (void)postMessage(window_, WM_USER + 9, 0, 0);
                              return 5;
                          }});
    EXPECT_TRUE(msgWaitForInput(10'000));
    EXPECT_EQ(turns, 3);
    MSG m;
    ASSERT_TRUE(peekMessage(m, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 9u);
}

TEST_F(EventSourceTest, ASourceThatPumpsIsNotRunInsideItself) {
    int depth = 0;
    int deepest = 0;
    (void)setEventSource({.fd = fds_[0], .dispatch = [&] {
                              deepest = std::max(deepest, ++depth);
                              char c;
                              while (::read(fds_[0], &c, 1) == 1) {
                              }
                              MSG inner;
                              write(3);  // readable again while it runs
                              (void)peekMessage(inner, {}, 0, 0, PM_REMOVE);
                              --depth;
                              return -1;
                          }});
    MSG m;
    (void)peekMessage(m, {}, 0, 0, PM_REMOVE);
    EXPECT_EQ(deepest, 1);
}

TEST_F(EventSourceTest, ReplacingTheSourceReturnsThePreviousAndAnEmptyOneRemovesIt) {
    install();
    const EventSource previous = setEventSource({});
    EXPECT_EQ(previous.fd, fds_[0]);
    write(4);
    MSG m;
    EXPECT_FALSE(peekMessage(m, {}, 0, 0, PM_REMOVE));
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace win::testing
