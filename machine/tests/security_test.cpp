// ATA security: one state machine per disk, the same on every path that
// reaches it (ports, USB bridge, IEEE 1394 bridge), across power cycles.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "machine/machine.h"
#include "machine/tests/hardware_helpers.h"
#include "testbed/testing/temp_machine.h"

namespace machine {
namespace {

using testing::Ata;
using testing::TempMachine;

// One way to reach a disk's security.
class Path {
public:
    Path(Hardware& hw, std::string disk) : hw_(hw), disk_(std::move(disk)) {}
    virtual ~Path() = default;
    virtual bool command(std::uint8_t cmd, std::uint16_t control, const std::string& password) = 0;
    virtual std::uint16_t word128() = 0;
    virtual bool readWorks() = 0;
    void powerCycle() {
        ASSERT_EQ(hw_.detach(disk_), EventResult::Done);
        ASSERT_EQ(hw_.attach(disk_), EventResult::Done);
    }
    int attemptsLeft() { return hw_.disk(disk_)->security.attemptsLeft; }

protected:
    Hardware& hw_;
    std::string disk_;
};

class Ports : public Path {
public:
    explicit Ports(Hardware& hw) : Path(hw, "system"), ata_{hw} {}
    bool command(std::uint8_t cmd, std::uint16_t control, const std::string& password) override {
        return ata_.security(cmd, control, password) == 0x50;
    }
    std::uint16_t word128() override { return testing::word128(ata_.identify()); }
    bool readWorks() override { return !ata_.read(0, 1).empty(); }

private:
    Ata ata_;
};

class Usb : public Path {
public:
    explicit Usb(Hardware& hw) : Path(hw, "backup") {}
    bool command(std::uint8_t cmd, std::uint16_t control, const std::string& password) override {
        auto block = testing::securityBlock(control, password);
        return hw_.scsi(disk_, testing::usbAtaCdb(cmd), false, block).status == kScsiGood;
    }
    std::uint16_t word128() override {
        std::vector<std::uint8_t> id(512);
        if (hw_.scsi(disk_, testing::usbAtaCdb(0xEC), true, id).status != kScsiGood) return 0xFFFF;
        return std::uint16_t(id[256] | id[257] << 8);
    }
    bool readWorks() override {
        std::vector<std::uint8_t> d(512);
        return hw_.scsi(disk_, testing::rw10(0x28, 0, 1), true, d).status == kScsiGood;
    }
};

class Firewire : public Path {
public:
    explicit Firewire(Hardware& hw) : Path(hw, "backup") {}
    bool command(std::uint8_t cmd, std::uint16_t control, const std::string& password) override {
        auto data = testing::firewireData(cmd);
        const auto block = testing::securityBlock(control, password);
        std::copy(block.begin(), block.end(), data.begin() + 6);
        return hw_.scsi(disk_, testing::firewireAtaCdb(), false, data).status == kScsiGood;
    }
    std::uint16_t word128() override {
        auto data = testing::firewireData(0xEC);
        if (hw_.scsi(disk_, testing::firewireAtaCdb(), true, data).status != kScsiGood) return 0xFFFF;
        return std::uint16_t(data[6 + 256] | data[6 + 257] << 8);
    }
    bool readWorks() override {
        std::vector<std::uint8_t> d(512);
        return hw_.scsi(disk_, testing::rw10(0x28, 0, 1), true, d).status == kScsiGood;
    }
};

enum Op { Set, Unlock, Disable, PowerCycle };
struct Step {
    Op op;
    std::uint16_t control;
    const char* password;
    bool accepted;
    std::uint16_t word128;  // after the step
    int attemptsLeft;
    bool readWorks;
};

constexpr std::uint8_t kCommand[] = {0xF1, 0xF2, 0xF6};

void run(Path& path, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.op == PowerCycle) path.powerCycle();
        else EXPECT_EQ(path.command(kCommand[s.op], s.control, s.password), s.accepted);
        EXPECT_EQ(path.word128(), s.word128);
        EXPECT_EQ(path.attemptsLeft(), s.attemptsLeft);
        EXPECT_EQ(path.readWorks(), s.readWorks);
    }
}

