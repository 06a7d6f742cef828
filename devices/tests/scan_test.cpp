// Whole detections on the reference machines, the I/O half answered by the
// fake from the machine's own disks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "core/tests/installed_machine.h"
#include "devices/detection.h"
#include "devices/tests/detection_machine.h"
#include "devices/tests/fake_io.h"
#include "machine/faults.h"
#include "machine/hardware.h"
#include "machine/machine.h"
#include "win/base/clock.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace {

// The fake I/O half keeps its calls and hooks in state shared by the whole program. Resetting it
// on both sides of a test keeps recorded calls from being counted twice and drops hooks that refer
// to locals of a finished test.
class Scan : public ::testing::Test {
protected:
    void SetUp() override { fake_io::reset(); }
    void TearDown() override { fake_io::reset(); }
};

// The upper-cased interface path of the present disk whose path holds `part`.
std::string pathOf(std::string_view part) {
    // The search ignores case, and the result is upper-cased because records are compared with it
    // in that form. With no matching disk the result is an empty string.
    for (const std::string& p : win::diskInterfacePaths())
        if (win::findNoCase(p, part) != std::string::npos) return win::toUpper(p);
    return {};
}

// The key name is what follows the last backslash: "\\?\USBSTOR#DISK&VEN_ST#1" gives
// "USBSTOR#DISK&VEN_ST#1". A path without a backslash is taken whole, as npos + 1 wraps to 0.
std::string deviceKeyPath(const InstalledMachine& pc, const std::string& path) {
    return pc.key(kDeviceKey) + "\\" + path.substr(path.rfind('\\') + 1);
}

// A failed ASSERT in a void helper leaves only the helper; the calling test is marked as failed
// but carries on.
void setDword(const std::string& key, const char* name, std::uint32_t value) {
    ASSERT_TRUE(WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, win::REG_DWORD, &value, 4));
}

// Starts from a value no test stores, so a read that leaves it untouched cannot pass for a stored
// 0 or 1.
std::uint32_t dwordAt(const std::string& key, const char* name) {
    std::uint32_t value = 0xFFFFFFFF;
    (void)ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, &value, 4);
    return value;
}

// The second argument tells the two kinds of detection apart: 1 is a full scan, 0 compares the
// disks with the records already held.
int redetect(CYRTOptions& options) { return IS_YRT_PRESENT(&options, 0); }

