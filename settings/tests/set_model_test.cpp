// The set model: the list's operations and errors, the load and the save
// through the core's writer, the schedule's description, the letter change.
#include <gtest/gtest.h>

#include "core/helpers.h"
#include "settings/resource_ids.h"
#include "settings/set_model.h"
#include "settings/tests/support.h"

namespace {

// Exercises the global list of sets directly, without dialogs. Sets and items are numbered from 1,
// and an edit changes memory until a save writes it, except for the letter change, which updates
// both. LoadBackupSets fills the list once; FreeBackupSets must come before a fresh load. A save
// is the pair DeleteStoredSets and SaveBackupSets, in that order. The description tests at the end
// need no stored sets, but depend on the YRTAlwaysAvail option.
class SetModelTest : public SettingsTest {};

// Gives an enabled set with one item unless the caller passes its own list.
BackupSetRecord record(std::string name, std::vector<BackupSetItemRecord> items = {{"C:\\Data\\*.*", "E:\\B\\"}}) {
    BackupSetRecord r;
    r.SetName = std::move(name);
    r.Enable = true;
    r.Items = std::move(items);
    return r;
}

// Walks the list by number, so it also fails with an exception if the count and the reachable sets
// disagree.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int n = 1; n <= GetSetCount(); ++n) out.push_back(GetBackupSet(n)->Name);
    return out;
}

// A bad number must throw and leave the list alone. With one set and no items, 0, -1 and 2 are out
// of range for sets, and even item 1 does not exist.
TEST_F(SetModelTest, NumbersOutsideTheListAndEndsOfListsThrowTheirTexts) {
    AddBackupSet("A", 1, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0));
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[] { GetBackupSet(0); }, "Array out of bounds"},
        {[] { GetBackupSet(2); }, "Array out of bounds"},
        {[] { DeleteBackupSet(2); }, "Array out of bounds"},
        {[] { CopySetToEnd(-1); }, "Array out of bounds"},
        {[] { ReplaceSetWithLast(1); }, "Array out of bounds"},  // n must be below the count
        {[] { GetBackupSet(1)->GetItem(1); }, "Array out of bounds"},
        {[] { GetBackupSet(1)->DeleteItem(0); }, "Array out of bounds"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally, which counts as a failure too.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const CSetModelError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    EXPECT_EQ(GetSetCount(), 1);
}

// This is how an editor works on a set: copy it to the end, change the copy, then either delete
// the last set (Cancel) or put it in the original's place (OK).
TEST_F(SetModelTest, WorkingCopyReplacesItsSetOrIsDiscardedLeavingTheListAsItWas) {
    AddBackupSet("A", 1, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0))->AddItem("C:\\a\\*.*", "E:\\");
    // The ninth argument is the version number, 7 here, which the copy below must carry over.
    AddBackupSet("B", 1, 0, 0, 0, 0, 1, 0, 7, 0, CSetSchedule(2))->AddItem("C:\\b\\*.*", "E:\\");
    AddBackupSet("C", 0, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0));

    CBackupSet* copy = CopySetToEnd(2);
    EXPECT_EQ(copy->VersionNumber, 7u);
    EXPECT_EQ(copy->GetItem(1)->PathName, "C:\\b\\*.*");
    copy->SetName("B2");
    copy->AddItem("C:\\more\\*.*", "E:\\");
    // The copy is set 4 at this point. Deleting by count removes it whatever the list's length,
    // and `copy` is not used after this.
    DeleteBackupSet(GetSetCount());  // cancelled
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(GetBackupSet(2)->GetItemCount(), 1);

    CopySetToEnd(2)->SetName("B2");
    ReplaceSetWithLast(2);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B2", "C"}));
    // One item, not two: the item added to the discarded copy must not have reached the original,
    // whose items are copied and not shared.
    EXPECT_EQ(GetBackupSet(2)->GetItemCount(), 1);
    EXPECT_EQ(GetBackupSet(2)->Schedule.GetScheduleType(), 2u);

    // The last set replaced in its turn: the list's end follows.
    CopySetToEnd(3)->SetName("C2");
    // Here the replaced set is directly before the copy. Adding D afterwards shows that the list
    // still ends at C2 and that new sets are joined on there.
    ReplaceSetWithLast(3);
    AddBackupSet("D", 1, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0));
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B2", "C2", "D"}));
}

