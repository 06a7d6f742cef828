#pragma once
// The backup sets' part of the registry tree, shared by every program that
// reads or writes it: names, paths, and each reader's rules.
//
// Under the product registry root R (HKEY_CURRENT_USER): R\Set N holds one
// set (N from 1, no gaps, in the user's order); R\Set N\Schedule,
// \LastBackup and \Modification its schedule and times; R\Set N\Item M
// (M from 1) its items. Yes/no values are REG_SZ "YES" or "NO" without a
// terminating zero, numbers REG_DWORD, texts REG_SZ of at most 259
// characters without a zero. Value names compare without regard to case, so
// "DayofWeek" and "DayOfWeek" (and the two day-of-month spellings) name one
// value; the programs have always written both spellings, and both are here.
//
// The programs read the tree differently: each takes yes/no texts by its own
// rule and finds the end of the set and item lists at a different value.
// Those rules live here, by reader, so that none drifts. CheckSetTree says
// what breaks the whole-tree rules the settings program's save keeps.
//
//   const std::string set = SetKeyPath(root, 2);                      // R\Set 2
//   bool on = ReadYesNo(win::HKEY_CURRENT_USER, set.c_str(), kEnableValue, kJobBuilderYesNo);
//   for (int n = 1; SetPresent(root, n, kJobBuilderSets); ++n) ...
//
// SaveBackupSets writes the tree as the settings program's save does, for
// that program and the tools that stand in for it:
//
//   std::vector<BackupSetRecord> sets(1);
//   sets[0].SetName = "My Documents";
//   sets[0].Items.push_back({"C:\\Data\\*.*", "E:\\My Backup\\"});
//   win::SYSTEMTIME now;
//   LocalTimeNow(now);
//   SaveBackupSets(root, sets, now);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/registry_tree.h"
#include "win/base/time.h"

// Subkeys of a set, and the items' key names.
inline constexpr char kScheduleKey[] = "Schedule";
inline constexpr char kLastBackupKey[] = "LastBackup";
inline constexpr char kModificationKey[] = "Modification";
inline constexpr char kItemKeyFormat[] = "Item %d";  // M from 1

// Values of R\Set N.
inline constexpr char kSetNameValue[] = "SetName";
inline constexpr char kEnableValue[] = "Enable";
inline constexpr char kVerifyValue[] = "Verify";
inline constexpr char kUnattendedValue[] = "Unattended";
inline constexpr char kShutdownValue[] = "Shutdown";
inline constexpr char kSynchroValue[] = "Synchro";
inline constexpr char kFullPathsValue[] = "FullPaths";  // "NO" beside every Synchro "YES"
inline constexpr char kBackgroundBackupValue[] = "BackgroundBackup";
inline constexpr char kVersionsValue[] = "Versions";
inline constexpr char kSystemBackupValue[] = "SystemBackup";
inline constexpr char kVersionNumberValue[] = "VersionNumber";
inline constexpr char kItemCountValue[] = "ItemCount";
inline constexpr char kScheduledValue[] = "Scheduled";  // hand-off to the next run

// The eight yes/no values every saved set carries.
inline constexpr const char* kSetYesNoValues[] = {
    kEnableValue,  kVerifyValue,   kUnattendedValue,   kShutdownValue,
    kSynchroValue, kVersionsValue, kSystemBackupValue, kBackgroundBackupValue,
};

// Values of \Schedule, \LastBackup and \Modification (all REG_DWORD).
inline constexpr char kScheduleTypeValue[] = "ScheduleType";
inline constexpr char kYearValue[] = "Year";
inline constexpr char kMonthValue[] = "Month";
inline constexpr char kDayValue[] = "Day";
inline constexpr char kHourValue[] = "Hour";
inline constexpr char kMinuteValue[] = "Minute";
// One value each, in the spellings the programs use: the settings program and
// the schedule record write and read "DayofWeek"; the setup INI mapping and the
// job builder's \LastBackup "DayOfWeek"; the settings program "DayofMonth"; the
// setup INI mapping and the schedule record "DayOfMonth".
inline constexpr char kDayofWeekValue[] = "DayofWeek";
inline constexpr char kDayOfWeekValue[] = "DayOfWeek";
inline constexpr char kDayofMonthValue[] = "DayofMonth";
inline constexpr char kDayOfMonthValue[] = "DayOfMonth";

// ScheduleType.
enum : int {
    SCHEDULE_NONE = 0,     // runs on every trigger
    SCHEDULE_ONCE = 1,     // Year-Month-Day at Hour:Minute
    SCHEDULE_WEEKLY = 2,   // the days of DayofWeek (bit 0 Sunday .. bit 6 Saturday)
    SCHEDULE_MONTHLY = 3,  // a day of the month
};

// Values of R\Set N\Item M.
inline constexpr char kPathNameValue[] = "PathName";
inline constexpr char kBackupPathValue[] = "BackupPath";

inline constexpr std::size_t kSetTextMax = 259;  // SetName, PathName, BackupPath

// R\Set n, R\Set n\<subkey>, R\Set n\Item m.
std::string SetKeyPath(std::string_view productRoot, int setNumber);
std::string SetSubkeyPath(std::string_view productRoot, int setNumber, std::string_view subkey);
std::string ItemKeyPath(std::string_view productRoot, int setNumber, int itemNumber);

