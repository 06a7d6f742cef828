// The drive-password store: scrambled in memory, sealed in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "core/helpers.h"
#include "core/options.h"
#include "core/password_store.h"
#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "win/registry/regfile.h"

namespace {

const win::HKEY kCU = win::HKEY_CURRENT_USER;
// 31 characters plus the closing zero fill the 32-byte store exactly, so this is the longest
// password that fits.
const std::string kPassword31 = "Quillet-Maxiro-Secret-31-chars!";

// Spells bytes as a registry export does, in lower-case hex with commas: "Qu" becomes "51,75,".
std::string hexOf(std::string_view bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x,", c);
        out += b;
    }
    return out;
}

std::string scrambled(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = char(ScrambleDrivePasswordByte(std::uint8_t(c)));
    return out;
}

// A program with one selected drive record (as detection or LoadDevices leaves it).
struct OneDrive {
    // Declared before options, which needs the installed program folder while it is being built.
    InstalledMachine pc;
    CYRTOptions options;
    DeviceRecord* drive = nullptr;
    OneDrive() {
        drive = NewDeviceRecord("\\\\?\\usbstor#disk&ven_qlt#1");
        drive->IDE_Enabled = 1;
        drive->SelectedDevice = 1;
        AppendDeviceRecord(&options, drive);
        options.SelectedDeviceRecord = drive;
    }
    std::string driveKey() const { return pc.key("\\Device\\usbstor#disk&ven_qlt#1"); }
};

TEST(PasswordScramble, IsAnInvolutionOfTheBitsThatKeepsZero) {
    // Zero must stay zero, so that the end of a password and the empty bytes after it can be found
    // in the scrambled form too.
    EXPECT_EQ(ScrambleDrivePasswordByte(0), 0);
    std::set<int> images;
    int unchanged = 0;
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t s = ScrambleDrivePasswordByte(std::uint8_t(b));
        // Scrambling twice gives the byte back, so one function serves for both storing and
        // loading.
        EXPECT_EQ(ScrambleDrivePasswordByte(s), b);
        EXPECT_EQ(std::popcount(unsigned(s)),
                  std::popcount(unsigned(b)));  // a permutation of the bits
        images.insert(s);
        if (std::isalnum(b) && s == b) ++unchanged;
    }
    EXPECT_EQ(images.size(), 256u);
    // At most 3 of the 62 letters and digits may map to themselves.
    EXPECT_LT(unchanged, 4);  // it does scramble text
}

TEST(DrivePassword, ThirtyOneCharactersComeBackThroughTheRegistry) {
    {
        OneDrive p;
        // With 0 the password goes into the selected drive's record and reaches the registry only
        // through SaveDevices. The second block passes 1, which writes it under the product key at
        // once.
        ASSERT_EQ(StoreDrivePassword(&p.options, kPassword31.c_str(), 0), 1);
        // Scrambling the stored form once more gives the password back.
        std::uint8_t again[32];
        // ScrambleDrivePassword works in place, so a copy is used and the record keeps its stored
        // form.
        std::memcpy(again, p.drive->IDE_Setting, 32);
        ScrambleDrivePassword(again);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again)), kPassword31);

        // The next program finds it after SaveDevices.
        p.options.SaveDevices();
        CYRTOptions next;
        // The selected drive has to come back as well, since LoadDrivePassword reads from the
        // selected record and the test does not select one itself.
        next.LoadDevices();
        char out[32];
        ASSERT_EQ(LoadDrivePassword(&next, out, 0), 1);
        EXPECT_EQ(std::string(out), kPassword31);
    }
    {
        OneDrive p;
        ASSERT_EQ(StoreDrivePassword(&p.options, kPassword31.c_str(), 1), 1);
        std::uint8_t stored[32];
        ASSERT_EQ(ReadProtectedPassword(kCU, p.pc.productKey().c_str(), kProgramSettingValue, stored), 1);
        ScrambleDrivePassword(stored);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored)), kPassword31);
    }
}

TEST(DrivePassword, WithThePromptNothingIsRememberedButTheDriveStaysLocked) {
    OneDrive p;
    p.drive->OptPasswordPrompt = 1;
    ASSERT_EQ(StoreDrivePassword(&p.options, kPassword31.c_str(), 0), 1);
    p.options.SaveDevices();
    std::uint8_t stored[32];
    ASSERT_EQ(ReadProtectedPassword(kCU, p.driveKey().c_str(), kIDESettingValue, stored), 1);
    // The value is still written and sealed, but it holds 32 zero bytes instead of the password.
    EXPECT_TRUE(std::all_of(std::begin(stored), std::end(stored), [](std::uint8_t b) { return b == 0; }));

    CYRTOptions next;
    next.LoadDevices();
    char out[32];
    // Filled with x so that the empty string below can only come from LoadDrivePassword writing
    // the closing zero.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(LoadDrivePassword(&next, out, 0), 1);  // IDE Enabled: a password is set
    EXPECT_STREQ(out, "");
}

