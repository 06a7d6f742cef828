// The schedule editors, opened by the page's Schedule button: what each
// shows for a stored schedule and what its OK stores.
#include <gtest/gtest.h>

#include "settings/resource_ids.h"
#include "settings/schedule_dlgs.h"
#include "settings/set_model.h"
#include "settings/tests/sheet_support.h"
#include "win/base/clock.h"

namespace {

using ScheduleValues = decltype(BackupSetRecord::Schedule);

// Runs the editors through the whole round trip: a schedule is written to the registry, loaded by
// the page, shown in the editor, and read back after the sheet's OK. Each test calls oneSet first,
// which also picks the editor through the YRTAlwaysAvail option, and then calls schedule with a
// dialog that must match that choice. What the editor shows is checked in the script, what was
// saved is checked afterwards through stored. Combo selections are indexes from 0, so an index is
// one less than the day, month or hour it stands for.
class ScheduleTest : public SheetTest {
protected:
    // One set with this schedule; the full editor unless `simple`.
    void oneSet(ScheduleValues schedule, bool simple = false) {
        // Just one set is stored, so row 0 in the page and "Set 1" in the registry are the same
        // set.
        BackupSetRecord r;
        r.SetName = "S";
        r.Enable = true;
        r.Items.push_back({"C:\\Data\\*.*", "E:\\S\\"});
        r.Schedule = schedule;
        writeSets({r});
        options()->YRTAlwaysAvail = simple ? 0 : 1;
        options()->AlwaysAvailLoaded = options()->YRTAlwaysAvail;
    }
    // Opens the editor from the page's Schedule button, then the sheet's OK.
    void schedule(int dialog, const std::function<void(DialogView&)>& script) {
        // The sets are loaded once and then kept in memory. Without this, the second case of a
        // loop would still show the first case's schedule.
        FreeBackupSets();
        ui.on(dialog, script);
        runSheet([&](DialogView& sheet, DialogView& page) {
            page.clickRow(IDC_SETS_LIST, 0);
            page.click(IDC_SCHEDULE);
            // The sheet is confirmed even when the script cancelled the editor, so a change that
            // leaked out of a cancelled editor would reach the registry and be seen.
            sheet.click(win::IDOK);
        });
    }
    std::uint32_t stored(const char* name) { return dword(root() + "\\Set 1\\Schedule", name); }
};

// The hour list runs from 1 to 12, so 12 sits at index 11. Hour 0 shows as 12 AM (11, 0) and 13 as
// 1 PM (0, 1). An hour above 23 is shown as 23: 40 gives index 10 with PM.
TEST_F(ScheduleTest, HoursShowOnTheTwelveHourClockAndComeBackAsStored) {
    struct Case {
        std::uint16_t hour;
        int shownIndex, ampm;
    } cases[] = {{0, 11, 0}, {1, 0, 0}, {11, 10, 0}, {12, 11, 1}, {13, 0, 1}, {23, 10, 1}, {40, 10, 1}};
    for (const Case& c : cases) {
        oneSet({.ScheduleType = SCHEDULE_WEEKLY, .DayofWeek = 2, .Hour = c.hour, .Minute = 7});
        schedule(IDD_SCHEDULE, [&](DialogView& d) {
            EXPECT_EQ(d.comboSelection(IDC_HOUR), c.shownIndex) << c.hour;
            EXPECT_EQ(d.comboSelection(IDC_AMPM), c.ampm) << c.hour;
            EXPECT_EQ(d.comboSelection(IDC_MINUTE), 7);
            d.click(win::IDOK);
        });
        // OK stores the hour shown, so 40 comes back as 23 and the valid hours come back
        // unchanged.
        EXPECT_EQ(stored("Hour"), std::min<std::uint32_t>(c.hour, 23)) << c.hour;
    }
}

// The way back from the lists: 12 counts as 0 and PM adds 12. Index 11 gives 0 with AM and 12 with
// PM, index 0 with PM gives 1 + 12 = 13.
TEST_F(ScheduleTest, ChoosingTwelveAMStoresMidnightAndOnePMThirteen) {
    struct Case {
        int hourIndex, ampm;
        std::uint32_t stored;
    } cases[] = {{11, 0, 0}, {11, 1, 12}, {0, 1, 13}, {8, 0, 9}};
    for (const Case& c : cases) {
        oneSet({.ScheduleType = SCHEDULE_MONTHLY, .DayofMonth = 3});
        schedule(IDD_SCHEDULE, [&](DialogView& d) {
            d.selectComboItem(IDC_HOUR, c.hourIndex);
            d.selectComboItem(IDC_AMPM, c.ampm);
            d.click(win::IDOK);
        });
        EXPECT_EQ(stored("Hour"), c.stored);
    }
}

// The year list runs 2001-2099: a stored year outside it shows clamped, and
// OK stores the year shown.
TEST_F(ScheduleTest, YearsOutsideTheListShowClampedAndOKStoresTheYearShown) {
    // The index is the year less 2001: 2015 gives 14 and 2026 gives 25. 1999 is raised to 2001 at
    // index 0, while 2150 and 65535 are lowered to 2099 at index 98.
    struct Case {
        std::uint16_t year;
        int index;
        std::uint32_t stored;
    } cases[] = {{1999, 0, 2001}, {2015, 14, 2015}, {2026, 25, 2026}, {2150, 98, 2099}, {65535, 98, 2099}};
    for (const Case& c : cases) {
        // Month 13 and day 40 are out of range in every case, to show that they are clamped
        // independently of the year.
        oneSet({.ScheduleType = SCHEDULE_WEEKLY, .Year = c.year, .Month = 13, .DayofWeek = 2, .Day = 40});
        schedule(IDD_SCHEDULE, [&](DialogView& d) {
            EXPECT_EQ(d.comboSelection(IDC_YEAR), c.index) << c.year;
            EXPECT_EQ(d.comboSelection(IDC_MONTH), 11) << "month 13 shows as December";
            EXPECT_EQ(d.comboSelection(IDC_DAY), 30) << "day 40 shows as 31";
            d.click(win::IDOK);
        });
        EXPECT_EQ(stored("Year"), c.stored);
    }
}

// Monday 2026-03-02 at 09:00.
TEST_F(ScheduleTest, AOnceScheduleForLaterTodayIsAcceptedAndThePastAndImpossibleDatesAreNot) {
    struct Case {
        int month, day, hourIndex, ampm, minute;
        unsigned message;  // 0: accepted
    } cases[] = {
        {3, 2, 9, 0, 30, 0},              // 10:30 AM today
        {3, 2, 8, 0, 0, 0},               // 9:00 AM today, the current minute
        {3, 2, 7, 0, 59, IDS_TIME_PAST},  // 8:59 AM today
        {4, 31, 9, 0, 0, IDS_BAD_DATE},   // 31 April
        {2, 29, 9, 0, 0, IDS_BAD_DATE},   // 2026 is no leap year
    };
    for (const Case& c : cases) {
        oneSet({.ScheduleType = SCHEDULE_NONE});
        // One answer is queued for each case, though the accepted ones never ask. The answers left
        // over are why allowUnanswered is called at the end.
        ui.answerMessageBoxes({win::IDOK});
        bool ended = false;
        schedule(IDD_SCHEDULE, [&](DialogView& d) {
            d.click(IDC_ONCE);
            d.selectComboItem(IDC_YEAR, 2026 - kFirstYear);
            d.selectComboItem(IDC_MONTH, c.month - 1);
            d.selectComboItem(IDC_DAY, c.day - 1);
            d.selectComboItem(IDC_HOUR, c.hourIndex);
            d.selectComboItem(IDC_AMPM, c.ampm);
            d.selectComboItem(IDC_MINUTE, c.minute);
            d.click(win::IDOK);
            // A refused date leaves the editor open after OK, so the script must cancel it or the
            // dialog would never end.
            ended = d.ended();
            if (!ended) d.click(win::IDCANCEL);
        });
        EXPECT_EQ(ended, c.message == 0) << c.month << "/" << c.day;
        if (c.message) {
            // Message boxes add up over the loop, so the last one belongs to this case.
            EXPECT_EQ(ui.messageBoxes().back().text, LoadText(c.message));
            EXPECT_EQ(stored("ScheduleType"), 0u);
        } else {
            EXPECT_EQ(stored("ScheduleType"), 1u);
            EXPECT_EQ(stored("Year"), 2026u);
        }
    }
    ui.allowUnanswered();
}

TEST_F(ScheduleTest, ANewScheduleOpensOnTodayWeekdaysAndTheNextMinuteAndCancelKeepsNone) {
    // The value is 08:59:30 UTC on 2 March 2026, so the simulated PC is one hour ahead of UTC.
    // Half a minute before the hour is chosen to make the next minute carry.
    pc.pc().clock().setSystemTime(win::fileTimeFromUnix(1'772'441'970));  // 09:59:30 local
    oneSet({.ScheduleType = SCHEDULE_NONE});
    schedule(IDD_SCHEDULE, [&](DialogView& d) {
        EXPECT_EQ(d.checked(IDC_NO_SCHEDULE), 1u);
        EXPECT_TRUE(d.visible(IDC_NONE_TEXT));
        d.click(IDC_ONCE);
        EXPECT_EQ(d.comboSelection(IDC_YEAR), 25);
        EXPECT_EQ(d.comboSelection(IDC_MONTH), 2);
        EXPECT_EQ(d.comboSelection(IDC_DAY), 1);
        // A minute after 9:59 is 10:00: the minute carries into the hour.
        EXPECT_EQ(d.comboSelection(IDC_HOUR), 9);
        EXPECT_EQ(d.comboSelection(IDC_MINUTE), 0);
        d.click(IDC_WEEKLY);
        for (int day : {IDC_MONDAY, IDC_TUESDAY, IDC_WEDNESDAY, IDC_THURSDAY, IDC_FRIDAY})
            EXPECT_EQ(d.checked(day), 1u);
        EXPECT_EQ(d.checked(IDC_SUNDAY), 0u);
        // Sunday is off by default, so finding it checked after going to Monthly and back shows
        // that the days were kept and not reset to the weekdays.
        d.click(IDC_SUNDAY);
        d.click(IDC_MONTHLY);
        d.click(IDC_WEEKLY);
        EXPECT_EQ(d.checked(IDC_SUNDAY), 1u) << "a type change keeps the checked days";
        d.click(win::IDCANCEL);
    });
    EXPECT_EQ(stored("ScheduleType"), 0u);
}

// Index 30 is day 31, stored in both DayofMonth and Day. The old time of 14:30 is cleared to 0:00,
// but the year and month of the former date stay, as this editor has no fields for them.
TEST_F(ScheduleTest, TheSimpleEditorStoresNoTimeAndTheDayTwiceAndKeepsAOnceDate) {
    oneSet({.ScheduleType = SCHEDULE_ONCE, .Year = 2027, .Month = 5, .Day = 9, .Hour = 14, .Minute = 30}, true);
    schedule(IDD_SIMPLE_SCHEDULE, [&](DialogView& d) {
        EXPECT_EQ(d.checked(IDC_SIMPLE_NONE), 1u) << "a once schedule has no place here";
        d.click(IDC_MONTHLY);
        d.selectComboItem(IDC_DAY_OF_MONTH, 30);
        d.click(win::IDOK);
    });
    EXPECT_EQ(stored("ScheduleType"), 3u);
    EXPECT_EQ(stored("DayofMonth"), 31u);
    EXPECT_EQ(stored("Day"), 31u);
    EXPECT_EQ(stored("Hour"), 0u);
    EXPECT_EQ(stored("Minute"), 0u);
    EXPECT_EQ(stored("Year"), 2027u);
    EXPECT_EQ(stored("Month"), 5u);
}

// The page edits a copy added at the end of the list, so Cancel has to remove that copy; otherwise
// the count would be 2 and the sheet's OK would save it as another set.
TEST_F(ScheduleTest, CancellingThePagesScheduleLeavesTheSetAsItWas) {
    oneSet({.ScheduleType = SCHEDULE_MONTHLY, .DayofMonth = 3}, true);
    schedule(IDD_SIMPLE_SCHEDULE, [&](DialogView& d) {
        d.click(IDC_WEEKLY);
        d.click(win::IDCANCEL);
    });
    EXPECT_EQ(GetSetCount(), 1) << "the working copy is gone";
    EXPECT_EQ(stored("ScheduleType"), 3u);
}

}  // namespace