// The user password's life, as the backup program and a person meet it.
const std::vector<Step> kUserPassword = {
    {Set, 0x0000, "right", true, 0x0003, 5, true},  // enabled; locks only at the next power-on
    {PowerCycle, 0, "", true, 0x0007, 5, false},
    {Disable, 0x0000, "right", false, 0x0007, 5, false},  // refused while locked
    {Set, 0x0000, "other", false, 0x0007, 5, false},
    {Unlock, 0x0000, "wrong", false, 0x0007, 4, false},
    {Unlock, 0x0000, "wrong", false, 0x0007, 3, false},
    {Unlock, 0x0000, "wrong", false, 0x0007, 2, false},
    {Unlock, 0x0000, "wrong", false, 0x0007, 1, false},
    {Unlock, 0x0000, "wrong", false, 0x0017, 0, false},  // expired
    {Unlock, 0x0000, "right", false, 0x0017, 0, false},  // refused until power-on
    {PowerCycle, 0, "", true, 0x0007, 5, false},
    {Unlock, 0x0000, "right", true, 0x0003, 5, true},
    {Unlock, 0x0000, "right", true, 0x0003, 5, true},   // unlocked: a no-op
    {Unlock, 0x0000, "wrong", false, 0x0003, 5, true},  // counted only while locked
    {Set, 0x0000, "other", true, 0x0003, 5, true},
    {Disable, 0x0000, "right", false, 0x0003, 5, true},
    {Disable, 0x0000, "other", true, 0x0001, 5, true},
    {PowerCycle, 0, "", true, 0x0001, 5, true},
    {Unlock, 0x0000, "other", false, 0x0001, 5, true},  // nothing to unlock
    {Set, 0x0100, "max", true, 0x0103, 5, true},        // maximum level
    {PowerCycle, 0, "", true, 0x0107, 5, false},
};

TEST(AtaSecurity, TheUserPasswordOverPorts) {
    TempMachine pc;
    Ports path(pc.machine().hardware());
    run(path, kUserPassword);
}

TEST(AtaSecurity, TheUserPasswordOverTheUsbBridge) {
    TempMachine pc;
    Usb path(pc.machine().hardware());
    run(path, kUserPassword);
}

TEST(AtaSecurity, TheUserPasswordOverThe1394Bridge) {
    TempMachine pc("m2");
    Firewire path(pc.machine().hardware());
    run(path, kUserPassword);
}

// The master password unlocks at high level only.
const std::vector<Step> kMasterPassword = {
    {Set, 0x0001, "boss", true, 0x0001, 5, true},  // master: security stays disabled
    {Set, 0x0000, "user", true, 0x0003, 5, true},
    {PowerCycle, 0, "", true, 0x0007, 5, false},
    {Unlock, 0x0001, "boss", true, 0x0003, 5, true},
    {Set, 0x0100, "user", true, 0x0103, 5, true},
    {PowerCycle, 0, "", true, 0x0107, 5, false},
    {Unlock, 0x0001, "boss", false, 0x0107, 4, false},  // maximum level: never the master
    {Unlock, 0x0000, "user", true, 0x0103, 4, true},
    {Disable, 0x0001, "boss", false, 0x0103, 4, true},
    {Disable, 0x0000, "user", true, 0x0001, 4, true},
};

TEST(AtaSecurity, TheMasterPasswordOverPortsAnd1394) {
    {
        TempMachine pc;
        Ports path(pc.machine().hardware());
        run(path, kMasterPassword);
    }
    TempMachine pc("m2");
    Firewire path(pc.machine().hardware());
    run(path, kMasterPassword);
}

TEST(AtaSecurity, TheFactoryMasterAndTheUsbBridgesOwnLayout) {
    TempMachine pc("m2");  // the 1394 drive's factory master is "MAXTOR"
    Firewire firewire(pc.machine().hardware());
    ASSERT_TRUE(firewire.command(0xF1, 0x0000, "user"));
    firewire.powerCycle();
    EXPECT_TRUE(firewire.command(0xF2, 0x0001, "MAXTOR"));

    // Over USB word 0 carries only the level: control 1 sets the user
    // password, never the master one.
    TempMachine xp;
    Usb usb(xp.machine().hardware());
    ASSERT_TRUE(usb.command(0xF1, 0x0101, "user"));
    EXPECT_EQ(usb.word128(), 0x0103);
    usb.powerCycle();
    EXPECT_TRUE(usb.command(0xF2, 0x0001, "user"));
}

TEST(AtaSecurity, ALockedDiskRefusesSectorsOnEveryPath) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    Ata ata{hw};
    ASSERT_EQ(ata.security(0xF1, 0, "pw"), 0x50);
    hw.reboot();
    ata.sectors(0, 1);
    ata.command(0x20);
    EXPECT_EQ(ata.notBusy(), 0x51);
    EXPECT_EQ(ata.error(), 0x04);
    std::vector<std::uint8_t> d(512);
    const auto r = hw.scsi("system", testing::rw10(0x28, 0, 1), true, d);  // the port driver's target
    EXPECT_EQ(r.status, kScsiCheckCondition);
    EXPECT_EQ(r.senseKey(), kSenseDataProtect);
    EXPECT_EQ(hw.scsi("system", testing::rw10(0x2A, 0, 1), false, d).senseKey(), kSenseDataProtect);
    std::vector<std::uint8_t> capacity(8);
    EXPECT_EQ(hw.scsi("system", std::array<std::uint8_t, 10>{0x25}, true, capacity).status, kScsiGood);
    EXPECT_TRUE(hw.disk("system")->security.locked);
}