// Two steps are needed: the event changes the machine's hardware, then catchUpHardware brings the
// Windows side up to date. A re-detection that follows relies on both.
void detach(InstalledMachine& pc, const char* disk) {
    ASSERT_EQ(pc.pc().machine().hardware().detach(disk), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
}

void attach(InstalledMachine& pc, const char* disk) {
    ASSERT_EQ(pc.pc().machine().hardware().attach(disk), machine::EventResult::Done);
    ASSERT_TRUE(win::catchUpHardware());
}

TEST_F(Scan, FullScanOnM1FindsTheSystemDiskAndTheUsbButtonDrive) {
    DetectionMachine pc("m1");
    CYRTOptions options;
    ASSERT_EQ(+options.OSType, 3);
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    ASSERT_EQ(+options.DeviceCount, 2);
    EXPECT_EQ(DeviceRecordCount(&options), 2);
    EXPECT_EQ(+options.FoundInterface, 0u);  // a full scan signals no arrival

    DeviceRecord* usb = recordOn(options, "USBSTOR#");
    DeviceRecord* system = recordOn(options, "IDE#DISKST380011A");
    ASSERT_TRUE(usb && system);
    EXPECT_EQ(+options.SelectedDeviceRecord, usb);
    EXPECT_EQ(+options.SourceDeviceRecord, system);
    EXPECT_EQ(+options.OneButton, 1);
    EXPECT_EQ(+options.InternalDiskCount, 1);

    // Stored paths are in upper case, which is why pathOf converts its result.
    EXPECT_STREQ(usb->DeviceString, pathOf("usbstor#").c_str());
    EXPECT_EQ(+usb->PresenceState, 2);
    EXPECT_EQ(+usb->DeviceNumber, DEVICE_BITS_USB | DEVICE_GENUINE_IDENTIFY);
    EXPECT_STREQ(usb->DeviceModel, "ST3200822A");
    EXPECT_STREQ(usb->FirmwareRev, "3.AA");
    EXPECT_EQ(+usb->DeviceCapacity, 0x0FFFFFFFu);  // words 60-61 stop at 28 bits
    char size[16];
    // The expected text comes from the same formatter, so only the number is fixed here: 268435455
    // sectors of 512 bytes are 137438952960 bytes. That exceeds 32 bits, hence the double.
    FormatSize(size, 268435455.0 * 512, 2, nullptr, 0, sizeof size);
    EXPECT_STREQ(usb->CapacityStr, size);
    EXPECT_STREQ(usb->Interface, "USB");
    EXPECT_EQ(+usb->Signiture, 0x5C2E9A41u);
    EXPECT_STREQ(usb->DriveLetters, "E");
    EXPECT_EQ(+usb->SerialNumber, 0x5E6F7081u);
    EXPECT_EQ(+usb->SourceDrive, 0);

    EXPECT_EQ(+system->SourceDrive, 1);
    EXPECT_EQ(+system->DeviceNumber, DEVICE_BITS_INTERNAL);  // the transport's identify is no genuine one
    EXPECT_STREQ(system->DriveLetters, "C");                 // the recovery volume's D dropped
    EXPECT_STREQ(system->Interface, "IDE");
    EXPECT_EQ(+system->Signiture, 0x4F3A2B1Cu);
    EXPECT_EQ(+system->SerialNumber, 0x1A2B3C4Du);

    char letters[32] = {};
    // Only the selected drive's letters are returned; the system disk's C does not appear.
    EXPECT_EQ(GET_YRT_DRIVELETTERS(&options, letters), 1);
    EXPECT_STREQ(letters, "E");
}

TEST_F(Scan, RedetectionFollowsTheUsbDriveAwayAndBack) {
    DetectionMachine pc("m1");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    // This pointer is used across the later re-detections, which works because a disk that stays
    // present keeps its record.
    DeviceRecord* system = recordOn(options, "IDE#DISKST380011A");

    // Nothing changed: both seen again, no arrival.
    EXPECT_EQ(redetect(options), 1);
    EXPECT_EQ(+options.FoundInterface, 0u);
    ASSERT_EQ(+options.DeviceCount, 2);
    // State 1 marks a known disk seen again, while 2 marks one newly found, as after the full
    // scan.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(+DeviceRecordAt(&options, i)->PresenceState, 1);

    detach(pc, "backup");
    // The result is 0 although the system disk is still there: an internal system disk alone does
    // not count as a drive being present.
    EXPECT_EQ(redetect(options), 0);
    EXPECT_EQ(+options.DeviceCount, 1);
    EXPECT_EQ(DeviceRecordCount(&options), 1);
    EXPECT_EQ(recordOn(options, "USBSTOR#"), nullptr);
    EXPECT_EQ(+options.SelectedDeviceRecord, system);

    attach(pc, "backup");
    EXPECT_EQ(redetect(options), 1);
    // Unlike a full scan, a re-detection reports the bus on which a drive arrived.
    EXPECT_EQ(+options.FoundInterface, DEVICE_USB);
    DeviceRecord* usb = recordOn(options, "USBSTOR#");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(+usb->PresenceState, 2);
    EXPECT_EQ(+options.SelectedDeviceRecord, usb);
    EXPECT_STREQ(usb->DriveLetters, "E");
    EXPECT_EQ(+system->PresenceState, 0);  // the walk ended with the USB bus
    EXPECT_EQ(+options.DeviceCount, 2);
}

TEST_F(Scan, RedetectionThatRemovesRecordsLeavesNoPointerToThem) {
    DetectionMachine pc("m1");
    {
        // The inner scope ends this object, and with it its save on destruction, before the
        // registry is edited. A later save could otherwise write over the edit.
        CYRTOptions setup;
        ASSERT_EQ(IS_YRT_PRESENT(&setup, 1), 1);
    }
    // The USB drive was the one installed.
    const std::uint8_t installed = 1;
    // One binary byte of 1 under the drive's own key is enough for the next detection to set
    // InstalledDeviceRecord.
    ASSERT_TRUE(WriteRegistryValue(win::HKEY_CURRENT_USER, deviceKeyPath(pc, pathOf("usbstor#")).c_str(),
                                   kInstalledDeviceValue, win::REG_BINARY, &installed, 1));
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    ASSERT_EQ(+options.InstalledDeviceRecord, recordOn(options, "USBSTOR#"));
    ASSERT_NE(+options.SourceDeviceRecord, nullptr);

    detach(pc, "backup");
    // Both disks go before a single re-detection, so one pass has to remove every record and clear
    // each pointer that referred to one.
    detach(pc, "system");
    EXPECT_EQ(redetect(options), 0);
    EXPECT_EQ(+options.DeviceCount, 0);
    EXPECT_EQ(+options.SelectedDeviceRecord, nullptr);
    EXPECT_EQ(+options.InstalledDeviceRecord, nullptr);
    EXPECT_EQ(+options.SourceDeviceRecord, nullptr);
}

TEST_F(Scan, SavedDeviceOptionsOverrideTheSettingsAndSurviveASave) {
    DetectionMachine pc("m1");
    const std::string settings = pc.key(kSettingsKey);
    // These three settings are off, on, on. The values written later under the drive's key are 1,
    // 0, 0, the reverse of each, so every flag shows which source it was read from.
    ASSERT_TRUE(WriteYesNo(win::HKEY_CURRENT_USER, settings.c_str(), kAutoLaunchValue, false));
    ASSERT_TRUE(WriteYesNo(win::HKEY_CURRENT_USER, settings.c_str(), kPasswordValue, true));
    ASSERT_TRUE(WriteYesNo(win::HKEY_CURRENT_USER, settings.c_str(), kPasswordPromptValue, true));
    {
        // Without a saved key the settings give a new drive its flags.
        CYRTOptions options;
        ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
        DeviceRecord* usb = recordOn(options, "USBSTOR#");
        EXPECT_EQ(+usb->OptAutoLaunch, 0u);
        EXPECT_EQ(+usb->OptPasswordProtect, 1u);
        EXPECT_EQ(+usb->OptPasswordPrompt, 1u);
        // The password is stored for the selected record, so the selection is set explicitly
        // before the call.
        options.SelectedDeviceRecord = usb;
        ASSERT_EQ(StoreDrivePassword(&options, "secret", 0), 1);
        usb->IDE_Enabled = 1;
        usb->IDE_Level = 1;
        usb->OptPasswordPrompt = 0;  // so the password is kept
    }                                // saved here
    const std::string key = deviceKeyPath(pc, pathOf("usbstor#"));
    // Written after the inner object has saved, so these values are the last ones in the registry
    // when the second detection reads them.
    setDword(key, kOptAutoLaunchValue, 1);
    setDword(key, kOptPasswordProtectValue, 0);
    setDword(key, kOptPasswordPromptValue, 0);
    // With the model removed, its presence at the end can only come from the save made by the
    // second object.
    ASSERT_TRUE(DeleteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDeviceModelValue));

    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    DeviceRecord* usb = recordOn(options, "USBSTOR#");
    EXPECT_EQ(+usb->OptAutoLaunch, 1u);
    EXPECT_EQ(+usb->OptPasswordProtect, 0u);
    EXPECT_EQ(+usb->OptPasswordPrompt, 0u);
    EXPECT_EQ(+usb->IDE_Enabled, 1);
    EXPECT_EQ(+usb->IDE_Level, 1u);
    char password[32] = {};
    // The password comes back even though the protect flag now reads 0; the stored flags and the
    // stored password are independent.
    ASSERT_EQ(LoadDrivePassword(&options, password, 0), 1);
    EXPECT_STREQ(password, "secret");

    // Another program turns auto-launch off meanwhile; the save writes what
    // detection learnt and leaves the stored options alone.
    setDword(key, kOptAutoLaunchValue, 0);
    // The record in memory still has auto-launch at 1 while the registry now has 0. A save that
    // wrote the options too would bring the 1 back.
    options.SaveDevices();
    EXPECT_EQ(dwordAt(key, kOptAutoLaunchValue), 0u);
    // One byte more than the read may fill, so the text stays terminated.
    char model[21] = {};
    EXPECT_TRUE(ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDeviceModelValue, model, 20));
    EXPECT_STREQ(model, "ST3200822A");
}