// How each reader takes the sets' yes/no values.
inline constexpr YesNoRule kSettingsLoadYesNo{YesNoRule::TextIsYes, 260};  // and the catalog
inline constexpr YesNoRule kScheduleEnableYesNo{YesNoRule::TextIsYes, 128};
inline constexpr YesNoRule kJobBuilderYesNo{YesNoRule::TextIsYes, 16};  // and the run modes
// The job builder's Unattended and Shutdown: only "NO" clears them, so a
// missing value (or one too long to read) counts as yes. Every writer of a
// set therefore writes both, "NO" included.
inline constexpr YesNoRule kJobBuilderNo{YesNoRule::TextIsNo, 16};
inline constexpr YesNoRule kLauncherScanYesNo{YesNoRule::BeginsWithYes, 64};  // background and versions scans
// The launcher's arrival check takes only sets whose BackgroundBackup is "NO".
inline constexpr YesNoRule kLauncherArrivalNo{YesNoRule::TextIsNo, 8};
// The catalog: FullPaths "NO" means relative paths; anything else, or none, full ones.
inline constexpr YesNoRule kCatalogFullPathsNo{YesNoRule::TextIsNo, 16};

// Where a reader finds the end of the set list (or of a set's item list).
struct ListEnd {
    enum Kind {
        KeyMissing,    // the first Set N (Item M) key that does not open
        ValueMissing,  // the first one whose `value` cannot be read into `width` bytes
        Count,         // SetCount of R (ItemCount of the set): a DWORD, missing is 0
    } kind;
    const char* value = nullptr;
    win::DWORD width = 0;
};

// The readers' rules.
inline constexpr ListEnd kSettingsLoadSets{ListEnd::ValueMissing, kSetNameValue, 260};  // and the catalog
inline constexpr ListEnd kSettingsLoadItems{ListEnd::ValueMissing, kPathNameValue, 260};
inline constexpr ListEnd kJobBuilderSets{ListEnd::KeyMissing};  // and the run modes
inline constexpr ListEnd kJobBuilderItems{ListEnd::KeyMissing};
inline constexpr ListEnd kLauncherTriggerSets{ListEnd::ValueMissing, kItemCountValue, 4};  // and missed backups
inline constexpr ListEnd kLauncherBackgroundSets{ListEnd::ValueMissing, kBackgroundBackupValue, 64};
inline constexpr ListEnd kLauncherVersionsSets{ListEnd::ValueMissing, kVersionsValue, 64};
inline constexpr ListEnd kPromptSets{ListEnd::Count, kSetCountValue};  // backup-time prompt, letter dialog
inline constexpr ListEnd kPromptItems{ListEnd::Count, kItemCountValue};

// Whether set n (item m of set n) is before the end by the rule; n, m from 1.
bool SetPresent(std::string_view productRoot, int setNumber, const ListEnd& end);
bool ItemPresent(std::string_view productRoot, int setNumber, int itemNumber, const ListEnd& end);
// How many sets (items) a reader with that rule sees.
int CountSets(std::string_view productRoot, const ListEnd& end);
int CountItems(std::string_view productRoot, int setNumber, const ListEnd& end);

// For tests: what breaks the rules a settings save keeps (empty: none). Sets
// 1..SetCount exist, each with SetName, the eight yes/no values ("YES" or "NO"
// exactly), ItemCount, FullPaths "NO" exactly beside Synchro "YES" and a
// VersionNumber beside Versions "YES"; items 1..ItemCount exist with both
// paths; no set or item key above its count; texts of at most 259 characters,
// numbers of 4 bytes. The empty list's placeholder (SetCount 0, Set 1 named
// "Set  1" with Enable "YES" and nothing else) is whole too.
std::vector<std::string> CheckSetTree(std::string_view productRoot);

// ---- Writing the tree as the settings program saves it ----

// One set as the settings program holds it, each field named after its value.
struct BackupSetItemRecord {
    std::string PathName;
    std::string BackupPath;
};
struct BackupSetRecord {
    std::string SetName;
    bool Enable = false, Verify = false, Unattended = false, Shutdown = false, Synchro = false, Versions = false,
         SystemBackup = false, BackgroundBackup = false;
    win::DWORD VersionNumber = 0;  // 0: not yet given; the save gives the smallest free one
    struct {
        win::DWORD ScheduleType = SCHEDULE_NONE;
        std::uint16_t Year = 0, Month = 0, DayofWeek = 0, DayofMonth = 0, Day = 0, Hour = 0, Minute = 0;
    } Schedule;
    // As loaded; all 0 for a set that never ran. Written back unchanged.
    struct {
        std::uint16_t Year = 0, Month = 0, DayofWeek = 0, Day = 0, Hour = 0, Minute = 0;
    } LastBackup;
    std::vector<BackupSetItemRecord> Items;
};

// Deletes the stored sets: every Set N key with its subkeys, from Set 1
// upward while SetName is readable, then any other Set N key of the root, so
// that no set the user deleted survives behind a damaged one.
void DeleteStoredSets(std::string_view productRoot);

// The save: the old tree deleted, then each set in order (SetName, the yes/no
// values with FullPaths and VersionNumber beside them, Schedule, LastBackup,
// Modification with saveTime, the items, ItemCount), last SetCount; the empty
// list's placeholder for no sets. A versioned set with VersionNumber 0 gets
// the smallest positive number no set carries, in `sets` too. Texts longer
// than 259 characters are cut there, as the settings program's records hold
// them. Registry writes report nothing, as the settings program's do.
void SaveBackupSets(std::string_view productRoot, std::vector<BackupSetRecord>& sets, const win::SYSTEMTIME& saveTime);

// The settings program's load: sets from Set 1 while SetName reads (260
// bytes), yes/no values by kSettingsLoadYesNo, ScheduleType only for a set
// neither synchronised nor in the background (else 0), LastBackup's other
// values only when its Year reads, items while PathName reads.
std::vector<BackupSetRecord> LoadBackupSets(std::string_view productRoot);