// From 1, 2, 3 the last is deleted and 4 added, giving 1, 2, 4. Deleting the first then leaves 2,
// 4. The addition right after deleting the last item is what tests the end of the list.
TEST_F(SetModelTest, ItemsDeleteAtTheirPlaceAndTheLastOneMovesTheEnd) {
    CBackupSet* set = AddBackupSet("A", 1, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0));
    for (const char* p : {"1", "2", "3"}) set->AddItem(p, "E:\\");
    set->DeleteItem(3);
    set->AddItem("4", "E:\\");
    set->DeleteItem(1);
    ASSERT_EQ(set->GetItemCount(), 2);
    EXPECT_EQ(set->GetItem(1)->PathName, "2");
    EXPECT_EQ(set->GetItem(2)->PathName, "4");
}

// Overlong text is cut without an error, in the set's name and in both paths of an item: 300
// characters go in and 259 stay.
TEST_F(SetModelTest, TextsAreCutTo259Characters) {
    const std::string longText(300, 'x');
    CBackupSet* set = AddBackupSet(longText, 1, 0, 0, 0, 0, 0, 0, 0, 0, CSetSchedule(0));
    set->AddItem(longText, longText);
    EXPECT_EQ(set->Name.size(), 259u);
    EXPECT_EQ(set->GetItem(1)->PathName.size(), 259u);
    EXPECT_EQ(set->GetItem(1)->BackupPath.size(), 259u);
}

// Numbers 1 and 3 are taken, so the gap at 2 is filled rather than 4 being used.
TEST_F(SetModelTest, AssignVersionNumberTakesTheSmallestFreeNumber) {
    AddBackupSet("A", 1, 0, 0, 0, 0, 1, 0, 1, 0, CSetSchedule(0));
    AddBackupSet("B", 1, 0, 0, 0, 0, 1, 0, 3, 0, CSetSchedule(0));
    std::uint32_t n = 0;
    AssignVersionNumber(&n);
    EXPECT_EQ(n, 2u);
}

// The second load must not read the registry again, where "Docs" is still stored; doing so would
// undo the user's unsaved deletion.
TEST_F(SetModelTest, LoadReadsTheListOnceAndEditsStay) {
    auto versioned = record("Versions", {{"C:\\V\\*.*", "E:\\"}});
    versioned.Versions = true;
    versioned.VersionNumber = 4;
    versioned.LastBackup = {.Year = 2026, .Month = 2, .DayofWeek = 1, .Day = 23, .Hour = 8, .Minute = 5};
    writeSets({record("Docs"), versioned});
    LoadBackupSets();
    ASSERT_EQ(GetSetCount(), 2);
    EXPECT_EQ(GetBackupSet(2)->VersionNumber, 4u);
    EXPECT_EQ(GetBackupSet(2)->Schedule.GetLastDay(), 23);
    DeleteBackupSet(1);
    LoadBackupSets();  // a second load keeps the edit
    EXPECT_EQ(names(), (std::vector<std::string>{"Versions"}));
}

// The list goes from First, Second, Third, Fresh to First, Third, Fresh. Third moves to Set 2 but
// keeps number 3, since its version folders are named after it, while Fresh gets a number at the
// save.
TEST_F(SetModelTest, SaveRenumbersKeepsVersionNumbersAndLastBackupAndGivesFreeNumbers) {
    auto second = record("Second");
    second.Versions = true;
    second.VersionNumber = 1;
    auto third = record("Third");
    third.Versions = true;
    third.VersionNumber = 3;
    third.LastBackup = {.Year = 2026, .Month = 2, .DayofWeek = 1, .Day = 23, .Hour = 8, .Minute = 5};
    writeSets({record("First"), second, third});
    LoadBackupSets();
    // Versions are on but the version number is 0, which stands for none given yet.
    CBackupSet* fresh = AddBackupSet("Fresh", 1, 0, 0, 0, 0, 1, 0, 0, 0, CSetSchedule(0));
    fresh->AddItem("C:\\F\\*.*", "E:\\");
    DeleteBackupSet(2);
    // The stored sets go first, and the save then writes the list from Set 1 on.
    DeleteStoredSets();
    SaveBackupSets();

    EXPECT_TRUE(CheckSetTree(root()).empty());
    EXPECT_EQ(dword(root(), "SetCount"), 3u);
    EXPECT_EQ(text(root() + "\\Set 2", "SetName"), "Third");
    EXPECT_EQ(dword(root() + "\\Set 2", "VersionNumber"), 3u);
    EXPECT_EQ(dword(root() + "\\Set 2\\LastBackup", "Day"), 23u);
    // 1 is free again once its set is gone.
    EXPECT_EQ(dword(root() + "\\Set 3", "VersionNumber"), 1u);
    // The number given during the save is put into the set in memory as well, so a later save
    // keeps it.
    EXPECT_EQ(GetBackupSet(3)->VersionNumber, 1u);
    EXPECT_FALSE(exists(root() + "\\Set 4"));
}

