#include "win/sync/sync.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"

namespace win {
namespace {

namespace fs = std::filesystem;

class Sync : public ::testing::Test {
protected:
    machine::testing::TempMachine pc;
};

TEST_F(Sync, ASecondCreateFindsTheNameAndSharesTheObject) {
    auto first = createSemaphore("BAKOVA99", 0, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(lastError(), ERROR_SUCCESS);
    EXPECT_FALSE(first->alreadyExisted());

    auto second = createSemaphore("BAKOVA99", 0, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(lastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(second->alreadyExisted());

    EXPECT_EQ(waitForSingleObject(*second, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(first->release(1));
    EXPECT_EQ(waitForSingleObject(*second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(*first, 0), WAIT_TIMEOUT);

    auto lower = createSemaphore("bakova99", 0, 1);  // names keep their case
    ASSERT_TRUE(lower);
    EXPECT_FALSE(lower->alreadyExisted());
}

TEST_F(Sync, TheObjectEndsWithItsLastHandle) {
    auto a = createSemaphore("LAUNCHER99", 0, 1);
    ASSERT_TRUE(a);
    {
        auto viaOpen = openSemaphore(SEMAPHORE_MODIFY_STATE, "LAUNCHER99");
        ASSERT_TRUE(viaOpen);
    }
    EXPECT_TRUE(openSemaphore(SEMAPHORE_MODIFY_STATE, "LAUNCHER99"));  // a still holds it
    ASSERT_TRUE(a->close());
    EXPECT_EQ(a->close().error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(openSemaphore(SEMAPHORE_MODIFY_STATE, "LAUNCHER99").error(), ERROR_FILE_NOT_FOUND);
    auto again = createSemaphore("LAUNCHER99", 0, 1);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->alreadyExisted());
}

TEST_F(Sync, AProcessThatDiesWithoutClosingLeavesNoObject) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto s = createSemaphore("SETTAVO99", 0, 1);
        ::_exit(s && !s->alreadyExisted() ? 0 : 1);  // no destructors: as a crash
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(openSemaphore(SYNCHRONIZE, "SETTAVO99").error(), ERROR_FILE_NOT_FOUND);
    auto s = createSemaphore("SETTAVO99", 0, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(lastError(), ERROR_SUCCESS);
}

TEST_F(Sync, ReleaseStopsAtTheMaximum) {
    auto s = createSemaphore("counted", 1, 3);
    ASSERT_TRUE(s);
    LONG previous = -1;
    ASSERT_TRUE(s->release(2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(s->release(1).error(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(s->release(0).error(), ERROR_INVALID_PARAMETER);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waitForSingleObject(*s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(*s, 0), WAIT_TIMEOUT);
}

TEST_F(Sync, CreateChecksItsCounts) {
    struct Case {
        LONG initial, maximum;
        bool ok;
    } cases[] = {{0, 1, true}, {1, 1, true}, {2, 1, false}, {-1, 1, false}, {0, 0, false}, {0, -5, false}};
    for (const Case& c : cases) {
        auto s = createSemaphore("", c.initial, c.maximum);
        EXPECT_EQ(bool(s), c.ok) << c.initial << "/" << c.maximum;
        if (!c.ok) {
            EXPECT_EQ(s.error(), ERROR_INVALID_PARAMETER);
        }
    }
}

TEST_F(Sync, AHandleDoesOnlyWhatItsAccessAllows) {
    auto owner = createSemaphore("guarded", 0, 1);
    ASSERT_TRUE(owner);
    auto modifyOnly = openSemaphore(SEMAPHORE_MODIFY_STATE, "guarded");
    ASSERT_TRUE(modifyOnly);
    EXPECT_EQ(waitForSingleObject(*modifyOnly, 0), WAIT_FAILED);
    EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(modifyOnly->release(1));

    auto waitOnly = openSemaphore(SYNCHRONIZE, "guarded");
    ASSERT_TRUE(waitOnly);
    EXPECT_EQ(waitOnly->release(1).error(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(waitForSingleObject(*waitOnly, 0), WAIT_OBJECT_0);
}

TEST_F(Sync, ANameOfTheOtherKindIsRefused) {
    auto e = createEvent("shared-name", true, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(createSemaphore("shared-name", 0, 1).error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(openSemaphore(SYNCHRONIZE, "shared-name").error(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(openEvent(SYNCHRONIZE, "shared-name"));
}

TEST_F(Sync, AutoResetEventsReleaseOneWaitManualOnesStay) {
    auto manual = createEvent("manual", true, false);
    auto autoReset = createEvent("auto", false, true);
    ASSERT_TRUE(manual && autoReset);

    EXPECT_EQ(waitForSingleObject(*autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(*autoReset, 0), WAIT_TIMEOUT);

    EXPECT_EQ(waitForSingleObject(*manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(manual->set());
    EXPECT_EQ(waitForSingleObject(*manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(*manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(manual->reset());
    EXPECT_EQ(waitForSingleObject(*manual, 0), WAIT_TIMEOUT);
}

TEST_F(Sync, AWaitForAnyReportsTheFirstSignaledAndAWaitForAllBacksOut) {
    auto s = createSemaphore("", 1, 1);
    auto e = createEvent("", false, false);
    ASSERT_TRUE(s && e);

    EXPECT_EQ(waitForMultipleObjects({&*e, &*s}, false, 0), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(s->release(1));
    EXPECT_EQ(waitForMultipleObjects({&*s, &*e}, true, 0), WAIT_TIMEOUT);
    EXPECT_EQ(waitForSingleObject(*s, 0), WAIT_OBJECT_0) << "the wait for all gave the count back";

    ASSERT_TRUE(s->release(1));
    ASSERT_TRUE(e->set());
    EXPECT_EQ(waitForMultipleObjects({&*s, &*e}, true, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForMultipleObjects({&*s, &*e}, false, 0), WAIT_TIMEOUT);

    EXPECT_EQ(waitForMultipleObjects({&*s, &*s}, true, 0), WAIT_FAILED);
    EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
    Semaphore closed;
    EXPECT_EQ(waitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Sync, ATimedOutWaitMovesTheVirtualClockByItsTimeout) {
    auto e = createEvent("never", true, false);
    ASSERT_TRUE(e);
    const auto before = pc.clock().tickCount64();
    EXPECT_EQ(waitForSingleObject(*e, 5000), WAIT_TIMEOUT);
    EXPECT_EQ(pc.clock().tickCount64() - before, 5000u);
}

TEST_F(Sync, AnInfiniteWaitWakesWhenAnotherThreadSignals) {
    auto s = createSemaphore("wake-me", 0, 1);
    ASSERT_TRUE(s);
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto other = openSemaphore(SEMAPHORE_MODIFY_STATE, "wake-me");
        if (other) (void)other->release(1);
    });
    EXPECT_EQ(waitForSingleObject(*s, INFINITE), WAIT_OBJECT_0);
    releaser.join();
}

TEST_F(Sync, HostileAndLongNamesStayInsideTheRunFolder) {
    const std::string names[] = {"..\\..\\escape", "../../escape", "Global\\x", std::string(250, 'n'), "a\x01:b*"};
    for (const std::string& n : names) {
        auto s = createSemaphore(n, 0, 1);
        ASSERT_TRUE(s) << n;
        EXPECT_TRUE(openSemaphore(SYNCHRONIZE, n)) << n;
    }
    for (const auto& entry : fs::directory_iterator(pc.machine().runDir() / "objects"))
        EXPECT_LE(entry.path().filename().string().size(), 200u);
    EXPECT_FALSE(fs::exists(pc.machine().runDir().parent_path() / "escape"));
    EXPECT_EQ(createSemaphore(std::string(300, 'n'), 0, 1).error(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
}  // namespace win
