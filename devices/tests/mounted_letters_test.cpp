// Drive letters from the mount manager's table, the stored letters, the
// recovery volume, the disk signature and the controller walk.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "devices/detection.h"
#include "devices/tests/fake_io.h"
#include "win/devices/devices.h"
#include "win/registry/registry.h"

namespace {

constexpr char kMounted[] = "SYSTEM\\MountedDevices";

// A record of the given signature, selected.
struct Selected {
    // The record is appended first and counted only if that worked, which keeps the list and
    // DeviceCount in step. There is no destructor, so the record stays listed and selected in the
    // options after this object is gone.
    explicit Selected(CYRTOptions& o, std::uint32_t signature, const char* path = "\\\\?\\USBSTOR#DISK&VEN_QLT#1")
        : options(o), record(NewDeviceRecord(path)) {
        record->Signiture = signature;
        if (!AppendDeviceRecord(&options, record)) throw std::bad_alloc();
        options.DeviceCount = options.DeviceCount + 1;
        options.SelectedDeviceRecord = record;
    }
    CYRTOptions& options;
    DeviceRecord* record;
};

// A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
void mount(const std::string& name, std::vector<std::uint8_t> data) {
    auto key = win::createKey(win::HKEY_LOCAL_MACHINE, kMounted);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(name, win::REG_BINARY, std::as_bytes(std::span(data))));
}

// Twelve bytes, the signature and then the partition's offset, both in the host's byte order. On a
// little-endian host 0x11223344 starts the data with 44 33 22 11.
std::vector<std::uint8_t> partition(std::uint32_t signature, std::uint64_t offset) {
    std::vector<std::uint8_t> data(12);
    std::memcpy(data.data(), &signature, 4);
    std::memcpy(data.data() + 4, &offset, 8);
    return data;
}

class Letters : public ::testing::Test {
protected:
    Letters() : pc("m1") {
        if (!win::catchUpHardware()) throw std::runtime_error("catchUpHardware");
    }
    void SetUp() override { fake_io::reset(); }
    // A sectorHook captures locals of its test by reference, so it must be gone before another
    // test can reach it.
    void TearDown() override { fake_io::reset(); }
    InstalledMachine pc;
    CYRTOptions options;
    // Declared after the options it points to, so it is built after them and destroyed before
    // them.
    CDriveDetector detector{&options, 0};
};

// F, D and E are mounted in that order with offsets of 2 GiB, 32 KiB and 1 GiB, so by offset they
// read DEF. The digit's value carries the right signature and offset 0; were it accepted, it would
// come first.
TEST_F(Letters, AreSortedByTheirPartitionsOffsetsAndMalformedValuesAreSkipped) {
    const std::uint32_t sig = 0x11223344;
    mount("\\DosDevices\\F:", partition(sig, 2ull << 30));
    mount("\\DosDevices\\G:", {0x44, 0x33, 0x22});                   // too short for a signature
    mount("\\DosDevices\\H:", std::vector<std::uint8_t>(24, 0x11));  // longer than a partition's
    mount("\\DosDevices\\D:", partition(sig, 32 << 10));
    mount("\\??\\Volume{1}", partition(sig, 0));
    mount("\\DosDevices\\", partition(sig, 0));
    mount("\\DosDevices\\1:", partition(sig, 0));
    mount("\\DosDevices\\E:", partition(sig, 1ull << 30));
    Selected s(options, sig);
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetMountedDriveLetters(&detector, out), 1);
    EXPECT_STREQ(out, "DEF");
}

TEST_F(Letters, NoValueOfTheSignatureGivesAnEmptyTextAndSuccess) {
    Selected s(options, 0x0BADF00D);
    char out[32] = "junk";
    EXPECT_EQ(GetMountedDriveLetters(&detector, out), 1);
    EXPECT_STREQ(out, "");
}

TEST_F(Letters, NeverMoreThanNineteenLettersReachTheBuffer) {
    const std::uint32_t sig = 0x55667788;
    // Offsets fall as the letters rise: A gets 25, S gets 7 and Z gets 0. Sorting all 26 first
    // would put Z in front; the expected text starts at S, so the cut to 19 comes before the sort.
    for (char l = 'A'; l <= 'Z'; ++l)
        mount(std::string("\\DosDevices\\") + l + ":", partition(sig, std::uint64_t('Z' - l)));
    Selected s(options, sig);
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetMountedDriveLetters(&detector, out), 1);  // C: is reachable
    EXPECT_EQ(std::strlen(out), kMaxDriveLetters);
    EXPECT_STREQ(out, "SRQPONMLKJIHGFEDCBA");  // the first 19 found, by offset
    // The letters fill bytes 0 to 18 and their zero is byte 19; from byte 20 on the filler must be
    // intact.
    for (std::size_t i = kMaxDriveLetters + 1; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x') << i;
    // The record's field holds them with its zero.
    CUsbFinderNT finder(&options, 0);
    EXPECT_EQ(StoreDriveLetters(&finder, s.record), 1);
    EXPECT_STREQ(s.record->DriveLetters, "SRQPONMLKJIHGFEDCBA");
}

TEST_F(Letters, LettersThatNeverBecomeReachableGiveZeroAfterNineAttempts) {
    const std::uint32_t sig = 0x99AABBCC;
    mount("\\DosDevices\\Q:", partition(sig, 32256));
    Selected s(options, sig);
    char out[32] = {};
    const std::uint64_t before = pc.pc().clock().tickCount64();
    EXPECT_EQ(GetMountedDriveLetters(&detector, out), 0);
    // The waits run on the machine's own clock: nine of 250 ms add 2250 to its tick count. The
    // letter is left in the buffer even though the result is 0.
    EXPECT_EQ(pc.pc().clock().tickCount64() - before, 9u * 250u);
    EXPECT_STREQ(out, "Q");
}