// Saving an empty list does not give an empty tree: a placeholder named "Set  1", with two spaces,
// is written. Loading it back gives one set, not none.
TEST_F(SetModelTest, AnEmptyListSavesThePlaceholderWhichLoadsBackAsASetWithoutItems) {
    writeSets({record("Only")});
    LoadBackupSets();
    DeleteBackupSet(1);
    DeleteStoredSets();
    SaveBackupSets();
    EXPECT_TRUE(CheckSetTree(root()).empty());
    EXPECT_EQ(text(root() + "\\Set 1", "SetName"), "Set  1");
    // Needed because a load does nothing while the list counts as loaded.
    FreeBackupSets();
    LoadBackupSets();
    ASSERT_EQ(GetSetCount(), 1);
    EXPECT_EQ(GetBackupSet(1)->Name, "Set  1");
    EXPECT_EQ(GetBackupSet(1)->GetItemCount(), 0);
}

// The match is on the first character and its case: "E:" changes, "e:" does not, and neither does
// the E further on in "G:\E\". The registry and the loaded list both change at once, with no save
// called.
TEST_F(SetModelTest, ChangeBackupPathLetterRewritesOnlyTheExactLeadingLetter) {
    writeSets(
        {record("A", {{"C:\\1\\*.*", "E:\\Backup\\"}, {"C:\\2\\*.*", "e:\\Backup\\"}, {"C:\\3\\*.*", "G:\\E\\"}})});
    LoadBackupSets();
    ChangeBackupPathLetter('E', 'F');
    const std::string set = root() + "\\Set 1";
    EXPECT_EQ(text(set + "\\Item 1", "BackupPath"), "F:\\Backup\\");
    EXPECT_EQ(text(set + "\\Item 2", "BackupPath"), "e:\\Backup\\");
    EXPECT_EQ(text(set + "\\Item 3", "BackupPath"), "G:\\E\\");
    EXPECT_EQ(GetBackupSet(1)->GetItem(1)->BackupPath, "F:\\Backup\\");
    EXPECT_EQ(GetBackupSet(1)->GetItem(2)->BackupPath, "e:\\Backup\\");
}

// QLWinDrive is changed only if it holds the old letter. It follows from E to F in the first call,
// but stays at D when F becomes G.
TEST_F(SetModelTest, ChangeDriveLetterReferencesFollowsQLWinDrive) {
    writeSets({record("A", {{"C:\\1\\*.*", "E:\\Backup\\"}})});
    LoadBackupSets();
    setText(root(), "QLWinDrive", "E");
    ChangeDriveLetterReferences('E', 'F');
    EXPECT_EQ(text(root(), "QLWinDrive"), "F");
    EXPECT_EQ(text(root() + "\\Set 1\\Item 1", "BackupPath"), "F:\\Backup\\");
    setText(root(), "QLWinDrive", "D");
    ChangeDriveLetterReferences('F', 'G');
    EXPECT_EQ(text(root(), "QLWinDrive"), "D");
}

// ---- descriptions ----

std::string describe(CSetSchedule s) { return s.GetDescription(); }

// Fills in the six last-backup values with zeros, as the descriptions do not depend on them.
CSetSchedule schedule(std::uint32_t type, std::uint16_t year, std::uint16_t month, std::uint16_t dayofWeek,
                      std::uint16_t dayofMonth, std::uint16_t day, std::uint16_t hour, std::uint16_t minute) {
    return CSetSchedule(type, year, month, dayofWeek, dayofMonth, day, hour, minute, 0, 0, 0, 0, 0, 0);
}

