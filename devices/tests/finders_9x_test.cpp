// The Windows 9x finders on Configuration Manager nodes written as fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "devices/detection.h"
#include "win/devices/devices.h"
#include "win/registry/registry.h"

namespace {

// On Windows 98 the USB drive shows up as this disk node plus the bridge node below, and the
// finder wants both. Windows ME names the disk in the USBSTOR form instead.
constexpr char kTppiostb[] = "SCSI\\QLT_____TPPIOSTB_____\\USB&VID_05AB&PID_0060&3";
constexpr char kUsbBridge[] = "USB\\VID_05AB&PID_0060\\3";
constexpr char kUsbStor[] = "SCSI\\USBSTOR__DISK&VEN_QLT&PROD_BACKUP\\5";
constexpr char k1394[] = "SCSI\\ORV_____&FIREWIRE_HDD___\\SBP2&4";
// The two internal disks differ only in the CHILD number of the last part. The internal finder
// passes over CHILD0000 and takes its letters from CHILD0001.
constexpr char kSystemDisk[] = "ESDI\\GENERIC_IDE__DISK_TYPE47_\\MF&CHILD0000&PCI&VEN_8086&DEV_7111";
constexpr char kSecondDisk[] = "ESDI\\GENERIC_IDE__DISK_TYPE47_\\MF&CHILD0001&PCI&VEN_8086&DEV_7111";

// Each test writes its own device nodes with node(), runs a finder on them and looks at the
// registry values left behind. The one record is selected from the start, because the finders work
// for the selected device.
class Finders9x : public ::testing::Test {
protected:
    Finders9x() : pc("98se", false) {
        // Windows' own catch-up first: it writes the machine's nodes, none on 98 SE.
        if (!win::catchUpHardware()) throw std::runtime_error("catchUpHardware");
        options.OSType = 1;
        record = NewDeviceRecord("USB#QLT");
        if (!record || !AppendDeviceRecord(&options, record)) throw std::bad_alloc();
        options.SelectedDeviceRecord = record;
    }

    // A device node in attach order; its HKLM key with the letters it has now.
    void node(const char* hardwareKey, const char* letters = nullptr) {
        // The running number keeps node names apart and in the order of the calls: C29A0000,
        // C29A0001 and so on. The ASSERTs in here leave only this helper when they fail; the test
        // itself goes on.
        char name[16];
        std::snprintf(name, sizeof name, "C29A%04X", nodes++);
        auto key = win::createKey(win::HKEY_DYN_DATA, std::string("Config Manager\\Enum\\") + name);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setValue("HardWareKey", win::REG_SZ, win::bytesOf(std::string(hardwareKey) + '\0')));
        auto hw = win::createKey(win::HKEY_LOCAL_MACHINE, std::string("Enum\\") + hardwareKey);
        ASSERT_TRUE(hw);
        // Without letters the hardware key still exists but has no assignment value, which is not
        // the same as an empty one.
        if (letters) {
            ASSERT_TRUE(
                hw->setValue("CurrentDriveLetterAssignment", win::REG_SZ, win::bytesOf(std::string(letters) + '\0')));
        }
    }
    // The bytes come back as stored, zeros included, so a test can tell "FF" from "F" with a zero.
    // The two markers keep a missing key apart from a missing value.
    static std::string value(const char* hardwareKey, const char* name) {
        auto hw = win::openKey(win::HKEY_LOCAL_MACHINE, std::string("Enum\\") + hardwareKey);
        if (!hw) return "<no key>";
        auto v = hw->readValue(name);
        if (!v) return "<none>";
        return std::string(win::textOf(v->data));
    }
    // Stores exactly the bytes given, with no zero added, and needs a key that node() has already
    // made.
    static void setValue(const char* hardwareKey, const char* name, std::string_view bytes) {
        auto hw = win::openKey(win::HKEY_LOCAL_MACHINE, std::string("Enum\\") + hardwareKey);
        ASSERT_TRUE(hw);
        ASSERT_TRUE(hw->setValue(name, win::REG_SZ, win::bytesOf(bytes)));
    }

    // Declared first, so the machine is there before the other members are built and goes away
    // after them.
    InstalledMachine pc;
    CYRTOptions options;
    DeviceRecord* record = nullptr;
    int nodes = 0;
};

TEST_F(Finders9x, TheDescriptionIsWrittenOnlyWhenItDiffersAndTheLettersAreRead) {
    struct Case {
        const char* stored;  // with its bytes as stored
        std::size_t size;
        std::string expected;
    };
    const std::string right = "Quillet Backup Device";
    node(k1394, "EF");
    // The second case proves that nothing is written when the text is right: it is stored as 22
    // bytes with its zero, and a rewrite would have left 21. The last is also 22 bytes long but
    // differs in its final character, so it is replaced.
    for (const Case& c : {Case{"Disk drive", 11, right}, Case{"Quillet Backup Device", 22, right + '\0'},
                          Case{"Quillet Backup Device", 21, right}, Case{"Quillet Backup Device!", 22, right}}) {
        SCOPED_TRACE(c.stored);
        setValue(k1394, "DeviceDesc", std::string_view(c.stored, c.size));
        C1394Finder9x finder(&options, 0);
        char out[32] = "junk";
        EXPECT_EQ(finder.GetDriveLetters(out), 1);
        EXPECT_STREQ(out, "EF");
        EXPECT_EQ(value(k1394, "DeviceDesc"), c.expected) << "rewritten with the text's length alone";
    }
}