TEST_F(Scan, RedetectionReadsTheStoredFlagsOfANewDrive) {
    DetectionMachine pc("m1");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    const std::string key = deviceKeyPath(pc, pathOf("usbstor#"));
    // Saves before the flag is edited, so that this save cannot replace the edit.
    options.SaveDevices();
    setDword(key, kOptPasswordProtectValue, 1);
    // Detaching and re-detecting drops the old record. The one made after the drive returns has to
    // take its flag from the registry, as nothing in memory holds it any more.
    detach(pc, "backup");
    ASSERT_EQ(redetect(options), 0);
    attach(pc, "backup");
    ASSERT_EQ(redetect(options), 1);
    EXPECT_EQ(+recordOn(options, "USBSTOR#")->OptPasswordProtect, 1u);
}

TEST_F(Scan, ADriveThatNeverAnswersIsDroppedAndTheButtonStaysOff) {
    DetectionMachine pc("m1");
    pc.pc().addFault(machine::FaultKind::TransportReject, "backup");
    CYRTOptions options;
    // The full scan gives 0 here for the same reason as a re-detection without the USB drive: what
    // is left is the system disk.
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 0);  // only the system disk
    EXPECT_EQ(+options.DeviceCount, 1);
    EXPECT_EQ(+options.OneButton, 0);
    EXPECT_EQ(recordOn(options, "USBSTOR#"), nullptr);
    EXPECT_EQ(+options.SelectedDeviceRecord, nullptr);  // the system disk restores the earlier selection
}

