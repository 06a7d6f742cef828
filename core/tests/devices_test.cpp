// Device records: loaded from and saved to the \Device keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/options.h"
#include "core/password_store.h"
#include "core/tests/device_fixture.h"

namespace {

const win::HKEY kCU = win::HKEY_CURRENT_USER;

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = readFixture("devices.reg");
        ASSERT_FALSE(fixture_.empty());
        ASSERT_TRUE(win::importRegistry(fixture_));
        // The USB drive remembers a password (sealed, as the suite stores it).
        std::uint8_t scrambled[32] = {};
        std::memcpy(scrambled, "Pa55word", 8);
        ScrambleDrivePassword(scrambled);
        ASSERT_EQ(WriteProtectedPassword(kCU, deviceKeyPath(pc_, kFixtureUsb).c_str(), kIDESettingValue, scrambled), 1);
    }
    std::string key(const char* deviceKey) const { return deviceKeyPath(pc_, deviceKey); }
    std::uint32_t dword(const char* deviceKey, const char* name) const {
        std::uint32_t v = 0;
        EXPECT_EQ(ReadRegistryValue(kCU, key(deviceKey).c_str(), name, &v, 4), 1) << name;
        return v;
    }

    // Another program, a backup run, sets the internal disk's first password.
    static void aRunSetsAFirstPassword() {
        CYRTOptions run;
        run.LoadDevices();
        run.SelectedDeviceRecord = DeviceRecordAt(&run, 0);
        ASSERT_EQ(StoreDrivePassword(&run, "FirstPass", 0), 1);
        run.SelectedDeviceRecord->IDE_Enabled = 1;
        run.SelectedDeviceRecord->OptPasswordProtect = 1;
    }
    void expectTheRunsPasswordStands() const {
        const std::string ide = key(kFixtureIde);
        std::uint8_t enabled = 0;
        ASSERT_EQ(ReadRegistryValue(kCU, ide.c_str(), "IDE Enabled", &enabled, 1), 1);
        EXPECT_EQ(enabled, 1);
        EXPECT_EQ(dword(kFixtureIde, "OptPasswordProtect"), 1u);
        std::uint8_t stored[32];
        ASSERT_EQ(ReadProtectedPassword(kCU, ide.c_str(), kIDESettingValue, stored), 1);
        ScrambleDrivePassword(stored);
        EXPECT_STREQ(reinterpret_cast<const char*>(stored), "FirstPass");
    }

    InstalledMachine pc_;
    std::string fixture_;
};

