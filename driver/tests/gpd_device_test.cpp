// \\.\GpdDev as programs reach it: the driver hosted in the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "driver/gpd_device.h"
#include "driver/installation.h"
#include "driver/port_requests.h"
#include "driver/tessio.h"
#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/kernel/kernel.h"
#include "win/registry/registry.h"

namespace {

using machine::testing::TempMachine;

// pc is built before SetUp and destroyed after TearDown, so the device is registered and
// unregistered while the machine exists. The helpers are static because identifyRounds, outside
// the fixture, uses them too.
struct GpdDevice : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(registerGpdDevice()); }
    void TearDown() override { win::unregisterDevice("GpdDev"); }

    static win::Result<win::Device> open() {
        return win::openDevice("\\\\.\\GpdDev", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
    }
    // Returns the whole result so a test can look at the error or the byte count. The port goes
    // out as four little-endian bytes: 0x1F7 is F7 01 00 00.
    static win::Result<win::DWORD> readByte(win::Device& d, std::uint32_t port, std::uint8_t& value) {
        std::uint8_t in[4] = {std::uint8_t(port), std::uint8_t(port >> 8), std::uint8_t(port >> 16),
                              std::uint8_t(port >> 24)};
        return d.ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &value, 1);
    }
    static bool readWord(win::Device& d, std::uint32_t port, std::uint16_t& value) {
        std::uint8_t in[4] = {std::uint8_t(port), std::uint8_t(port >> 8), 0, 0};
        std::uint8_t out[2] = {};
        auto r = d.ioControl(IOCTL_GPD_READ_PORT_WORD, in, sizeof in, out, sizeof out);
        value = std::uint16_t(out[0] | out[1] << 8);
        return r && *r == 2;
    }
    static bool writeByte(win::Device& d, std::uint32_t port, std::uint8_t value) {
        std::uint8_t in[5] = {std::uint8_t(port), std::uint8_t(port >> 8), 0, 0, value};
        return bool(d.ioControl(IOCTL_GPD_WRITE_PORT_BYTE, in, sizeof in, nullptr, 0));
    }
    static DEVICE_EXTENSION* extension() {
        // Looks the device up afresh. A reboot and the next open replace the device, so a pointer
        // from before them must not be kept.
        win::DEVICE_OBJECT* d = win::findDevice("\\Device\\Gpd0");
        return d ? static_cast<DEVICE_EXTENSION*>(d->DeviceExtension) : nullptr;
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
    // 0x50 is the drive at rest: the busy bit 0x80 and the data request bit 0x08 are both clear.
    EXPECT_EQ(status, 0x50);

    // Driver statuses reach the caller as Win32 errors.
    std::uint8_t in[5] = {0xF7, 0x01, 0, 0, 0};
    // Five bytes would suit a byte write, but ReadPort takes exactly the four of the port number.
    auto badLength = dev->ioControl(IOCTL_GPD_READ_PORT_BYTE, in, sizeof in, &status, 1);
    ASSERT_FALSE(badLength);
    EXPECT_EQ(badLength.error(), win::ERROR_INVALID_PARAMETER);
    // 0x60 lies in none of the port sets, so the driver refuses it before any port access.
    auto outside = readByte(*dev, 0x60, status);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), win::ERROR_ACCESS_DENIED);
}

TEST_F(GpdDevice, OpensOnlyForAdministratorsOnMachinesWithTheDriver) {
    setProfile(true, false);
    auto user = open();
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), win::ERROR_ACCESS_DENIED);

    // Without the driver the name does not exist at all, so even an administrator gets not found,
    // not access denied.
    setProfile(false, true);
    auto without = open();
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(GpdDevice, TheEntryDoesItsBootWorkOnceABoot) {
    setProfile(true, true);
    // Registering alone loads nothing; the first open does, and the second finds the driver
    // loaded.
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 0u);
    auto first = open();
    ASSERT_TRUE(first) << first.error();
    auto second = open();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 1u);

    // Two users at once.
    std::vector<std::thread> users;
    // d is captured by value, as a thread may outlive the turn of the loop that started it.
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
    // This open is what brings the driver up in the new boot. The handle from the old boot stops
    // working from here on.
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

