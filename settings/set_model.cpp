/*
 * Keeps the running program's backup sets in one singly linked list and carries them to and from
 * the registry. LoadBackupSets turns stored records into sets, the add, copy, replace and delete
 * functions relink the list, and SaveBackupSets turns it back into records. The list owns its sets
 * and each set owns its items, so a pointer handed out is good only until its set or item is
 * deleted. Numbers are positions found by walking from the first element, and they move down when
 * an earlier element goes. Schedules also hold a text made from their fields, the options and the
 * resource texts.
 */
#include "settings/set_model.h"

#include <cstring>
#include <vector>

#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/resource_library.h"
#include "settings/resource_ids.h"
#include "win/base/datefmt.h"

std::string LoadText(unsigned id) {
    // Zeroed first, so a load that writes nothing gives an empty text.
    char buffer[1024] = {};
    LoadResourceString(CurrentResourceHandle(), id, buffer, sizeof buffer);
    return buffer;
}

namespace {

const win::HKEY kCU = win::HKEY_CURRENT_USER;

// Every name and path stored in a set or item passes through here; shorter texts stay whole and
// longer ones lose their end.
std::string held(std::string_view text) { return std::string(text.substr(0, kSetTextMax)); }

// The program-wide list.
struct SetList {
    // Kept together by append, unlink and ReplaceSetWithLast: first and last are both null when
    // count is 0, and the Next of last is null. loaded is separate from count, because a finished
    // load may have found no sets.
    int count = 0;
    CBackupSet* first = nullptr;
    CBackupSet* last = nullptr;
    bool loaded = false;
} g_sets;

// Numbers start at 1, so with a count of 0 every number is refused.
void checkNumber(int n, int count) {
    if (n < 1 || n > count) throw CSetModelError("Array out of bounds");
}

// The number is checked before the walk; for n = 3 the loop takes two steps from the first set.
CBackupSet* setAt(int n) {
    checkNumber(n, g_sets.count);
    CBackupSet* set = g_sets.first;
    for (int i = 1; i < n && set; ++i) set = set->Next;
    if (!set) throw CSetModelError("Set not found");
    return set;
}

// The set before set n (n from 2).
CBackupSet* setBefore(int n) {
    CBackupSet* set = g_sets.first;
    // Stops one short of n: for n = 2 it takes no step and gives set 1, for n = 4 two steps lead
    // to set 3.
    for (int i = 1; i < n - 1 && set; ++i) set = set->Next;
    if (!set) throw CSetModelError("Previous set not found");
    return set;
}

// The list takes ownership. The set must come with Next null, as a new or unlinked one does, or
// the chain would run on past last.
CBackupSet* append(CBackupSet* set) {
    if (g_sets.last) g_sets.last->Next = set;
    else g_sets.first = set;
    g_sets.last = set;
    ++g_sets.count;
    return set;
}

// Unlinks set n and gives it back.
CBackupSet* unlink(int n) {
    // Also checks n, so a bad number throws before any link is changed.
    CBackupSet* set = setAt(n);
    CBackupSet* before = n > 1 ? setBefore(n) : nullptr;
    if (before) before->Next = set->Next;
    else g_sets.first = set->Next;
    // When the tail goes, the set before it becomes the tail; for the only set that is null, which
    // leaves an empty list.
    if (g_sets.last == set) g_sets.last = before;
    set->Next = nullptr;
    --g_sets.count;
    return set;
}

}  // namespace

// ---- CSetSchedule ----

CSetSchedule::CSetSchedule(std::uint32_t type) : ScheduleType(type) {}

// Builds the text at once, reading options and resources. The constructor that takes only a type
// does not, so its text stays empty until it is asked for.
CSetSchedule::CSetSchedule(std::uint32_t type, std::uint16_t year, std::uint16_t month, std::uint16_t dayofWeek,
                           std::uint16_t dayofMonth, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
                           std::uint16_t lastYear, std::uint16_t lastMonth, std::uint16_t lastDayofWeek,
                           std::uint16_t lastDay, std::uint16_t lastHour, std::uint16_t lastMinute)
    : ScheduleType(type),
      Year(year),
      Month(month),
      DayofWeek(dayofWeek),
      DayofMonth(dayofMonth),
      Day(day),
      Hour(hour),
      Minute(minute),
      LastYear(lastYear),
      LastMonth(lastMonth),
      LastDayofWeek(lastDayofWeek),
      LastDay(lastDay),
      LastHour(lastHour),
      LastMinute(lastMinute) {
    BuildDescription();
}