TEST_F(Devices, LoadDevicesReadsEveryKeyAndTheLaterSelectedRecordWins) {
    CYRTOptions o;
    o.InternalDiskCount = 2;
    o.OneButton = 1;
    o.LoadDevices();
    ASSERT_EQ(DeviceRecordCount(&o), 3);
    EXPECT_EQ(+o.DeviceCount, 3);
    EXPECT_EQ(+o.InternalDiskCount, 0);
    EXPECT_EQ(+o.OneButton, 0);

    const DeviceRecord* ide = DeviceRecordAt(&o, 0);
    const DeviceRecord* firewire = DeviceRecordAt(&o, 1);
    const DeviceRecord* usb = DeviceRecordAt(&o, 2);
    EXPECT_STREQ(ide->DeviceString, "IDE0");
    EXPECT_STREQ(DeviceKeyOf(firewire), kFixture1394);
    EXPECT_EQ(std::string(usb->DeviceString), std::string("\\\\?\\") + kFixtureUsb);

    // Both the 1394 and the USB drive say "selected": the later one wins.
    EXPECT_EQ(+o.SelectedDeviceRecord, usb);
    EXPECT_EQ(+o.InstalledDeviceRecord, usb);
    EXPECT_EQ(+o.SourceDeviceRecord, ide);

    EXPECT_EQ(+ide->SourceDrive, 1);
    EXPECT_EQ(+ide->DeviceNumber, 0x402000u);
    EXPECT_EQ(+ide->DeviceCapacity, 78165360u);
    EXPECT_EQ(+ide->_9xDriveNumber, 0x80u);
    EXPECT_EQ(+ide->PortAddress, 0x1F0u);
    EXPECT_EQ(+ide->PortAddressAlt, 0x206u);
    EXPECT_EQ(+ide->Signiture, 0x0BADF00Du);
    EXPECT_EQ(+ide->SerialNumber, 0x1A2B3C4Du);
    EXPECT_STREQ(ide->DriveLetters, "C");
    EXPECT_STREQ(ide->Interface, "IDE");
    EXPECT_STREQ(ide->DeviceModel, "Fixed Disk 40");
    EXPECT_STREQ(ide->FirmwareRev, "3.11");
    EXPECT_STREQ(ide->CapacityStr, "37.27 GB");
    EXPECT_EQ(+firewire->OptPasswordPrompt, 1u);
    EXPECT_EQ(+firewire->IDE_Level, 1u);
    EXPECT_EQ(+usb->OptAutoLaunch, 1u);
    EXPECT_EQ(+usb->IDE_Enabled, 1);
    EXPECT_STREQ(usb->DriveLetters, "E");

    char password[32];
    EXPECT_EQ(LoadDrivePassword(&o, password, 0), 1);
    EXPECT_STREQ(password, "Pa55word");
}

TEST_F(Devices, RoundTripGivesBackTheFixture) {
    {
        CYRTOptions o;
        o.LoadDevices();
        o.SaveDevices();  // nothing changed: nothing rewritten
        EXPECT_EQ(withoutPasswordValues(exportDevices(pc_)), withoutPasswordValues(fixture_));

        // The same records as detection would make them: new to the registry,
        // so written whole.
        CYRTOptions detected;
        for (int i = 0; i < DeviceRecordCount(&o); ++i) {
            const DeviceRecord* loaded = DeviceRecordAt(&o, i);
            DeviceRecord* r = NewDeviceRecord(loaded->DeviceString);
            std::memcpy(static_cast<void*>(r), loaded, offsetof(DeviceRecord, DeviceString));
            ASSERT_TRUE(AppendDeviceRecord(&detected, r));
        }
        ASSERT_EQ(DeleteRegistryTree(kCU, pc_.key(kDeviceKey).c_str(), 0), 1);
        detected.SaveDevices();
    }
    EXPECT_EQ(withoutPasswordValues(exportDevices(pc_)), withoutPasswordValues(fixture_));

    // The remembered password came back sealed; the prompting drive's was cleared.
    std::uint8_t usb[32], firewire[32];
    ASSERT_EQ(ReadProtectedPassword(kCU, key(kFixtureUsb).c_str(), kIDESettingValue, usb), 1);
    ScrambleDrivePassword(usb);
    EXPECT_STREQ(reinterpret_cast<const char*>(usb), "Pa55word");
    ASSERT_EQ(ReadProtectedPassword(kCU, key(kFixture1394).c_str(), kIDESettingValue, firewire), 1);
    EXPECT_EQ(std::memcmp(firewire, std::string(32, '\0').data(), 32), 0);
}

TEST_F(Devices, AProgramSavesOnlyTheValuesItChanged) {
    CYRTOptions settings;  // stays open meanwhile
    settings.LoadDevices();
    aRunSetsAFirstPassword();
    // The settings program changes another value of the same drive, then ends.
    DeviceRecordAt(&settings, 0)->OptAutoLaunch = 1;
    settings.SaveDevices();

    expectTheRunsPasswordStands();
    EXPECT_EQ(dword(kFixtureIde, "OptAutoLaunch"), 1u);
}

