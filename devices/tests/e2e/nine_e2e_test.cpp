// The device library end to end on Windows 98 SE: a program in the program
// folder uses the built "Unitor.dll" with a device record stored in the
// registry, one step per process. On M5 letters through the Configuration
// Manager, the push button over ASPI, the system disk by INT 13h, a write;
// on M7 a PC card's letters, its password and a write over the ports through
// ORVINQ.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/tests/installed_machine.h"
#include "devices/tests/e2e/step.h"
#include "machine/hardware.h"
#include "outside/orvinq/orvinq.h"
#include "win/devices/devices.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

namespace {

constexpr char kBackupNode[] = "Enum\\SCSI\\QLT_____TPPIOSTB_______\\USB&VID_05AB&PID_0060&REV_0100&0";
constexpr char kCardNode[] =
    "Enum\\SCSI\\PC_CARD_MANUFACTURER-PCMCIA_ATA__\\PCMCIA&PC_CARD_MANUFACTURER-PCMCIA_ATA-9A1B&0";

// A device record file of tests/e2e with the installed suite's key in it.
std::string fixture(const std::string& name, const std::string& productKey) {
    std::ifstream in(std::string(QUILLET_E2E_FIXTURES) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const std::string mark = "<product key>";
    text.replace(text.find(mark), mark.size(), productKey);
    return text;
}

std::string nodeValue(const char* node, const char* name) {
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, node);
    if (!key) return "<no key>";
    auto v = key->readValue(name);
    return v ? std::string(win::textOf(v->data)) : "<none>";
}
std::string description() { return nodeValue(kBackupNode, "DeviceDesc"); }

// quillet-machine with one command, on the test's machine; its exit code.
int machineTool(const char* command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(QUILLET_MACHINE_TOOL, QUILLET_MACHINE_TOOL, command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> sector(machine::Hardware& hw, const char* disk, std::uint8_t lba) {
    std::vector<std::uint8_t> data(512);
    const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, lba, 0, 0, 1, 0};
    hw.scsi(disk, cdb, true, data);
    return data;
}

}  // namespace

TEST(UnitorNineEndToEnd, LettersButtonSystemDiskAndWritesThroughTheLibraryOnWindows98) {
    InstalledMachine pc("m5");
    machine::Hardware& hw = pc.pc().machine().hardware();
    ASSERT_TRUE(win::catchUpHardware());
    ASSERT_TRUE(win::importRegistry(fixture("m5-device.reg", pc.productKey())));
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, pc.key("\\Device\\5LJ1QWER")));

    EXPECT_EQ(step("letters"), "letters=1 E\n");
    EXPECT_EQ(description(), "Quillet Backup Device");
    EXPECT_EQ(step("change F"), "change=1\n");
    hw.reboot();
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(step("letters"), "letters=1 F\n");

    ASSERT_EQ(hw.press("backup"), machine::EventResult::Done);
    EXPECT_EQ(step("inquiry"), "inquiry=1 byte40=1\n");
    EXPECT_EQ(step("button 1"), "button=1\n");
    EXPECT_EQ(step("button 0"), "button=1\n");

    EXPECT_EQ(step("mbr"), "mbr=1 signature=4F3A2B5C\n");

    const auto dataBefore = sector(hw, "data", 9);
    EXPECT_EQ(step("write"), "write=1\n");
    EXPECT_EQ(sector(hw, "backup", 9)[1], 1 ^ 0x5A);
    EXPECT_EQ(sector(hw, "data", 9), dataBefore);
}

TEST(UnitorNineEndToEnd, APcCardsLettersPasswordAndWritesGoThroughTheLibraryAndOrvinqOnWindows98) {
    InstalledMachine pc("m7");
    machine::Machine& m = pc.pc().machine();
    ASSERT_TRUE(win::catchUpHardware());
    ASSERT_TRUE(win::importRegistry(fixture("m7-device.reg", pc.productKey())));
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, pc.key("\\Device\\PC0000A1B2")));

    EXPECT_EQ(step("letters"), "letters=1 E\n");
    EXPECT_EQ(nodeValue(kCardNode, "DeviceDesc"), "Quillet Backup Device");
    EXPECT_EQ(step("change F"), "change=1\n");
    EXPECT_EQ(nodeValue(kCardNode, "UserDriveLetterAssignment"), "FF");
    EXPECT_EQ(outside::orvinqCounts(m).loads, 0u) << "letters need no port";

    // Each call loads ORVINQ and unloads it again; the machine has no port
    // driver, so no other way reaches the card's ports.
    EXPECT_EQ(step("set Sesame"), "set=2\n");
    EXPECT_EQ(outside::orvinqCounts(m).loads, 1u);
    EXPECT_EQ(outside::orvinqCounts(m).unloads, 1u);
    ASSERT_EQ(machineTool("reboot"), 0);
    EXPECT_EQ(step("check"), "check=3\n") << "locked at power-on";
    EXPECT_EQ(step("remove wrong"), "remove=3\n") << "refused, and still reported";
    EXPECT_EQ(m.hardware().disk("card")->security.attemptsLeft, 4);
    EXPECT_EQ(step("remove Sesame"), "remove=1\n");
    EXPECT_FALSE(m.hardware().disk("card")->security.enabled);
    EXPECT_EQ(step("check"), "check=1\n");
    EXPECT_EQ(step("write"), "write=1\n");
    EXPECT_EQ(sector(m.hardware(), "card", 9)[1], 1 ^ 0x5A);
    EXPECT_EQ(outside::orvinqCounts(m).loads, 6u);
    EXPECT_EQ(outside::orvinqCounts(m).unloads, 6u);

    ASSERT_EQ(machineTool("reboot"), 0);
    EXPECT_EQ(step("letters"), "letters=1 F\n") << "the assignment holds from the next boot";
}