// Goes through the full constructor, so the copy's text follows the options of this moment rather
// than the text of the source.
CSetSchedule::CSetSchedule(const CSetSchedule& o)
    : CSetSchedule(o.ScheduleType, o.Year, o.Month, o.DayofWeek, o.DayofMonth, o.Day, o.Hour, o.Minute, o.LastYear,
                   o.LastMonth, o.LastDayofWeek, o.LastDay, o.LastHour, o.LastMinute) {}

void CSetSchedule::SetSchedule(std::uint32_t type, std::uint16_t year, std::uint16_t month, std::uint16_t dayofWeek,
                               std::uint16_t dayofMonth, std::uint16_t day, std::uint16_t hour, std::uint16_t minute) {
    ScheduleType = type;
    // Only year and month know the keep value; 65535 in any other field would be stored as it is.
    if (year != kKeepField) Year = year;
    if (month != kKeepField) Month = month;
    DayofWeek = dayofWeek;
    DayofMonth = dayofMonth;
    Day = day;
    Hour = hour;
    Minute = minute;
    BuildDescription();
}

std::string CSetSchedule::GetDescription() {
    // Built anew on each call, so a changed option shows without the schedule being set again.
    BuildDescription();
    return Description;
}

// Makes the text from the type: once gives time, joiner and date; weekly gives the days; monthly
// gives the day number; any other type gives the text for no schedule. Weekly and monthly texts
// start with the time only when YRTAlwaysAvail is on.
void CSetSchedule::BuildDescription() {
    Description.clear();
    const bool timed = GetOptions()->YRTAlwaysAvail != 0;
    const std::string onceJoiner = LoadText(IDS_ONCE_JOINER);
    const std::string monthlyJoiner = LoadText(timed ? IDS_MONTHLY_JOINER_TIMED : IDS_MONTHLY_JOINER);
    const std::string weeklyJoiner = LoadText(timed ? IDS_WEEKLY_JOINER_TIMED : IDS_WEEKLY_JOINER);
    const std::string monthlySuffix = LoadText(IDS_MONTHLY_SUFFIX);
    const std::string noSchedule = LoadText(timed ? IDS_NOT_SCHEDULED : IDS_NO_SCHEDULE);

    win::SYSTEMTIME when{};
    when.wYear = Year;
    when.wMonth = Month;
    when.wDay = ScheduleType == 3 ? DayofMonth : Day;
    when.wHour = Hour;
    when.wMinute = Minute;
    // The time alone on a date that always exists, so that an impossible date
    // still shows its time.
    win::SYSTEMTIME clock{};
    clock.wYear = 2001;
    clock.wMonth = 1;
    clock.wDay = 1;
    clock.wHour = Hour;
    clock.wMinute = Minute;
    // A time or date that could not be formatted becomes an empty text, and a long one is cut to
    // 100 characters.
    auto cut = [](std::optional<std::string> text) { return text ? text->substr(0, 100) : std::string(); };
    const std::string time = cut(win::formatTime(clock, LoadText(IDS_TIME_PICTURE)));
    const std::string date = cut(win::formatDate(when, LoadText(IDS_DATE_PICTURE)));

    switch (ScheduleType) {
        case 1: Description = time + onceJoiner + date; break;
        case 2: {
            // Seven bits, one for each day; higher bits are ignored.
            const int days = DayofWeek & 0x7F;
            std::string dayText;
            // 0x3E is bits 1 to 5, which get a single word instead of five names.
            if (days == 0x3E) {
                dayText = LoadText(IDS_WEEKDAYS);
            } else {
                const int set = __builtin_popcount(unsigned(days));
                // Many days get short names to keep the line short. Days 0x2A has bits 1, 3 and 5,
                // so three days: short names when timed, where the limit is 2, but long ones
                // otherwise, where it is 3.
                const unsigned first = set > (timed ? 2 : 3) ? IDS_DAY_SHORT : IDS_DAY_LONG;
                for (int d = 0; d < 7; ++d) {
                    if (!(days & (1 << d))) continue;
                    if (!dayText.empty()) dayText += ", ";
                    // Bit d picks the text at first + d, so the seven ids of each group must stay
                    // consecutive and in bit order.
                    dayText += LoadText(first + unsigned(d));
                }
            }
            Description = (timed ? time : std::string()) + weeklyJoiner + dayText;
            break;
        }
        case 3:
            Description = (timed ? time : std::string()) + monthlyJoiner + std::to_string(DayofMonth) + monthlySuffix;
            break;
        default: Description = noSchedule; break;
    }
    if (Description.size() > kSetTextMax) Description.resize(kSetTextMax);
}

