// \\.\GpdDev as programs reach it: the driver hosted in the process.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driver/gpd_device.h"
#include "driver/port_requests.h"
#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/kernel/kernel.h"

namespace {

using machine::testing::TempMachine;

struct GpdDevice : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(registerGpdDevice()); }
    void TearDown() override { win::unregisterDevice("GpdDev"); }

    static win::Result<win::Device> open() {
        return win::openDevice("\\\\.\\GpdDev", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
    }
    static win::Result<win::DWORD> readByte(win::Device& d, std::uint32_t port, std::uint8_t& value) {
        std::uint8_t in[4] = {std::uint8_t(port), std::uint8_t(port >> 8), std::uint8_t(port >> 16),
                              std::uint8_t(port >> 24)};
        return d.ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &value, 1);
    }
    void setProfile(bool portDriver, bool admin) {
        machine::Profile p = pc.machine().profile();
        p.components.portDriver = portDriver;
        p.user.admin = admin;
        ASSERT_TRUE(pc.machine().saveProfile(p));
    }

    TempMachine pc{"m1"};
};

TEST_F(GpdDevice, ReadsTheDriveStatusThroughTheDriver) {
    setProfile(true, true);
    auto dev = open();
    ASSERT_TRUE(dev) << dev.error();
    std::uint8_t status = 0;
    auto bytes = readByte(*dev, 0x1F7, status);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, 1u);
    EXPECT_EQ(status, 0x50);

    // Driver statuses reach the caller as Win32 errors.
    std::uint8_t in[5] = {0xF7, 0x01, 0, 0, 0};
    auto badLength = dev->ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &status, 1);
    ASSERT_FALSE(badLength);
    EXPECT_EQ(badLength.error(), win::ERROR_INVALID_PARAMETER);
    auto outside = readByte(*dev, 0x60, status);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), win::ERROR_ACCESS_DENIED);
}

TEST_F(GpdDevice, OpensOnlyForAdministratorsOnMachinesWithTheDriver) {
    setProfile(true, false);
    auto user = open();
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), win::ERROR_ACCESS_DENIED);

    setProfile(false, true);
    auto without = open();
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(GpdDevice, TheEntryDoesItsBootWorkOnceABoot) {
    setProfile(true, true);
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 0u);
    auto first = open();
    ASSERT_TRUE(first) << first.error();
    auto second = open();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 1u);

    // Two users at once.
    std::vector<std::thread> users;
    for (win::Device* d : {&*first, &*second})
        users.emplace_back([d] {
            for (int i = 0; i < 50; ++i) {
                std::uint8_t v = 0;
                auto r = readByte(*d, 0x1F7, v);
                EXPECT_TRUE(r && v == 0x50);
            }
        });
    for (std::thread& t : users) t.join();

    pc.machine().hardware().reboot();
    std::uint8_t v = 0;
    auto stale = readByte(*first, 0x1F7, v);  // not yet brought up again: still served
    ASSERT_TRUE(stale);
    auto third = open();
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 2u);
    auto gone = readByte(*first, 0x1F7, v);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), win::ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_TRUE(readByte(*third, 0x1F7, v));
    EXPECT_EQ(v, 0x50);
    auto fourth = open();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 2u);

    // A fresh host, as another process starts one, loads the driver again
    // in the same boot without its boot work.
    win::unregisterDevice("GpdDev");
    ASSERT_TRUE(registerGpdDevice());
    auto fresh = open();
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(readByte(*fresh, 0x1F7, v));
    EXPECT_EQ(v, 0x50);
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 2u);
}

}  // namespace