// A type outside 0 to 3 reads like no schedule. A once schedule shows its time even when the flag
// is off, and takes Day (5), not DayofMonth (9). Day bits start at Sunday = 1, so 0x3E is Monday
// to Friday, and 0xBE is the same with a bit above Saturday. Long lists use short names: three
// days are still spelled out without a time, but shortened with one.
TEST_F(SetModelTest, DescriptionsFollowTheTypeAndTheAlwaysAvailableFlag) {
    struct Case {
        bool timed;
        CSetSchedule s;
        std::string text;
    } cases[] = {
        {false, schedule(0, 0, 0, 0, 0, 0, 0, 0), LoadText(30005)},
        {true, schedule(0, 0, 0, 0, 0, 0, 0, 0), LoadText(2068)},
        {true, schedule(7, 0, 0, 0, 0, 0, 0, 0), LoadText(2068)},
        {true, schedule(1, 2026, 3, 0, 9, 5, 14, 30), "2:30 PM on 03/05/2026"},
        {false, schedule(1, 2026, 3, 0, 9, 5, 0, 0), "12:00 AM on 03/05/2026"},
        // Monday to Friday, with or without other bits above Saturday.
        {false, schedule(2, 0, 0, 0x3E, 0, 0, 0, 0), "Every weekdays"},
        {false, schedule(2, 0, 0, 0xBE, 0, 0, 0, 0), "Every weekdays"},
        {false, schedule(2, 0, 0, 0x41, 0, 0, 0, 0), "Every Sunday, Saturday"},
        {false, schedule(2, 0, 0, 0x7C, 0, 0, 0, 0), "Every Tue, Wed, Thu, Fri, Sat"},
        {false, schedule(2, 0, 0, 0x07, 0, 0, 0, 0), "Every Sunday, Monday, Tuesday"},
        {true, schedule(2, 0, 0, 0x07, 0, 0, 9, 0), "9:00 AM every Sun, Mon, Tue"},
        {true, schedule(2, 0, 0, 0x03, 0, 0, 9, 0), "9:00 AM every Sunday, Monday"},
        // A monthly schedule takes DayofMonth, whatever Day holds.
        {false, schedule(3, 0, 0, 0, 31, 4, 0, 0), "On day 31 of the month"},
        {true, schedule(3, 0, 0, 0, 15, 4, 18, 5), "6:05 PM on day 15 of the month"},
    };
    for (Case& c : cases) {
        // The option is shared by all descriptions, so it is set anew for each case before
        // describing.
        options()->YRTAlwaysAvail = c.timed;
        EXPECT_EQ(describe(c.s), c.text);
    }
}

// The date and the time are built separately. If one of them is invalid, its part is left empty
// while the joining text and the other part remain, so the result is never wholly blank.
TEST_F(SetModelTest, DatesThatCannotBeBuiltGiveAnEmptyDateAndTheTimeStill) {
    options()->YRTAlwaysAvail = 1;
    const std::string joiner = LoadText(30000);
    struct Case {
        CSetSchedule s;
        std::string text;
    } cases[] = {
        {schedule(1, 0, 0, 0, 0, 0, 10, 15), "10:15 AM" + joiner},              // a new set's zeros
        {schedule(1, 65535, 65535, 0, 0, 65535, 23, 59), "11:59 PM" + joiner},  // a setup file's missing keys
        {schedule(1, 2026, 4, 0, 0, 31, 8, 0), "8:00 AM" + joiner},             // 31 April
        {schedule(1, 2026, 3, 0, 0, 5, 99, 99), joiner + "03/05/2026"},         // no such time
    };
    for (Case& c : cases) EXPECT_EQ(describe(c.s), c.text);
}

// kKeepField leaves the stored year and month alone, while the day is replaced by 9. The
// last-backup values are not among SetSchedule's arguments, so editing a schedule must not touch
// them.
TEST_F(SetModelTest, SetScheduleKeepsYearAndMonthGivenAs65535AndTheLastBackup) {
    CSetSchedule s(1, 2030, 6, 0, 0, 1, 0, 0, 2026, 2, 1, 23, 8, 5);
    s.SetSchedule(3, kKeepField, kKeepField, 0, 9, 9, 0, 0);
    EXPECT_EQ(s.GetYear(), 2030);
    EXPECT_EQ(s.GetMonth(), 6);
    EXPECT_EQ(s.GetDayofMonth(), 9);
    EXPECT_EQ(s.GetLastDay(), 23);
    EXPECT_EQ(s.GetLastYear(), 2026);
}

}  // namespace
