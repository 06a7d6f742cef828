// Starts the test peer program as the suite starts its programs.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testbed/testing/temp_machine.h"
#include "win/process/process.h"
#include "win/process/shutdown.h"
#include "win/sync/sync.h"
#include "win/token/token.h"

namespace win {
namespace {

constexpr const char* kPeer = "C:\\Program Files\\Varnlee Test\\Peer.exe";

class Started : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeProgramPointer(kPeer, QUILLET_PEER)); }

    nlohmann::json reportOf(const Process& p) {
        std::ifstream in(pc.host("C:\\Program Files\\Varnlee Test") / ("peer-" + std::to_string(p.id()) + ".json"));
        return nlohmann::json::parse(in, nullptr, false);
    }
    static DWORD finish(Process& p) {
        EXPECT_EQ(waitForSingleObject(p, INFINITE), WAIT_OBJECT_0);
        return p.exitCode().valueOr(~0u);
    }
    // Starts a peer that holds `semaphore`; returns once it does.
    Process holder(const std::string& semaphore) {
        auto ready = createEvent(semaphore + "-ready", true, false);
        const std::string line = std::string("\"") + kPeer + "\" /hold " + semaphore + " " + semaphore + "-ready";
        auto p = createProcess(nullptr, line.c_str());
        EXPECT_TRUE(ready && p);
        if (!ready || !p) return {};
        EXPECT_EQ(waitForMultipleObjects({&*ready, &*p}, false, INFINITE), WAIT_OBJECT_0) << "the holder ended early";
        return std::move(*p);
    }

    machine::testing::TempMachine pc;
};

TEST_F(Started, AProgramSeesItsCommandLineVerbatimAndItsOwnPath) {
    struct Case {
        const char* application;
        const char* commandLine;
        DWORD flags;
        const char* seenLine;
        const char* seenTail;
        const char* seenModule;
    } cases[] = {
        {nullptr, "\"C:\\Program Files\\Varnlee Test\\Peer.exe\" /Set 1 3", HIGH_PRIORITY_CLASS,
         "\"C:\\Program Files\\Varnlee Test\\Peer.exe\" /Set 1 3", "/Set 1 3", kPeer},
        {kPeer, " /Launcher", NORMAL_PRIORITY_CLASS, " /Launcher", "/Launcher", kPeer},
        {kPeer, nullptr, IDLE_PRIORITY_CLASS, kPeer, "Files\\Varnlee Test\\Peer.exe", kPeer},
        {nullptr, "\"c:\\program files\\VARNLEE TEST\\peer\"  /d Please wait#Two \"q\\\"\"\t ", 0,
         "\"c:\\program files\\VARNLEE TEST\\peer\"  /d Please wait#Two \"q\\\"\"\t ",
         "/d Please wait#Two \"q\\\"\"\t ", "C:\\program files\\VARNLEE TEST\\peer.exe"},
    };
    for (const Case& c : cases) {
        auto p = createProcess(c.application, c.commandLine, c.flags);
        ASSERT_TRUE(p) << errorName(p.error());
        EXPECT_EQ(finish(*p), 0u);
        const nlohmann::json seen = reportOf(*p);
        ASSERT_TRUE(seen.is_object()) << c.seenLine;
        EXPECT_EQ(seen["commandLine"], c.seenLine);
        EXPECT_EQ(seen["commandTail"], c.seenTail);
        EXPECT_EQ(seen["module"], c.seenModule);
        EXPECT_EQ(seen["machine"], pc.folder().string());
        EXPECT_EQ(seen["priorityClass"], c.flags ? c.flags : DWORD(NORMAL_PRIORITY_CLASS));
    }
}

TEST_F(Started, ExitCodesAndTermination) {
    auto done = createProcess(kPeer, " /exit 7");
    ASSERT_TRUE(done);
    EXPECT_EQ(finish(*done), 7u);
    EXPECT_EQ(done->terminate(1).error(), ERROR_ACCESS_DENIED);

    Process running = holder("EXITCODES");
    ASSERT_TRUE(running.valid());
    EXPECT_EQ(running.exitCode().valueOr(0), STILL_ACTIVE);
    EXPECT_EQ(waitForSingleObject(running, 10), WAIT_TIMEOUT);
    ASSERT_TRUE(running.terminate(9));
    EXPECT_EQ(finish(running), 9u);
    ASSERT_TRUE(running.close());
    EXPECT_EQ(running.exitCode().error(), ERROR_INVALID_HANDLE);
}

TEST_F(Started, ASecondInstanceFindsTheSemaphoreAndACrashedFirstLeavesNone) {
    Process first = holder("BAKOVA99");
    ASSERT_TRUE(first.valid());
    {
        auto probe = createSemaphore("BAKOVA99", 0, 1);
        ASSERT_TRUE(probe);
        EXPECT_EQ(lastError(), ERROR_ALREADY_EXISTS);
    }
    auto second = createProcess(kPeer, " /hold BAKOVA99 unused");
    ASSERT_TRUE(second);
    EXPECT_EQ(finish(*second), DWORD(ERROR_ALREADY_EXISTS));

    ASSERT_TRUE(first.terminate(0xC0000005));  // as a crash: nothing is released or closed
    EXPECT_EQ(finish(first), 0xC0000005u);
    EXPECT_EQ(openSemaphore(SEMAPHORE_MODIFY_STATE, "BAKOVA99").error(), ERROR_FILE_NOT_FOUND);
    auto fresh = createSemaphore("BAKOVA99", 0, 1);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(lastError(), ERROR_SUCCESS);
}

TEST_F(Started, AShutdownRequestEndsTheSuiteProcesses) {
    Process launcher = holder("LAUNCHER99");
    ASSERT_TRUE(launcher.valid());
    const auto running = suiteProcesses();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].id, launcher.id());
    EXPECT_EQ(running[0].program, kPeer);

    ASSERT_TRUE(enablePrivilege(Privilege::Shutdown));
    ASSERT_TRUE(exitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF));
    EXPECT_EQ(finish(launcher), 0xC000013Au);
    EXPECT_TRUE(suiteProcesses().empty());
    ASSERT_EQ(shutdownRequests().size(), 1u);
    EXPECT_EQ(openSemaphore(SYNCHRONIZE, "LAUNCHER99").error(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace win
