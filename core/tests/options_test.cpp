// The options record: construction, settings loaded and saved.
#include <gtest/gtest.h>

#include <string>

#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "win/files/files.h"
#include "win/help/help.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

namespace {

const win::HKEY kCU = win::HKEY_CURRENT_USER;

// Stores exactly the bytes of the text, without a closing zero unless the caller's view includes
// one.
void setText(const std::string& key, const char* name, std::string_view text) {
    ASSERT_TRUE(win::createKey(kCU, key)->setValue(name, win::REG_SZ, win::bytesOf(text)));
}
void setDword(const std::string& key, const char* name, win::DWORD v) {
    ASSERT_TRUE(win::createKey(kCU, key)->setDword(name, v));
}
std::string currentUserExport() { return win::exportRegistry("HKEY_CURRENT_USER").valueOr("?"); }

TEST(Options, ConstructionLoadsSettingsAndVersion) {
    InstalledMachine pc;
    const std::string settings = pc.key(kSettingsKey), mendwise = pc.key(kMendwiseKey);
    // The settings must be in the registry before the record is built, because construction reads
    // them.
    setText(settings, "YRTAlwaysAvail", "YES");
    setText(settings, "DetailedProgress", "YES");
    setText(settings, "RestoreFiles", "yes");  // lower case: off
    setText(settings, "Reminder", "YES ");     // trailing blank: off
    setDword(settings, "BackgroundMinutes", 90);
    // Four bytes, with the closing zero that other writers may add. It must read as YES just like
    // the three-byte form above.
    setText(mendwise, "ResidentTransfer", std::string_view("YES\0", 4));
    setDword(mendwise, "ResFileTotal", 250);

    CYRTOptions o;
    // The unary plus passes the check a value instead of a reference to the record's field.
    EXPECT_NE(+o.ResourceHandle, nullptr);
    EXPECT_EQ(+o.YRTAlwaysAvail, 1);
    EXPECT_EQ(+o.AlwaysAvailLoaded, 1);
    EXPECT_EQ(+o.DetailedProgress, 1);
    EXPECT_EQ(+o.RestoreFiles, 0);
    EXPECT_EQ(+o.Reminder, 0);
    EXPECT_EQ(+o.BackgroundMinutes, 90u);
    EXPECT_EQ(+o.ReminderDays, 7u);  // missing
    EXPECT_EQ(+o.ResidentTransfer, 1);
    EXPECT_EQ(+o.ResFileTotal, 250u);
    EXPECT_EQ(+o.OSType, 3);
    EXPECT_EQ(+o.OSVersion, 48);
    EXPECT_EQ(+o.DeviceCount, 0);
    EXPECT_EQ(DeviceRecordCount(&o), 0);
}

TEST(Options, LoadSettingsKeepsNumbersThatAreMissingAndResetsRunFlagsOnRequest) {
    InstalledMachine pc;
    CYRTOptions o;
    // None of these settings is in the registry, so the loads below show what happens to a value
    // in memory when its entry is missing.
    o.BackgroundMinutes = 15;
    o.ResFileTotal = 40;
    o.Reminder = 1;
    o.RunCompare = o.RunBackground = 1;
    DeviceRecord* r = NewDeviceRecord("\\\\?\\usbstor#disk");
    ASSERT_TRUE(AppendDeviceRecord(&o, r));
    o.DeviceCount = 1;
    o.SelectedDeviceRecord = r;

    // With 0 only the saved settings are read again: numbers without an entry keep their value (15
    // and 40), while the run flags and the selected drive are left alone.
    o.LoadSettings(0);
    EXPECT_EQ(+o.BackgroundMinutes, 15u);
    EXPECT_EQ(+o.ResFileTotal, 40u);
    EXPECT_EQ(+o.Reminder, 0);  // flags are cleared, then read
    EXPECT_EQ(+o.RunCompare, 1);
    EXPECT_EQ(+o.SelectedDeviceRecord, r);

    // With 1 the run flags and the selection are cleared too.
    o.LoadSettings(1);
    EXPECT_EQ(+o.RunCompare, 0);
    EXPECT_EQ(+o.RunBackground, 0);
    EXPECT_EQ(+o.SelectedDeviceRecord, nullptr);
}

TEST(Options, SaveSettingsWritesOnlyWhatChangedInTheSuitesFormat) {
    InstalledMachine pc;
    const std::string settings = pc.key(kSettingsKey), mendwise = pc.key(kMendwiseKey);
    // The record must be loaded before the other program writes, so that it holds older values
    // than the registry when it saves.
    CYRTOptions o;
    // Another program (the technician utility) writes while this one is open.
    setDword(mendwise, "ResFileTotal", 500);
    setText(settings, "YRTAlwaysAvail", "YES");

    o.Reminder = 1;
    o.BackgroundMinutes = 30;
    // Saving compares each setting with what this record last loaded or saved, not with the
    // registry. ResFileTotal and YRTAlwaysAvail have not changed here, so the other program's 500
    // and YES survive.
    o.SaveSettings();

    auto s = win::openKey(kCU, settings);
    ASSERT_TRUE(s);
    auto reminder = s->readValue("Reminder");
    ASSERT_TRUE(reminder);
    EXPECT_EQ(reminder->type, win::REG_SZ);
    EXPECT_EQ(win::textOf(reminder->data), "YES");  // 3 bytes, no zero
    auto minutes = s->readValue("BackgroundMinutes");
    ASSERT_TRUE(minutes);
    EXPECT_EQ(minutes->type, win::REG_DWORD);
    EXPECT_EQ(minutes->data.size(), 4u);
    EXPECT_FALSE(s->readValue("ReminderDays"));  // unchanged: not written
    EXPECT_FALSE(s->readValue("DetailedProgress"));
    EXPECT_EQ(win::textOf(s->readValue("YRTAlwaysAvail")->data), "YES");  // the other program's
    // Starts at a value that differs from the expected one, so it can become 500 only by being
    // read.
    std::uint32_t total = 0;
    ASSERT_EQ(ReadRegistryValue(kCU, mendwise.c_str(), "ResFileTotal", &total, 4), 1);
    EXPECT_EQ(total, 500u);

    // Turned off again: "NO", two bytes.
    o.Reminder = 0;
    // Reminder is back at the 0 it was loaded with, yet NO must be written: the first save made 1
    // the value to compare with. Otherwise the YES would stay in the registry.
    o.SaveSettings();
    EXPECT_EQ(win::textOf(win::openKey(kCU, settings)->readValue("Reminder")->data), "NO");
}

// Changes a setting, a device and the program's password, then lets the
// record go (its destructor saves the devices): everything a program saves.
void saveEverything(CYRTOptions& o) {
    o.Reminder = 1;
    o.SaveSettings();
    DeviceRecord* r = NewDeviceRecord("DISK1");
    ASSERT_TRUE(AppendDeviceRecord(&o, r));
    o.SelectedDeviceRecord = r;
    // The last argument 1 selects the program's own password, kept under the product key instead
    // of in the drive record. The call reports success even in the tests where nothing may reach
    // the registry.
    EXPECT_EQ(StoreDrivePassword(&o, "secret", 1), 1);
}

TEST(Options, WithoutResourceLibraryNothingIsReadOrSaved) {
    InstalledMachine pc;
    setText(pc.key(kSettingsKey), "Reminder", "YES");
    // The library has to go after the installation and before the record is built, which is when
    // it is loaded.
    ASSERT_TRUE(win::deleteFile(pc.programFolder() + "resources.dll"));
    // The whole user branch is compared as text, so a stray write anywhere in it is caught.
    const std::string before = currentUserExport();
    {
        // The inner scope ends the record's life before the second export, so what its destructor
        // saves is covered as well.
        CYRTOptions o;
        EXPECT_EQ(+o.ResourceHandle, nullptr);
        EXPECT_EQ(+o.Reminder, 0);
        // Without the library not even the default of 7 days is filled in; the next test gets it
        // with the library present.
        EXPECT_EQ(+o.ReminderDays, 0u);
        saveEverything(o);
    }
    EXPECT_EQ(currentUserExport(), before);
}

TEST(Options, WithoutProductRootNothingIsSavedUnderTheBareUserKey) {
    InstalledMachine pc;
    // With the product key gone there is no root to put in front of the subkeys. A save that went
    // ahead anyway would create them directly under HKEY_CURRENT_USER.
    ASSERT_EQ(DeleteRegistryTree(kCU, pc.productKey().c_str(), 0), 1);
    const std::string before = currentUserExport();
    {
        CYRTOptions o;
        EXPECT_NE(+o.ResourceHandle, nullptr);
        EXPECT_EQ(+o.ReminderDays, 7u);
        saveEverything(o);
    }
    EXPECT_EQ(currentUserExport(), before);
}

TEST(Options, GetOptionsMakesOneRecordUntilItsOwnerDeletesIt) {
    InstalledMachine pc;
    CYRTOptions* first = GetOptions();
    EXPECT_EQ(GetOptions(), first);
    EXPECT_EQ(+first->Reminder, 0);
    // Deleting the record must also make GetOptions forget it, or the next call would return a
    // dangling pointer.
    delete first;
    setText(pc.key(kSettingsKey), "Reminder", "YES");
    CYRTOptions* second = GetOptions();
    EXPECT_EQ(+second->Reminder, 1);  // a new record, loaded afresh
    delete second;
}

// Each record holds its own help cookie from construction to destruction.
TEST(Options, HelpIsInitialisedForTheRecordsLifeWithItsOwnCookie) {
    InstalledMachine pc;
    // Earlier calls are dropped, so that the count below covers only the two records.
    win::clearHelpCalls();
    win::DWORD first = 0, second = 0;
    {
        CYRTOptions a;
        first = a.HelpCookie;
        {
            // The inner record lives wholly within the outer one's life, which gives the order
            // initialize a, initialize b, uninitialize b, uninitialize a.
            CYRTOptions b;
            second = b.HelpCookie;
        }
    }
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    const auto calls = win::helpCalls();
    // The count is asserted first because the loop uses the same index for the four expected
    // entries.
    ASSERT_EQ(calls.size(), 4u);
    const std::pair<win::UINT, win::DWORD> expected[] = {{win::HH_INITIALIZE, first},
                                                         {win::HH_INITIALIZE, second},
                                                         {win::HH_UNINITIALIZE, second},
                                                         {win::HH_UNINITIALIZE, first}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].command, expected[i].first) << i;
        EXPECT_EQ(calls[i].cookie, expected[i].second) << i;
        EXPECT_TRUE(calls[i].done) << i;
    }
}

}  // namespace
