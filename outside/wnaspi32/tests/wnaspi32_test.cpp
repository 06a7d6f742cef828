// WNASPI32.DLL on M5: three host adapters (the system disk and a CD-ROM, the
// data disk, the USB drive), device types, commands, sense and completion.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "outside/wnaspi32/wnaspi32.h"
#include "testbed/testing/temp_machine.h"

extern "C" std::uint32_t GetASPI32SupportInfo();
extern "C" std::uint32_t SendASPI32Command(void* block);

namespace {

// A log that does not exist yet reads as an empty string, so its size can serve as the starting
// mark for lines added later.
std::string aspiLog(machine::testing::TempMachine& pc) {
    std::ifstream in(pc.machine().stateDir() / "aspi.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An execute request laid out byte by byte. The block lives inside the object, so the object must
// outlive a command that is still pending.
struct Exec {
    std::uint8_t block[kAspiExecSize] = {};
    Exec(std::uint8_t adapter, std::uint8_t target, std::initializer_list<std::uint8_t> cdb, void* data,
         std::uint32_t length, std::uint8_t flags) {
        block[0] = kAspiExecute;
        block[2] = adapter;
        block[3] = flags;
        block[8] = target;
        std::memcpy(block + 12, &length, 4);
        // Fourteen bytes of sense fill block bytes 64 to 77, just enough to include the additional
        // sense code at 76.
        block[20] = 14;
        block[21] = std::uint8_t(cdb.size());
        std::copy(cdb.begin(), cdb.end(), block + 48);
        setAspiPointer(block, kAspiExecBufferAt, data);
    }
    std::uint32_t send() { return SendASPI32Command(block); }
};

// Returns the status byte. The type is copied out even on failure, so callers look at it only
// after kAspiCompleted.
std::uint8_t deviceType(std::uint8_t adapter, std::uint8_t target, std::uint8_t* type) {
    std::uint8_t block[kAspiDeviceTypeSize] = {kAspiGetDeviceType, 0, adapter};
    block[8] = target;
    SendASPI32Command(block);
    *type = block[10];
    return block[1];
}

TEST(Wnaspi32, AdaptersAndTheirTargetsFollowTheProfile) {
    {
        // The inner scope ends this machine before the next one is set up, as the library answers
        // for the current machine.
        machine::testing::TempMachine plain("98se");
        EXPECT_EQ(GetASPI32SupportInfo() >> 8 & 0xFF, kAspiNoAdapters);
    }
    machine::testing::TempMachine pc("m5");
    // The high byte 0x01 is kAspiCompleted and the low byte 0x03 is the adapter count.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0103u);
    std::uint8_t inquiry[kAspiInquirySize] = {kAspiAdapterInquiry};
    EXPECT_EQ(SendASPI32Command(inquiry), kAspiCompleted);
    EXPECT_EQ(inquiry[8], 3);

    struct Case {
        std::uint8_t adapter, target, status, type;
    };
    std::uint8_t type = 0xFF;
    // The two missing devices differ: 0:2 is an unused target on an existing adapter, while
    // adapter 3 is one past the last index.
    for (const Case& c : {Case{0, 0, kAspiCompleted, 0}, Case{0, 1, kAspiCompleted, 5}, Case{0, 2, kAspiNoDevice, 0},
                          Case{1, 0, kAspiCompleted, 0}, Case{2, 0, kAspiCompleted, 0}, Case{3, 0, kAspiNoDevice, 0}}) {
        SCOPED_TRACE(std::to_string(c.adapter) + ":" + std::to_string(c.target));
        ASSERT_EQ(deviceType(c.adapter, c.target, &type), c.status);
        if (c.status == kAspiCompleted) {
            EXPECT_EQ(type, c.type);
        }
    }
    ASSERT_EQ(pc.machine().hardware().detach("backup"), machine::EventResult::Done);
    EXPECT_EQ(deviceType(2, 0, &type), kAspiNoDevice) << "a detached disk is gone from its adapter";
}

TEST(Wnaspi32, CommandsReachTheDiskBehindTheTargetWithSenseOnError) {
    machine::testing::TempMachine pc("m5");
    std::uint8_t capacity[8] = {};
    // 0x25 is READ CAPACITY(10). It answers with the last block's address, high byte first, hence
    // the sector count minus one.
    Exec read(1, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, capacity, 8, kAspiDataIn);
    EXPECT_EQ(read.send(), kAspiCompleted);
    EXPECT_EQ(capacity[0] << 24 | capacity[1] << 16 | capacity[2] << 8 | capacity[3], 35843670 - 1) << "the data disk";

    std::uint8_t sector[512];
    // The address 0xFFFFFFF0 lies far beyond the disk's end, so the disk itself must refuse the
    // read and supply the sense data.
    Exec past(1, 0, {0x28, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 1, 0}, sector, 512, kAspiDataIn);
    EXPECT_EQ(past.send(), kAspiFailed);
    EXPECT_EQ(past.block[66] & 0x0F, machine::kSenseIllegalRequest);
    EXPECT_NE(past.block[76], 0) << "the additional sense code";

    // TEST UNIT READY moves no data, so the block is valid without a buffer or direction flag. The
    // failure comes from the CD-ROM target having no disk behind it.
    Exec optical(0, 1, {0x00, 0, 0, 0, 0, 0}, nullptr, 0, 0);
    EXPECT_EQ(optical.send(), kAspiFailed);

    const std::string before = aspiLog(pc);
    // Both blocks carry a write, 0x2A, and must be turned down before the disk sees it. Searching
    // from the old log size leaves out earlier lines.
    Exec noBuffer(2, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, nullptr, 512, kAspiDataOut);
    EXPECT_EQ(noBuffer.send(), kAspiInvalidBlock);
    Exec bothWays(2, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, sector, 512, kAspiDataOut | kAspiDataIn);
    EXPECT_EQ(bothWays.send(), kAspiInvalidBlock);
    EXPECT_EQ(aspiLog(pc).find("execute 2:0", before.size()), std::string::npos) << "no command went to the disk";
}

TEST(Wnaspi32, ADelayedCommandCompletesWithTheClockAndAnAbortedOneNever) {
    machine::testing::TempMachine pc("m5");
    machine::Hardware& hw = pc.machine().hardware();
    machine::DiskKnobs knobs = hw.disk("backup")->knobs;
    knobs.aspiDelay = 500;
    // The delay is read when a command is sent, so the knob has to be set first.
    ASSERT_TRUE(hw.setKnobs("backup", knobs));

    std::uint8_t capacity[8] = {};
    Exec later(2, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, capacity, 8, kAspiDataIn);
    EXPECT_EQ(later.send(), kAspiPending);
    // Real time passes here while the process clock stands still, which gives the worker a chance
    // to finish wrongly early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(aspiStatus(later.block), kAspiPending) << "the clock has not moved";
    pc.clock().advance(500);
    // The worker notices the new time on its own thread, so the test polls, for 5000 rounds of
    // about a millisecond at most.
    for (int i = 0; i < 5000 && aspiStatus(later.block) == kAspiPending; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(aspiStatus(later.block), kAspiCompleted);
    EXPECT_NE(capacity[0] | capacity[1] | capacity[2] | capacity[3], 0);

    const std::string before = aspiLog(pc);
    Exec never(2, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, capacity, 8, kAspiDataIn);
    EXPECT_EQ(never.send(), kAspiPending);
    std::uint8_t abort[kAspiAbortSize] = {kAspiAbort, 0, 2};
    setAspiPointer(abort, kAspiAbortBlockAt, never.block);
    EXPECT_EQ(SendASPI32Command(abort), kAspiCompleted);
    EXPECT_EQ(aspiStatus(never.block), kAspiAborted);
    // This passes the 500 ms delay, so a worker that had survived the abort would now add an
    // execute line to the log.
    pc.clock().advance(1000);
    EXPECT_EQ(aspiLog(pc).substr(before.size()), "abort 2\n") << "the aborted command never ran";
}

}  // namespace