// The launcher detects at start and stays open; a backup run meanwhile sets
// the internal disk's first password.
TEST_F(Devices, ADetectedRecordMatchedToItsKeySavesOnlyWhatChangedAfterTheMatch) {
    CYRTOptions launcher;
    // Made as detection makes it: appended, probed, its stored options (all 0) read.
    DeviceRecord* ide = NewDeviceRecord(kFixtureIde);
    ide->DeviceNumber = 0x403000;
    ide->SourceDrive = 1;
    ide->DeviceCapacity = 78165360;
    std::strcpy(ide->DeviceModel, "Fixed Disk 40");
    std::strcpy(ide->DriveLetters, "C");
    ide->PresenceState = 2;
    ASSERT_TRUE(AppendDeviceRecord(&launcher, ide));
    ++launcher.DeviceCount;
    EXPECT_EQ(MarkDeviceRecordLoaded(&launcher, ide), 1);
    aRunSetsAFirstPassword();
    // The launcher itself changes one value, then exits.
    ide->OptAutoLaunch = 1;
    launcher.SaveDevices();

    expectTheRunsPasswordStands();
    EXPECT_EQ(dword(kFixtureIde, "OptAutoLaunch"), 1u);
    EXPECT_EQ(dword(kFixtureIde, "DeviceNumber"), 0x402000u);  // held at the match: stored
}

TEST_F(Devices, OnlyARecordOfTheListWithAStoredKeyCanBeMarked) {
    CYRTOptions o;
    DeviceRecord* unknown = NewDeviceRecord("\\\\?\\usbstor#disk&ven_other#1");
    DeviceRecord* outside = NewDeviceRecord(kFixtureIde);
    ASSERT_TRUE(AppendDeviceRecord(&o, unknown));
    EXPECT_EQ(MarkDeviceRecordLoaded(&o, unknown), 0);  // no key: written whole
    EXPECT_EQ(MarkDeviceRecordLoaded(&o, outside), 0);
    FreeDeviceRecord(outside);
    o.SaveDevices();
    char text[64] = {};
    EXPECT_EQ(ReadRegistryValue(kCU, key("usbstor#disk&ven_other#1").c_str(), "DeviceString", text, sizeof text - 1),
              1);
}

TEST(DevicesWithoutFixture, NoDeviceKeyGivesAnEmptyList) {
    InstalledMachine pc;
    CYRTOptions o;
    o.LoadDevices();
    EXPECT_EQ(DeviceRecordCount(&o), 0);
    EXPECT_EQ(+o.DeviceCount, 0);
    EXPECT_EQ(+o.SelectedDeviceRecord, nullptr);
    EXPECT_EQ(+o.InstalledDeviceRecord, nullptr);
    EXPECT_EQ(+o.SourceDeviceRecord, nullptr);
}

TEST(DevicesWithoutFixture, ADeviceStringWithoutBackslashIsTheWholeKey) {
    InstalledMachine pc;
    {
        CYRTOptions o;
        DeviceRecord* r = NewDeviceRecord("DISK 7");
        r->SelectedDevice = 1;
        ASSERT_TRUE(AppendDeviceRecord(&o, r));
        EXPECT_STREQ(DeviceKeyOf(r), "DISK 7");
        // A record without a DeviceString is never written onto \Device itself.
        ASSERT_TRUE(AppendDeviceRecord(&o, NewDeviceRecord(nullptr)));
    }
    char text[16] = {};
    ASSERT_EQ(ReadRegistryValue(kCU, pc.key("\\Device\\DISK 7").c_str(), "DeviceString", text, 15), 1);
    EXPECT_STREQ(text, "DISK 7");
    EXPECT_FALSE(win::openKey(kCU, pc.key(kDeviceKey))->readValue("SelectedDevice"));
    char name[260];
    EXPECT_EQ(EnumRegistrySubkey(kCU, name, pc.key(kDeviceKey).c_str(), 1), 0);  // one key only
}