TEST_F(Scan, ADriveThatAnswersOnlyInTheSecondPassIsFoundOnItsOwnPath) {
    DetectionMachine pc("m1");
    // Two refusals: the identify and its retry after the wake-up.
    const auto fault = pc.pc().addFault(machine::FaultKind::TransportReject, "backup", 0, 2);
    CYRTOptions options;
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    EXPECT_EQ(pc.pc().fired(fault), 2u);
    DeviceRecord* usb = recordOn(options, "USBSTOR#");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(+usb->PresenceState, 2);
    EXPECT_EQ(+options.OneButton, 1);
    int onUsb = 0;
    // Each matching call adds 1. Two refused attempts and the one that succeeded make 3, and
    // comparing the path shows that all of them went to this drive.
    for (const fake_io::Call& c : fake_io::state().calls)
        onUsb += c.what == "ISSUE_INQUIRY" && c.deviceString == usb->DeviceString;
    EXPECT_EQ(onUsb, 3);
}

TEST_F(Scan, ASleepingDriveIsWokenWithoutTouchingAUsersFile) {
    DetectionMachine pc("m1");
    pc.pc().addFault(machine::FaultKind::SleepingDrive, "backup");
    {
        // The user's file bears the name the wake-up would use. CREATE_NEW makes sure the test
        // itself creates it, and the inner scope closes the handle before the scan begins.
        auto f = win::createFile("C:\\QLTEST", win::GENERIC_WRITE, 0, win::CREATE_NEW);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write("mine", 4));
    }
    CYRTOptions options;
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    ASSERT_NE(recordOn(options, "USBSTOR#"), nullptr);
    EXPECT_EQ(+recordOn(options, "USBSTOR#")->PresenceState, 2);
    auto attrs = win::getFileAttributesEx("C:\\QLTEST");
    ASSERT_TRUE(attrs);
    // The size is still that of "mine", so the file was neither truncated nor replaced.
    EXPECT_EQ(+attrs->size, 4u);
    // On roots where the name was free, the wake-up file must be gone again after the scan.
    EXPECT_FALSE(win::getFileAttributes("E:\\QLTEST"));
    EXPECT_FALSE(win::getFileAttributes("D:\\QLTEST"));
}

