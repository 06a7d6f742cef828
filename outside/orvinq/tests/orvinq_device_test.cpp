// "\\.\ORVINQ" as programs reach it: CreateFile and DeviceIoControl.
#include <gtest/gtest.h>

#include "outside/orvinq/orvinq.h"
#include "outside/orvinq/vxd_port_request.h"
#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"

namespace {

using machine::testing::TempMachine;

// Registers the device for each test and removes it afterwards. Without the removal, the next
// SetUp would fail, since a name can't be registered twice.
struct OrvinqDevice : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(outside::registerOrvinqDevice()); }
    void TearDown() override { win::unregisterDevice("ORVINQ"); }

    // The one combination that orvinqOpenError accepts: access, sharing and disposition all 0,
    // with delete on close.
    static win::Result<win::Device> load() {
        return win::openDevice("\\\\.\\ORVINQ", 0, 0, 0, win::FILE_FLAG_DELETE_ON_CLOSE);
    }
};

// Follows two overlapping handles through their lives. Both opens count as loads, and each close
// counts as one unload.
TEST_F(OrvinqDevice, LoadsOnOpenServesPortsAndUnloadsOnClose) {
    TempMachine pc{"98se"};
    EXPECT_FALSE(outside::registerOrvinqDevice());  // once only
    {
        auto dev = load();
        ASSERT_TRUE(dev) << dev.error();
        EXPECT_EQ(outside::orvinqCounts(pc.machine()).loads, 1u);
        EXPECT_EQ(outside::orvinqCounts(pc.machine()).unloads, 0u);

        std::uint8_t status = 0;
        // Port 0x1F7 is the status register of the primary ATA channel. The value 0x50 expected
        // below is drive ready (0x40) plus seek complete (0x10).
        VXD_PORT_REQUEST r{VXD_PORT_READ_BYTE, 0x1F7, 0, &status};
        auto bytes = dev->ioControl(VXD_PORT_IOCTL, &r, sizeof r, nullptr, 0);
        ASSERT_TRUE(bytes) << bytes.error();
        // No bytes are returned through the output buffer, because the status arrives through the
        // request's data address.
        EXPECT_EQ(*bytes, 0u);
        EXPECT_EQ(status, 0x50);

        // One past the last operation, VXD_PORT_WRITE_WORD (5).
        r.Operation = 6;
        auto refused = dev->ioControl(VXD_PORT_IOCTL, &r, sizeof r, nullptr, 0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), win::ERROR_INVALID_PARAMETER);
        // The request still holds operation 6, yet the error is the one for a wrong code, since
        // the code is tested first.
        auto otherCode = dev->ioControl(2, &r, sizeof r, nullptr, 0);
        ASSERT_FALSE(otherCode);
        EXPECT_EQ(otherCode.error(), win::ERROR_INVALID_FUNCTION);

        auto second = load();
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(outside::orvinqCounts(pc.machine()).loads, 2u);
        // An explicit close counts at once, while the first handle stays loaded.
        EXPECT_TRUE(second->close());
        EXPECT_EQ(outside::orvinqCounts(pc.machine()).unloads, 1u);
    }
    // Leaving the block destroys both handles. The total is 2 and not 3 because the second,
    // already closed, must not count again.
    EXPECT_EQ(outside::orvinqCounts(pc.machine()).unloads, 2u);
}

TEST_F(OrvinqDevice, RefusesAnOpenThatDoesNotLoadAndCountsNothing) {
    TempMachine pc{"98se"};
    struct Case {
        const char* what;
        win::DWORD access, share, disposition, flags;
    };
    // Each case departs from the loading open in a single argument, so a failure names the
    // argument whose check is missing.
    const Case cases[] = {
        {"read access", win::GENERIC_READ, 0, 0, win::FILE_FLAG_DELETE_ON_CLOSE},
        {"shared", 0, win::FILE_SHARE_READ, 0, win::FILE_FLAG_DELETE_ON_CLOSE},
        {"open existing", 0, 0, win::OPEN_EXISTING, win::FILE_FLAG_DELETE_ON_CLOSE},
        {"kept after close", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dev = win::openDevice("\\\\.\\ORVINQ", c.access, c.share, c.disposition, c.flags);
        ASSERT_FALSE(dev);
        EXPECT_EQ(dev.error(), win::ERROR_INVALID_PARAMETER);
    }
    // The refusals come before a handle exists, so neither count moves.
    EXPECT_EQ(outside::orvinqCounts(pc.machine()).loads, 0u);
    EXPECT_EQ(outside::orvinqCounts(pc.machine()).unloads, 0u);
}

// Covers both halves of orvinqPresent: NT machines, then a Windows 98 machine with the component
// switched off. Both look to the program like a missing device, not like a bad argument.
TEST_F(OrvinqDevice, IsNotFoundOnNtOrWithoutTheComponent) {
    for (const char* name : {"xp", "2000"}) {
        TempMachine pc{name};
        auto dev = load();
        ASSERT_FALSE(dev) << name;
        EXPECT_EQ(dev.error(), win::ERROR_FILE_NOT_FOUND) << name;
    }
    TempMachine pc{"98"};
    machine::Profile p = pc.machine().profile();
    p.components.orvinq = false;
    // The changed profile must be saved before the open, because p is only a copy.
    ASSERT_TRUE(pc.machine().saveProfile(p));
    auto dev = load();
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(outside::orvinqCounts(pc.machine()).loads, 0u);
}

}  // namespace