TEST(DrivePassword, NeverReachesTheRegistryInAFormThatRevealsIt) {
    OneDrive p;
    ASSERT_EQ(StoreDrivePassword(&p.options, kPassword31.c_str(), 0), 1);
    p.options.SaveDevices();
    ASSERT_EQ(StoreDrivePassword(&p.options, kPassword31.c_str(), 1), 1);
    const std::string all = win::exportRegistry("HKEY_CURRENT_USER").valueOr("");
    // Both values must be in the export, or the searches below would succeed merely because
    // nothing was saved.
    ASSERT_NE(all.find("IDE Setting"), std::string::npos);
    ASSERT_NE(all.find("Program Setting"), std::string::npos);
    // The scrambled form counts as revealing too, since scrambling it once more gives the
    // password.
    for (const std::string& form : {kPassword31, scrambled(kPassword31)}) {
        EXPECT_EQ(all.find(form.substr(0, 8)), std::string::npos);
        // Binary values are exported as hex, so the first six bytes are looked for as
        // "51,75,69,6c,6c,65,".
        EXPECT_EQ(all.find(hexOf(form.substr(0, 6))), std::string::npos);
    }
    // A value in the old clear form is not taken for a password.
    std::uint8_t plain[32] = {};
    // Five scrambled bytes followed by zeros, the form the password has in memory but without the
    // seal.
    std::memcpy(plain, scrambled("clear").data(), 5);
    ASSERT_EQ(WriteRegistryValue(kCU, p.driveKey().c_str(), kIDESettingValue, win::REG_BINARY, plain, 32), 1);
    std::uint8_t out[32] = {};
    EXPECT_EQ(ReadProtectedPassword(kCU, p.driveKey().c_str(), kIDESettingValue, out), 0);
    // Nor is a sealed value moved to another name.
    ASSERT_EQ(WriteProtectedPassword(kCU, p.driveKey().c_str(), "Other", plain), 1);
    auto moved = win::openKey(kCU, p.driveKey())->readValue("Other");
    ASSERT_TRUE(moved);
    ASSERT_TRUE(win::openKey(kCU, p.driveKey())->setValue(kIDESettingValue, win::REG_BINARY, moved->data));
    EXPECT_EQ(ReadProtectedPassword(kCU, p.driveKey().c_str(), kIDESettingValue, out), 0);
}

TEST(DrivePassword, AChangedPasswordLeavesNoByteOfTheOldOne) {
    OneDrive p;
    ASSERT_EQ(StoreDrivePassword(&p.options, kPassword31.c_str(), 0), 1);
    p.options.SaveDevices();
    // "new" fills bytes 0 to 2, so bytes 3 to 31 must be cleared in memory and, after the next
    // save, in the registry. Otherwise the tail of the longer password would remain.
    ASSERT_EQ(StoreDrivePassword(&p.options, "new", 0), 1);
    for (int i = 3; i < 32; ++i) EXPECT_EQ(p.drive->IDE_Setting[i], 0) << "byte " << i;
    p.options.SaveDevices();
    std::uint8_t stored[32];
    ASSERT_EQ(ReadProtectedPassword(kCU, p.driveKey().c_str(), kIDESettingValue, stored), 1);
    for (int i = 3; i < 32; ++i) EXPECT_EQ(stored[i], 0) << "byte " << i;
}

TEST(DrivePassword, LoadedPasswordsAreAlwaysTerminated) {
    OneDrive p;
    // All 32 bytes hold a scrambled A. Loading must give up the last one for the closing zero, so
    // 31 come out and out[31] ends the string.
    std::memset(p.drive->IDE_Setting, ScrambleDrivePasswordByte('A'), 32);  // no zero anywhere
    char out[40];
    // The buffer is larger than the 32 bytes LoadDrivePassword may fill, so a write past them
    // would overwrite an x.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(LoadDrivePassword(&p.options, out, 0), 1);
    EXPECT_EQ(std::string(out), std::string(31, 'A'));
    EXPECT_EQ(out[32], 'x');  // 32 bytes, no more

    ASSERT_EQ(StoreDrivePassword(&p.options, std::string(40, 'B').c_str(), 0), 1);  // cut to 31
    ASSERT_EQ(LoadDrivePassword(&p.options, out, 0), 1);
    EXPECT_EQ(std::string(out), std::string(31, 'B'));
}

TEST(DrivePassword, WhichStoreIsReadAndWhenThereIsNone) {
    OneDrive p;
    char out[32];
    EXPECT_EQ(LoadDrivePassword(&p.options, out, 1), 0);  // no second password
    // When loading, 1 means the drive's AltPassword, whereas StoreDrivePassword takes 1 for the
    // program's own password. Three bytes are enough because the rest of the field is still zero.
    std::memcpy(p.drive->AltPassword, scrambled("alt").c_str(), 3);
    EXPECT_EQ(LoadDrivePassword(&p.options, out, 1), 1);
    EXPECT_STREQ(out, "alt");

    // The flag alone decides whether the drive has a password; when it is 0, loading fails.
    p.drive->IDE_Enabled = 0;
    EXPECT_EQ(LoadDrivePassword(&p.options, out, 0), 0);  // no password set on the drive

    // Without a selected drive there is no record to read or fill, so both calls return 0.
    p.options.SelectedDeviceRecord = nullptr;
    EXPECT_EQ(LoadDrivePassword(&p.options, out, 0), 0);
    EXPECT_EQ(StoreDrivePassword(&p.options, "x", 0), 0);
}

}  // namespace