// Key of the installed device whose ForcedConfig value holds the resource list it is started with.
constexpr char kLogConf[] = "SYSTEM\\CurrentControlSet\\Enum\\Root\\Vexil\\0000\\LogConf";

TEST_F(GpdDevice, StartsAtEachBootWithThePortResourceTheRegistryKeeps) {
    auto dev = open();
    ASSERT_TRUE(dev) << dev.error();
    DEVICE_EXTENSION* ext = extension();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->Started, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ext->PortBase), 0x1F0u);
    EXPECT_EQ(ext->PortCount, 8u);

    // A changed installation is read at the next boot, not before.
    win::RootDevice changed = tessioInstallation();
    changed.resources = win::CmResources::port(0x170, 8);
    ASSERT_TRUE(win::installRootDevice(pc.machine(), changed));
    // Another open in the same boot does not start the device again, so the old range stays.
    ASSERT_TRUE(open());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(extension()->PortBase), 0x1F0u);
    pc.machine().hardware().reboot();
    auto next = open();
    ASSERT_TRUE(next) << next.error();
    ext = extension();
    EXPECT_EQ(ext->Started, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ext->PortBase), 0x170u);
    std::uint8_t status = 0;
    ASSERT_TRUE(readByte(*next, 0x1F7, status));
    EXPECT_EQ(status, 0x50);  // the port number as given, whatever range was assigned
}

TEST_F(GpdDevice, WithoutAUsableResourceTheDeviceStaysNotStartedAndOpensNotReady) {
    auto logConf = win::openKey(win::HKEY_LOCAL_MACHINE, kLogConf);
    ASSERT_TRUE(logConf);
    auto kept = logConf->readValue("ForcedConfig");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->type, win::REG_RESOURCE_LIST);
    const std::vector<std::byte> good = kept->data;
    // Builds one kind of damage. bytes is a fresh copy of the good value on every call, so cases
    // do not add up; logConf is held by reference and must outlive the closure.
    auto with = [&](std::function<void(std::vector<std::byte>&)> change, win::DWORD type = win::REG_RESOURCE_LIST) {
        return [=, &logConf] {
            std::vector<std::byte> bytes = good;
            change(bytes);
            ASSERT_TRUE(logConf->setValue("ForcedConfig", type, bytes));
        };
    };
    // Byte 0 is the low byte of the count of full descriptors. Byte 20 is the type of the first
    // partial descriptor, after 4 bytes of that count, 8 of interface type and bus number, 4 of
    // version and revision and 4 of partial count. StartDevice fails on a type that is neither
    // port nor memory.
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"missing", [&] { ASSERT_TRUE(logConf->deleteValue("ForcedConfig")); }},
        {"one byte short", with([](auto& b) { b.pop_back(); })},
        {"two full descriptors", with([](auto& b) { b[0] = std::byte{2}; })},
        {"a DMA resource", with([](auto& b) { b[20] = std::byte{4}; })},
        {"stored as binary", with([](auto&) {}, win::REG_BINARY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        // The value is read when the device starts, so damage shows only after a reboot.
        pc.machine().hardware().reboot();
        auto dev = open();
        ASSERT_FALSE(dev);
        // Adding the device worked and just its start failed, so the name is found and
        // DispatchRequest answers the open.
        EXPECT_EQ(dev.error(), win::ERROR_NOT_READY);  // the driver's STATUS_DEVICE_NOT_READY
        ASSERT_NE(extension(), nullptr);
        EXPECT_EQ(extension()->Started, 0);

        // Put right, it starts at the next boot.
        ASSERT_TRUE(logConf->setValue("ForcedConfig", win::REG_RESOURCE_LIST, good));
        pc.machine().hardware().reboot();
        ASSERT_TRUE(open());
        EXPECT_EQ(extension()->Started, 1);
    }
}