TEST(AtaSecurity, ARefusalComesAfterTheDataUnlessTheDriveRefusesUpFront) {
    for (const bool upFront : {false, true}) {
        SCOPED_TRACE(upFront ? "before the data" : "after the data");
        TempMachine pc;
        Hardware& hw = pc.machine().hardware();
        Ata ata{hw};
        ASSERT_EQ(ata.security(0xF1, 0, "pw"), 0x50);
        hw.reboot();
        DiskKnobs knobs;
        knobs.refuseBeforeData = upFront;
        hw.setKnobs("system", knobs);
        ata.select(0);
        ata.command(0xF6);  // DISABLE while locked
        EXPECT_EQ(ata.notBusy(), upFront ? 0x51 : 0x58);
        if (!upFront) {
            for (int i = 0; i < 256; ++i) ata.data(0);
            EXPECT_EQ(ata.notBusy(), 0x51);
        }
        EXPECT_EQ(ata.error(), 0x04);
        // A mismatch can only show after the data, knob or not.
        ata.command(0xF2);
        EXPECT_EQ(ata.notBusy(), 0x58);
        for (int i = 0; i < 256; ++i) ata.data(0);
        EXPECT_EQ(ata.notBusy(), 0x51);
        EXPECT_EQ(hw.disk("system")->security.attemptsLeft, 4);
    }
}

// A drive its BIOS froze takes no password command until its next power-on,
// a master password's DISABLE neither.
TEST(AtaSecurity, AFrozenDriveTakesNoPasswordCommand) {
    for (const bool firewire : {false, true}) {
        SCOPED_TRACE(firewire ? "IEEE 1394" : "ports");
        TempMachine pc(firewire ? "m2" : "m1");
        Hardware& hw = pc.machine().hardware();
        std::unique_ptr<Path> path;
        if (firewire) path = std::make_unique<Firewire>(hw);
        else path = std::make_unique<Ports>(hw);
        const char* disk = firewire ? "backup" : "system";
        ASSERT_TRUE(path->command(0xF1, 0x0001, "boss"));  // a master password: security stays off
        DiskKnobs knobs = hw.disk(disk)->knobs;
        knobs.frozen = true;
        ASSERT_TRUE(hw.setKnobs(disk, knobs));
        path->powerCycle();
        run(*path, {
                       {Disable, 0x0001, "boss", false, 0x0009, 5, true},
                       {Set, 0x0000, "user", false, 0x0009, 5, true},
                       {Unlock, 0x0001, "boss", false, 0x0009, 5, true},
                       {Set, 0x0001, "other", false, 0x0009, 5, true},
                   });
        knobs.frozen = false;
        ASSERT_TRUE(hw.setKnobs(disk, knobs));
        path->powerCycle();
        EXPECT_TRUE(path->command(0xF6, 0x0001, "boss")) << "the master password was kept";
    }
}

TEST(AtaSecurity, PasswordsReachNoFileOfTheMachine) {
    TempMachine pc;
    Hardware& hw = pc.machine().hardware();
    hw.setAccessLog(true);
    const std::string secret = "Tr0ub4dor&3-correct-horse-batter";  // 32 characters
    Ata ata{hw};
    ASSERT_EQ(ata.security(0xF1, 0, secret), 0x50);
    ata.select(0);
    ata.command(0xF2);
    ata.notBusy();
    for (int i = 0; i < 128; ++i) ata.data(std::uint16_t(secret[i % 32] | secret[(i + 1) % 32] << 8));  // half a block
    Usb usb(hw);
    ASSERT_TRUE(usb.command(0xF1, 0, secret));

    const std::string half = secret.substr(0, 8);
    std::string swapped;  // as words arrive on the data port
    for (std::size_t i = 0; i + 1 < half.size(); i += 2) swapped += {half[i + 1], half[i]};
    for (const auto& e : std::filesystem::recursive_directory_iterator(pc.folder())) {
        if (!e.is_regular_file() || e.file_size() > (64u << 20)) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(half), std::string::npos) << e.path();
        EXPECT_EQ(bytes.find(swapped), std::string::npos) << e.path();
    }
    std::ifstream log(hw.accessLogFile());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("out16 0x1F0 <- ****"), std::string::npos);
}

}  // namespace
}  // namespace machine