// ---- items and sets ----

CBackupSetItem::CBackupSetItem(std::string_view pathName, std::string_view backupPath)
    : PathName(held(pathName)), BackupPath(held(backupPath)) {}

void CBackupSetItem::SetPathName(std::string_view path) { PathName = held(path); }
void CBackupSetItem::SetBackupPath(std::string_view path) { BackupPath = held(path); }

CBackupSet::CBackupSet(std::string_view name, std::uint8_t enabled) : Name(held(name)), Enabled(enabled) {}

// ItemCount falls with each DeleteItem, which ends the loop. Called from a destructor, DeleteItem
// is this class's own version even if a derived class overrides it.
CBackupSet::~CBackupSet() {
    while (ItemCount > 0) DeleteItem(ItemCount);
}

void CBackupSet::SetName(std::string_view name) { Name = held(name); }

// The set owns the new item; the returned pointer is for filling in or reading, not for deleting.
CBackupSetItem* CBackupSet::AddItem(std::string_view pathName, std::string_view backupPath) {
    auto* item = new CBackupSetItem(pathName, backupPath);
    if (LastItem) LastItem->Next = item;
    else FirstItem = item;
    LastItem = item;
    ++ItemCount;
    return item;
}

CBackupSetItem* CBackupSet::GetItem(int index) const {
    checkNumber(index, ItemCount);
    CBackupSetItem* item = FirstItem;
    for (int i = 1; i < index && item; ++i) item = item->Next;
    if (!item) throw CSetModelError("Item not found");
    return item;
}

// Items behind the deleted one move down a number, so a caller deleting several by number should
// go from the highest to the lowest.
void CBackupSet::DeleteItem(int index) {
    CBackupSetItem* item = GetItem(index);
    CBackupSetItem* before = nullptr;
    if (index > 1) {
        before = FirstItem;
        // Walks to the item in front: for index 3 one step from the first leads to item 2.
        for (int i = 1; i < index - 1 && before; ++i) before = before->Next;
        if (!before) throw CSetModelError("Previous set not found");
        before->Next = item->Next;
    } else {
        FirstItem = item->Next;
    }
    // before is null when the first item was also the last, so both ends become null together.
    if (LastItem == item) LastItem = before;
    --ItemCount;
    delete item;
}

// ---- the list ----

std::string SettingsRegistryRoot() {
    char root[win::MAX_PATH] = {};
    // An empty result means there is no registry root, and callers then leave the registry alone.
    if (!GetRegistryRoot(GetOptions()->ResourceHandle, root, sizeof root)) return {};
    return root;
}

// Appends a set without items; the caller adds them through the returned pointer. The version
// number is stored as given, with no check that it is free.
CBackupSet* AddBackupSet(std::string_view name, std::uint8_t enable, std::uint8_t verify, std::uint8_t unattended,
                         std::uint8_t shutdown, std::uint8_t synchro, std::uint8_t versions, std::uint8_t systemBackup,
                         std::uint32_t versionNumber, std::uint8_t background, const CSetSchedule& schedule) {
    auto* set = new CBackupSet(name, enable);
    set->Verify = verify;
    set->Unattended = unattended;
    set->Shutdown = shutdown;
    set->Synchro = synchro;
    set->Versions = versions;
    set->SystemBackup = systemBackup;
    set->VersionNumber = versionNumber;
    set->BackgroundBackup = background;
    set->Schedule = CSetSchedule(schedule);
    return append(set);
}