TEST_F(Scan, ALeftoverWakeUpFileOnTheDrivesOwnRootNeitherStopsDetectionNorIsTouched) {
    DetectionMachine pc("m1");
    pc.pc().addFault(machine::FaultKind::SleepingDrive, "backup");
    // Both the plain name and its first alternative are taken, so the wake-up has to go on to "~2"
    // to make a file of its own.
    for (const char* name : {"E:\\QLTEST", "E:\\QLTEST~1"}) {
        auto f = win::createFile(name, win::GENERIC_WRITE, 0, win::CREATE_NEW);
        ASSERT_TRUE(f) << name;
        ASSERT_TRUE(f->write("left", 4));
    }
    CYRTOptions options;
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    ASSERT_NE(recordOn(options, "USBSTOR#"), nullptr) << "woken all the same";
    EXPECT_EQ(+recordOn(options, "USBSTOR#")->PresenceState, 2);
    for (const char* name : {"E:\\QLTEST", "E:\\QLTEST~1"}) {
        auto attrs = win::getFileAttributesEx(name);
        ASSERT_TRUE(attrs) << name;
        EXPECT_EQ(+attrs->size, 4u) << name;
    }
    EXPECT_FALSE(win::getFileAttributes("E:\\QLTEST~2")) << "the wake-up file made beside them is gone";
}

TEST_F(Scan, WakingVolumesTriesOnlyLocalFixedAndRemovableDrives) {
    DetectionMachine pc("m1");
    // The profile is a copy; the added volumes take effect only through saveProfile, once all
    // three are in it.
    machine::Profile p = pc.pc().machine().profile();
    for (auto [letter, type] :
         {std::pair{'G', machine::DriveType::CdRom}, std::pair{'H', machine::DriveType::Removable},
          std::pair{'N', machine::DriveType::Remote}}) {
        machine::Volume v;
        v.letter = letter;
        v.path = std::string("volumes/") + letter;
        v.type = type;
        // Numbers continue after the existing volumes: with three present, the next device is
        // HarddiskVolume4. The size grows with each push_back, so the names stay distinct.
        v.ntDevice = "\\Device\\HarddiskVolume" + std::to_string(p.volumes.size() + 1);
        std::filesystem::create_directories(pc.pc().folder() / v.path);
        p.volumes.push_back(v);
    }
    std::string error;
    ASSERT_TRUE(pc.pc().machine().saveProfile(p, &error)) << error;
    // Each attempt to make the file is seen (and refused) at its path.
    struct Root {
        char letter;
        std::uint32_t tries;
    };
    // One try is expected on fixed and removable drives, none on the CD-ROM G or the remote drive
    // N.
    const Root roots[] = {{'C', 1}, {'D', 1}, {'E', 1}, {'G', 0}, {'H', 1}, {'N', 0}};
    std::vector<std::uint32_t> faults;
    for (const Root& r : roots)
        faults.push_back(
            pc.pc().addFault(machine::FaultKind::DeniedUntilOwned, std::string(1, r.letter) + ":\\QLTEST"));
    // Every fault has to be armed before this call. They were added in the order of the roots, so
    // the same index below pairs a fault with its drive.
    WakeVolumes();
    for (std::size_t i = 0; i < std::size(roots); ++i)
        EXPECT_EQ(pc.pc().fired(faults[i]), roots[i].tries) << roots[i].letter;
}

