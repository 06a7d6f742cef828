#pragma once
// The names of the suite's registry tree, in one place for every program.
//
// All programs keep their configuration and hand decisions to one another
// under the product registry root (GetRegistryRoot: Software\<maker>\<product>
// \<first subkey> under HKEY_CURRENT_USER), plus a few machine-wide values.
// Keys are appended to the root as they stand (they begin with a backslash);
// value names are compared without regard to case by the registry.
//
//   std::string settings = RegistryTreePath(root, kSettingsKey);   // root + "\Settings"
//   ReadYesNoExact(win::HKEY_CURRENT_USER, settings.c_str(), kReminderValue);
//
// Yes/no values are REG_SZ "YES" or "NO" without a terminating zero, numbers
// REG_DWORD, one-byte flags and the password store REG_BINARY. The backup
// sets' names are in backup_sets.h.

#include <string>
#include <string_view>

// Subkeys of the product registry root.
inline constexpr char kSettingsKey[] = "\\Settings";
inline constexpr char kSettingsSetupKey[] = "\\Settings\\Setup";
inline constexpr char kMendwiseKey[] = "\\Mendwise";
inline constexpr char kDeviceKey[] = "\\Device";
inline constexpr char kSetKeyFormat[] = "\\Set %d";  // N from 1
inline constexpr char kExcludeFilesKey[] = "\\Exclude Files";
inline constexpr char kMiscKey[] = "\\Misc";
inline constexpr char kFormatterKey[] = "\\Formatter";
inline constexpr char kSetupStatsKey[] = "\\Setup Stats";

// Values directly under the product registry root.
inline constexpr char kStatusValue[] = "Status";
inline constexpr char kBackupLaunchValue[] = "BackupLaunch";
inline constexpr char kBackupTimePromptedValue[] = "BackupTimePrompted";
inline constexpr char kSetupPathsChangedValue[] = "SetupPathsChanged";
inline constexpr char kQLWinDriveValue[] = "QLWinDrive";
inline constexpr char kBootabilityValue[] = "Bootability";
inline constexpr char kMakeYRTBootableValue[] = "MakeYRTBootable";
inline constexpr char kLiteUpgradeValue[] = "LiteUpgrade";
inline constexpr char kInstallValue[] = "Install";
inline constexpr char kSetCountValue[] = "SetCount";
inline constexpr char kProgramSettingValue[] = "Program Setting";
inline constexpr char kCurrentUserLogonValue[] = "CurrentUserLogon";
inline constexpr char kCurrentUserPathValue[] = "CurrentUserPath";
inline constexpr char kCurrentUserAdminValue[] = "CurrentUserAdmin";

// The fixed texts of those values. Yes/no values and the ones that are only
// ever "YES" (BackupTimePrompted, SetupPathsChanged, MakeYRTBootable,
// LiteUpgrade) take kYesText and kNoText.
inline constexpr char kYesText[] = "YES";
inline constexpr char kNoText[] = "NO";
// Status: the installer's, the settings program's, the backup program's and
// the launcher's hand-offs.
inline constexpr char kStatusInstall[] = "Install";
inline constexpr char kStatusUpdate[] = "Update";
inline constexpr char kStatusRebootPrefix[] = "Reboot";  // any Status beginning so
inline constexpr char kStatusRebootExpress[] = "RebootExpress";
inline constexpr char kStatusExpress[] = "Express";
inline constexpr char kStatusCustom[] = "Custom";
inline constexpr char kStatusSuccess[] = "Success";
inline constexpr char kStatusNormal[] = "Normal";
inline constexpr char kStatusCancel[] = "Cancel";
inline constexpr char kStatusLinkPending[] = "linkpending";
inline constexpr char kStatusCompare[] = "Compare";
inline constexpr char kBackupLaunchLauncher[] = "Launcher";
inline constexpr char kInstallComplete[] = "Complete";
inline constexpr char kCurrentUserAdminCancel[] = "CANCEL";  // besides "YES" and "NO"

// \Settings values.
inline constexpr char kYRTAlwaysAvailValue[] = "YRTAlwaysAvail";
inline constexpr char kDetailedProgressValue[] = "DetailedProgress";
inline constexpr char kRestoreFilesValue[] = "RestoreFiles";
inline constexpr char kReminderValue[] = "Reminder";
inline constexpr char kBackgroundMinutesValue[] = "BackgroundMinutes";
inline constexpr char kReminderDaysValue[] = "ReminderDays";
inline constexpr char kReminderBackupValue[] = "ReminderBackup";
inline constexpr char kAutoLaunchValue[] = "AutoLaunch";  // also the older name of OptAutoLaunch
inline constexpr char kPasswordValue[] = "Password";
inline constexpr char kPasswordPromptValue[] = "PasswordPrompt";