TEST_F(Finders9x, LettersComeBackTerminatedWithinTheCallersSize) {
    node(k1394);
    // The value fills all 32 bytes, so the last one has to give way to the terminator: 31 letters
    // come back, and the x at index 32 shows where writing stopped.
    setValue(k1394, "CurrentDriveLetterAssignment", std::string(32, 'G'));  // no zero
    C1394Finder9x finder(&options, 0);
    char out[40];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(finder.GetDriveLetters(out), 1);
    EXPECT_EQ(std::string(out), std::string(31, 'G'));
    EXPECT_EQ(out[32], 'x') << "nothing beyond the 32 bytes";
}

TEST_F(Finders9x, TheAssignmentRepeatsTheLetterOnlyForADriveWithOneLetter) {
    node("SCSI\\PC_CARD_MANUFACTURER-PCMCIA_ATA\\MF&1", "E");
    // A record without letters is treated like one with a single letter. With two, the new letter
    // is followed by a zero; that string needs its explicit length 2, or it would end before the
    // zero.
    for (const auto& [letters, expected] : {std::pair{"E", std::string("FF")}, std::pair{"", std::string("FF")},
                                            std::pair{"EF", std::string("F\0", 2)}}) {
        SCOPED_TRACE(letters);
        // The letters counted are those of the record: the node's own assignment stays "E" in
        // every case.
        std::strcpy(record->DriveLetters, letters);
        CPcmciaFinder9x finder(&options, 0);
        EXPECT_EQ(finder.ChangeDriveLetter('E', 'F'), 1);
        EXPECT_EQ(value("SCSI\\PC_CARD_MANUFACTURER-PCMCIA_ATA\\MF&1", "UserDriveLetterAssignment"), expected);
    }
    EXPECT_EQ(value("SCSI\\PC_CARD_MANUFACTURER-PCMCIA_ATA\\MF&1", "DeviceDesc"), "<none>")
        << "a change leaves the description alone";
}

TEST_F(Finders9x, OnWindows98TheUsbDriveNeedsItsBridgeNode) {
    node(kTppiostb, "E");
    node(kUsbStor, "G");  // the ME form counts for nothing here
    CUsbFinder9x finder(&options, 0);
    char out[32] = "";
    EXPECT_EQ(finder.GetDriveLetters(out), 0);
    EXPECT_EQ(finder.ChangeDriveLetter('E', 'F'), 0);
    // A refused call leaves no trace: the description is written only once the drive has been
    // accepted.
    EXPECT_EQ(value(kTppiostb, "DeviceDesc"), "<none>");
    // The same finder now succeeds, so the nodes are searched at each call and not once when the
    // finder is built.
    node(kUsbBridge);  // after the disk: any order
    EXPECT_EQ(finder.GetDriveLetters(out), 1);
    EXPECT_STREQ(out, "E");
    EXPECT_EQ(finder.ChangeDriveLetter('E', 'F'), 1);
    EXPECT_EQ(value(kTppiostb, "UserDriveLetterAssignment"), "FF");
}

TEST_F(Finders9x, OnWindowsMeTheUsbStorNodeReadsLettersButTheChangeNeedsTheBridge) {
    options.OSVersion = 6;
    // Placed before the disk, so a finder that took any USBSTOR node would come back with "D".
    node("SCSI\\USBSTOR__CDROM&VEN_QLT\\1", "D");  // not a disk
    node(kUsbStor, "G");
    CUsbFinder9x finder(&options, 0);
    char out[32] = "";
    EXPECT_EQ(finder.GetDriveLetters(out), 1);
    EXPECT_STREQ(out, "G");
    EXPECT_EQ(finder.ChangeDriveLetter('G', 'H'), 0);
    node(kUsbBridge);
    EXPECT_EQ(finder.ChangeDriveLetter('G', 'H'), 1);
    EXPECT_EQ(value(kUsbStor, "UserDriveLetterAssignment"), "HH");
}

TEST_F(Finders9x, TheInternalFinderTakesASecondDiskNodeElseTheOtherFixedDrives) {
    CIdeFinder9x finder(&options, 0);
    char out[260];
    std::memset(out, 'E', sizeof out);  // no node read: the buffer's old bytes are no disk's letters
    EXPECT_EQ(finder.GetDriveLetters(out), 1);
    EXPECT_STREQ(out, "E");

    // The system disk's node adds no letters of its own: C and D belong to it, and E is what
    // remains. With no second disk node there is nothing to write an assignment to, so the change
    // below is refused.
    node(kSystemDisk, "CD");
    EXPECT_EQ(finder.GetDriveLetters(out), 1);
    EXPECT_STREQ(out, "E") << "98 SE's E: is a fixed drive of no node";
    EXPECT_EQ(finder.ChangeDriveLetter('E', 'F'), 0);

    // Once a second disk node exists its letters replace the fixed-drive answer, and E is no
    // longer reported.
    node(kSecondDisk, "GH");
    EXPECT_EQ(finder.GetDriveLetters(out), 1);
    EXPECT_STREQ(out, "GH");
}

TEST_F(Finders9x, TheBusesOfWindows9xDetectNothingAndForwardTheLetters) {
    node(k1394, "E");
    C1394Bus bus(&options, 1);
    EXPECT_EQ(bus.Detect(), 1);
    // The one record counted is the one the constructor appended.
    EXPECT_EQ(DeviceRecordCount(&options), 1) << "no record made";
    char out[32] = "";
    EXPECT_EQ(bus.GetDriveLetters(out), 1);
    EXPECT_STREQ(out, "E");
    bus.Release();
    // With this system type the same node yields no letters. The buffer still holds "E" from the
    // call before, so only the result is checked.
    options.OSType = 2;
    C1394Bus nt4(&options, 1);
    EXPECT_EQ(nt4.GetDriveLetters(out), 0);
    nt4.Release();
}

}  // namespace
