/*
 * Runs two dialogs that edit the schedule of one backup set: a full one with once, weekly and
 * monthly types, and a simple one without the one-time type or a time of day. Each works on its
 * own copy, schedule_, and writes it to the set only in onOK, so leaving in another way changes
 * nothing. A change of type saves the controls into the copy, shows the controls of the new type
 * and loads them again. During onInitDialog the save step is held off by initialising_, so that
 * controls not yet loaded cannot overwrite the copy.
 */
#include "settings/schedule_dlgs.h"

#include <algorithm>

#include "core/local_time.h"
#include "core/options.h"
#include "settings/resource_ids.h"
#include "settings/settings_sheet.h"
#include "win/base/datefmt.h"
#include "win/ui/controls.h"

namespace {

// The weekday boxes, Sunday first (bit 0) to Saturday (bit 6).
constexpr int kDayBoxes[] = {IDC_SUNDAY,   IDC_MONDAY, IDC_TUESDAY, IDC_WEDNESDAY,
                             IDC_THURSDAY, IDC_FRIDAY, IDC_SATURDAY};
// Bits 1 to 5 in the numbering above: 2 + 4 + 8 + 16 + 32 = 62.
constexpr std::uint16_t kMondayToFriday = 62;
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The other functions turn a box index into a value by adding the first number, so the boxes must
// keep the order in which strings are added here.
void fill(const win::Dialog& d, int id, int first, int last, bool padded = false) {
    const win::ComboBox box(d.item(id));
    box.resetContent();
    for (int n = first; n <= last; ++n) box.addString(padded ? twoDigits(n) : std::to_string(n));
}

// Turns a value into a box index and pulls values outside the range to the nearest end: for days 1
// to 31, 15 gives 14 and 0 gives 0.
int clampIndex(int value, int first, int last) { return std::clamp(value, first, last) - first; }

// A box without a selection reports -1, which is read as its first entry.
int selection(const win::Dialog& d, int id) { return std::max(0, win::ComboBox(d.item(id)).curSel()); }

// Builds one bit per checked box: Monday and Friday give 2 + 32 = 34.
std::uint16_t checkedDays(const win::Dialog& d) {
    std::uint16_t bits = 0;
    for (int day = 0; day < 7; ++day)
        if (d.isChecked(kDayBoxes[day]) == 1) bits |= std::uint16_t(1u << day);
    return bits;
}

// Boxes are only ever checked here, so a type change keeps what was checked.
void checkDays(const win::Dialog& d, std::uint16_t bits) {
    for (int day = 0; day < 7; ++day)
        if (bits & (1u << day)) d.check(kDayBoxes[day], 1);
}

void showAll(const win::Dialog& d, std::initializer_list<int> ids, bool show) {
    for (int id : ids) d.showItem(id, show);
}

// Today's values, with the time a minute from now (carried on past the hour).
CSetSchedule defaultSchedule(const CSetSchedule& from) {
    win::SYSTEMTIME now{}, next{};
    LocalTimeNow(now);
    // Adding 60 seconds to the clock and then converting lets the hour follow the minute, so 10:59
    // gives 11:00. If the conversion fails, the present time is used.
    if (!LocalTimeOf(TimeNow() + 60, next)) next = now;
    CSetSchedule s = from;
    // The type passed is 0, so the dialog still opens as having no schedule. Today's day number
    // goes in twice, once as the day of the month for the monthly type and once as the day of the
    // one-time date.
    s.SetSchedule(0, now.wYear, now.wMonth, kMondayToFriday, now.wDay, now.wDay, next.wHour, next.wMinute);
    return s;
}

std::string titleOf(int setNumber) {
    std::string name;
    // A number outside the existing sets gives the caption without a name.
    if (setNumber >= 1 && setNumber <= GetSetCount()) name = GetBackupSet(setNumber)->Name;
    return LoadText(IDS_SCHEDULE_CAPTION) + name;
}

}  // namespace

// ---- the full editor ----

