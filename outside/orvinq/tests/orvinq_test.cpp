/*
 * Tests the port driver's functions directly, without going through a device handle. Requests are
 * sent to a temporary Windows 98 SE machine's hardware, and the results are judged by returned
 * values, by the caller's data byte and by the hardware's access log. Further tests cover the open
 * rules, the load counts and which machine templates have the device.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "outside/orvinq/orvinq.h"
#include "outside/orvinq/vxd_port_request.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/error.h"

using machine::testing::TempMachine;

namespace {

// Reads the whole log. A log file that can't be opened gives an empty string, so a search for a
// port then finds nothing.
std::string accessLog(machine::Hardware& hw) {
    std::ifstream in(hw.accessLogFile());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order of the members matters: hw refers into pc and must be declared after it.
struct Orvinq : ::testing::Test {
    TempMachine pc{"98se"};
    machine::Hardware& hw = pc.machine().hardware();

    // Wraps the arguments in a well-formed request, so that only the operation, port and data
    // address can cause a refusal.
    std::uint32_t send(std::uint32_t operation, std::uint32_t port, void* data) {
        VXD_PORT_REQUEST r{operation, port, 0, data};
        return outside::orvinqControl(hw, VXD_PORT_IOCTL, &r, sizeof r);
    }
};

// Runs a real ATA exchange, so that byte writes, byte reads and word reads are proved by the
// drive's answers. The word write is proved by the access log.
TEST_F(Orvinq, CarriesOutTheFourOperationsOnThePortBus) {
    hw.setAccessLog(true);
    // Written to the drive/head register, 0xA0 selects the first drive of the channel.
    std::uint8_t b = 0xA0;
    ASSERT_EQ(send(VXD_PORT_WRITE_BYTE, 0x1F6, &b), 0u);
    b = 0;
    ASSERT_EQ(send(VXD_PORT_READ_BYTE, 0x1F7, &b), 0u);
    EXPECT_EQ(b, 0x50);
    b = 0xEC;  // IDENTIFY DEVICE
    ASSERT_EQ(send(VXD_PORT_WRITE_BYTE, 0x1F7, &b), 0u);
    b = 0;
    // Bit 0x08 of the status means that data is ready to be read. The loop gives up after 100
    // reads, so a drive that never answers fails the assertion below and doesn't hang the test.
    for (int i = 0; i < 100 && !(b & 0x08); ++i) send(VXD_PORT_READ_BYTE, 0x1F7, &b);
    ASSERT_TRUE(b & 0x08);
    std::uint16_t w = 0;
    // Identify data is read as 16-bit words from the data port, 0x1F0, starting at word 0.
    ASSERT_EQ(send(VXD_PORT_READ_WORD, 0x1F0, &w), 0u);
    EXPECT_EQ(w, 0x0040);  // identify word 0: a fixed disk

    w = 0x1234;
    ASSERT_EQ(send(VXD_PORT_WRITE_WORD, 0x1F2, &w), 0u);
    EXPECT_NE(accessLog(hw).find("out16 0x1F2 <- 0x1234"), std::string::npos);
}

TEST_F(Orvinq, RefusesEveryOtherRequestWithoutTouchingAPort) {
    hw.setAccessLog(true);
    std::uint8_t b = 0x77;
    // Cases below vary this request. Its data address is b, so a read that was wrongly carried out
    // would replace 0x77 with the drive's status.
    VXD_PORT_REQUEST good{VXD_PORT_READ_BYTE, 0x1F7, 0, &b};
    struct Case {
        const char* what;
        std::uint32_t code;
        VXD_PORT_REQUEST request;
        std::uint32_t length;
        std::uint32_t error;
    };
    // The short request lacks just one byte, which pins the length limit. Operations 1 and 6 lie
    // directly on either side of the valid range 2 to 5.
    const Case cases[] = {
        {"another code", 2, good, sizeof good, win::ERROR_INVALID_FUNCTION},
        {"a short request", VXD_PORT_IOCTL, good, sizeof good - 1, win::ERROR_INVALID_PARAMETER},
        {"operation 1", VXD_PORT_IOCTL, {1, 0x1F7, 0, &b}, sizeof good, win::ERROR_INVALID_PARAMETER},
        {"operation 6", VXD_PORT_IOCTL, {6, 0x1F7, 0, &b}, sizeof good, win::ERROR_INVALID_PARAMETER},
        {"no data address",
         VXD_PORT_IOCTL,
         {VXD_PORT_READ_BYTE, 0x1F7, 0, nullptr},
         sizeof good,
         win::ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outside::orvinqControl(hw, c.code, &c.request, c.length), c.error);
    }
    // The length is right here, so only the null pointer can cause the refusal.
    EXPECT_EQ(outside::orvinqControl(hw, VXD_PORT_IOCTL, nullptr, sizeof good), win::ERROR_INVALID_PARAMETER);
    // Two independent proofs: the caller's byte is unchanged, and the port doesn't appear in the
    // log.
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(accessLog(hw).find("0x1F7"), std::string::npos);
}

TEST_F(Orvinq, OpensOnlyAsAVirtualDeviceIsLoaded) {
    // Written out as numbers, so the test also checks the values of the constants that the code
    // uses.
    constexpr std::uint32_t kDeleteOnClose = 0x04000000, kOpenExisting = 3, kRead = 0x80000000;
    EXPECT_EQ(outside::orvinqOpenError(0, 0, 0, kDeleteOnClose), 0u);
    EXPECT_EQ(outside::orvinqOpenError(0, 0, 0, kDeleteOnClose | 0x80), 0u);  // with FILE_ATTRIBUTE_NORMAL
    EXPECT_EQ(outside::orvinqOpenError(0, 0, 0, 0), win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(outside::orvinqOpenError(kRead, 0, 0, kDeleteOnClose), win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(outside::orvinqOpenError(0, 1, 0, kDeleteOnClose), win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(outside::orvinqOpenError(0, 0, kOpenExisting, kDeleteOnClose), win::ERROR_INVALID_PARAMETER);
}

// Three pairs and one more load give 4 and 3: unloading adds to its own count and doesn't lower
// the loads.
TEST_F(Orvinq, CountsLoadsAndUnloads) {
    EXPECT_EQ(outside::orvinqCounts(pc.machine()).loads, 0u);
    for (int i = 0; i < 3; ++i) {
        outside::orvinqLoad(pc.machine());
        outside::orvinqUnload(pc.machine());
    }
    outside::orvinqLoad(pc.machine());
    outside::OrvinqCounts c = outside::orvinqCounts(pc.machine());
    EXPECT_EQ(c.loads, 4u);
    EXPECT_EQ(c.unloads, 3u);
}

TEST(OrvinqPresence, OnWindows9xTemplatesOnly) {
    for (const char* name : {"95", "98", "98se", "me"}) {
        TempMachine pc{name};
        EXPECT_TRUE(outside::orvinqPresent(pc.machine().profile())) << name;
        machine::Profile without = pc.machine().profile();
        without.components.orvinq = false;
        EXPECT_FALSE(outside::orvinqPresent(without)) << name;
    }
    for (const char* name : {"xp", "2000", "nt4", "m1"}) {
        TempMachine pc{name};
        // On these templates the component is off to begin with. Switching it on must still not
        // bring the device into being, since the NT test alone rules it out.
        machine::Profile p = pc.machine().profile();
        EXPECT_FALSE(p.components.orvinq) << name;
        p.components.orvinq = true;
        EXPECT_FALSE(outside::orvinqPresent(p)) << name;
    }
}

}  // namespace
