// The backup sets' tree: names and paths, each reader's yes/no rule and list
// end, and the whole-tree check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/backup_sets.h"
#include "core/tests/set_tree_fixture.h"
#include "testbed/testing/temp_machine.h"
#include "win/registry/registry.h"

namespace {

constexpr const char* kRoot = kSetTreeRoot;
const win::HKEY kCU = win::HKEY_CURRENT_USER;

// A set as the settings program saves it.
void saveSet(int n, int items, bool synchro = false, bool versions = false) {
    const std::string set = SetKeyPath(kRoot, n);
    setText(set, kSetNameValue, "Documents " + std::to_string(n));
    for (const char* name : kSetYesNoValues) setText(set, name, "NO");
    setText(set, kEnableValue, "YES");
    if (synchro) {
        setText(set, kSynchroValue, "YES");
        setText(set, kFullPathsValue, "NO");
    }
    if (versions) {
        setText(set, kVersionsValue, "YES");
        setDword(set, kVersionNumberValue, 1);
    }
    for (int m = 1; m <= items; ++m) {
        const std::string item = ItemKeyPath(kRoot, n, m);
        setText(item, kPathNameValue, "C:\\Data\\*.*");
        setText(item, kBackupPathValue, "E:\\Backup\\");
    }
    setDword(set, kItemCountValue, win::DWORD(items));
}

bool mentions(const std::vector<std::string>& problems, std::string_view what) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.find(what) != std::string::npos; });
}

TEST(BackupSets, PathsAndTheTwoSpellingsOfOneValue) {
    machine::testing::TempMachine pc;
    EXPECT_EQ(SetKeyPath(kRoot, 2), std::string(kRoot) + "\\Set 2");
    EXPECT_EQ(SetSubkeyPath(kRoot, 12, kScheduleKey), std::string(kRoot) + "\\Set 12\\Schedule");
    EXPECT_EQ(ItemKeyPath(kRoot, 1, 3), std::string(kRoot) + "\\Set 1\\Item 3");

    // The first run writes one spelling; the settings program reads the other.
    const std::string schedule = SetSubkeyPath(kRoot, 1, kScheduleKey);
    setDword(schedule, kDayOfWeekValue, 0x41);
    setDword(schedule, kDayofMonthValue, 15);
    win::DWORD weekdays = 0, day = 0;
    EXPECT_TRUE(ReadRegistryValue(kCU, schedule.c_str(), kDayofWeekValue, &weekdays, 4));
    EXPECT_TRUE(ReadRegistryValue(kCU, schedule.c_str(), kDayOfMonthValue, &day, 4));
    EXPECT_EQ(weekdays, 0x41u);
    EXPECT_EQ(day, 15u);
}

