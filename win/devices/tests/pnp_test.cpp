// Plug and play: the registry Windows keeps for the disks, and the disk
// interface paths, as the hardware changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testbed/testing/temp_machine.h"
#include "win/devices/devices.h"
#include "win/files/volumes.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

// Joins the exported text of four keys in a fixed order, so one comparison with a golden file
// covers them all.
std::string hardwareKeys() {
    std::string all;
    for (const char* key :
         {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum",
          "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\atapi\\Enum",
          "HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices", "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\Scsi"}) {
        auto text = exportRegistry(key);
        // A key that cannot be exported leaves a line with its name and error instead of being
        // dropped, so its absence is part of what the golden file checks.
        all += text ? *text : std::string("; ") + key + ": " + errorName(text.error()) + "\r\n";
    }
    return all;
}

// Compares with win/devices/tests/golden/<name>; QUILLET_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& text, const std::string& name) {
    // The directory comes from a build definition, so the test does not depend on where it is run.
    const fs::path golden = fs::path(QUILLET_DEVICES_GOLDEN) / name;
    // Only the first character of the variable is looked at. The stream is a temporary, so the
    // file is flushed and closed before it is read back below, and an update run normally passes.
    if (const char* update = std::getenv("QUILLET_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(golden, std::ios::binary) << text;
    // Binary mode keeps the "\r\n" line ends as they are. A golden file that does not exist reads
    // as empty, so the comparison fails for any text.
    std::ifstream in(golden, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, expected) << "golden file " << golden;
}

// The disk that comes and goes in each reference machine.
struct Reference {
    // The name picks the machine template and also begins the golden file names, as in
    // "m1-created.reg".
    const char* name;
    const char* removable;
};
// The removable name must be a disk of that template, because detach and attach are both required
// to return Done.
const Reference kReferences[] = {{"m1", "backup"}, {"m2", "backup"}, {"m3", "card"}, {"m4", "second"}};

TEST(Pnp, RegistryOfTheReferenceMachinesFollowsCreationDetachAttachAndReboot) {
    for (const Reference& r : kReferences) {
        SCOPED_TRACE(r.name);
        // Each reference gets a machine of its own, so nothing in the registry carries over from
        // the one before.
        machine::testing::TempMachine pc(r.name);
        machine::Hardware& hw = pc.machine().hardware();
        ASSERT_TRUE(catchUpHardware());
        expectGolden(hardwareKeys(), std::string(r.name) + "-created.reg");
        ASSERT_EQ(hw.detach(r.removable), machine::EventResult::Done);
        ASSERT_TRUE(catchUpHardware());
        // Each stage builds on the registry left by the stage before, so the order of detach,
        // attach and reboot is part of the expected text.
        expectGolden(hardwareKeys(), std::string(r.name) + "-detached.reg");
        ASSERT_EQ(hw.attach(r.removable), machine::EventResult::Done);
        ASSERT_TRUE(catchUpHardware());
        expectGolden(hardwareKeys(), std::string(r.name) + "-attached.reg");
        hw.reboot();
        ASSERT_TRUE(catchUpHardware());
        expectGolden(hardwareKeys(), std::string(r.name) + "-rebooted.reg");
    }
}

TEST(Pnp, InterfacePathsOfEachTemplateInArrivalOrder) {
    // In each path "#" stands where the device instance name has a backslash, and the part in
    // braces is the interface class for disks, the same for all of them.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"xp",
         {"\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}",
          "\\\\?\\usbstor#disk&ven_st320082&prod_2a&rev_3.aa#6&32afa6df&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}},
        {"m1",
         {"\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}",
          "\\\\?\\usbstor#disk&ven_st320082&prod_2a&rev_3.aa#6&32afa6df&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}},
        {"m2",
         {"\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}",
          "\\\\?\\sbp2#oxford__&ieee_1394_disk&lun0#1&32afa6df&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}},
        {"m3",
         {"\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}",
          "\\\\?\\ide#diskpcmcia_ata_card_512mb___________________v1.02___#5&8827595f&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}",
          "\\\\?\\ide#diskmpl_ata_flash_256mb_____________________2.10____#5&11f1a1b2&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}"}},
        {"m4",
         {"\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}",
          "\\\\?\\scsi#disk&ven_st380013&prod_as#4&abf8d4dd&0&000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
          "\\\\?\\scsi#disk&ven_wdc_wd80&prod_0jd-00hka0#4&69f9493e&0&000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}},
        {"2000",
         {"\\\\?\\ide#diskst380011a_______________________________3.06____#5&491e0a9c&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}"}},
    };
    for (const auto& [name, expected] : cases) {
        machine::testing::TempMachine pc(name);
        // Whole vectors are compared, so a path that is missing, extra or out of order fails. This
        // matters to tests elsewhere that pick the backup disk by its position in the list.
        EXPECT_EQ(diskInterfacePaths(), expected) << name;
    }
}

TEST(Pnp, ADiskThatComesBackIsListedLastUntilTheNextBoot) {
    machine::testing::TempMachine pc("m4");
    machine::Hardware& hw = pc.machine().hardware();
    // The list from before any event is the reference: the later expectations are rearrangements
    // of it, so no path is spelled out here.
    const auto first = diskInterfacePaths();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(hw.detach("second"), machine::EventResult::Done);
    // The list follows the hardware at once; this test never calls catchUpHardware().
    EXPECT_EQ(diskInterfacePaths(), (std::vector<std::string>{first[0], first[2]}));
    ASSERT_EQ(hw.attach("second"), machine::EventResult::Done);
    // The disk was in the middle and now comes after the third, because the order is that of
    // arrival. The reboot below lists all three in their first order again.
    EXPECT_EQ(diskInterfacePaths(), (std::vector<std::string>{first[0], first[2], first[1]}));
    hw.reboot();
    EXPECT_EQ(diskInterfacePaths(), first);
}

TEST(Pnp, MountedDevicesOfADetachedDiskStayAndALockedDiskMountsNothing) {
    machine::testing::TempMachine pc("m1");
    ASSERT_TRUE(catchUpHardware());
    auto mounted = openKey(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
    ASSERT_TRUE(mounted);
    // With the value deleted, whatever is found later must have been written by a new arrival and
    // cannot be left over from the start.
    ASSERT_TRUE(mounted->deleteValue("\\DosDevices\\E:"));
    machine::Hardware& hw = pc.machine().hardware();
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    // A departure does not write the value back; only the attach that follows does.
    EXPECT_FALSE(mounted->readValue("\\DosDevices\\E:"));
    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    auto e = mounted->readValue("\\DosDevices\\E:");
    ASSERT_TRUE(e);
    // Signature 0x5C2E9A41, offset 63 * 512.
    const std::vector<std::byte> expected = {std::byte{0x41}, std::byte{0x9A}, std::byte{0x2E}, std::byte{0x5C},
                                             std::byte{0x00}, std::byte{0x7E}, std::byte{0},    std::byte{0},
                                             std::byte{0},    std::byte{0},    std::byte{0},    std::byte{0}};
    // Comparing the vectors checks the length too, so a value with extra bytes after the twelve
    // would fail.
    EXPECT_EQ(e->data, expected);
    EXPECT_EQ(e->type, DWORD(REG_BINARY));
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    EXPECT_TRUE(mounted->readValue("\\DosDevices\\E:"));  // stale, as Windows keeps it
}

}  // namespace

namespace {

TEST(Pnp, Windows9xKeepsNoneOfTheseKeysButItsLettersStay) {
    machine::testing::TempMachine pc("98se");
    // The letters are taken before catching up, so the comparison below shows that catching up
    // does not disturb them on this system.
    const std::vector<std::string> before = win::logicalDriveRoots();
    ASSERT_TRUE(win::catchUpHardware());
    EXPECT_EQ(win::openKey(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum").error(),
              DWORD(win::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(win::openKey(win::HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices").error(),
              DWORD(win::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(win::logicalDriveRoots(), before);
    // Without this check, two empty lists would also count as letters that stayed.
    EXPECT_FALSE(before.empty());
}

}  // namespace

namespace {

// The path is relative to the Enum key, so the tests put "Enum\\" in front of it before opening it
// under HKEY_LOCAL_MACHINE.
constexpr char kM5Backup[] = "SCSI\\QLT_____TPPIOSTB_______\\USB&VID_05AB&PID_0060&REV_0100&0";

// Does for Windows 9x what hardwareKeys does for the other machines. HKEY_DYN_DATA holds the
// devices present now, while the Enum branch also keeps settings for each device.
std::string configManagerKeys() {
    std::string all;
    for (const char* key : {"HKEY_DYN_DATA\\Config Manager\\Enum", "HKEY_LOCAL_MACHINE\\Enum"}) {
        auto text = exportRegistry(key);
        all += text ? *text : std::string("; ") + key + ": " + errorName(text.error()) + "\r\n";
    }
    return all;
}

TEST(Pnp, Windows9xNodesFollowAttachOrderAndTheLettersDetachAttachAndReboot) {
    machine::testing::TempMachine pc("m5");
    machine::Hardware& hw = pc.machine().hardware();
    ASSERT_TRUE(catchUpHardware());
    // The comparison after creation fixes the starting point, so a difference at a later stage can
    // be put down to the event before it.
    expectGolden(configManagerKeys(), "m5-created.reg");
    ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    expectGolden(configManagerKeys(), "m5-detached.reg");
    ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
    ASSERT_TRUE(catchUpHardware());
    expectGolden(configManagerKeys(), "m5-attached.reg");
    hw.reboot();
    ASSERT_TRUE(catchUpHardware());
    expectGolden(configManagerKeys(), "m5-rebooted.reg");
}

// The two failures return text in angle brackets that can never equal a drive letter, so a failed
// comparison shows whether the key or the value was missing.
std::string lettersOfBackup() {
    auto key = openKey(HKEY_LOCAL_MACHINE, std::string("Enum\\") + kM5Backup);
    if (!key) return "<no key>";
    auto v = key->readValue("CurrentDriveLetterAssignment");
    if (!v) return "<none>";
    std::string text(textOf(v->data));
    // The text is cut at the first NUL. If there is none, find returns npos and substr keeps the
    // whole string.
    return text.substr(0, text.find('\0'));
}

TEST(Pnp, OnWindows9xAnArrivingVolumeTakesTheUserAssignedLetterWhenItIsFree) {
    machine::testing::TempMachine pc("m5");
    machine::Hardware& hw = pc.machine().hardware();
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(lettersOfBackup(), "E");
    // Taking the array by reference to three characters keeps a zero inside the literal: "D\0" is
    // D, the written zero and the terminator. The first two are stored, so "FF" goes in without a
    // terminator.
    auto assign = [&](const char(&bytes)[3]) {
        auto key = openKey(HKEY_LOCAL_MACHINE, std::string("Enum\\") + kM5Backup);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setValue("UserDriveLetterAssignment", REG_SZ, std::as_bytes(std::span(bytes, 2))));
    };
    // A full departure and return, with a catch-up after each, so that the volume gives up its
    // letter before a new one is chosen.
    auto cycle = [&] {
        ASSERT_EQ(hw.detach("backup"), machine::EventResult::Done);
        ASSERT_TRUE(catchUpHardware());
        ASSERT_EQ(hw.attach("backup"), machine::EventResult::Done);
        ASSERT_TRUE(catchUpHardware());
    };
    assign("FF");
    // Writing the value does nothing by itself; the letter changes only when the volume next
    // arrives or the machine boots.
    EXPECT_EQ(lettersOfBackup(), "E") << "until Windows next assigns letters";
    cycle();
    EXPECT_EQ(lettersOfBackup(), "F");
    EXPECT_EQ(getDriveType("F:\\"), UINT(DRIVE_FIXED));
    // The volume has moved and not been doubled: its old letter no longer has a root.
    EXPECT_EQ(getDriveType("E:\\"), UINT(DRIVE_NO_ROOT_DIR));
    hw.reboot();
    ASSERT_TRUE(catchUpHardware());
    EXPECT_EQ(lettersOfBackup(), "F") << "and at every boot";

    // D: belongs to a disk that stays attached, so the request cannot be met. During the cycle the
    // backup gives up F:, and it ends at E:, the first free letter, not at the F: it had before.
    assign("D\0");  // the data disk's
    cycle();
    EXPECT_EQ(lettersOfBackup(), "E") << "a letter in use is passed over";
}

}  // namespace
