// The formatter on a Windows XP machine, through the suite's real device
// library and the machine's disks: the new volume appears and mtools reads
// the drive's image.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/helpers.h"
#include "core/tests/installed_machine.h"
#include "disktools/tests/image_tools.h"
#include "outside/formatter/formatter.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/ui/testing/driver.h"

namespace {

constexpr win::DWORD kRW = win::GENERIC_READ | win::GENERIC_WRITE;

// The system disk as Windows leaves it: boot code in its master boot
// record, a boot sector in its active partition.
void bootableSystemDisk() {
    auto disk =
        win::openDevice("\\\\.\\PhysicalDrive0", kRW, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
    ASSERT_TRUE(disk);
    std::uint8_t sector[512];
    ASSERT_TRUE(disk->read(sector, 512));
    for (int i = 0; i < 400; ++i) sector[i] = std::uint8_t(0x90 + i % 7);
    ASSERT_TRUE(disk->seek(0));
    ASSERT_TRUE(disk->write(sector, 512));
    std::uint8_t boot[512] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    boot[24] = 63;
    boot[26] = 255;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    ASSERT_TRUE(disk->seek(63 * 512));
    ASSERT_TRUE(disk->write(boot, 512));
}

void setUnattended(InstalledMachine& pc, std::uint8_t value) {
    WriteRegistryValue(win::HKEY_CURRENT_USER, pc.key("\\Formatter").c_str(), "Unattended", win::REG_BINARY, &value, 1);
}

TEST(Formatter, OneActiveFat32PrimaryOverTheDriveAppearsAsAnEmptyVolume) {
    InstalledMachine pc("xp");
    bootableSystemDisk();
    ASSERT_TRUE(win::createFile("E:\\old.txt", win::GENERIC_WRITE, 0, win::CREATE_NEW));
    setUnattended(pc, 2);
    win::testing::UiDriver ui;
    ui.answerMessageBoxes({win::IDYES});
    ASSERT_EQ(FormatraMain(""), 0);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);  // the one question of a custom setup

    auto info = win::getVolumeInformation("E:\\");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->fileSystemName, "FAT32");
    EXPECT_FALSE(win::findFirst("E:\\*"));

    ImageTools tools(pc.pc().folder());
    if (!tools.available()) GTEST_SKIP() << tools.missing();
    const auto image = pc.pc().folder() / "disks" / "backup.img";
    ToolRun json = tools.sfdisk(image, "--json");
    std::erase_if(json.output, [](char c) { return c == ' ' || c == '\n'; });
    // The drive answers READ CAPACITY with 28-bit addresses: 0x0FFFFFFF
    // sectors, 16,709 whole cylinders of 255 heads.
    EXPECT_NE(json.output.find("\"start\":63,\"size\":268430022,\"type\":\"c\",\"bootable\":true"), std::string::npos)
        << json.output;
    std::ofstream(pc.pc().folder() / "note.txt") << "on the formatted drive\n";
    const ToolRun copy =
        tools.mtools("mcopy", image, 63, "'" + (pc.pc().folder() / "note.txt").string() + "' ::NOTE.TXT");
    EXPECT_EQ(copy.exitCode, 0) << copy.output;
    EXPECT_EQ(tools.mtools("mtype", image, 63, "::NOTE.TXT").output, "on the formatted drive\n");
    // The system's boot code and the template's boot sector code came across.
    std::ifstream in(image, std::ios::binary);
    std::uint8_t mbr[512];
    in.read(reinterpret_cast<char*>(mbr), 512);
    EXPECT_EQ(mbr[0], 0x90);
    EXPECT_EQ(mbr[399], std::uint8_t(0x90 + 399 % 7));
}

TEST(Formatter, ANoToTheQuestionLeavesTheDriveAsItWas) {
    InstalledMachine pc("xp");
    setUnattended(pc, 2);
    win::testing::UiDriver ui;
    ui.answerMessageBoxes({win::IDNO});
    const auto image = pc.pc().folder() / "disks" / "backup.img";
    std::ifstream before(image, std::ios::binary);
    std::string mbrBefore(512, 0);
    before.read(mbrBefore.data(), 512);
    EXPECT_EQ(FormatraMain(""), 1);
    std::ifstream after(image, std::ios::binary);
    std::string mbrAfter(512, 0);
    after.read(mbrAfter.data(), 512);
    EXPECT_EQ(mbrBefore, mbrAfter);
    auto info = win::getVolumeInformation("E:\\");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->label, "QUILLET");
}

}  // namespace
