// The finders' pure rules, as tables: which instances they keep, device keys,
// the model text, the port sets, the SATA models.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/options.h"
#include "devices/detection.h"
#include "devices/tests/fake_io.h"
#include "win/base/strings.h"

namespace {

// Checks detection's pure rules row by row, with no machine and no device behind them. Each
// instance is put to all the finders, so a row also fails when a finder keeps something that
// belongs to another. Many rows are near misses, differing from a kept one in a token, a letter's
// case or a letter's position. The loops set SCOPED_TRACE, so a failure names its row, and the
// records made along the way are freed by the test that made them.
struct InstanceCase {
    const char* instance;
    bool pcmcia, usb, ieee1394, internal;
    // Can be true only where usb or ieee1394 is, because the loop asks the button tests only about
    // instances those finders should keep.
    bool button;
};

TEST(FinderTables, EachFinderKeepsOnlyItsOwnInstances) {
    // No row sets more than one of the four finder flags. Case matters differently per finder: a
    // lower-case usbstor prefix is kept, while lower-case pcmcia and ide prefixes are not.
    const InstanceCase cases[] = {
        {"USBSTOR\\Disk&Ven_ST320082&Prod_2A&Rev_3.AA\\6&1a2b&0", false, true, false, false, true},
        {"USBSAMP\\Disk&Ven_QLT&Prod_MAXIRO\\7&1&0", false, true, false, false, false},
        {"usbstor\\disk&ven_maxtor&prod_one\\1", false, true, false, false, false},  // tested upper-cased
        {"USBSTOR\\Disk&Ven_IOMEGA&Prod_HDD\\1", false, false, false, false, false},
        {"USBSTOR\\Disk&Ven_Generic&Prod_ZIP_250\\1", false, false, false, false, false},
        {"USBSTOR\\Disk&Ven_Sony&Prod_Stick\\1", false, false, false, false, false},
        {"USBSTOR\\Disk&Ven_Generic&Prod_SD_READER\\1", false, false, false, false, false},
        {"SBP2\\OXFORD__&IEEE_1394_DISK&LUN0\\1&2f&0", false, false, true, false, false},
        {"SBP2\\SEAGATE_&IEEE_1394_DISK&LUN0\\1&2f&0", false, false, true, false, true},
        {"SBP2\\UNKNOWN_&SOMETHING&LUN0\\1", false, false, false, false, false},
        {"PCMCIA\\PC_CARD_MANUFACTURER-PCMCIA_ATA-9A1B\\1", true, false, false, false, false},
        {"PCMCIA\\MPL-ATA_FLASH-77C2\\1", true, false, false, false, false},
        {"PCMCIA\\Arc-Ata-9c12-0001\\1", true, false, false, false, false},    // tokens after upper-casing
        {"pcmcia\\MPL-ATA_FLASH-77C2\\1", false, false, false, false, false},  // the prefix keeps its case
        {"PCIIDE\\IDEChannel\\4&1&0", false, false, false, false, false},
        {"IDE\\DiskST380011A_______________________3.06____\\5&1&0&0.0.0", false, false, false, true, false},
        {"SCSI\\Disk&Ven_ST380013&Prod_AS\\4&1&0&000", false, false, false, true, false},
        {"ide\\DiskX\\1", false, false, false, false, false},
    };
    for (const InstanceCase& c : cases) {
        SCOPED_TRACE(c.instance);
        // The buffer starts zeroed and the copy stops one short of its size, so the key is
        // terminated even for a long instance. Its form uses hashes: USBSTOR\Disk becomes
        // USBSTOR#Disk.
        char key[kDevicePathSize] = {};
        std::strncpy(key, c.instance, sizeof key - 1);
        ReplaceChar(key, '\\', '#');
        // The button tests take the instance as it stands and the key upper-cased, so both forms
        // are made here.
        const std::string upperKey = win::toUpper(key);
        EXPECT_EQ(KeepPcmciaInstance(c.instance), c.pcmcia);
        EXPECT_EQ(KeepUsbInstance(c.instance), c.usb);
        EXPECT_EQ(Keep1394Instance(c.instance), c.ieee1394);
        EXPECT_EQ(KeepIdeInstance(c.instance), c.internal);
        const bool button = (c.usb && IsButtonInstanceUsb(c.instance, upperKey)) ||
                            (c.ieee1394 && IsButtonInstance1394(c.instance, upperKey));
        EXPECT_EQ(button, c.button);
    }
}

TEST(FinderTables, ReplaceCharTurnsEveryBackslashIntoHash) {
    char text[] = "USBSTOR\\Disk&Ven_ST\\6&1\\";
    ReplaceChar(text, '\\', '#');
    EXPECT_STREQ(text, "USBSTOR#Disk&Ven_ST#6&1#");
    DeviceRecord* r = NewDeviceRecord("\\\\?\\USBSTOR#DISK&VEN_ST#6&1#{53F56307}");
    EXPECT_STREQ(DeviceKeyOf(r), "USBSTOR#DISK&VEN_ST#6&1#{53F56307}");
    FreeDeviceRecord(r);
}

TEST(FinderTables, PcmciaPortSetsFollowTheFirstTokenInTheirOrder) {
    // The token found first in the finder's order decides, not the one that stands first in the
    // text: an instance with both ARC and MPL gets MPL's 0xFFF0.
    struct Case {
        const char* instance;
        bool found;
        PcmciaPortSet set;
    } cases[] = {
        {"PCMCIA#PC_CARD_MANUFACTURER-PCMCIA_ATA-9A1B#1", true, {0x180, 0x200, true}},
        {"PCMCIA#MPL-ATA_FLASH#1", true, {0xFFF0, 8, false}},
        {"PCMCIA#ARC-ATA-9C12-0001#1", true, {0xDFF0, 8, true}},
        {"PCMCIA#ARC-ATA-9C12-MPL#1", true, {0xFFF0, 8, false}},  // MPL comes before ARC
        {"PCMCIA#OTHER#1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        PcmciaPortSet set{};
        // ASSERT, because the comparisons below mean nothing when the answer is wrong. Rows
        // without a token check only the return value.
        ASSERT_EQ(PcmciaPortSetOf(c.instance, &set), c.found);
        if (!c.found) continue;
        EXPECT_EQ(set.portAddress, c.set.portAddress);
        EXPECT_EQ(set.portAddressAlt, c.set.portAddressAlt);
        EXPECT_EQ(set.genuineIdentify, c.set.genuineIdentify);
    }
}

TEST(FinderTables, PcmciaPathHoldsTheModelWithCaseIgnoredAndBlanksAsUnderscores) {
    const char* path = "\\\\?\\IDE#DISKPCMCIA_ATA_CARD_512MB___________________V1.02___#5&1&0&0.0.0#{53F56307}";
    // A blank in the model matches an underscore in the path, and an underscore matches itself, so
    // a model already marked by ExtractModel still compares.
    EXPECT_TRUE(PathHoldsModel(path, "PCMCIA_ATA CARD 512MB"));
    EXPECT_TRUE(PathHoldsModel(path, "Pcmcia_Ata Card 512MB"));
    EXPECT_FALSE(PathHoldsModel(path, "PCMCIA_ATA CARD 256MB"));
    // An empty text is found in every path, so it has to be refused explicitly or any disk would
    // match.
    EXPECT_FALSE(PathHoldsModel(path, ""));
    EXPECT_FALSE(PathHoldsModel("\\\\?\\IDE#DISK", "PCMCIA_ATA CARD 512MB"));
}

TEST(ExtractModel, SwapsBytesTrimsTrailingBlanksAndMarksTheFirstInnerBlank) {
    struct Case {
        const char* identifyModel;  // as the drive stores it, 40 characters at most
        const char* model;
    } cases[] = {
        {"Maxtor 6Y080L0", "Maxtor_6Y080L0"},
        {"ST380011A", "ST380011A"},                         // trailing blanks go
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},   // 20 characters, no blank: unchanged
        {"WDC WD800JD-00HKA0 X", "WDC_WD800JD-00HKA0 X"},   // only the first blank
        {" LEADING BLANK", " LEADING_BLANK"},               // from the second character on
        {"PCMCIA ATA CARD 512MB", "PCMCIA_ATA CARD 512M"},  // 20 characters at most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifyModel);
        const _IDENTIFY id = fake_io::identifyOf(c.identifyModel, "3.AAxxxx", 1000, 16383);
        DeviceRecord* r = NewDeviceRecord(nullptr);
        // Filled with a non-zero letter so that a missing terminator shows up as trailing Zs; a
        // zeroed buffer would hide it.
        std::memset(r->DeviceModel, 'Z', sizeof r->DeviceModel);
        ExtractModel(&id, r);
        EXPECT_STREQ(r->DeviceModel, c.model);
        // Only the first four of the eight firmware characters are kept: 3.AAxxxx gives 3.AA.
        EXPECT_STREQ(r->FirmwareRev, "3.AA");
        FreeDeviceRecord(r);
    }
}

// Letters count by position, not by presence: J at index 10 of WDC_WD2500JD-00 gives 1, while J at
// index 9 of WDC_WD800JD-00HKA0 gives 0. Models too short to reach their maker's offset, and the
// empty one, must give 0.
TEST(IsSataModel, ReadsTheFixedOffsetsOfEachMaker) {
    struct Case {
        const char* model;
        int sata;
    } cases[] = {
        {"Maxtor_6Y080M0", 1},
        {"MAXTOR_6Y080L0", 0},
        {"Maxtor_6Y", 0},
        {"WDC_WD800GD-00", 1},
        {"WDC_WD2500JD-00", 1},
        {"WDC_WD800JD-00HKA0", 0},
        {"ST380013AS", 1},
        {"ST3120026AS", 1},
        {"ST380011A", 0},
        {"HDS722580VLSA80", 1},
        {"HDS7225", 0},
        {"", 0},
        {"ST3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(IsSataModel(c.model), c.sata);
    }
}

}  // namespace
