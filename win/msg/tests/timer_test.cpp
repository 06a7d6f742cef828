#include "support.h"

namespace win::testing {
namespace {

using TimerTest = MsgTest;

// Advances the virtual clock and reports the ticks that are then due.
class Ticks {
public:
    explicit Ticks(machine::testing::TempMachine& pc) : pc_(pc) {}
    std::vector<UINT_PTR> after(std::uint64_t ms) {
        pc_.clock().advance(ms);
        std::vector<UINT_PTR> ids;
        MSG m;
        while (peekMessage(m, {}, WM_TIMER, WM_TIMER, PM_REMOVE)) ids.push_back(m.wParam);
        return ids;
    }

private:
    machine::testing::TempMachine& pc_;
};

using Ids = std::vector<UINT_PTR>;

TEST_F(TimerTest, SettingAnExistingIdRestartsIt) {
    const HWND h = make();
    Ticks ticks(pc);
    ASSERT_EQ(setTimer(h, 1, 1000).valueOr(0), 1u);
    EXPECT_EQ(ticks.after(900), Ids{});
    ASSERT_TRUE(setTimer(h, 1, 1000));
    EXPECT_EQ(ticks.after(200), Ids{});
    EXPECT_EQ(ticks.after(800), Ids{1});
    // A new interval takes effect at once.
    ASSERT_TRUE(setTimer(h, 1, 50));
    EXPECT_EQ(ticks.after(50), Ids{1});
}

TEST_F(TimerTest, TicksCoalesceAndKillDropsAPendingOne) {
    const HWND h = make();
    Ticks ticks(pc);
    ASSERT_TRUE(setTimer(h, 1, 100));
    ASSERT_TRUE(setTimer(h, 2, 250));
    EXPECT_EQ(ticks.after(1000), (Ids{1, 2}));  // ten intervals of 1 are one tick; earliest due first
    EXPECT_EQ(ticks.after(99), Ids{});          // due again one interval after the last period
    EXPECT_EQ(ticks.after(1), Ids{1});
    pc.clock().advance(1000);
    ASSERT_TRUE(killTimer(h, 1));
    EXPECT_EQ(ticks.after(0), Ids{2});
    EXPECT_EQ(killTimer(h, 1).error(), ERROR_INVALID_PARAMETER);
}

TEST_F(TimerTest, IntervalsAreClampedToTheMinimum) {
    const HWND h = make();
    Ticks ticks(pc);
    ASSERT_TRUE(setTimer(h, 4, 0));
    EXPECT_EQ(ticks.after(USER_TIMER_MINIMUM - 1), Ids{});
    EXPECT_EQ(ticks.after(1), Ids{4});
}

TEST_F(TimerTest, WindowTimersListsEachWindowsRunningTimersByIdWithClampedIntervals) {
    const HWND h = make();
    const HWND other = make();
    ASSERT_TRUE(setTimer(h, 7, 15000));
    ASSERT_TRUE(setTimer(h, 2, 0));
    ASSERT_TRUE(setTimer(other, 1, 100));
    EXPECT_EQ(windowTimers(h), (std::vector<TimerEntry>{{2, USER_TIMER_MINIMUM}, {7, 15000}}));
    ASSERT_TRUE(killTimer(h, 7));
    EXPECT_EQ(windowTimers(h), (std::vector<TimerEntry>{{2, USER_TIMER_MINIMUM}}));
    EXPECT_EQ(windowTimers(other), (std::vector<TimerEntry>{{1, 100}}));
}

TEST_F(TimerTest, ThreadTimersGetTheirOwnIds) {
    Ticks ticks(pc);
    const UINT_PTR a = setTimer({}, 0, 100).valueOr(0);
    const UINT_PTR b = setTimer({}, 0, 100).valueOr(0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(setTimer({}, a, 300).valueOr(0), a);  // an existing id is restarted
    EXPECT_EQ(ticks.after(100), Ids{b});
    EXPECT_EQ(ticks.after(200), (Ids{b, a}));
    EXPECT_TRUE(killTimer({}, a));
    EXPECT_TRUE(killTimer({}, b));
}

// The launcher's day: a 4-second poll, a 60-second day check and a 15-second
// hold-off, for an hour, in no real time.
TEST_F(TimerTest, AnHourOfTimersRunsInVirtualTime) {
    int polls = 0, dayChecks = 0, holdOffs = 0;
    const HWND h = makeWith("Launcher", [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == WM_TIMER && w == 1) ++polls;
        return 0;
    });
    const std::uint64_t start = pc.clock().tickCount64();
    ASSERT_TRUE(setTimer(h, 1, 4000));
    ASSERT_TRUE(setTimer(h, 7, 15000, [&](HWND, UINT, UINT_PTR, DWORD) { ++holdOffs; }));
    ASSERT_TRUE(setTimer(h, 6, 60000, [&](HWND, UINT, UINT_PTR, DWORD) {
        if (++dayChecks == 60) postQuitMessage(0);
    }));

    EXPECT_EQ(runMessageLoop(), 0);
    EXPECT_EQ(pc.clock().tickCount64() - start, 3'600'000u);
    EXPECT_EQ(dayChecks, 60);
    EXPECT_EQ(polls, 900);
    EXPECT_EQ(holdOffs, 240);
}

TEST_F(TimerTest, MessageAwareWaitSleepsUntilInputOrTimeout) {
    const HWND h = make();
    const std::uint64_t t0 = pc.clock().tickCount64();
    EXPECT_FALSE(msgWaitForInput(250));
    EXPECT_EQ(pc.clock().tickCount64() - t0, 250u);

    ASSERT_TRUE(setTimer(h, 1, 100));
    EXPECT_TRUE(msgWaitForInput(250));
    EXPECT_EQ(pc.clock().tickCount64() - t0, 350u);
    // Input already waiting ends the wait at once; a mask without it does not.
    EXPECT_TRUE(msgWaitForInput(250, QS_TIMER));
    EXPECT_FALSE(msgWaitForInput(50, QS_POSTMESSAGE));
    EXPECT_EQ(pc.clock().tickCount64() - t0, 400u);
    ASSERT_TRUE(killTimer(h, 1));
    ASSERT_TRUE(postMessage(h, WM_USER, 0, 0));
    EXPECT_TRUE(msgWaitForInput(kWaitForever));
    EXPECT_EQ(pc.clock().tickCount64() - t0, 400u);
}

TEST_F(TimerTest, WaitOnObjectsAndInputRunsOnVirtualTimeAndLooksAtObjectsFirst) {
    const HWND h = make();
    log.clear();
    auto event = createEvent("", true, false);
    ASSERT_TRUE(event);
    const std::uint64_t t0 = pc.clock().tickCount64();
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 250, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_EQ(pc.clock().tickCount64() - t0, 250u);
    // A tick wakes it when the mask has QS_TIMER, at the tick's time.
    ASSERT_TRUE(setTimer(h, 1, 100));
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 1000, QS_SENDMESSAGE), WAIT_TIMEOUT);
    EXPECT_EQ(pc.clock().tickCount64() - t0, 1250u);
    ASSERT_TRUE(setTimer(h, 1, 100));
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 1000, QS_TIMER), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(pc.clock().tickCount64() - t0, 1350u);
    // Input already waiting, and a signaled object: the object is reported.
    ASSERT_TRUE(event->set());
    EXPECT_EQ(msgWaitForMultipleObjects({&*event}, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    EXPECT_EQ(msgWaitForMultipleObjects({}, 0, QS_TIMER), WAIT_OBJECT_0);  // no objects: input is index 0
    ASSERT_TRUE(killTimer(h, 1));
    EXPECT_EQ(msgWaitForMultipleObjects({}, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_TRUE(log.empty());  // nothing was dispatched

    auto closed = createEvent("", true, true);
    ASSERT_TRUE(closed && closed->close());
    auto weak = createEvent("MsgWaitWeak", true, true);
    auto modifyOnly = openEvent(EVENT_MODIFY_STATE, "MsgWaitWeak");
    ASSERT_TRUE(weak && modifyOnly);
    std::vector<const WaitObject*> tooMany(MAXIMUM_WAIT_OBJECTS, &*event);
    const struct {
        std::vector<const WaitObject*> objects;
        DWORD error;
    } failures[] = {
        {{&*event, &*closed}, ERROR_INVALID_HANDLE},
        {{&*modifyOnly}, ERROR_ACCESS_DENIED},
        {tooMany, ERROR_INVALID_PARAMETER},
    };
    for (const auto& f : failures) {
        setLastError(0);
        EXPECT_EQ(msgWaitForMultipleObjects(f.objects, 0, QS_ALLINPUT), WAIT_FAILED);
        EXPECT_EQ(lastError(), f.error);
    }
    tooMany.pop_back();  // 63 is allowed
    EXPECT_EQ(msgWaitForMultipleObjects(tooMany, 0, QS_ALLINPUT), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace win::testing