TEST_F(Scan, OnlyTheIeee1394FinderWaitsBeforeItsFirstProbePass) {
    struct Case {
        const char* machine;
        bool ieee1394;
        std::vector<std::uint64_t> identifiedAt;  // ms after Detect began: each pass tries and retries after the wake
    };
    // Each case lists two passes of two attempts, 100 ms apart. On m2 the whole sequence is
    // shifted by the first wait: 0, 0, 100, 100 becomes 100, 100, 200, 200.
    const Case cases[] = {{"m2", true, {100, 100, 200, 200}}, {"m1", false, {0, 0, 100, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        // SetUp runs once for the test, not for each case. The previous hook captured variables of
        // an iteration that has ended, so it is dropped before a new machine is built.
        fake_io::reset();
        DetectionMachine pc(c.machine);
        CYRTOptions options;
        std::unique_ptr<CDetectorBus> bus;
        if (c.ieee1394) bus = std::make_unique<C1394Bus>(&options, 1);
        else bus = std::make_unique<CUsbBus>(&options, 1);
        // Taken right before Detect, so building the machine and the bus adds nothing to the
        // recorded times.
        const std::uint64_t start = win::clock().tickCount64();
        std::vector<std::uint64_t> at;
        fake_io::state().identifyHook = [&](CYRTOptions*, _IDENTIFY*) {
            at.push_back(win::clock().tickCount64() - start);
            // Answering 0 makes every identify fail, which forces the retry in each pass and then
            // the second pass.
            return 0;
        };
        EXPECT_EQ(bus->Detect(), 0);
        (void)bus->Release();
        // The times are compared exactly, which relies on the clock advancing by the finder's
        // waits and not by the running time of the test.
        EXPECT_EQ(at, c.identifiedAt);
        EXPECT_EQ(+options.DeviceCount, 0);
    }
}

TEST_F(Scan, InstancesThatAreNoTextOrTooLongAreSkipped) {
    DetectionMachine pc("m1");
    auto key = win::openKey(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum");
    ASSERT_TRUE(key);
    // Both real instances are read before their values are overwritten, since they are needed
    // again under the names "2" and "3".
    auto first = key->readValue("0");
    auto second = key->readValue("1");
    ASSERT_TRUE(first && second);
    // A text of 300 characters stands for the overlong case and a DWORD for the one that is no
    // text. Finding both disks afterwards shows that a bad entry is skipped without ending the
    // enumeration.
    ASSERT_TRUE(key->setValue("0", win::REG_SZ, win::bytesOf(std::string(300, 'U'))));
    ASSERT_TRUE(key->setDword("1", 7));
    ASSERT_TRUE(key->setValue("2", first->type, first->data));
    ASSERT_TRUE(key->setValue("3", second->type, second->data));
    CYRTOptions options;
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    EXPECT_EQ(+options.DeviceCount, 2);
}

TEST_F(Scan, ChangeDriveLetterMovesTheSelectedDrivesLetter) {
    DetectionMachine pc("m1");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    EXPECT_EQ(CHANGE_YRT_DRIVELETTER(&options, 'E', 'F'), 1);
    // Reading the label through the new root shows that the volume itself moved, not just the
    // letter in the record.
    auto volume = win::getVolumeInformation("F:\\");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->label, "QUILLET");
    char letters[32] = {};
    // The record follows the change without another detection.
    EXPECT_EQ(GET_YRT_DRIVELETTERS(&options, letters), 1);
    EXPECT_STREQ(letters, "F");
}

TEST_F(Scan, TheIeee1394DriveOnM2FallsBackOnItsStoredLetters) {
    DetectionMachine pc("m2");
    {
        CYRTOptions options;
        ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
        DeviceRecord* drive = recordOn(options, "SBP2#");
        ASSERT_NE(drive, nullptr);
        EXPECT_STREQ(drive->DriveLetters, "E");
        EXPECT_STREQ(drive->Interface, "IEEE 1394");
        EXPECT_STREQ(drive->DeviceModel, "Maxtor_6Y080P0");
        EXPECT_EQ(+options.OneButton, 0);
    }
    const std::string key = deviceKeyPath(pc, pathOf("sbp2#"));
    // Written after the first object has saved its own "E", so the stored letter is G when the
    // second detection looks for it. The length 1 covers the letter without a terminator.
    ASSERT_TRUE(WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDriveLettersValue, win::REG_SZ, "G", 1));
    ASSERT_TRUE(win::removeDriveLetter('E'));  // its letter never comes back
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    DeviceRecord* drive = recordOn(options, "SBP2#");
    EXPECT_STREQ(drive->DriveLetters, "G");
    // Only the letter is recovered from the key; the serial number stays 0.
    EXPECT_EQ(+drive->SerialNumber, 0u);
}

TEST_F(Scan, BothCardsOnM3AreFoundAtTheirPorts) {
    DetectionMachine pc("m3");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    EXPECT_EQ(+options.DeviceCount, 3);
    DeviceRecord* card = recordOn(options, "DISKPCMCIA_ATA_CARD_512MB");
    DeviceRecord* mpl = recordOn(options, "DISKMPL_ATA_FLASH");
    ASSERT_TRUE(card && mpl);
    EXPECT_EQ(+card->PortAddress, 0x180u);
    EXPECT_EQ(+card->PortAddressAlt, 0x200u);
    EXPECT_EQ(+mpl->PortAddress, 0xDFF0u);  // answered only there
    EXPECT_EQ(+mpl->PortAddressAlt, 8u);
    // Apart from their ports and letters, the two cards must be recorded alike.
    for (DeviceRecord* r : {card, mpl}) {
        EXPECT_EQ(+r->DeviceNumber, DEVICE_BITS_PCMCIA);
        EXPECT_STREQ(r->Interface, "PC Card");
        EXPECT_EQ(+r->PresenceState, 2);
    }
    EXPECT_STREQ(card->DriveLetters, "E");
    EXPECT_STREQ(mpl->DriveLetters, "F");
    EXPECT_EQ(+options.SelectedDeviceRecord, mpl);
    EXPECT_EQ(+options.InternalDiskCount, 1);  // the cards are no internal disks
}

TEST_F(Scan, InternalDisksOnM4AreClassifiedByTheirPortDrivers) {
    DetectionMachine pc("m4");
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    EXPECT_EQ(+options.DeviceCount, 3);
    EXPECT_EQ(+options.InternalDiskCount, 3);
    DeviceRecord* second = recordOn(options, "VEN_ST380013");
    DeviceRecord* third = recordOn(options, "VEN_WDC_WD80");
    ASSERT_TRUE(second && third);
    EXPECT_STREQ(second->Interface, "SATA controller");  // 9205
    // The model is a SATA one, yet no model bit is set, because the port driver already settled
    // the class.
    EXPECT_EQ(+second->DeviceNumber, DEVICE_BITS_INTERNAL);
    EXPECT_STREQ(third->Interface, "Ultra ATA");  // 9204
    EXPECT_STREQ(second->DriveLetters, "E");
    EXPECT_STREQ(third->DriveLetters, "F");
    // The last internal disk probed that holds no Windows.
    EXPECT_EQ(+options.SelectedDeviceRecord, third);
    EXPECT_EQ(+options.SourceDeviceRecord, recordOn(options, "ST380011A"));
}

TEST_F(Scan, ASataModelOnAnUnclassifiedPortGetsItsTextAndBit) {
    DetectionMachine pc("m4");
    // Runs before detection, which reads the driver names. Only ports whose driver begins with
    // "UlSata" are changed; the others keep their class.
    for (int port = 0; port <= 6; ++port) {
        const std::string key = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port);
        char driver[32] = {};
        // Reading at most 31 bytes into a zeroed buffer of 32 leaves a terminator for the
        // string_view.
        if (ReadRegistryValue(win::HKEY_LOCAL_MACHINE, key.c_str(), "Driver", driver, 31) &&
            std::string_view(driver).starts_with("UlSata")) {
            // The size 9 is the eight letters of "megaraid" and the terminator.
            ASSERT_TRUE(WriteRegistryValue(win::HKEY_LOCAL_MACHINE, key.c_str(), "Driver", win::REG_SZ, "megaraid", 9));
        }
    }
    CYRTOptions options;
    ASSERT_EQ(IS_YRT_PRESENT(&options, 1), 1);
    DeviceRecord* second = recordOn(options, "VEN_ST380013");
    ASSERT_NE(second, nullptr);
    // The same disk is a "SATA controller" under its usual driver. With a driver that gives no
    // class, the model decides, and that path also adds the bit checked next.
    EXPECT_STREQ(second->Interface, "Serial ATA");  // 9207
    EXPECT_EQ(+second->DeviceNumber, DEVICE_BITS_INTERNAL | DEVICE_SATA_MODEL);
}

