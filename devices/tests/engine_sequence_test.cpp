// The engine's register sequences, poll bounds and clock waits, on scripted
// ports under the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/src/port_path.h"
#include "devices/tests/scripted_ports.h"
#include "devices/unitor.h"
#include "win/base/clock.h"

namespace {

using ports_test::Access;
using ports_test::Gaps;
using ports_test::ScriptedDrive;
using ports_test::ScriptedPorts;
using ports_test::Trace;

// Each test drives a port path whose ports are played by drive and recorded in log. ScriptedPorts
// keeps using both, so a test sets the drive up and reads log or drive.written after the call. The
// virtual clock is in place for the whole test, so a pause such as [+1000ms] is clock time in the
// trace and costs no real waiting; clock is declared before useClock because it has to outlive it.
struct EngineSequence : ::testing::Test {
    std::unique_ptr<CPortPath> open(unsigned char driveSelect = 0) {
        return MakePortPath(std::make_unique<ScriptedPorts>(drive, log), {0x1F0, 0x200, driveSelect});
    }
    win::VirtualClock clock;
    win::ScopedClock useClock{clock};
    ScriptedDrive drive;
    std::vector<Access> log;
};

// The soft reset: SRST held for 1000 ms of clock, then released after a
// wait-not-busy.
const std::string kReset = "dh=A0 ctl=0C [+1000ms] dh=A0 alt?x20000 ctl=08";
// Four data waits of 1000 reads, each followed by a wait-not-busy.
const std::string kNoDrq = "alt?x84000";

TEST_F(EngineSequence, AStuckDriveRunsEveryPollToItsBound) {
    // Busy stays set, so no poll ends early and the trace shows the bounds themselves.
    // Neighbouring equal accesses are counted together: a failed data phase is 4 x (1000 + 20000)
    // = 84000 reads, and the closing x104000 is that phase plus one more wait of 20000.
    drive.busy = true;
    auto path = open();
    EXPECT_EQ(path->UnlockPassword("pw", 0), 0);
    // Ready poll; recovery (reset, wait, SRST pulse of 500 ms, 20001 reads);
    // the command issued twice with a reset between; no DRQ after it.
    EXPECT_EQ(Trace(log), "dh=A0 st? alt?x20481 " + kReset +
                              " dh=A0 alt?x20000 ctl=04 [+500ms] ctl=00 alt?x20001 dh=A0x2" + " alt?x20000 cmd=F2 " +
                              kNoDrq + " " + kReset + " alt? dh=A0 alt?x20000 cmd=F2 " + "alt?x104000");

    log.clear();
    _IDENTIFY id;
    // The fill is not zero, so the zero found in word 128 after the failed command can come only
    // from Identify.
    std::memset(&id, 0x5A, sizeof id);
    EXPECT_EQ(path->Identify(&id), 0);
    EXPECT_EQ(Trace(log), "dh=A0 st? alt?x20000 cmd=EC " + kNoDrq);
    EXPECT_EQ(id.Words[128], 0) << "the buffer is cleared before the command";
}

TEST_F(EngineSequence, IdentifyReadsOneBlockAndDrainsWhatFollows) {
    struct Case {
        const char* what;
        std::uint8_t idle;
        unsigned char driveSelect;
        int result;
        std::string trace;
    };
    const Case cases[] = {
        {"master", 0x50, 0, 1, "dh=A0 st? alt? cmd=EC alt? st? alt? data?x256 alt?x2"},
        {"slave", 0x50, 1, 1, "dh=B0 st? alt? cmd=EC alt? st? alt? data?x256 alt?x2"},
        {"no device: status 0x00", 0x00, 0, 0, "dh=A0 st?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive = {};
        // With 0x00 the first status read already ends the call: no command is issued and nothing
        // is polled.
        drive.idle = drive.current = c.idle;
        log.clear();
        auto path = open(c.driveSelect);
        _IDENTIFY id{};
        EXPECT_EQ(path->Identify(&id), c.result);
        EXPECT_EQ(Trace(log), c.trace);
        if (c.result) {
            // The drive's data words count up from 0, so 255 in word 255 shows that the last word
            // of the block landed in its place.
            EXPECT_EQ(id.Words[255], 255);
        }
    }
}

// The address 0x0ABCDEF1 is spread over the registers as F1, DE and BC, and its top four bits, A,
// join 0xE0 to give dh=EA. One command serves all three blocks: it sleeps once, but the status is
// polled again before each block.
TEST_F(EngineSequence, ThreeSectorsWaitForEachBlockAfterTheCommandsSleep) {
    auto path = open();
    std::vector<unsigned char> buffer(3 * 512 + 1, 0xEE);
    ASSERT_EQ(path->ReadSectors(0x0ABCDEF1, 3, buffer.data()), 1);
    EXPECT_EQ(Trace(log),
              "dh=EA st? count=03 lbaL=F1 lbaM=DE lbaH=BC dh=EA alt? cmd=20 [+250ms] alt? st? alt? "
              "data?x256 alt?x2 data?x256 alt?x2 data?x256");
    // These are the ends of the first block, the start of the second and the end of the third (3 x
    // 256 - 1 = 767). Words are stored low byte first: word 256 is 0x0100, so bytes 512 and 513
    // are 00 and 01.
    for (int w : {0, 255, 256, 767}) {
        EXPECT_EQ(buffer[2 * w], std::uint8_t(w));
        EXPECT_EQ(buffer[2 * w + 1], std::uint8_t(w >> 8));
    }
    EXPECT_EQ(buffer[3 * 512], 0xEE) << "nothing past the sectors asked for";
}

TEST_F(EngineSequence, SectorCommandsSleepLongerAfterAFailedReadAndResetsSpinOnTheClock) {
    // Every read fails as a port device's failed request does (0xFF, with
    // ERR): recovery spins 1000 and 500 ms; each outer pass issues the command
    // once, sleeping 250 ms twice after it, and the first ends in a reset.
    drive.idle = drive.current = 0xFF;
    drive.raisesDrq = false;
    auto path = open();
    std::vector<unsigned char> buffer(512);
    EXPECT_EQ(path->ReadSectors(0, 1, buffer.data()), 0);
    // Recovery gives 1000 and 500, the first pass's two sleeps run together as 500, its reset adds
    // 1000, and the second pass sleeps 2 x 250 = 500 with no reset after it.
    const std::vector<std::uint64_t> expected{1000, 500, 500, 1000, 500};
    EXPECT_EQ(Gaps(log), expected);
}

TEST_F(EngineSequence, TheSecurityBlockCarriesTheControlWordAndAtMost32PasswordBytes) {
    // The zero is at index 3, J runs from 4 to 38, and index 39 stays zero. A plain copy of 32
    // bytes would carry J into the block; stopping at the zero leaves 29 zeros after abc.
    char junkAfterZero[40] = "abc";
    std::memset(junkAfterZero + 4, 'J', sizeof junkAfterZero - 5);
    struct Case {
        const char* what;
        int (CPortPath::*command)(const char*, unsigned short);
        const char* password;
        std::string sent;  // bytes 2-33
    };
    const Case cases[] = {
        {"32 characters fill bytes 2-33 with no zero", &CPortPath::SetPassword, "0123456789abcdefghijklmnopqrstuv",
         "0123456789abcdefghijklmnopqrstuv"},
        {"a longer one is cut at 32", &CPortPath::SetPassword, "0123456789abcdefghijklmnopqrstuvWXYZ",
         "0123456789abcdefghijklmnopqrstuv"},
        {"unlock stops at the zero", &CPortPath::UnlockPassword, junkAfterZero,
         std::string("abc") + std::string(29, '\0')},
        {"disable stops at the zero", &CPortPath::DisablePassword, junkAfterZero,
         std::string("abc") + std::string(29, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive = {};
        auto path = open();
        ASSERT_EQ(((*path).*c.command)(c.password, 0x0101), 1);
        ASSERT_EQ(drive.written.size(), 256u);
        // Words are taken apart low byte first: word 0 is the control word, and words 1 to 16 hold
        // the 32 password bytes.
        std::string bytes;
        for (std::uint16_t w : drive.written) {
            bytes += char(w & 0xFF);
            bytes += char(w >> 8);
        }
        EXPECT_EQ(drive.written[0], 0x0101);
        EXPECT_EQ(bytes.substr(2, 32), c.sent);
        EXPECT_EQ(bytes.substr(34), std::string(512 - 34, '\0'));
    }
}

// The sleep falls between the ready check and the command, and the drive is selected again after
// it, before F1 goes out.
TEST_F(EngineSequence, SetPasswordSleepsASecondBeforeTheCommand) {
    auto path = open();
    ASSERT_EQ(path->SetPassword("pw", 0), 1);
    EXPECT_EQ(Trace(log), "dh=A0 st? [+1000ms] dh=A0 alt? cmd=F1 alt? st? alt? data!x256 alt?");
}

TEST_F(EngineSequence, AWriteTheDriveEndsInErrorFails) {
    struct Case {
        const char* what;
        std::uint8_t idle;
        std::uint8_t endStatus;
        int result;
    };
    const Case cases[] = {
        {"ends ready", 0x50, 0x50, 1},
        {"ends in ERR", 0x50, 0x51, 0},
        {"not ready before and not exactly 0x50 after recovery", 0x40, 0x50, 0},
    };
    // The drive takes all 2 x 256 = 512 words before it reports how the write ended, so the ERR
    // case differs from the good one only in its final status. A drive that fails the ready check
    // gets no data.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive = {};
        drive.idle = drive.current = c.idle;
        drive.endStatus = c.endStatus;
        auto path = open();
        const std::vector<unsigned char> data(2 * 512, 0x11);
        EXPECT_EQ(path->WriteSectors(7, 2, data.data()), c.result);
        if (c.idle == 0x50) EXPECT_EQ(drive.written.size(), 512u);
        else EXPECT_TRUE(drive.written.empty());
    }
}

TEST_F(EngineSequence, TransfersOutsideTheTaskFilesReachTouchNoPort) {
    auto path = open();
    std::vector<unsigned char> buffer(512);
    EXPECT_EQ(path->ReadSectors(0, 0, buffer.data()), 0) << "count 0 would ask for 256 sectors";
    // The last sector decides, not the first: from 0x0FFFFFFF a count of 1 still fits, while a
    // count of 2 would need 0x10000000.
    EXPECT_EQ(path->ReadSectors(0x0FFFFFFF, 2, buffer.data()), 0) << "past 28-bit addresses";
    EXPECT_EQ(path->WriteSectors(0x10000000, 1, buffer.data()), 0);
    EXPECT_EQ(path->ReadSectors(0, 1, nullptr), 0);
    EXPECT_EQ(path->SetPassword(nullptr, 0), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(path->ReadSectors(0x0FFFFFFF, 1, buffer.data()), 1) << "the last sector is addressable";
}

TEST_F(EngineSequence, SecurityStatusComesFromWord128OfARealIdentify) {
    struct Case {
        std::uint16_t word128;
        int status;
    };
    // Bit 0 means supported, bit 1 enabled, bit 2 locked and bit 4 expired. Support alone is no
    // security, and expired outranks locked: 0x0017 has both bits set.
    const Case cases[] = {{0x0000, SECURITY_NONE},   {0x0001, SECURITY_NONE},    {0x0003, SECURITY_ENABLED},
                          {0x0107, SECURITY_LOCKED}, {0x0017, SECURITY_EXPIRED}, {0x0200, SECURITY_NONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word128);
        drive = {};
        // The subtraction may wrap, and the drive's counting wraps back: for 0x0003 nextWord is
        // 0xFF83, and 128 words later the count stands at 0x0003.
        drive.nextWord = std::uint16_t(c.word128 - 128);  // word 128 of the block is nextWord + 128
        auto path = open();
        EXPECT_EQ(path->SecurityStatus(), c.status);
    }
    // With no device the identify itself fails, which must stay distinct from SECURITY_NONE, the
    // answer of a drive that was read and has no password on.
    drive = {};
    drive.idle = drive.current = 0x00;
    EXPECT_EQ(open()->SecurityStatus(), SECURITY_FAILED);
}

}  // namespace