// The same stored bytes, as each reader takes them.
TEST(BackupSets, EachReaderTakesYesAndNoByItsOwnRule) {
    machine::testing::TempMachine pc;
    const std::string set = SetKeyPath(kRoot, 1);
    struct Case {
        std::string stored;  // "-": missing
        bool settings, schedule, jobBuilder, jobBuilderNo, launcherScan, arrivalNo;
    };
    const Case cases[] = {
        {"YES", true, true, true, false, true, false},
        {std::string("YES\0", 4), true, true, true, false, true, false},
        {"yes", false, false, false, false, false, false},
        {"YESX", false, false, false, false, true, false},
        {"YES ", false, false, false, false, true, false},
        {"NO", false, false, false, true, false, true},
        {std::string("NO\0", 3), false, false, false, true, false, true},
        {"NOT", false, false, false, false, false, false},
        // Missing is no "NO" either: the job builder then leaves its run unattended.
        {"-", false, false, false, false, false, false},
        // Longer than the job builder's 16 bytes and the launcher's 8: missing to them.
        {"YES" + std::string(20, ' '), false, false, false, false, true, false},
        {"NO" + std::string(20, ' '), false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        (void)win::createKey(kCU, set)->deleteValue("Probe");
        if (c.stored != "-") setText(set, "Probe", c.stored);
        auto read = [&](YesNoRule rule) { return ReadYesNo(kCU, set.c_str(), "Probe", rule); };
        SCOPED_TRACE("stored \"" + c.stored + "\"");
        EXPECT_EQ(read(kSettingsLoadYesNo), c.settings);
        EXPECT_EQ(read(kScheduleEnableYesNo), c.schedule);
        EXPECT_EQ(read(kJobBuilderYesNo), c.jobBuilder);
        EXPECT_EQ(read(kJobBuilderNo), c.jobBuilderNo);
        EXPECT_EQ(read(kLauncherScanYesNo), c.launcherScan);
        EXPECT_EQ(read(kLauncherArrivalNo), c.arrivalNo);
    }
}

// One tree on which every reader stops somewhere else.
TEST(BackupSets, EachReaderFindsTheEndOfTheListWhereItAlwaysHas) {
    machine::testing::TempMachine pc;
    setDword(kRoot, kSetCountValue, 1);
    saveSet(1, 2);
    // Set 2 lost its name but keeps the rest; set 3 has only BackgroundBackup
    // and Versions; set 4 is an empty key; set 5 has nothing at all.
    saveSet(2, 1);
    (void)win::createKey(kCU, SetKeyPath(kRoot, 2))->deleteValue(kSetNameValue);
    setText(SetKeyPath(kRoot, 3), kBackgroundBackupValue, "NO");
    setText(SetKeyPath(kRoot, 3), kVersionsValue, "NO");
    ASSERT_TRUE(win::createKey(kCU, SetKeyPath(kRoot, 4)));
    // Set 1's items: 1 and 2 by count, an Item 3 key without PathName.
    ASSERT_TRUE(win::createKey(kCU, ItemKeyPath(kRoot, 1, 3)));

    struct Case {
        const char* reader;
        ListEnd end;
        int sets;
    };
    const Case sets[] = {
        {"settings load, catalog", kSettingsLoadSets, 1}, {"run modes, job builder", kJobBuilderSets, 4},
        {"launcher triggers", kLauncherTriggerSets, 2},   {"launcher background", kLauncherBackgroundSets, 3},
        {"launcher versions", kLauncherVersionsSets, 3},  {"backup-time prompt", kPromptSets, 1},
    };
    for (const Case& c : sets) EXPECT_EQ(CountSets(kRoot, c.end), c.sets) << c.reader;
    EXPECT_EQ(CountItems(kRoot, 1, kSettingsLoadItems), 2);
    EXPECT_EQ(CountItems(kRoot, 1, kJobBuilderItems), 3);
    EXPECT_EQ(CountItems(kRoot, 1, kPromptItems), 2);
    EXPECT_FALSE(SetPresent(kRoot, 0, kJobBuilderSets));

    // A SetName that does not fit the reader's 260 bytes ends the list there.
    setText(SetKeyPath(kRoot, 1), kSetNameValue, std::string(261, 'n'));
    EXPECT_EQ(CountSets(kRoot, kSettingsLoadSets), 0);
}

TEST(BackupSets, ASavedTreeIsWhole) {
    machine::testing::TempMachine pc;
    setDword(kRoot, kSetCountValue, 3);
    saveSet(1, 2);
    saveSet(2, 0, /*synchro=*/true);
    saveSet(3, 1, false, /*versions=*/true);
    EXPECT_EQ(CheckSetTree(kRoot), std::vector<std::string>{});
}

TEST(BackupSets, TheEmptyListsPlaceholderIsWhole) {
    machine::testing::TempMachine pc;
    setDword(kRoot, kSetCountValue, 0);
    setText(SetKeyPath(kRoot, 1), kSetNameValue, "Set  1");
    setText(SetKeyPath(kRoot, 1), kEnableValue, "YES");
    EXPECT_EQ(CheckSetTree(kRoot), std::vector<std::string>{});
    // Anything more is a set above SetCount.
    setText(SetKeyPath(kRoot, 1), kVerifyValue, "NO");
    EXPECT_TRUE(mentions(CheckSetTree(kRoot), "Set 1 is above SetCount"));
}

TEST(BackupSets, TheCheckNamesWhatBreaksTheTree) {
    struct Case {
        const char* what;
        void (*breakIt)();
        const char* problem;
    };
    const Case cases[] = {
        {"a former set left behind", [] { saveSet(3, 1); }, "Set 3 is above SetCount"},
        {"a set missing",
         [] {
             (void)win::deleteKey(kCU, ItemKeyPath(kRoot, 2, 1));
             (void)win::deleteKey(kCU, SetKeyPath(kRoot, 2));
         },
         "Set 2: missing"},
        {"a lower-case yes", [] { setText(SetKeyPath(kRoot, 1), kVerifyValue, "yes"); }, "Verify is neither"},
        {"a yes/no value missing", [] { (void)win::createKey(kCU, SetKeyPath(kRoot, 1))->deleteValue(kShutdownValue); },
         "Shutdown is missing"},
        {"Synchro without FullPaths", [] { setText(SetKeyPath(kRoot, 1), kSynchroValue, "YES"); },
         "FullPaths \"NO\" is missing"},
        {"Versions without a number", [] { setText(SetKeyPath(kRoot, 1), kVersionsValue, "YES"); },
         "VersionNumber is missing"},
        {"an item above ItemCount", [] { setText(ItemKeyPath(kRoot, 1, 3), kPathNameValue, "C:\\"); },
         "Item 3 is above ItemCount"},
        {"an item without its backup path",
         [] { (void)win::createKey(kCU, ItemKeyPath(kRoot, 1, 2))->deleteValue(kBackupPathValue); },
         "BackupPath is missing"},
        {"a name too long", [] { setText(SetKeyPath(kRoot, 2), kSetNameValue, std::string(260, 'n')); },
         "SetName is not a text"},
        {"ItemCount as text", [] { setText(SetKeyPath(kRoot, 2), kItemCountValue, "1"); }, "ItemCount is not 4 bytes"},
    };
    for (const Case& c : cases) {
        machine::testing::TempMachine pc;
        setDword(kRoot, kSetCountValue, 2);
        saveSet(1, 2);
        saveSet(2, 1);
        ASSERT_EQ(CheckSetTree(kRoot), std::vector<std::string>{});
        c.breakIt();
        const auto problems = CheckSetTree(kRoot);
        EXPECT_TRUE(mentions(problems, c.problem))
            << c.what << ": " << (problems.empty() ? "no problem" : problems.front());
    }
}

// ---- the save ----

// name=bytes of each value of a key, in the order they were written.
std::vector<std::string> valuesOf(const std::string& key) {
    std::vector<std::string> out;
    auto k = win::openKey(kCU, key);
    if (!k) return out;
    for (const win::RegValue& v : k->values().valueOr({})) {
        std::string shown = v.name + "=";
        if (v.type == win::REG_DWORD && v.data.size() == 4) {
            win::DWORD n;
            std::memcpy(&n, v.data.data(), 4);
            shown += std::to_string(n);
        } else {
            shown += "\"" + std::string(win::textOf(v.data)) + "\"/" + std::to_string(v.data.size());
        }
        out.push_back(shown);
    }
    return out;
}

using Lines = std::vector<std::string>;

std::vector<BackupSetRecord> twoSets() {
    std::vector<BackupSetRecord> sets(2);
    sets[0].SetName = "My Documents";
    sets[0].Enable = sets[0].Verify = true;
    sets[0].Items = {{"C:\\Documents\\*.*", "E:\\My Backup\\"}, {"D:\\*.*", "E:\\Drive-D\\"}};
    sets[0].Schedule = {SCHEDULE_WEEKLY, 0, 0, 0x02, 0, 0, 9, 30};
    sets[0].LastBackup = {2026, 3, 1, 2, 8, 59};
    sets[1].SetName = "Mirror";
    sets[1].Synchro = sets[1].Versions = true;
    return sets;
}

constexpr win::SYSTEMTIME kSaveTime{2026, 3, 0, 2, 10, 45, 0, 0};

TEST(BackupSetsSave, WritesEachValueInOrderWithTheLengthOfItsText) {
    machine::testing::TempMachine pc;
    auto sets = twoSets();
    SaveBackupSets(kRoot, sets, kSaveTime);
    EXPECT_EQ(valuesOf(SetKeyPath(kRoot, 1)),
              (Lines{"SetName=\"My Documents\"/12", "Enable=\"YES\"/3", "Verify=\"YES\"/3", "Unattended=\"NO\"/2",
                     "Shutdown=\"NO\"/2", "Synchro=\"NO\"/2", "Versions=\"NO\"/2", "SystemBackup=\"NO\"/2",
                     "BackgroundBackup=\"NO\"/2", "ItemCount=2"}));
    EXPECT_EQ(
        valuesOf(SetSubkeyPath(kRoot, 1, kScheduleKey)),
        (Lines{"ScheduleType=2", "Year=0", "Month=0", "DayofWeek=2", "DayofMonth=0", "Day=0", "Hour=9", "Minute=30"}));
    EXPECT_EQ(valuesOf(SetSubkeyPath(kRoot, 1, kLastBackupKey)),
              (Lines{"Year=2026", "Month=3", "DayofWeek=1", "Day=2", "Hour=8", "Minute=59"}));
    EXPECT_EQ(valuesOf(SetSubkeyPath(kRoot, 1, kModificationKey)),
              (Lines{"Minute=45", "Hour=10", "Day=2", "Month=3", "Year=2026"}));
    EXPECT_EQ(valuesOf(ItemKeyPath(kRoot, 1, 2)), (Lines{"PathName=\"D:\\*.*\"/6", "BackupPath=\"E:\\Drive-D\\\"/11"}));
    // FullPaths beside Synchro, a VersionNumber given to the versioned set (and kept in its record).
    EXPECT_EQ(valuesOf(SetKeyPath(kRoot, 2)),
              (Lines{"SetName=\"Mirror\"/6", "Enable=\"NO\"/2", "Verify=\"NO\"/2", "Unattended=\"NO\"/2",
                     "Shutdown=\"NO\"/2", "Synchro=\"YES\"/3", "FullPaths=\"NO\"/2", "Versions=\"YES\"/3",
                     "VersionNumber=1", "SystemBackup=\"NO\"/2", "BackgroundBackup=\"NO\"/2", "ItemCount=0"}));
    EXPECT_EQ(sets[1].VersionNumber, 1u);
    EXPECT_EQ(valuesOf(kRoot), Lines{"SetCount=2"});
    EXPECT_EQ(CheckSetTree(kRoot), std::vector<std::string>{});
}

TEST(BackupSetsSave, ReplacesTheOldTreeWholeEvenBehindADamagedSet) {
    machine::testing::TempMachine pc;
    setDword(kRoot, kSetCountValue, 4);
    for (int n = 1; n <= 4; ++n) saveSet(n, 2);
    setText(SetKeyPath(kRoot, 1), kScheduledValue, "YES");
    // Set 3's name no longer reads: the settings program's walk stops before it.
    setText(SetKeyPath(kRoot, 3), kSetNameValue, std::string(300, 'n'));
    std::vector<BackupSetRecord> one(1);
    one[0].SetName = "Only";
    SaveBackupSets(kRoot, one, kSaveTime);
    EXPECT_EQ(CheckSetTree(kRoot), std::vector<std::string>{});
    EXPECT_EQ(CountSets(kRoot, kJobBuilderSets), 1);
    EXPECT_FALSE(win::openKey(kCU, ItemKeyPath(kRoot, 1, 1)));
    EXPECT_FALSE(win::createKey(kCU, SetKeyPath(kRoot, 1))->readValue(kScheduledValue));

    // No sets: the placeholder, and SetCount 0.
    std::vector<BackupSetRecord> none;
    SaveBackupSets(kRoot, none, kSaveTime);
    EXPECT_EQ(valuesOf(SetKeyPath(kRoot, 1)), (Lines{"SetName=\"Set  1\"/6", "Enable=\"YES\"/3"}));
    EXPECT_EQ(valuesOf(kRoot), Lines{"SetCount=0"});
    EXPECT_EQ(CheckSetTree(kRoot), std::vector<std::string>{});
}

TEST(BackupSetsSave, EveryReaderFindsWhatWasSaved) {
    machine::testing::TempMachine pc;
    auto sets = twoSets();
    sets[1].VersionNumber = 0;
    std::vector<BackupSetRecord> third(1);
    sets.push_back(third[0]);
    sets[2].SetName = std::string(300, 'x');  // the record holds 259 characters
    sets[2].Versions = true;
    sets[2].BackgroundBackup = true;
    sets[2].Schedule.ScheduleType = SCHEDULE_MONTHLY;
    SaveBackupSets(kRoot, sets, kSaveTime);
    for (const ListEnd* end : {&kSettingsLoadSets, &kJobBuilderSets, &kLauncherTriggerSets, &kLauncherBackgroundSets,
                               &kLauncherVersionsSets, &kPromptSets})
        EXPECT_EQ(CountSets(kRoot, *end), 3);
    for (const ListEnd* end : {&kSettingsLoadItems, &kJobBuilderItems, &kPromptItems})
        EXPECT_EQ(CountItems(kRoot, 1, *end), 2);
    // The job builder takes Unattended and Shutdown as set unless they read "NO".
    for (const char* name : {kUnattendedValue, kShutdownValue})
        EXPECT_TRUE(ReadYesNo(kCU, SetKeyPath(kRoot, 1).c_str(), name, kJobBuilderNo)) << name;

    const std::vector<BackupSetRecord> loaded = LoadBackupSets(kRoot);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].SetName, "My Documents");
    EXPECT_TRUE(loaded[0].Enable && loaded[0].Verify && !loaded[0].Synchro);
    EXPECT_EQ(loaded[0].Schedule.DayofWeek, 2);
    EXPECT_EQ(loaded[0].Schedule.Minute, 30);
    EXPECT_EQ(loaded[0].LastBackup.Year, 2026);
    EXPECT_EQ(loaded[0].LastBackup.Minute, 59);
    ASSERT_EQ(loaded[0].Items.size(), 2u);
    EXPECT_EQ(loaded[0].Items[1].BackupPath, "E:\\Drive-D\\");
    EXPECT_EQ(loaded[1].VersionNumber, 1u);
    EXPECT_EQ(loaded[2].VersionNumber, 2u);  // the smallest number no set carries
    EXPECT_EQ(loaded[2].SetName, std::string(259, 'x'));
    // A background set is loaded without its schedule type.
    EXPECT_EQ(loaded[2].Schedule.ScheduleType, win::DWORD(SCHEDULE_NONE));
}

}  // namespace