TEST_F(Letters, StoredLettersAreReadUnderThePathsKeyAndBounded) {
    Selected s(options, 1, "\\\\?\\SBP2#OXFORD&IEEE_1394#1");
    const std::string key = pc.key(kDeviceKey) + "\\SBP2#OXFORD&IEEE_1394#1";
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 bytes, no zero
    // The size of 32 leaves out the literal's closing zero, so the reader has to cut the text and
    // end it itself: 19 letters, A to S, then a zero.
    ASSERT_TRUE(WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kDriveLettersValue, win::REG_SZ, letters, 32));
    EXPECT_EQ(GetStoredDriveLetters(&detector, s.record), 1);
    EXPECT_STREQ(s.record->DriveLetters, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_STREQ(s.record->Interface, "");  // the field after it untouched
}

// On this machine D counts as the recovery volume. DC becomes C, a lone D stays because nothing
// else would be left, and CD stays because D is not first.
TEST_F(Letters, ARecoveryVolumeFirstIsDroppedOnlyWhenAnotherLetterRemains) {
    struct Case {
        const char* letters;
        const char* kept;
    } cases[] = {{"DC", "C"}, {"D", "D"}, {"CD", "CD"}};
    Selected s(options, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        std::strcpy(s.record->DriveLetters, c.letters);
        CheckRecoveryVolume(&detector);
        EXPECT_STREQ(s.record->DriveLetters, c.kept);
    }
}

TEST_F(Letters, TheSignatureIsReadAgainWhenSectorZeroLacksItsMark) {
    struct Case {
        std::vector<std::uint8_t> marks;  // the last two bytes of each read, 0 for a failed read
        int reads;
        int result;
        std::uint32_t signature;
    } cases[] = {
        {{0xAA}, 1, 1, 0x04030201},
        {{0x00, 0xAA}, 2, 1, 0x04030202},
        {{0x00, 0x00}, 2, 1, 0x04030202},  // the last read counts, mark or not
        {{0, 0}, 2, 0, 0xDEADBEEF},        // both failed: left as it was
    };
    Selected s(options, 0);
    for (const Case& c : cases) {
        fake_io::reset();
        int read = 0;
        // The hook's return value is the success of one sector read. Each read takes one entry of
        // marks with no bounds check, so a row needs as many entries as the reads it expects.
        fake_io::state().sectorHook = [&](unsigned char* sector) {
            const std::uint8_t mark = c.marks[std::size_t(read++)];
            if (c.signature == 0xDEADBEEF) return 0;
            // The counter has already moved on, so read - 1 is the index of the present read and
            // byte 440 becomes 1 on the first read, 2 on the second. Taken as little-endian, the
            // signature is 0x04030201 or 0x04030202, which tells whose sector was kept.
            sector[440] = 1 + std::uint8_t(read - 1), sector[441] = 2, sector[442] = 3, sector[443] = 4;
            sector[510] = 0x55;
            sector[511] = mark;
            return 1;
        };
        s.record->Signiture = 0xDEADBEEF;
        EXPECT_EQ(ReadDiskSignature(&detector, s.record), c.result);
        EXPECT_EQ(read, c.reads);
        EXPECT_EQ(+s.record->Signiture, c.signature);
    }
}

TEST_F(Letters, TheControllerWalkClassifiesByPortDriverAndStopsAtAPortWithoutOne) {
    ASSERT_TRUE(DeleteRegistryTree(win::HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi", 0));
    const auto unit = [](int port, const char* driver, int target, const char* identifier) {
        const std::string portKey = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port);
        // A null driver still creates the port key with its unit, only without the Driver value.
        if (driver)
            WriteRegistryValue(win::HKEY_LOCAL_MACHINE, portKey.c_str(), "Driver", win::REG_SZ, driver,
                               win::DWORD(std::strlen(driver)));
        const std::string unitKey =
            portKey + "\\Scsi Bus 0\\Target Id " + std::to_string(target) + "\\Logical Unit Id 0";
        WriteRegistryValue(win::HKEY_LOCAL_MACHINE, unitKey.c_str(), "Identifier", win::REG_SZ, identifier,
                           win::DWORD(std::strlen(identifier)));
    };
    unit(0, "atapi", 0, "ST380011A 3.06");
    unit(1, "ultra", 2, "ST380013AS      3.18");  // target 0 and 1 missing: skipped
    unit(2, "Si3112r", 0, "Maxtor 6Y080M0 YAR4");
    unit(3, "SI3114", 0, "Maxtor 6Y160M0 YAR4");
    unit(4, "UlSata", 0, "WDC WD800GD-00 1.0");
    unit(5, nullptr, 0, "HIDDEN DISK");  // no Driver: the walk ends here
    unit(6, "aic78xx", 0, "HIDDEN DISK");
    // Models are asked for with underscores in place of the identifier's blanks and without the
    // revision: Maxtor_6Y160M0 has to find "Maxtor 6Y160M0 YAR4".
    struct Case {
        const char* model;
        int cls;
    } cases[] = {
        {"ST380013AS", 4},      // ultra, though the model is a SATA one
        {"Maxtor_6Y080M0", 0},  // "Si3" is no "SI3"
        {"Maxtor_6Y160M0", 2},
        {"WDC_WD800GD-00", 2},
        {"ST380011A", 0},    // atapi has no class
        {"HIDDEN_DISK", 0},  // behind the port that ends the walk
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(ClassifyController(c.model), c.cls);
    }
}

}  // namespace
