// The device library end to end on Windows 98 SE (M5): a program in the
// program folder uses the built "Unitor.dll" with a device record stored in
// the registry, one step per process: letters through the Configuration
// Manager, the push button over ASPI, the system disk by INT 13h, a write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/tests/installed_machine.h"
#include "devices/tests/e2e/step.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

namespace {

constexpr char kBackupNode[] = "Enum\\SCSI\\QLT_____TPPIOSTB_______\\USB&VID_05AB&PID_0060&REV_0100&0";

std::string fixture(const std::string& productKey) {
    std::ifstream in(QUILLET_NINE_FIXTURE);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const std::string mark = "<product key>";
    text.replace(text.find(mark), mark.size(), productKey);
    return text;
}

std::string description() {
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kBackupNode);
    if (!key) return "<no key>";
    auto v = key->readValue("DeviceDesc");
    return v ? std::string(win::textOf(v->data)) : "<none>";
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
    ASSERT_TRUE(win::importRegistry(fixture(pc.productKey())));
    ASSERT_TRUE(win::openKey(win::HKEY_CURRENT_USER, pc.key("\\Device\\5LJ1QWER"))) << fixture(pc.productKey());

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