// Copies every field and item into new objects, so editing the copy leaves set n alone. The
// version number is copied too: original and copy share it until one of them is deleted.
CBackupSet* CopySetToEnd(int n) {
    const CBackupSet* from = setAt(n);
    CBackupSet* copy =
        AddBackupSet(from->Name, from->Enabled, from->Verify, from->Unattended, from->Shutdown, from->Synchro,
                     from->Versions, from->SystemBackup, from->VersionNumber, from->BackgroundBackup, from->Schedule);
    for (const CBackupSetItem* item = from->FirstItem; item; item = item->Next)
        copy->AddItem(item->PathName, item->BackupPath);
    return copy;
}

void ReplaceSetWithLast(int n) {
    // The last set cannot replace itself, so n must be below the count.
    if (n >= g_sets.count) throw CSetModelError("Array out of bounds");
    // Taken off the tail first, so the count is already right once the old set is deleted. With
    // four sets and n = 2, set 4 leaves the end, takes the place of set 2, and the order becomes
    // 1, 4, 3.
    CBackupSet* last = unlink(g_sets.count);
    CBackupSet* old = setAt(n);
    CBackupSet* before = n > 1 ? setBefore(n) : nullptr;
    last->Next = old->Next;
    if (before) before->Next = last;
    else g_sets.first = last;
    // If the old set had become the tail, as with three sets and n = 2, the replacement is now the
    // tail and later appends must follow it.
    if (g_sets.last == old) g_sets.last = last;
    delete old;
}

void DeleteBackupSet(int n) { delete unlink(n); }

CBackupSet* GetBackupSet(int n) { return setAt(n); }

int GetSetCount() { return g_sets.count; }

// Finds the lowest number from 1 up that no set in the list has: with 1, 2 and 4 in use it gives
// 3. Sets holding 0 do not matter. The number is not reserved, so it must be stored in a set
// before the next call or the same one comes back.
void AssignVersionNumber(std::uint32_t* number) {
    for (std::uint32_t candidate = 1;; ++candidate) {
        bool taken = false;
        for (const CBackupSet* set = g_sets.first; set && !taken; set = set->Next)
            taken = set->VersionNumber == candidate;
        if (!taken) {
            *number = candidate;
            return;
        }
    }
}

void FreeBackupSets() {
    while (g_sets.count > 0) DeleteBackupSet(g_sets.count);
    // Also clears loaded, which is what lets LoadBackupSets read again.
    g_sets = SetList{};
}

void LoadBackupSets() {
    // A second call must not throw away edits that were not saved yet.
    if (g_sets.loaded) return;
    while (g_sets.count > 0) DeleteBackupSet(g_sets.count);
    // Set before the root is looked up, so a missing root also counts as loaded, with an empty
    // list, until FreeBackupSets.
    g_sets.loaded = true;
    const std::string root = SettingsRegistryRoot();
    if (root.empty()) return;
    // The call with a root is the core's reader, an overload of the function around it.
    for (const BackupSetRecord& r : LoadBackupSets(root)) {
        const auto& s = r.Schedule;
        const auto& l = r.LastBackup;
        const CSetSchedule schedule(s.ScheduleType, s.Year, s.Month, s.DayofWeek, s.DayofMonth, s.Day, s.Hour, s.Minute,
                                    l.Year, l.Month, l.DayofWeek, l.Day, l.Hour, l.Minute);
        CBackupSet* set = AddBackupSet(r.SetName, r.Enable, r.Verify, r.Unattended, r.Shutdown, r.Synchro, r.Versions,
                                       r.SystemBackup, r.VersionNumber, r.BackgroundBackup, schedule);
        for (const BackupSetItemRecord& item : r.Items) set->AddItem(item.PathName, item.BackupPath);
    }
}

// Clears only the stored sets; the list in memory stays and can be saved afterwards.
void DeleteStoredSets() {
    const std::string root = SettingsRegistryRoot();
    if (!root.empty()) DeleteStoredSets(root);
}