TEST_F(Scan, InterfaceTextsFitTheirField) {
    DetectionMachine pc("m1");
    CYRTOptions options;
    // The identifiers are walked as one unbroken range, so each number between the two ends needs
    // a text of its own.
    for (unsigned id = IDS_INTERFACE_PCMCIA; id <= IDS_INTERFACE_SATA_MODEL; ++id) {
        char text[64] = {};
        // The buffer is far larger than the limit, so a text that is too long shows its real
        // length instead of being cut to fit.
        const int length = LoadResourceString(options.ResourceHandle, id, text, sizeof text);
        EXPECT_GT(length, 0) << id;
        // At most 15 characters, which with the terminator make 16 bytes.
        EXPECT_LT(length, 16) << id;
    }
}

TEST_F(Scan, WindowsNt4FindsNothingAndEveryExportAnswersZero) {
    DetectionMachine pc("nt4");
    CYRTOptions options;
    ASSERT_EQ(+options.OSType, 2);
    EXPECT_EQ(IS_YRT_PRESENT(&options, 1), 0);
    EXPECT_EQ(+options.DeviceCount, 0);
    // The scan finds nothing on this system, so a record is put in by hand. Without one, the
    // exports could answer 0 merely for lack of a selected drive.
    DeviceRecord* stored = NewDeviceRecord("\\\\?\\USBSTOR#DISK&VEN_ST#1");
    stored->DeviceNumber = DEVICE_BITS_USB;
    ASSERT_TRUE(AppendDeviceRecord(&options, stored));
    options.DeviceCount = 1;
    options.SelectedDeviceRecord = stored;
    char letters[32] = "untouched";
    EXPECT_EQ(GET_YRT_DRIVELETTERS(&options, letters), 0);
    // An export that answers 0 must also leave the caller's buffer as it was.
    EXPECT_STREQ(letters, "untouched");
    EXPECT_EQ(CHANGE_YRT_DRIVELETTER(&options, 'E', 'F'), 0);
    EXPECT_EQ(IS_YRT_PRESENT(&options, 0), 0);  // a re-detection sees nothing: the loaded record goes
    EXPECT_EQ(+options.DeviceCount, 0);
    // The re-detection removed the record, so the local pointer to it must not be used from here
    // on.
    EXPECT_EQ(+options.SelectedDeviceRecord, nullptr);
    // Neither detection nor the exports reached the I/O half on this system.
    EXPECT_EQ(fake_io::state().calls.size(), 0u);
}

}  // namespace