// One process's share of TwoProcessesUseTheDeviceAtOnce: rounds of IDENTIFY
// through the driver, each under the machine's port lock (the driver
// serialises nothing, so programs order their commands), and between them
// alternate status reads while the other process runs its command. 0 when
// everything read back as expected and the remove lock was let go every time.
int identifyRounds(const std::array<std::uint16_t, 256>& expected, int rounds) {
    {
        // The inner block closes the device before the remove lock is inspected at the end.
        auto dev = GpdDevice::open();
        // The exit codes tell the parent roughly which step failed, as the child reports nothing
        // else.
        if (!dev) return 11;
        for (int round = 0; round < rounds; ++round) {
            {
                // Held from the first command byte to the last data word, because a command from
                // the other process in between would spoil the transfer.
                win::PortBusLock held;
                std::uint8_t status = 0;
                if (!GpdDevice::readByte(*dev, 0x1F7, status) || status != 0x50) return 12;
                if (!GpdDevice::writeByte(*dev, 0x1F6, 0xA0) || !GpdDevice::writeByte(*dev, 0x1F7, 0xEC)) return 13;
                // Starts as busy so the loop reads the register at least once; it gives up after
                // 100 reads.
                status = 0x80;
                for (int i = 0; i < 100 && (status & 0x80); ++i)
                    if (!GpdDevice::readByte(*dev, 0x1F7, status)) return 14;
                // 0x58 is 0x50 plus the data request bit 0x08: the drive has its 512 bytes ready.
                if (status != 0x58) return 14;
                for (std::size_t w = 0; w < expected.size(); ++w) {
                    std::uint16_t word = 0;
                    if (!GpdDevice::readWord(*dev, 0x1F0, word) || word != expected[w]) return 15;
                }
                if (!GpdDevice::readByte(*dev, 0x1F7, status) || status != 0x50) return 16;
            }
            for (int i = 0; i < 20; ++i) {
                std::uint8_t status = 0;
                // The other process may have a command running, so the value can vary; only 0xFF,
                // a failed call or a wrong count is an error.
                if (auto r = GpdDevice::readByte(*dev, 0x3F6, status); !r || *r != 1 || status == 0xFF) return 17;
            }
        }
    }
    DEVICE_EXTENSION* ext = GpdDevice::extension();
    // An initialised remove lock counts 1 for itself and one more for each holder, so 1 means
    // DispatchRequest released it as often as it was taken.
    return ext && ext->RemoveLock.IoCount == 1 && ext->Started == 1 ? 0 : 18;
}

TEST_F(GpdDevice, TwoProcessesUseTheDeviceAtOnce) {
    // The drive's IDENTIFY data, read on the bus itself.
    machine::Hardware& hw = pc.machine().hardware();
    std::array<std::uint16_t, 256> expected{};
    // Done before the fork, so both children inherit the expected words.
    hw.outByte(0x1F6, 0xA0);
    hw.outByte(0x1F7, 0xEC);
    for (int i = 0; i < 100 && (hw.inByte(0x1F7) & 0x80); ++i) {
    }
    for (std::uint16_t& w : expected) w = hw.inWord(0x1F0);
    ASSERT_EQ(hw.inByte(0x1F7), 0x50);
    ASSERT_NE(expected[27], 0);  // the model's first characters

    pid_t children[2];
    for (pid_t& child : children) {
        // The parent has not opened the device yet, so each child loads a driver of its own.
        child = ::fork();
        // _exit leaves without running the test's destructors or TearDown in the child.
        if (child == 0) ::_exit(identifyRounds(expected, 100));
        ASSERT_GT(child, 0);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The boot's work ran once, in whichever process loaded the driver first.
    EXPECT_EQ(win::portDriverBootLoads("Tessio"), 1u);
    // The parent's first open, after both children: the drive must have been left at rest.
    auto dev = open();
    ASSERT_TRUE(dev);
    std::uint8_t status = 0;
    ASSERT_TRUE(readByte(*dev, 0x1F7, status));
    EXPECT_EQ(status, 0x50);
}

}  // namespace
