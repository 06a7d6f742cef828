// The backup sets' tree: paths, list ends, and the whole-tree check.
#include "core/backup_sets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "win/base/strings.h"
#include "win/registry/registry.h"

namespace {

constexpr win::HKEY kCU = win::HKEY_CURRENT_USER;

// "Set 3", "Item 12": the word of kSetKeyFormat / kItemKeyFormat and the number.
std::string numbered(std::string_view word, int n) { return std::string(word) + " " + std::to_string(n); }

bool keyOpens(const std::string& path) { return bool(win::openKey(kCU, path)); }

// Tells whether the value can be read into a buffer of width bytes; the bytes themselves are
// dropped.
bool valueReads(const std::string& key, const char* value, win::DWORD width) {
    std::string buffer(width, '\0');
    return ReadRegistryValue(kCU, key.c_str(), value, buffer.data(), width) != 0;
}

std::uint32_t countOf(const std::string& key, const char* value) {
    // Starting from 0 lets a count that cannot be read end the list at once.
    std::uint32_t n = 0;
    ReadRegistryValue(kCU, key.c_str(), value, &n, sizeof n);
    return n;
}

// The end rule applied to one Set N or Item M key; count is the list's count value.
bool present(const std::string& key, int number, const ListEnd& end, std::uint32_t count) {
    // Numbering starts at 1. The test also protects the cast in the Count case, where -1 would
    // turn into 4294967295.
    if (number < 1) return false;
    switch (end.kind) {
        case ListEnd::KeyMissing: return keyOpens(key);
        case ListEnd::ValueMissing: return valueReads(key, end.value, end.width);
        // The count alone decides here: with a count of 5, number 3 is present even when its key
        // is gone.
        case ListEnd::Count: return std::uint32_t(number) <= count;
    }
    return false;
}

}  // namespace

std::string SetKeyPath(std::string_view productRoot, int setNumber) {
    return std::string(productRoot) + "\\" + numbered("Set", setNumber);
}

std::string SetSubkeyPath(std::string_view productRoot, int setNumber, std::string_view subkey) {
    return SetKeyPath(productRoot, setNumber) + "\\" + std::string(subkey);
}

std::string ItemKeyPath(std::string_view productRoot, int setNumber, int itemNumber) {
    // Set 2, item 5 gives the product root followed by "\Set 2\Item 5".
    return SetSubkeyPath(productRoot, setNumber, numbered("Item", itemNumber));
}

bool SetPresent(std::string_view productRoot, int setNumber, const ListEnd& end) {
    // The count of sets is a value of the product root. It is read only for the Count rule; the
    // other rules ignore the 0 passed in its place.
    const std::uint32_t count = end.kind == ListEnd::Count ? countOf(std::string(productRoot), end.value) : 0;
    return present(SetKeyPath(productRoot, setNumber), setNumber, end, count);
}

bool ItemPresent(std::string_view productRoot, int setNumber, int itemNumber, const ListEnd& end) {
    // The count of items is a value of the set's own key, not of the product root.
    const std::uint32_t count = end.kind == ListEnd::Count ? countOf(SetKeyPath(productRoot, setNumber), end.value) : 0;
    return present(ItemKeyPath(productRoot, setNumber, itemNumber), itemNumber, end, count);
}

// Probes upward from 1 and stops at the first number that is not present. When keys decide, Set 1,
// Set 2 and Set 4 count as 2. Under the Count rule the stored count is read again at each step.
int CountSets(std::string_view productRoot, const ListEnd& end) {
    int n = 0;
    while (SetPresent(productRoot, n + 1, end)) ++n;
    return n;
}

int CountItems(std::string_view productRoot, int setNumber, const ListEnd& end) {
    int m = 0;
    while (ItemPresent(productRoot, setNumber, m + 1, end)) ++m;
    return m;
}

namespace {

// Reads a key's values for the check; a key that does not open reads as none.
class KeyCheck {
public:
    // path has been moved from by the time the body runs, so the key is opened through path_. The
    // problem list is held by reference and must outlive this object.
    KeyCheck(std::string path, std::vector<std::string>& problems) : path_(std::move(path)), problems_(problems) {
        if (auto key = win::openKey(kCU, path_)) key_ = std::move(*key);
    }
    bool exists() const { return bool(key_); }