// \Settings\Setup values, mirrored from the setup INI file at first run.
inline constexpr char kDROptionValue[] = "DROption";
inline constexpr char kNoFormatterAccessValue[] = "NoFormatterAccess";
inline constexpr char kNoSettingsAccessValue[] = "NoSettingsAccess";
inline constexpr char kNoPasswordAdminAccessValue[] = "NoPasswordAdminAccess";
inline constexpr char kYRTRequiredValue[] = "YRTRequired";
// and kDiagnosticSizeValue.

// \Mendwise values.
inline constexpr char kResidentTransferValue[] = "ResidentTransfer";
inline constexpr char kResFileTotalValue[] = "ResFileTotal";
inline constexpr char kDetailedLogValue[] = "DetailedLog";
inline constexpr char kUseArchiveBitValue[] = "UseArchiveBit";
inline constexpr char kPollingValue[] = "Polling";
inline constexpr char kDiagnosticValue[] = "Diagnostic";
// Also a value of \Settings\Setup and of \Formatter.
inline constexpr char kDiagnosticSizeValue[] = "DiagnosticSize";

// \Exclude Files values: the patterns are the values "1" to ExcludeCount.
inline constexpr char kExcludeCountValue[] = "ExcludeCount";
inline constexpr char kSystemExcludesValue[] = "SystemExcludes";
inline constexpr char kExcludePatternValueFormat[] = "%d";  // from 1

// \Formatter values (and kDiagnosticSizeValue).
inline constexpr char kTranslationValue[] = "Translation";
inline constexpr char kFormatterUnattendedValue[] = "Unattended";
inline constexpr char kDriveNumberValue[] = "DriveNumber";

// \Setup Stats values: the first backup after setup.
inline constexpr char kSetupStatsTimeValue[] = "Time";
inline constexpr char kSetupStatsBytesHiValue[] = "BytesHi";
inline constexpr char kSetupStatsBytesLoValue[] = "BytesLo";
inline constexpr char kSetupStatsFilesValue[] = "Files";
inline constexpr char kSetupStatsFoldersValue[] = "Folders";
inline constexpr char kSetupStatsDisplayValue[] = "Display";

// Values of a device key (\Device\<device key>).
inline constexpr char kInstalledDeviceValue[] = "InstalledDevice";
inline constexpr char kSelectedDeviceValue[] = "SelectedDevice";
inline constexpr char kSourceDriveValue[] = "SourceDrive";
inline constexpr char kDeviceNumberValue[] = "DeviceNumber";
inline constexpr char kOptAutoLaunchValue[] = "OptAutoLaunch";
inline constexpr char kOptPasswordProtectValue[] = "OptPasswordProtect";
inline constexpr char kOptPasswordPromptValue[] = "OptPasswordPrompt";
inline constexpr char kIDELevelValue[] = "IDE Level";
inline constexpr char kIDEEnabledValue[] = "IDE Enabled";
inline constexpr char kDeviceCapacityValue[] = "DeviceCapacity";
inline constexpr char k9xDriveNumberValue[] = "9xDriveNumber";
inline constexpr char kPortAddressValue[] = "PortAddress";
inline constexpr char kPortAddressAltValue[] = "PortAddressAlt";
inline constexpr char kSignitureValue[] = "Signiture";
inline constexpr char kSerialNumberValue[] = "SerialNumber";
inline constexpr char kDriveLettersValue[] = "DriveLetters";
inline constexpr char kInterfaceValue[] = "Interface";
inline constexpr char kDeviceModelValue[] = "DeviceModel";
inline constexpr char kFirmwareRevValue[] = "FirmwareRev";
inline constexpr char kCapacityStrValue[] = "CapacityStr";
inline constexpr char kIDESettingValue[] = "IDE Setting";
inline constexpr char kDeviceStringValue[] = "DeviceString";

// Machine-wide (HKEY_LOCAL_MACHINE).
inline constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunIncrementalValue[] = "Quillet Incremental";
inline constexpr char kRunSetupValue[] = "Quillet Setup";
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kUninstallEntryName[] = "{3F7A9C21-6D4E-4B8A-9E15-C2D07B46A958}";
inline constexpr char kYRTUninstallValue[] = "YRT Uninstall";
inline constexpr char kMountedDevicesKey[] = "SYSTEM\\MountedDevices";
inline constexpr char kDosDevicesValueFormat[] = "\\DosDevices\\%c:";
inline constexpr char kWindowsCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr char kProgramFilesDirValue[] = "ProgramFilesDir";
inline constexpr char kProfileListKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Profilelist\\";

// root + key ("Software\Varnlee\Quillet Maxiro\1.0" + "\Settings").
inline std::string RegistryTreePath(std::string_view root, std::string_view key) {
    std::string path(root);
    path += key;
    return path;
}