CScheduleDlg::CScheduleDlg(int setNumber, CSetSchedule schedule, win::HWND parent)
    : Dialog(IDD_SCHEDULE, parent), setNumber_(setNumber), schedule_(std::move(schedule)) {}

// The boxes are filled first because LoadControls selects by index, which needs the entries to be
// there. The type handlers are then used as they are for later clicks, with their save step still
// held off.
bool CScheduleDlg::onInitDialog() {
    fill(*this, IDC_HOUR, 1, 12);
    fill(*this, IDC_MINUTE, 0, 59, true);
    const win::ComboBox ampm(item(IDC_AMPM));
    ampm.addString("AM");
    ampm.addString("PM");
    const win::ComboBox months(item(IDC_MONTH));
    for (const char* m : kMonths) months.addString(m);
    fill(*this, IDC_DAY, 1, 31);
    fill(*this, IDC_YEAR, kFirstYear, kLastYear);
    fill(*this, IDC_DAY_OF_MONTH, 1, 31);

    // A set without a schedule gets today's values in the copy, so that a type chosen later starts
    // from a usable date and time.
    if (schedule_.GetScheduleType() == 0) SetDefaultSchedule();
    switch (schedule_.GetScheduleType()) {
        case 1:
            OnOnce();
            check(IDC_ONCE, 1);
            break;
        case 2:
            OnWeekly();
            check(IDC_WEEKLY, 1);
            break;
        case 3:
            OnMonthly();
            check(IDC_MONTHLY, 1);
            break;
        default:
            OnNoSchedule();
            check(IDC_NO_SCHEDULE, 1);
            break;
    }
    // From here on a change of type takes the controls' values into schedule_. Clearing this
    // earlier would let the handlers above save unloaded boxes over the schedule.
    initialising_ = false;
    setText(titleOf(setNumber_));
    return true;
}

void CScheduleDlg::SetDefaultSchedule() { schedule_ = defaultSchedule(schedule_); }

// Hiding a control does not clear it, and SaveControls reads hidden boxes too, so values entered
// under one type are still there after switching to another and back.
void CScheduleDlg::showType(int type) {
    showAll(*this, {IDC_NONE_TEXT}, type == 0);
    showAll(*this, {IDC_HOUR, IDC_MINUTE, IDC_AMPM, IDC_TIME_TEXT1, IDC_TIME_TEXT2}, type != 0);
    showAll(*this, {IDC_MONTH, IDC_DAY, IDC_YEAR, IDC_DATE_TEXT}, type == 1);
    for (int id : kDayBoxes) showItem(id, type == 2);
    showAll(*this, {IDC_DAY_OF_MONTH, IDC_DAY_TEXT1, IDC_DAY_TEXT2}, type == 3);
}

void CScheduleDlg::OnOnce() {
    // The save must come before the load, or LoadControls would put back the old values over what
    // the user has just entered.
    SaveControls();
    showType(1);
    LoadControls();
}
void CScheduleDlg::OnWeekly() {
    SaveControls();
    showType(2);
    LoadControls();
}
void CScheduleDlg::OnMonthly() {
    SaveControls();
    showType(3);
    LoadControls();
}
void CScheduleDlg::OnNoSchedule() {
    SaveControls();
    showType(0);
    LoadControls();
}

void CScheduleDlg::LoadControls() {
    const CSetSchedule& s = schedule_;
    checkDays(*this, s.GetDayofWeek());
    win::ComboBox(item(IDC_YEAR)).setCurSel(clampIndex(s.GetYear(), kFirstYear, kLastYear));
    win::ComboBox(item(IDC_MONTH)).setCurSel(clampIndex(s.GetMonth(), 1, 12));
    win::ComboBox(item(IDC_DAY)).setCurSel(clampIndex(s.GetDay(), 1, 31));
    win::ComboBox(item(IDC_DAY_OF_MONTH)).setCurSel(clampIndex(s.GetDayofMonth(), 1, 31));
    // Turns the 24-hour value into a 12-hour one: 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
    // The hour box starts at 1, so its index is one less than the number shown.
    const int hour = std::min<int>(s.GetHour(), 23);
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    win::ComboBox(item(IDC_HOUR)).setCurSel(shown - 1);
    win::ComboBox(item(IDC_AMPM)).setCurSel(hour >= 12 ? 1 : 0);
    win::ComboBox(item(IDC_MINUTE)).setCurSel(std::min<int>(s.GetMinute(), 59));
}