TEST(DevicesWithoutFixture, AKeyWithoutDeviceStringLoadsWithAnEmptyOneAndIsLeftAlone) {
    InstalledMachine pc;
    const std::string disk = pc.key("\\Device\\DISK");
    ASSERT_TRUE(win::createKey(kCU, disk)->setDword("DeviceNumber", 0x402000));
    {
        CYRTOptions o;
        o.LoadDevices();
        ASSERT_EQ(DeviceRecordCount(&o), 1);
        DeviceRecord* r = DeviceRecordAt(&o, 0);
        const char* deviceString = r->DeviceString;
        ASSERT_NE(deviceString, nullptr);
        EXPECT_STREQ(deviceString, "");
        EXPECT_STREQ(DeviceKeyOf(r), "");
        EXPECT_EQ(+r->DeviceNumber, 0x402000u);
        r->DeviceNumber = 0x201000;  // changed, with no key to be saved under
    }
    auto key = win::openKey(kCU, disk);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->readValue("DeviceString"));
    std::uint32_t number = 0;
    ASSERT_EQ(ReadRegistryValue(kCU, disk.c_str(), "DeviceNumber", &number, 4), 1);
    EXPECT_EQ(number, 0x402000u);
}

// The list keeps what the registry had beside it, never in the record's block.
TEST(DevicesWithoutFixture, RecordsFromAnyAllocatorAreSafeToSaveAndFree) {
    InstalledMachine pc;
    CYRTOptions o;
    auto* heap = static_cast<DeviceRecord*>(std::calloc(1, sizeof(DeviceRecord)));
    ASSERT_NE(heap, nullptr);
    SetDeviceString(heap, "HEAP");
    DeviceRecord stack{};
    SetDeviceString(&stack, "STACK");
    // The list must not free the stack record, whatever fails.
    struct TakeBack {
        CYRTOptions& o;
        DeviceRecord& r;
        ~TakeBack() {
            for (int i = DeviceRecordCount(&o) - 1; i >= 0; --i)
                if (DeviceRecordAt(&o, i) == &r) RemoveDeviceRecord(&o, i);
            std::free(r.DeviceString);
        }
    } takeBack{o, stack};
    ASSERT_TRUE(AppendDeviceRecord(&o, heap));
    ASSERT_TRUE(AppendDeviceRecord(&o, &stack));
    o.SaveDevices();  // new: written whole

    // Another program changes both keys; this one changes one value of each.
    for (const char* name : {"HEAP", "STACK"})
        ASSERT_TRUE(win::createKey(kCU, pc.key("\\Device\\") + name)->setDword("OptAutoLaunch", 1));
    heap->DeviceCapacity = 5;
    stack.DeviceCapacity = 7;
    o.SaveDevices();
    for (auto [name, capacity] : {std::pair{"HEAP", 5u}, std::pair{"STACK", 7u}}) {
        const std::string key = pc.key("\\Device\\") + name;
        std::uint32_t autoLaunch = 0, stored = 0;
        ASSERT_EQ(ReadRegistryValue(kCU, key.c_str(), "OptAutoLaunch", &autoLaunch, 4), 1);
        ASSERT_EQ(ReadRegistryValue(kCU, key.c_str(), "DeviceCapacity", &stored, 4), 1);
        EXPECT_EQ(autoLaunch, 1u) << name;
        EXPECT_EQ(stored, capacity) << name;
    }

    // A record that leaves the list is new when it comes back (so a new
    // record at a freed one's address is never taken for the old one).
    ASSERT_EQ(RemoveDeviceRecord(&o, 1), &stack);
    ASSERT_TRUE(AppendDeviceRecord(&o, &stack));
    o.SaveDevices();
    std::uint32_t autoLaunch = 1;
    ASSERT_EQ(ReadRegistryValue(kCU, pc.key("\\Device\\STACK").c_str(), "OptAutoLaunch", &autoLaunch, 4), 1);
    EXPECT_EQ(autoLaunch, 0u);

    auto* alone = static_cast<DeviceRecord*>(std::malloc(sizeof(DeviceRecord)));
    ASSERT_NE(alone, nullptr);
    std::memset(static_cast<void*>(alone), 0, sizeof(DeviceRecord));
    FreeDeviceRecord(alone);
    // heap goes with the list.
}

