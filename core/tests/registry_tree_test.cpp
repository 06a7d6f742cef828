// The tree's names are the ones every program and the installer agree on:
// the header against fixtures/registry_tree.txt, the tree as tabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/backup_sets.h"
#include "core/registry_tree.h"
#include "core/tests/device_fixture.h"
#include "win/base/strings.h"

namespace {

// One line of the fixture: kind, key, value, text (tab-separated).
using Row = std::vector<std::string>;

// Reads one of the two lists that the tests compare; headerRows builds the other from the header's
// constants. Each line is split at its tabs into a row, with empty lines and those starting with
// '#' left out. A row holds just the fields its line has: two for a key, three for a value, four
// for a text. Both sides must use these same shapes, because the rows are later sorted and
// compared whole.
std::vector<Row> fixtureRows() {
    std::istringstream in(readFixture("registry_tree.txt"));
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        Row row;
        std::istringstream fields(line);
        // A tab at the very end of a line adds no empty field, since getline finds nothing left to
        // read after it.
        for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// Stands in the key column for values that lie directly on the product root. It is compared as
// plain text, so it must be spelled as in the fixture. Keys below the root are written without it.
const std::string kRoot = "(root)";
// Keys outside the product root carry their hive. The closing backslash lets a key constant be
// appended directly.
const std::string kHKLM = "HKEY_LOCAL_MACHINE\\";

// These builders set the row shapes. Vectors of different length are never equal, so a row with a
// field too few or too many shows up as a difference.
Row key(const std::string& k) { return {"key", k}; }
Row value(const std::string& k, const char* v) { return {"value", k, v}; }
Row text(const std::string& k, const char* v, const std::string& t) { return {"text", k, v, t}; }
// Supplies the one backslash between the parts, so neither may bring its own.
std::string sub(const char* parent, const char* child) { return std::string(parent) + "\\" + child; }

// The same tree from the header's names.
std::vector<Row> headerRows() {
    // The part in angle brackets is a literal placeholder for a key that differs from device to
    // device.
    const std::string device = std::string(kDeviceKey) + "\\<device key>";
    const std::string uninstall = kHKLM + sub(kUninstallKey, kUninstallEntryName);
    // Format constants such as kSetKeyFormat go in unexpanded, because the table lists patterns
    // and not actual keys. A constant is checked only if it has a row in this function, so a new
    // one needs a row here and a line in the fixture.
    std::vector<Row> rows = {
        key(kSettingsKey),
        key(kSettingsSetupKey),
        key(kMendwiseKey),
        key(kDeviceKey),
        key(device),
        key(kSetKeyFormat),
        key(sub(kSetKeyFormat, kScheduleKey)),
        key(sub(kSetKeyFormat, kLastBackupKey)),
        key(sub(kSetKeyFormat, kModificationKey)),
        key(sub(kSetKeyFormat, kItemKeyFormat)),
        value(kSetKeyFormat, kScheduledValue),
        key(kExcludeFilesKey),
        value(kExcludeFilesKey, kExcludeCountValue),
        value(kExcludeFilesKey, kSystemExcludesValue),
        value(kExcludeFilesKey, kExcludePatternValueFormat),
        key(kMiscKey),
        key(kFormatterKey),
        value(kFormatterKey, kTranslationValue),
        value(kFormatterKey, kFormatterUnattendedValue),
        value(kFormatterKey, kDriveNumberValue),
        value(kFormatterKey, kDiagnosticSizeValue),
        key(kSetupStatsKey),
        value(kSetupStatsKey, kSetupStatsTimeValue),
        value(kSetupStatsKey, kSetupStatsBytesHiValue),
        value(kSetupStatsKey, kSetupStatsBytesLoValue),
        value(kSetupStatsKey, kSetupStatsFilesValue),
        value(kSetupStatsKey, kSetupStatsFoldersValue),
        value(kSetupStatsKey, kSetupStatsDisplayValue),
        value(kRoot, kBackupLaunchValue),
        text(kRoot, kBackupLaunchValue, kBackupLaunchLauncher),
        value(kRoot, kQLWinDriveValue),
        value(kRoot, kBootabilityValue),
        value(kRoot, kInstallValue),
        text(kRoot, kInstallValue, kInstallComplete),
        value(kRoot, kSetCountValue),
        value(kRoot, kProgramSettingValue),
        value(kRoot, kCurrentUserLogonValue),
        value(kRoot, kCurrentUserPathValue),
        value(kRoot, kCurrentUserAdminValue),
        text(kRoot, kCurrentUserAdminValue, kYesText),
        text(kRoot, kCurrentUserAdminValue, kNoText),
        text(kRoot, kCurrentUserAdminValue, kCurrentUserAdminCancel),
        key(kHKLM + kRunKey),
        value(kHKLM + kRunKey, kRunIncrementalValue),
        value(kHKLM + kRunKey, kRunSetupValue),
        key(uninstall),
        value(uninstall, kYRTUninstallValue),
        key(kHKLM + kMountedDevicesKey),
        value(kHKLM + kMountedDevicesKey, kDosDevicesValueFormat),
        key(kHKLM + kWindowsCurrentVersionKey),
        value(kHKLM + kWindowsCurrentVersionKey, kProgramFilesDirValue),
        key(kHKLM + kProfileListKey),
    };
    // Adds value rows only; the row for the key itself has to be in the list above.
    auto values = [&](const std::string& k, std::initializer_list<const char*> names) {
        for (const char* n : names) rows.push_back(value(k, n));
    };
    values(kSettingsKey,
           {kYRTAlwaysAvailValue, kDetailedProgressValue, kRestoreFilesValue, kReminderValue, kBackgroundMinutesValue,
            kReminderDaysValue, kReminderBackupValue, kAutoLaunchValue, kPasswordValue, kPasswordPromptValue});
    values(kSettingsSetupKey, {kDROptionValue, kNoFormatterAccessValue, kNoSettingsAccessValue,
                               kNoPasswordAdminAccessValue, kYRTRequiredValue, kDiagnosticSizeValue});
    values(kMendwiseKey, {kResidentTransferValue, kResFileTotalValue, kDetailedLogValue, kUseArchiveBitValue,
                          kPollingValue, kDiagnosticValue, kDiagnosticSizeValue});
    // kAutoLaunchValue also occurs under kSettingsKey. The two rows differ in their key, so they
    // do not count as duplicates.
    values(device, {kInstalledDeviceValue, kSelectedDeviceValue, kSourceDriveValue,        kDeviceNumberValue,
                    kOptAutoLaunchValue,   kAutoLaunchValue,     kOptPasswordProtectValue, kOptPasswordPromptValue,
                    kIDELevelValue,        kIDEEnabledValue,     kDeviceCapacityValue,     k9xDriveNumberValue,
                    kPortAddressValue,     kPortAddressAltValue, kSignitureValue,          kSerialNumberValue,
                    kDriveLettersValue,    kInterfaceValue,      kDeviceModelValue,        kFirmwareRevValue,
                    kCapacityStrValue,     kIDESettingValue,     kDeviceStringValue});
    // The value gets one row of its own, followed by one text row for each text it can hold.
    rows.push_back(value(kRoot, kStatusValue));
    for (const char* t : {kStatusInstall, kStatusUpdate, kStatusRebootExpress, kStatusExpress, kStatusCustom,
                          kStatusSuccess, kStatusNormal, kStatusCancel, kStatusLinkPending, kStatusCompare})
        rows.push_back(text(kRoot, kStatusValue, t));
    // What follows the prefix varies, so the text is tabled once with a star. The star is compared
    // as a character, not as a pattern.
    rows.push_back(text(kRoot, kStatusValue, std::string(kStatusRebootPrefix) + "*"));
    // The values that are only ever "YES".
    for (const char* v :
         {kBackupTimePromptedValue, kSetupPathsChangedValue, kMakeYRTBootableValue, kLiteUpgradeValue}) {
        rows.push_back(value(kRoot, v));
        rows.push_back(text(kRoot, v, kYesText));
    }
    return rows;
}

// Joins the fields for failure messages, with the separator before each field but the first:
// {"key", "A"} gives "key | A".
std::string show(const Row& row) {
    std::string s;
    for (const std::string& f : row) s += (s.empty() ? "" : " | ") + f;
    return s;
}

TEST(RegistryTree, TheHeaderNamesEveryKeyValueAndTextOfTheTreeAndNothingElse) {
    std::vector<Row> table = fixtureRows(), header = headerRows();
    // Stops at once if the fixture came back empty or cut short, in place of reporting a failure
    // for each header row it lacks.
    ASSERT_GT(table.size(), 100u);
    // set_difference and adjacent_find below both rely on this order: the first needs its ranges
    // sorted alike, the second needs equal rows side by side.
    std::sort(table.begin(), table.end());
    std::sort(header.begin(), header.end());
    std::vector<Row> missing, extra;
    std::set_difference(table.begin(), table.end(), header.begin(), header.end(), std::back_inserter(missing));
    std::set_difference(header.begin(), header.end(), table.begin(), table.end(), std::back_inserter(extra));
    // ADD_FAILURE does not end the test, so one run lists every difference in both directions.
    for (const Row& r : missing) ADD_FAILURE() << "not in the header: " << show(r);
    for (const Row& r : extra) ADD_FAILURE() << "not in the tree: " << show(r);
    // A row doubled on both sides would cancel out in the differences, so doubles are looked for
    // separately.
    EXPECT_EQ(std::adjacent_find(header.begin(), header.end()), header.end());
}

TEST(RegistryTree, KeysAppendToTheRootAndNoKeyHoldsTwoNamesThatDifferOnlyInCase) {
    // The root is passed without a closing backslash; the function puts it in.
    EXPECT_EQ(RegistryTreePath("Software\\Varnlee\\Quillet Maxiro\\1.0", kSetupStatsKey),
              "Software\\Varnlee\\Quillet Maxiro\\1.0\\Setup Stats");
    // The registry compares names without case: the values of one key must differ in more.
    std::map<std::string, std::set<std::string, win::LessNoCase>> seen;
    for (const Row& r : headerRows()) {
        // Key rows have no third field to read, and text rows repeat the name of their value, so
        // only value rows are taken.
        if (r[0] == "value") {
            // insert reports false if the set already holds an equal name. The set ignores case,
            // so "Text" and "TEXT" under one key would collide, while the same name under two keys
            // goes into two sets.
            EXPECT_TRUE(seen[r[1]].insert(r[2]).second) << show(r);
        }
    }
}

}  // namespace