void CScheduleDlg::SaveControls() {
    if (initialising_) return;
    const int year = selection(*this, IDC_YEAR) + kFirstYear;
    const int month = selection(*this, IDC_MONTH) + 1;
    const int day = selection(*this, IDC_DAY) + 1;
    const int dayOfMonth = selection(*this, IDC_DAY_OF_MONTH) + 1;
    int hour = selection(*this, IDC_HOUR) + 1;
    // Twelve counts as 0 before the PM half day is added, so 12 AM gives 0, 12 PM gives 12 and 11
    // PM gives 23.
    if (hour == 12) hour = 0;
    const int minute = selection(*this, IDC_MINUTE);
    if (selection(*this, IDC_AMPM) == 1) hour += 12;
    // The type comes from the checked button, not from the handler that called; with none of the
    // three checked it is 0.
    const int type = isChecked(IDC_ONCE) == 1      ? 1
                     : isChecked(IDC_WEEKLY) == 1  ? 2
                     : isChecked(IDC_MONTHLY) == 1 ? 3
                                                   : 0;
    schedule_.SetSchedule(std::uint32_t(type), std::uint16_t(year), std::uint16_t(month), checkedDays(*this),
                          std::uint16_t(dayOfMonth), std::uint16_t(day), std::uint16_t(hour), std::uint16_t(minute));
}

void CScheduleDlg::onOK() {
    SaveControls();
    // Only a one-time schedule has a full date to test. The day box offers 1 to 31 for every
    // month, so a date such as 31 February can be picked and has to be caught here. A failed test
    // returns with the dialog open and the set unchanged.
    if (schedule_.GetScheduleType() == 1) {
        const CSetSchedule& s = schedule_;
        win::SYSTEMTIME when{};
        when.wYear = s.GetYear();
        when.wMonth = s.GetMonth();
        when.wDay = s.GetDay();
        when.wHour = s.GetHour();
        when.wMinute = s.GetMinute();
        std::int64_t scheduled = 0;
        const auto date = win::formatDate(when, LoadText(IDS_DATE_PICTURE));
        if (!date || date->empty() ||
            !ComposeLocalTime(s.GetYear(), s.GetMonth(), s.GetDay(), s.GetHour(), s.GetMinute(), 0, scheduled)) {
            messageBox(LoadText(IDS_BAD_DATE), LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONERROR);
            return;
        }
        // The scheduled time has 0 seconds, so the current minute counts as past once it has
        // begun: at 10:30:20, a choice of 10:30 is refused.
        if (TimeNow() > scheduled) {
            messageBox(LoadText(IDS_TIME_PAST), LoadText(IDS_SETTINGS_CAPTION), win::MB_ICONERROR);
            return;
        }
    }
    // The only place where this dialog changes the set; setNumber_ must name an existing one by
    // now.
    GetBackupSet(setNumber_)->Schedule = schedule_;
    endDialog(win::IDOK);
}

void CScheduleDlg::OnHelpButton() { ShowHelpTopic(GetOptions(), "Chapter3.htm", "b34"); }

bool CScheduleDlg::onCommand(int id, int code, win::HWND control) {
    switch (id) {
        case IDC_ONCE: OnOnce(); return true;
        case IDC_WEEKLY: OnWeekly(); return true;
        case IDC_MONTHLY: OnMonthly(); return true;
        case IDC_NO_SCHEDULE: OnNoSchedule(); return true;
        case IDC_HELP_BUTTON: OnHelpButton(); return true;
        default: return Dialog::onCommand(id, code, control);
    }
}

