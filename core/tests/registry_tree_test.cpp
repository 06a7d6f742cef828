// The tree's names are the ones every program and the installer agree on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/registry_tree.h"
#include "win/base/strings.h"

namespace {

struct Name {
    const char* constant;
    const char* expected;
};

// The index of the tree, as the suite's programs and the installer use it.
const Name kTree[] = {
    {kSettingsKey, "\\Settings"},
    {kSettingsSetupKey, "\\Settings\\Setup"},
    {kMendwiseKey, "\\Mendwise"},
    {kDeviceKey, "\\Device"},
    {kSetKeyFormat, "\\Set %d"},
    {kExcludeFilesKey, "\\Exclude Files"},
    {kMiscKey, "\\Misc"},
    {kFormatterKey, "\\Formatter"},
    {kSetupStatsKey, "\\Setup Stats"},
    {kStatusValue, "Status"},
    {kBackupLaunchValue, "BackupLaunch"},
    {kBackupTimePromptedValue, "BackupTimePrompted"},
    {kSetupPathsChangedValue, "SetupPathsChanged"},
    {kQLWinDriveValue, "QLWinDrive"},
    {kBootabilityValue, "Bootability"},
    {kMakeYRTBootableValue, "MakeYRTBootable"},
    {kLiteUpgradeValue, "LiteUpgrade"},
    {kInstallValue, "Install"},
    {kSetCountValue, "SetCount"},
    {kProgramSettingValue, "Program Setting"},
    {kCurrentUserLogonValue, "CurrentUserLogon"},
    {kCurrentUserPathValue, "CurrentUserPath"},
    {kCurrentUserAdminValue, "CurrentUserAdmin"},
    {kRunKey, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {kRunIncrementalValue, "Quillet Incremental"},
    {kRunSetupValue, "Quillet Setup"},
    {kUninstallKey, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {kUninstallEntryName, "{3F7A9C21-6D4E-4B8A-9E15-C2D07B46A958}"},
    {kYRTUninstallValue, "YRT Uninstall"},
    {kMountedDevicesKey, "SYSTEM\\MountedDevices"},
    {kDosDevicesValueFormat, "\\DosDevices\\%c:"},
};

// The values of the options record's keys and of a device key.
const Name kValues[] = {
    {kYRTAlwaysAvailValue, "YRTAlwaysAvail"},
    {kDetailedProgressValue, "DetailedProgress"},
    {kRestoreFilesValue, "RestoreFiles"},
    {kReminderValue, "Reminder"},
    {kBackgroundMinutesValue, "BackgroundMinutes"},
    {kReminderDaysValue, "ReminderDays"},
    {kReminderBackupValue, "ReminderBackup"},
    {kAutoLaunchValue, "AutoLaunch"},
    {kPasswordValue, "Password"},
    {kPasswordPromptValue, "PasswordPrompt"},
    {kResidentTransferValue, "ResidentTransfer"},
    {kResFileTotalValue, "ResFileTotal"},
    {kDetailedLogValue, "DetailedLog"},
    {kUseArchiveBitValue, "UseArchiveBit"},
    {kPollingValue, "Polling"},
    {kDiagnosticValue, "Diagnostic"},
    {kDiagnosticSizeValue, "DiagnosticSize"},
    {kInstalledDeviceValue, "InstalledDevice"},
    {kSelectedDeviceValue, "SelectedDevice"},
    {kSourceDriveValue, "SourceDrive"},
    {kDeviceNumberValue, "DeviceNumber"},
    {kOptAutoLaunchValue, "OptAutoLaunch"},
    {kOptPasswordProtectValue, "OptPasswordProtect"},
    {kOptPasswordPromptValue, "OptPasswordPrompt"},
    {kIDELevelValue, "IDE Level"},
    {kIDEEnabledValue, "IDE Enabled"},
    {kDeviceCapacityValue, "DeviceCapacity"},
    {k9xDriveNumberValue, "9xDriveNumber"},
    {kPortAddressValue, "PortAddress"},
    {kPortAddressAltValue, "PortAddressAlt"},
    {kSignitureValue, "Signiture"},
    {kSerialNumberValue, "SerialNumber"},
    {kDriveLettersValue, "DriveLetters"},
    {kInterfaceValue, "Interface"},
    {kDeviceModelValue, "DeviceModel"},
    {kFirmwareRevValue, "FirmwareRev"},
    {kCapacityStrValue, "CapacityStr"},
    {kIDESettingValue, "IDE Setting"},
    {kDeviceStringValue, "DeviceString"},
};

TEST(RegistryTree, NamesMatchTheTree) {
    for (const Name& n : kTree) EXPECT_STREQ(n.constant, n.expected);
    for (const Name& n : kValues) EXPECT_STREQ(n.constant, n.expected);
}

TEST(RegistryTree, KeysAppendToTheRootAndNoTwoNamesCollide) {
    for (const Name& n : kTree)
        if (n.expected[0] == '\\' && n.constant != kDosDevicesValueFormat) {
            EXPECT_EQ(RegistryTreePath("Software\\Varnlee\\Quillet Maxiro\\1.0", n.constant),
                      std::string("Software\\Varnlee\\Quillet Maxiro\\1.0") + n.expected);
        }
    // The registry compares names without case: two values of one key must differ in more.
    std::set<std::string, win::LessNoCase> seen;
    for (const Name& n : kValues) EXPECT_TRUE(seen.insert(n.constant).second) << n.constant;
}

}  // namespace