TEST(DevicesWithoutFixture, TextFieldsAreAlwaysTerminated) {
    InstalledMachine pc;
    const std::string disk = pc.key("\\Device\\DISK");
    auto setText = [&](const char* name, const std::string& text) {
        ASSERT_TRUE(win::createKey(kCU, disk)->setValue(name, win::REG_SZ, win::bytesOf(text)));
    };
    setText("DeviceString", "DISK");
    setText("DriveLetters", std::string(20, 'L'));  // fills its 20 bytes: taken as missing
    setText("Interface", std::string(15, 'I'));     // width - 1: fits with its zero
    setText("DeviceModel", std::string(40, 'M'));   // too long
    {
        CYRTOptions o;
        o.LoadDevices();
        ASSERT_EQ(DeviceRecordCount(&o), 1);
        DeviceRecord* r = DeviceRecordAt(&o, 0);
        EXPECT_STREQ(r->DriveLetters, "");
        EXPECT_EQ(std::string(r->Interface), std::string(15, 'I'));
        EXPECT_STREQ(r->DeviceModel, "");
        // Detection fills a field to its width: what is stored is cut to width - 1.
        std::memset(r->FirmwareRev, 'F', sizeof r->FirmwareRev);
    }
    char firmware[16] = {};
    ASSERT_EQ(ReadRegistryValue(kCU, disk.c_str(), "FirmwareRev", firmware, sizeof firmware - 1), 1);
    EXPECT_EQ(std::string(firmware), std::string(9, 'F'));
}

TEST(DevicesWithoutFixture, AutoLaunchIsTheOlderNameOfOptAutoLaunch) {
    InstalledMachine pc;
    auto device = [&](const char* name, bool withNew) {
        auto k = win::createKey(kCU, pc.key("\\Device\\") + name);
        ASSERT_TRUE(k->setValue("DeviceString", win::REG_SZ, win::bytesOf(name)));
        ASSERT_TRUE(k->setDword("AutoLaunch", 1));
        if (withNew) {
            ASSERT_TRUE(k->setDword("OptAutoLaunch", 0));
        }
    };
    device("A", false);
    device("B", true);
    CYRTOptions o;
    o.LoadDevices();
    ASSERT_EQ(DeviceRecordCount(&o), 2);
    EXPECT_EQ(+DeviceRecordAt(&o, 0)->OptAutoLaunch, 1u);
    EXPECT_EQ(+DeviceRecordAt(&o, 1)->OptAutoLaunch, 0u);
}

TEST(DeviceList, GrowsAndGivesUpRecordsInOrder) {
    InstalledMachine pc;
    CYRTOptions o;
    DeviceRecord* records[9];
    for (int i = 0; i < 9; ++i) {
        records[i] = NewDeviceRecord(("D" + std::to_string(i)).c_str());
        ASSERT_TRUE(AppendDeviceRecord(&o, records[i]));
    }
    EXPECT_EQ(DeviceRecordCount(&o), 9);
    DeviceRecord* taken = RemoveDeviceRecord(&o, 3);
    EXPECT_EQ(taken, records[3]);
    EXPECT_EQ(DeviceRecordAt(&o, 3), records[4]);
    EXPECT_EQ(DeviceRecordCount(&o), 8);
    EXPECT_EQ(RemoveDeviceRecord(&o, 8), nullptr);
    FreeDeviceRecord(taken);
    o.ClearDevices();
    EXPECT_EQ(DeviceRecordCount(&o), 0);
    EXPECT_EQ(DeviceRecordAt(&o, 0), nullptr);
}

}  // namespace