bool CScheduleDlg::onHelp(const win::HELPINFO&) {
    OnHelpButton();
    return true;
}

// ---- the simple editor ----

CSimpleScheduleDlg::CSimpleScheduleDlg(int setNumber, CSetSchedule schedule, win::HWND parent)
    : Dialog(IDD_SIMPLE_SCHEDULE, parent), setNumber_(setNumber), schedule_(std::move(schedule)) {}

bool CSimpleScheduleDlg::onInitDialog() {
    fill(*this, IDC_DAY_OF_MONTH, 1, 31);
    if (schedule_.GetScheduleType() == 0) SetDefaultSchedule();
    // Type 1 has no button in this dialog, so it falls to the default branch and is shown as no
    // schedule.
    switch (schedule_.GetScheduleType()) {
        case 2:
            OnWeekly();
            check(IDC_WEEKLY, 1);
            break;
        case 3:
            OnMonthly();
            check(IDC_MONTHLY, 1);
            break;
        default:
            OnNoSchedule();
            check(IDC_SIMPLE_NONE, 1);
            break;
    }
    initialising_ = false;
    setText(titleOf(setNumber_));
    return true;
}

void CSimpleScheduleDlg::SetDefaultSchedule() { schedule_ = defaultSchedule(schedule_); }

void CSimpleScheduleDlg::showType(int type) {
    showItem(IDC_NONE_TEXT, type == 0);
    for (int id : kDayBoxes) showItem(id, type == 2);
    showAll(*this, {IDC_DAY_OF_MONTH, IDC_DAY_TEXT1, IDC_DAY_TEXT2}, type == 3);
}

void CSimpleScheduleDlg::OnWeekly() {
    SaveControls();
    showType(2);
    LoadControls();
}
void CSimpleScheduleDlg::OnMonthly() {
    SaveControls();
    showType(3);
    LoadControls();
}
void CSimpleScheduleDlg::OnNoSchedule() {
    SaveControls();
    showType(0);
    LoadControls();
}

void CSimpleScheduleDlg::LoadControls() {
    checkDays(*this, schedule_.GetDayofWeek());
    win::ComboBox(item(IDC_DAY_OF_MONTH)).setCurSel(clampIndex(schedule_.GetDayofMonth(), 1, 31));
}

void CSimpleScheduleDlg::SaveControls() {
    if (initialising_) return;
    const auto day = std::uint16_t(selection(*this, IDC_DAY_OF_MONTH) + 1);
    const int type = isChecked(IDC_WEEKLY) == 1 ? 2 : isChecked(IDC_MONTHLY) == 1 ? 3 : 0;
    // There are no boxes for year, month or time here, so kKeepField is passed for the first two
    // and the time is set to 0:00. The one day box supplies both day fields: a choice of 15 stores
    // 15 in each.
    schedule_.SetSchedule(std::uint32_t(type), kKeepField, kKeepField, checkedDays(*this), day, day, 0, 0);
}

// No date test is needed, since the types offered here are weekly, monthly and none.
void CSimpleScheduleDlg::onOK() {
    SaveControls();
    GetBackupSet(setNumber_)->Schedule = schedule_;
    endDialog(win::IDOK);
}

void CSimpleScheduleDlg::OnHelpButton() { ShowHelpTopic(GetOptions(), "Chapter3.htm", "b34"); }

bool CSimpleScheduleDlg::onCommand(int id, int code, win::HWND control) {
    switch (id) {
        case IDC_WEEKLY: OnWeekly(); return true;
        case IDC_MONTHLY: OnMonthly(); return true;
        case IDC_SIMPLE_NONE: OnNoSchedule(); return true;
        case IDC_HELP_BUTTON: OnHelpButton(); return true;
        default: return Dialog::onCommand(id, code, control);
    }
}

bool CSimpleScheduleDlg::onHelp(const win::HELPINFO&) {
    OnHelpButton();
    return true;
}
