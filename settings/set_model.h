#pragma once
// The settings program's backup sets while it runs: the schedule, item and
// set records and the program-wide list of sets, with its load and save.
//
// The list is loaded once from the registry tree (core/backup_sets.h) and
// edited in memory; nothing reaches the registry until a save, which
// rewrites the whole tree through the core's one writer of it. Sets and
// items are numbered from 1 in list order. The set editor always edits the
// last set (the working set): CopySetToEnd(n) appends a copy of set n,
// ReplaceSetWithLast(n) puts it back in n's place, and DeleteBackupSet of
// the last set discards it.
//
//   LoadBackupSets();                                 // the first call only
//   CBackupSet* copy = CopySetToEnd(2);
//   copy->AddItem("C:\\Data\\*.*", "E:\\My Backup\\");
//   ReplaceSetWithLast(2);
//   DeleteStoredSets();
//   SaveBackupSets();
//
// A number outside 1..count throws CSetModelError "Array out of bounds"; a
// list that ends early "Set not found", "Item not found" or "Previous set
// not found". Texts are cut to 259 characters.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class CSetModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kKeepField = 65535;  // SetSchedule keeps Year and Month

class CSetSchedule {
public:
    explicit CSetSchedule(std::uint32_t type = 0);
    CSetSchedule(std::uint32_t type, std::uint16_t year, std::uint16_t month, std::uint16_t dayofWeek,
                 std::uint16_t dayofMonth, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
                 std::uint16_t lastYear, std::uint16_t lastMonth, std::uint16_t lastDayofWeek, std::uint16_t lastDay,
                 std::uint16_t lastHour, std::uint16_t lastMinute);
    // Copies the fields and builds the description afresh.
    CSetSchedule(const CSetSchedule& other);
    // Copies everything, the description included.
    CSetSchedule& operator=(const CSetSchedule& other) = default;

    std::uint32_t GetScheduleType() const { return ScheduleType; }
    std::uint16_t GetYear() const { return Year; }
    std::uint16_t GetMonth() const { return Month; }
    std::uint16_t GetDayofWeek() const { return DayofWeek; }
    std::uint16_t GetDayofMonth() const { return DayofMonth; }
    std::uint16_t GetDay() const { return Day; }
    std::uint16_t GetHour() const { return Hour; }
    std::uint16_t GetMinute() const { return Minute; }
    std::uint16_t GetLastYear() const { return LastYear; }
    std::uint16_t GetLastMonth() const { return LastMonth; }
    std::uint16_t GetLastDayofWeek() const { return LastDayofWeek; }
    std::uint16_t GetLastDay() const { return LastDay; }
    std::uint16_t GetLastHour() const { return LastHour; }
    std::uint16_t GetLastMinute() const { return LastMinute; }

    // Year and month given as 65535 stay; the last-backup fields stay.
    void SetSchedule(std::uint32_t type, std::uint16_t year, std::uint16_t month, std::uint16_t dayofWeek,
                     std::uint16_t dayofMonth, std::uint16_t day, std::uint16_t hour, std::uint16_t minute);
    std::string GetDescription();
    // A date that cannot be built gives an empty date text (the time still
    // comes from Hour and Minute); nothing throws.
    void BuildDescription();

private:
    std::uint32_t ScheduleType = 0;
    std::uint16_t Year = 0, Month = 0, DayofWeek = 0, DayofMonth = 0, Day = 0, Hour = 0, Minute = 0;
    std::uint16_t LastYear = 0, LastMonth = 0, LastDayofWeek = 0, LastDay = 0, LastHour = 0, LastMinute = 0;
    std::string Description;
};

class CBackupSetItem {
public:
    CBackupSetItem(std::string_view pathName, std::string_view backupPath);
    virtual ~CBackupSetItem() = default;
    void SetPathName(std::string_view path);
    void SetBackupPath(std::string_view path);

    std::string PathName;    // at most 259 characters
    std::string BackupPath;  // at most 259 characters
    CBackupSetItem* Next = nullptr;
};

class CBackupSet {
public:
    CBackupSet(std::string_view name, std::uint8_t enabled);
    // Frees the items too, from the last to the first.
    virtual ~CBackupSet();
    CBackupSet(const CBackupSet&) = delete;
    CBackupSet& operator=(const CBackupSet&) = delete;

    virtual CBackupSetItem* AddItem(std::string_view pathName, std::string_view backupPath);
    virtual void DeleteItem(int index);  // 1..count
    virtual CBackupSetItem* GetItem(int index) const;
    virtual int GetItemCount() const { return ItemCount; }
    void SetName(std::string_view name);

    std::string Name;  // at most 259 characters
    std::uint8_t Enabled = 0;
    CSetSchedule Schedule;
    std::uint8_t Verify = 0, Unattended = 0, Shutdown = 0, Synchro = 0, BackgroundBackup = 0, Versions = 0,
                 SystemBackup = 0;
    std::uint32_t VersionNumber = 0;  // 0: not given yet
    CBackupSet* Next = nullptr;
    CBackupSetItem* FirstItem = nullptr;
    CBackupSetItem* LastItem = nullptr;
    int ItemCount = 0;
};

// The product registry root of the process's resource library ("" without one).
std::string SettingsRegistryRoot();

void LoadBackupSets();
void DeleteStoredSets();
void SaveBackupSets();
CBackupSet* AddBackupSet(std::string_view name, std::uint8_t enable, std::uint8_t verify, std::uint8_t unattended,
                         std::uint8_t shutdown, std::uint8_t synchro, std::uint8_t versions, std::uint8_t systemBackup,
                         std::uint32_t versionNumber, std::uint8_t background, const CSetSchedule& schedule);
CBackupSet* CopySetToEnd(int n);
void ReplaceSetWithLast(int n);
void DeleteBackupSet(int n);
CBackupSet* GetBackupSet(int n);
int GetSetCount();
void AssignVersionNumber(std::uint32_t* number);
// Every set and item freed; the next load reads the registry again.
void FreeBackupSets();
void ChangeBackupPathLetter(char oldLetter, char newLetter);
void ChangeDriveLetterReferences(char oldLetter, char newLetter);