// Copies the list into records in list order and hands them to the core's writer. Without a
// registry root nothing is saved and no error is raised.
void SaveBackupSets() {
    const std::string root = SettingsRegistryRoot();
    if (root.empty()) return;
    std::vector<BackupSetRecord> records;
    for (const CBackupSet* set = g_sets.first; set; set = set->Next) {
        BackupSetRecord r;
        r.SetName = set->Name;
        r.Enable = set->Enabled;
        r.Verify = set->Verify;
        r.Unattended = set->Unattended;
        r.Shutdown = set->Shutdown;
        r.Synchro = set->Synchro;
        r.Versions = set->Versions;
        r.SystemBackup = set->SystemBackup;
        r.BackgroundBackup = set->BackgroundBackup;
        r.VersionNumber = set->VersionNumber;
        const CSetSchedule& s = set->Schedule;
        r.Schedule.ScheduleType = s.GetScheduleType();
        r.Schedule.Year = s.GetYear();
        r.Schedule.Month = s.GetMonth();
        r.Schedule.DayofWeek = s.GetDayofWeek();
        r.Schedule.DayofMonth = s.GetDayofMonth();
        r.Schedule.Day = s.GetDay();
        r.Schedule.Hour = s.GetHour();
        r.Schedule.Minute = s.GetMinute();
        // The last-backup fields live in the schedule in memory but in a record of their own when
        // stored; LoadBackupSets joins them again.
        r.LastBackup.Year = s.GetLastYear();
        r.LastBackup.Month = s.GetLastMonth();
        r.LastBackup.DayofWeek = s.GetLastDayofWeek();
        r.LastBackup.Day = s.GetLastDay();
        r.LastBackup.Hour = s.GetLastHour();
        r.LastBackup.Minute = s.GetLastMinute();
        for (const CBackupSetItem* item = set->FirstItem; item; item = item->Next)
            r.Items.push_back({item->PathName, item->BackupPath});
        records.push_back(std::move(r));
    }
    win::SYSTEMTIME now{};
    LocalTimeNow(now);
    SaveBackupSets(root, records, now);
    // The numbers the save gave stay with their sets.
    int i = 0;
    // Matches records to sets by position alone, so the list must not change between building the
    // records and this loop.
    for (CBackupSet* set = g_sets.first; set; set = set->Next)
        set->VersionNumber = records[std::size_t(i++)].VersionNumber;
}

// Changes the stored paths one by one and then those in memory, so the new letter holds without a
// full save and other unsaved edits stay unsaved.
void ChangeBackupPathLetter(char oldLetter, char newLetter) {
    const std::string root = SettingsRegistryRoot();
    if (!root.empty()) {
        // Both loops stop at the first number that is missing, so they rely on stored sets and
        // items being numbered without gaps.
        for (int n = 1; SetPresent(root, n, kSettingsLoadSets); ++n) {
            for (int m = 1;; ++m) {
                const std::string key = ItemKeyPath(root, n, m);
                char path[kSetTextMax + 2] = {};
                if (!ReadRegistryValue(kCU, key.c_str(), kBackupPathValue, path, kSetTextMax + 1)) break;
                if (path[0] != oldLetter) continue;
                path[0] = newLetter;
                WriteRegistryValue(kCU, key.c_str(), kBackupPathValue, win::REG_SZ, path,
                                   win::DWORD(std::strlen(path)));
            }
        }
    }
    // Done even without a registry root; sets left with the old letter would bring it back at the
    // next save.
    for (CBackupSet* set = g_sets.first; set; set = set->Next)
        for (CBackupSetItem* item = set->FirstItem; item; item = item->Next)
            if (!item->BackupPath.empty() && item->BackupPath[0] == oldLetter) item->BackupPath[0] = newLetter;
}

// Moves everything that names a drive by its letter: the stored drive value, the letters of the
// selected device and the backup paths. Each is changed only where it holds the old letter.
void ChangeDriveLetterReferences(char oldLetter, char newLetter) {
    CYRTOptions* options = GetOptions();
    const std::string root = SettingsRegistryRoot();
    if (!root.empty()) {
        char drive[33] = {};
        if (ReadRegistryValue(kCU, root.c_str(), kQLWinDriveValue, drive, 32) && drive[0] == oldLetter)
            WriteRegistryValue(kCU, root.c_str(), kQLWinDriveValue, win::REG_SZ, &newLetter, 1);
    }
    // No device may be selected, in which case there are no letters to change.
    if (DeviceRecord* record = options->SelectedDeviceRecord)
        for (char& letter : record->DriveLetters)
            if (letter == oldLetter) letter = newLetter;
    ChangeBackupPathLetter(oldLetter, newLetter);
}