    // A missing key and a missing value look the same to the caller, which has to ask exists() to
    // tell them apart.
    std::optional<win::RegValue> value(const char* name) const {
        if (!key_) return std::nullopt;
        auto v = key_.readValue(name);
        if (!v) return std::nullopt;
        return std::move(*v);
    }
    std::optional<std::string> text(const char* name) const {
        auto v = value(name);
        if (!v) return std::nullopt;
        return std::string(win::textOf(v->data));
    }
    // A value of the wrong size is reported here, but a missing one is not; callers that require
    // the number report that themselves.
    std::optional<std::uint32_t> number(const char* name) {
        auto v = value(name);
        if (!v) return std::nullopt;
        if (v->data.size() != 4) {
            problem(std::string(name) + " is not 4 bytes");
            return std::nullopt;
        }
        std::uint32_t n;
        // The bytes are copied because the data buffer need not be aligned for a 32-bit read.
        std::memcpy(&n, v->data.data(), 4);
        return n;
    }
    // A required text of at most 259 characters, without a terminating zero.
    void requireText(const char* name) {
        auto t = text(name);
        if (!t) problem(std::string(name) + " is missing");
        else if (t->size() > kSetTextMax || t->find('\0') != std::string::npos)
            problem(std::string(name) + " is not a text of at most 259 characters");
    }
    // "YES" or "NO" exactly; nullopt when missing or malformed (reported).
    std::optional<bool> yesNo(const char* name) {
        auto t = text(name);
        if (!t) {
            problem(std::string(name) + " is missing");
            return std::nullopt;
        }
        if (*t != "YES" && *t != "NO") {
            problem(std::string(name) + " is neither \"YES\" nor \"NO\"");
            return std::nullopt;
        }
        return *t == "YES";
    }
    std::vector<std::string> subkeys() const {
        if (!key_) return {};
        // A listing that fails is treated as a key without subkeys.
        return key_.subkeyNames().valueOr({});
    }
    void problem(const std::string& what) { problems_.push_back(path_ + ": " + what); }

private:
    std::string path_;
    std::vector<std::string>& problems_;
    win::RegKey key_;
};

// The number of a "Set 12" or "Item 3" key name, or 0.
int numberIn(std::string_view name, std::string_view word) {
    if (name.size() <= word.size() + 1 || !win::equalsNoCase(name.substr(0, word.size()), word) ||
        name[word.size()] != ' ')
        return 0;
    int n = 0;
    for (char c : name.substr(word.size() + 1)) {
        // The limit is tested before the next digit is added, so n cannot pass 1,000,009 and the
        // multiplication cannot overflow. Longer numbers give 0, as if the name were no list key.
        if (c < '0' || c > '9' || n > 100000) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Checks both directions: each number up to ItemCount needs a key with its two texts, and no item
// key may lie above ItemCount. A missing ItemCount is taken as 0, so the item keys present are
// then reported as above it.
void checkItems(const std::string& root, int setNumber, KeyCheck& set, std::vector<std::string>& problems) {
    const std::uint32_t itemCount = set.number(kItemCountValue).value_or(0);
    for (std::uint32_t m = 1; m <= itemCount; ++m) {
        KeyCheck item(ItemKeyPath(root, setNumber, int(m)), problems);
        if (!item.exists()) {
            item.problem("missing");
            continue;
        }
        item.requireText(kPathNameValue);
        item.requireText(kBackupPathValue);
    }
    for (const std::string& name : set.subkeys())
        if (const int m = numberIn(name, "Item"); m > 0 && std::uint32_t(m) > itemCount)
            set.problem(name + " is above ItemCount");
}

void checkSet(const std::string& root, int n, std::vector<std::string>& problems) {
    KeyCheck set(SetKeyPath(root, n), problems);
    if (!set.exists()) {
        set.problem("missing");
        return;
    }
    set.requireText(kSetNameValue);
    std::optional<bool> synchro, versions;
    for (const char* name : kSetYesNoValues) {
        const std::optional<bool> yes = set.yesNo(name);
        // This compares addresses, not text, so kSetYesNoValues has to hold these very constants
        // for the two flags to be picked up.
        if (name == kSynchroValue) synchro = yes;
        if (name == kVersionsValue) versions = yes;
    }
    // Only presence is tested here; checkItems reports a wrong size when it reads the number.
    if (!set.value(kItemCountValue)) set.problem("ItemCount is missing");
    const std::optional<std::string> fullPaths = set.text(kFullPathsValue);
    // A missing FullPaths differs from "NO" too, so one test covers both a missing and a wrong
    // text. A Synchro that is missing or malformed counts as not set in the next test.
    if (synchro == true && fullPaths != "NO") set.problem("FullPaths \"NO\" is missing beside Synchro");
    if (synchro != true && fullPaths) set.problem("FullPaths without Synchro");
    // A VersionNumber of the wrong size yields two entries, one from number() and this one.
    if (versions == true && !set.number(kVersionNumberValue)) set.problem("VersionNumber is missing beside Versions");
    checkItems(root, n, set, problems);
}

// The empty list's placeholder: Set 1 "Set  1" with Enable "YES", nothing more.
bool isPlaceholder(const std::string& root) {
    // KeyCheck needs a list to report to; what it collects here is dropped, since failing to be a
    // placeholder is no problem in itself.
    std::vector<std::string> ignored;
    KeyCheck set(SetKeyPath(root, 1), ignored);
    auto values = win::openKey(kCU, SetKeyPath(root, 1));
    if (!values) return false;
    const auto all = values->values();
    // Exactly two values are allowed, so a set that was really saved, with its further flags, does
    // not pass. The name has two blanks, as SaveBackupSets writes it.
    return all && all->size() == 2 && set.text(kSetNameValue) == "Set  1" && set.text(kEnableValue) == "YES" &&
           set.subkeys().empty();
}

}  // namespace

// Returns one line per problem, each beginning with the path of the key concerned; an empty list
// means that nothing was found. A missing root or an unreadable SetCount ends the check early,
// because the sets cannot be judged without the count.
std::vector<std::string> CheckSetTree(std::string_view productRoot) {
    const std::string root(productRoot);
    std::vector<std::string> problems;
    KeyCheck top(root, problems);
    if (!top.exists()) {
        top.problem("missing");
        return problems;
    }
    const std::optional<std::uint32_t> setCount = top.number(kSetCountValue);
    if (!setCount) {
        top.problem("SetCount is missing or not a number");
        return problems;
    }
    // This finds gaps below the count and the loop over subkeys finds leftovers above it. With
    // SetCount 2 and keys Set 1, Set 3, the result names Set 2 as missing and Set 3 as above
    // SetCount.
    for (std::uint32_t n = 1; n <= *setCount; ++n) checkSet(root, int(n), problems);
    const bool placeholder = *setCount == 0 && isPlaceholder(root);
    for (const std::string& name : top.subkeys()) {
        const int n = numberIn(name, "Set");
        // Only Set 1 is excused, and only when SetCount is 0 and the key has the placeholder's
        // exact form.
        if (n > 0 && std::uint32_t(n) > *setCount && !(placeholder && n == 1)) top.problem(name + " is above SetCount");
    }
    return problems;
}

// ---- the save ----

namespace {

void writeText(const std::string& key, const char* name, std::string_view text) {
    // Text is cut to the limit that requireText checks, and the size written counts no terminating
    // zero.
    const std::string_view held = text.substr(0, kSetTextMax);
    WriteRegistryValue(kCU, key.c_str(), name, win::REG_SZ, held.data(), win::DWORD(held.size()));
}

void writeNumber(const std::string& key, const char* name, win::DWORD value) {
    WriteRegistryValue(kCU, key.c_str(), name, win::REG_DWORD, &value, sizeof value);
}

void writeYesNo(const std::string& key, const char* name, bool yes) { WriteYesNo(kCU, key.c_str(), name, yes); }

// Finds the smallest number from 1 that no set holds: with 1, 2 and 4 taken it gives 3. Sets whose
// Versions flag is off still keep their number reserved.
win::DWORD freeVersionNumber(const std::vector<BackupSetRecord>& sets) {
    for (win::DWORD n = 1;; ++n)
        if (std::none_of(sets.begin(), sets.end(), [n](const BackupSetRecord& s) { return s.VersionNumber == n; }))
            return n;
}

void saveSet(const std::string& root, int n, BackupSetRecord& set, std::vector<BackupSetRecord>& all,
             const win::SYSTEMTIME& now) {
    const std::string key = SetKeyPath(root, n);
    writeText(key, kSetNameValue, set.SetName);
    writeYesNo(key, kEnableValue, set.Enable);
    writeYesNo(key, kVerifyValue, set.Verify);
    writeYesNo(key, kUnattendedValue, set.Unattended);
    writeYesNo(key, kShutdownValue, set.Shutdown);
    writeYesNo(key, kSynchroValue, set.Synchro);
    // FullPaths is written only beside Synchro, as checkSet demands. With Synchro off nothing
    // removes an old value here; that relies on the stored sets having been deleted first.
    if (set.Synchro) writeText(key, kFullPathsValue, kNoText);
    writeYesNo(key, kVersionsValue, set.Versions);
    if (set.Versions) {
        // The new number is stored in the caller's record, so later sets in the same save see it
        // as taken and the next save of these records keeps it.
        if (set.VersionNumber == 0) set.VersionNumber = freeVersionNumber(all);
        writeNumber(key, kVersionNumberValue, set.VersionNumber);
    }
    writeYesNo(key, kSystemBackupValue, set.SystemBackup);
    writeYesNo(key, kBackgroundBackupValue, set.BackgroundBackup);

    const std::string schedule = SetSubkeyPath(root, n, kScheduleKey);
    const auto& s = set.Schedule;
    writeNumber(schedule, kScheduleTypeValue, s.ScheduleType);
    for (const auto& [name, value] : {std::pair{kYearValue, s.Year},
                                      {kMonthValue, s.Month},
                                      {kDayofWeekValue, s.DayofWeek},
                                      {kDayofMonthValue, s.DayofMonth},
                                      {kDayValue, s.Day},
                                      {kHourValue, s.Hour},
                                      {kMinuteValue, s.Minute}})
        writeNumber(schedule, name, value);

    // The last backup is carried over from the record, since the old key was deleted before the
    // save. A Year of 0 is read by the schedule loader as no backup.
    const std::string last = SetSubkeyPath(root, n, kLastBackupKey);
    const auto& l = set.LastBackup;
    for (const auto& [name, value] : {std::pair{kYearValue, l.Year},
                                      {kMonthValue, l.Month},
                                      {kDayofWeekValue, l.DayofWeek},
                                      {kDayValue, l.Day},
                                      {kHourValue, l.Hour},
                                      {kMinuteValue, l.Minute}})
        writeNumber(last, name, value);

    // Each set gets the time of this save, whether or not its contents changed.
    const std::string modification = SetSubkeyPath(root, n, kModificationKey);
    for (const auto& [name, value] : {std::pair{kMinuteValue, now.wMinute},
                                      {kHourValue, now.wHour},
                                      {kDayValue, now.wDay},
                                      {kMonthValue, now.wMonth},
                                      {kYearValue, now.wYear}})
        writeNumber(modification, name, value);

    int m = 0;
    for (const BackupSetItemRecord& item : set.Items) {
        const std::string itemKey = ItemKeyPath(root, n, ++m);
        writeText(itemKey, kPathNameValue, item.PathName);
        writeText(itemKey, kBackupPathValue, item.BackupPath);
    }
    // The count is written after the items, so it does not announce keys that are yet to come. A
    // set cut off before this point has no ItemCount, and the schedule loader answers 0 for it.
    writeNumber(key, kItemCountValue, win::DWORD(m));
}

}  // namespace

void DeleteStoredSets(std::string_view productRoot) {
    const std::string root(productRoot);
    // This pass follows the same end rule as the settings loader and stops at the first set that
    // rule calls absent.
    for (int n = 1; SetPresent(root, n, kSettingsLoadSets); ++n)
        DeleteRegistryTree(kCU, SetKeyPath(root, n).c_str(), 0);
    // A set behind one whose name no longer reads would otherwise stay, and
    // the readers that stop at a missing key would still run it.
    std::vector<std::string> problems;
    // The names are collected into a list before the first deletion, so removing keys does not
    // disturb the walk. Each key is deleted by the name it bears, which also catches spellings
    // such as "Set 07" that SetKeyPath does not produce.
    for (const std::string& name : KeyCheck(root, problems).subkeys())
        if (numberIn(name, "Set") > 0) DeleteRegistryTree(kCU, (root + "\\" + name).c_str(), 0);
}

// Replaces the whole stored list. Sets are numbered from 1 by their place in the vector, whatever
// number they had before. The vector is not const because saveSet may assign version numbers.
void SaveBackupSets(std::string_view productRoot, std::vector<BackupSetRecord>& sets, const win::SYSTEMTIME& saveTime) {
    const std::string root(productRoot);
    DeleteStoredSets(root);
    // An empty list still gets a Set 1 key, but SetCount is written as 0 below; isPlaceholder
    // recognises this pair.
    if (sets.empty()) {
        writeText(SetKeyPath(root, 1), kSetNameValue, "Set  1");
        writeYesNo(SetKeyPath(root, 1), kEnableValue, true);
    }
    int n = 0;
    for (BackupSetRecord& set : sets) saveSet(root, ++n, set, sets, saveTime);
    // SetCount goes last, after the sets it counts have been written.
    writeNumber(root, kSetCountValue, win::DWORD(n));
}

// ---- the load ----

namespace {

std::string readText(const std::string& key, const char* name, bool* found = nullptr) {
    char text[kSetTextMax + 2] = {};  // 260 bytes read, always a zero after them
    const bool ok = ReadRegistryValue(kCU, key.c_str(), name, text, kSetTextMax + 1) != 0;
    // found tells a stored empty text from a missing one, which the returned string alone cannot
    // do; the loader's loops end on it.
    if (found) *found = ok;
    // Building the string from the char array ends it at the first zero byte.
    return ok ? std::string(text) : std::string();
}

win::DWORD readNumber(const std::string& key, const char* name, bool* found = nullptr) {
    win::DWORD n = 0;
    const bool ok = ReadRegistryValue(kCU, key.c_str(), name, &n, sizeof n) != 0;
    if (found) *found = ok;
    return ok ? n : 0;
}

// Keeps the low 16 bits, so a stored 65537 reads as 1; a missing value reads as 0.
std::uint16_t readField(const std::string& key, const char* name) { return std::uint16_t(readNumber(key, name)); }

}  // namespace

// Reads sets from 1 up until a SetName cannot be read; SetCount is not consulted. A gap therefore
// hides the sets behind it, and the placeholder of an empty list comes back as one enabled set
// without items.
std::vector<BackupSetRecord> LoadBackupSets(std::string_view productRoot) {
    const std::string root(productRoot);
    std::vector<BackupSetRecord> sets;
    for (int n = 1;; ++n) {
        const std::string key = SetKeyPath(root, n);
        bool named = false;
        BackupSetRecord set;
        set.SetName = readText(key, kSetNameValue, &named);
        if (!named) break;
        const auto yes = [&](const char* name) { return ReadYesNo(kCU, key.c_str(), name, kSettingsLoadYesNo); };
        set.Enable = yes(kEnableValue);
        set.Verify = yes(kVerifyValue);
        set.Unattended = yes(kUnattendedValue);
        set.Shutdown = yes(kShutdownValue);
        set.Synchro = yes(kSynchroValue);
        set.BackgroundBackup = yes(kBackgroundBackupValue);
        set.Versions = yes(kVersionsValue);
        set.SystemBackup = yes(kSystemBackupValue);
        set.VersionNumber = readNumber(key, kVersionNumberValue);

        const std::string schedule = SetSubkeyPath(root, n, kScheduleKey);
        auto& s = set.Schedule;
        s.Year = readField(schedule, kYearValue);
        s.Month = readField(schedule, kMonthValue);
        s.DayofWeek = readField(schedule, kDayofWeekValue);
        s.DayofMonth = readField(schedule, kDayofMonthValue);
        s.Day = readField(schedule, kDayValue);
        s.Hour = readField(schedule, kHourValue);
        s.Minute = readField(schedule, kMinuteValue);
        // For synchronised and background sets the stored type is left unread and the record keeps
        // its default. Both flags must have been read before this line.
        if (!set.Synchro && !set.BackgroundBackup) s.ScheduleType = readNumber(schedule, kScheduleTypeValue);

        const std::string last = SetSubkeyPath(root, n, kLastBackupKey);
        bool ran = false;
        auto& l = set.LastBackup;
        // A stored Year marks the whole date as present, even when its value is 0; without it the
        // other fields keep the record's defaults.
        l.Year = std::uint16_t(readNumber(last, kYearValue, &ran));
        if (ran) {
            l.Month = readField(last, kMonthValue);
            l.DayofWeek = readField(last, kDayofWeekValue);
            l.Day = readField(last, kDayValue);
            l.Hour = readField(last, kHourValue);
            l.Minute = readField(last, kMinuteValue);
        }

        for (int m = 1;; ++m) {
            const std::string item = ItemKeyPath(root, n, m);
            bool present = false;
            BackupSetItemRecord record;
            // Items end at the first PathName that cannot be read, without a look at ItemCount. A
            // missing BackupPath does not end the list: the item is kept with an empty backup
            // path.
            record.PathName = readText(item, kPathNameValue, &present);
            if (!present) break;
            record.BackupPath = readText(item, kBackupPathValue);
            set.Items.push_back(std::move(record));
        }
        sets.push_back(std::move(set));
    }
    return sets;
}
