// quillet-sets: a machine's backup sets, written as the settings program
// saves them, shown as its loader reads them, and checked against the rules
// the save keeps.
//
//   quillet-sets write sets.json     # the JSON form below; nothing changes when it is refused
//   quillet-sets show                # the same form, from the registry
//   quillet-sets check               # what breaks the whole-tree rules; exit 1 when anything does
//
// The JSON is an array of sets; each field is named after its registry value:
//   [{"SetName": "My Documents", "Enable": "YES", "Verify": "YES",
//     "Schedule": {"ScheduleType": 2, "DayofWeek": 2, "Hour": 9},
//     "Items": [{"PathName": "C:\\Data\\*.*", "BackupPath": "E:\\My Backup\\"}]}]
// Yes/no values take "YES", "NO", true or false (missing: "NO"); the numbers
// of Schedule and LastBackup 0 to 65535 (missing: 0). A field the set does
// not have is refused, so a misspelt one is never silently dropped.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "core/backup_sets.h"
#include "core/local_time.h"
#include "machine/machine.h"

namespace {

using nlohmann::json;

// The default of --root, a path under HKEY_CURRENT_USER. The backslashes are doubled for C++ only;
// the path itself holds single ones.
constexpr char kDefaultRoot[] = "Software\\Varnlee\\Quillet Maxiro\\1.0";  // install-suite's product key

// A refusal names the field: "sets[1].Schedule.Hour: ...".
struct Refusal {
    std::string field, why;
};

// Checks and copies one JSON value per call and keeps the first refusal. The field methods return
// nothing, so a caller can run a whole row of them and look at `refusal` once at the end. Until
// that look, the values copied out must not be used.
class Reader {
public:
    // Empty while nothing has been refused; the loops of readSets stop on it.
    std::optional<Refusal> refusal;

    // Checks the shape only: `known` lists what may be there, not what must be. A name that
    // readSets reads but that is not in this list would be refused here before its reader ran, so
    // the two have to change together.
    bool object(const json& j, const std::string& field, std::initializer_list<const char*> known) {
        if (!j.is_object()) return refuse(field, "expected an object");
        for (const auto& [key, value] : j.items()) {
            (void)value;
            // `key` is a std::string, so == compares the characters, not the pointers. Case
            // counts: "enable" in the first set is refused as sets[0].enable.
            if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
                return refuse(field + "." + key, "not a field of this object");
        }
        return true;
    }
    // A missing text is refused only when `required`; otherwise `out` keeps what the caller had in
    // it.
    void text(const json& j, const std::string& field, const char* name, std::string& out, bool required) {
        if (!j.contains(name)) {
            if (required) refuse(field + "." + name, "missing");
            return;
        }
        const json& v = j.at(name);
        if (!v.is_string()) return (void)refuse(field + "." + name, "expected a text");
        out = v.get<std::string>();
        if (const std::size_t nul = out.find('\0'); nul != std::string::npos)
            refuse(field + "." + name, "a NUL character (at " + std::to_string(nul) + "): texts hold none");
        else if (out.size() > kSetTextMax) refuse(field + "." + name, "a text of at most 259 characters");
    }
    // A missing field leaves `out` alone, so the record's own initial value stands.
    void yesNo(const json& j, const std::string& field, const char* name, bool& out) {
        if (!j.contains(name)) return;
        const json& v = j.at(name);
        // Comparing a json value with a text is simply false for a number, null or array, so those
        // end in the refusal without a type check of their own. "yes" in small letters is refused
        // too.
        if (v.is_boolean()) out = v.get<bool>();
        else if (v == "YES" || v == "NO") out = v == "YES";
        else refuse(field + "." + name, "expected \"YES\", \"NO\", true or false");
    }
    // `max` must fit in T: the cast at the end would otherwise drop the high bits without a word.
    template <typename T>
    void number(const json& j, const std::string& field, const char* name, T& out, std::uint64_t max) {
        if (!j.contains(name)) return;
        const json& v = j.at(name);
        // The parser stores a whole number without a sign as unsigned, -1 as signed and 9.0 as
        // floating point, so the last two are refused by their type. The type is tested before
        // get() reads the value.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max)
            return (void)refuse(field + "." + name, "expected a whole number from 0 to " + std::to_string(max));
        out = T(v.get<std::uint64_t>());
    }

private:
    // Later refusals are dropped, so the user is told of the first field that failed. The result
    // is always false, which lets object() refuse and return in one statement; the void methods
    // cast it away.
    bool refuse(const std::string& field, const std::string& why) {
        if (!refusal) refusal = Refusal{field, why};
        return false;
    }
};

// Appends to `sets` as it goes. A set with a refused field may already have been appended, so
// `sets` counts only when the result is empty.
std::optional<Refusal> readSets(const json& j, std::vector<BackupSetRecord>& sets) {
    Reader r;
    if (!j.is_array()) return Refusal{"sets", "expected an array of sets"};
    // Fields after a refused one are still read within the same set; the loop condition then keeps
    // the next set from being started.
    for (std::size_t i = 0; i < j.size() && !r.refusal; ++i) {
        const json& s = j[i];
        const std::string f = "sets[" + std::to_string(i) + "]";
        if (!r.object(s, f,
                      {kSetNameValue, kEnableValue, kVerifyValue, kUnattendedValue, kShutdownValue, kSynchroValue,
                       kVersionsValue, kVersionNumberValue, kSystemBackupValue, kBackgroundBackupValue, kScheduleKey,
                       kLastBackupKey, "Items"}))
            break;
        // A fresh record for each set, so nothing carries over from the set before and missing
        // fields keep the record's initial values.
        BackupSetRecord set;
        r.text(s, f, kSetNameValue, set.SetName, true);
        r.yesNo(s, f, kEnableValue, set.Enable);
        r.yesNo(s, f, kVerifyValue, set.Verify);
        r.yesNo(s, f, kUnattendedValue, set.Unattended);
        r.yesNo(s, f, kShutdownValue, set.Shutdown);
        r.yesNo(s, f, kSynchroValue, set.Synchro);
        r.yesNo(s, f, kVersionsValue, set.Versions);
        r.yesNo(s, f, kSystemBackupValue, set.SystemBackup);
        r.yesNo(s, f, kBackgroundBackupValue, set.BackgroundBackup);
        // Read whether or not Versions is on. 4294967295 is the largest number taken; 4294967296
        // is refused.
        r.number(s, f, kVersionNumberValue, set.VersionNumber, 0xFFFFFFFFu);
        if (s.contains(kScheduleKey)) {
            const json& t = s.at(kScheduleKey);
            const std::string g = f + "." + kScheduleKey;
            auto& d = set.Schedule;
            // A failed check only skips the fields of the schedule; the refusal it left in `r` is
            // what ends the outer loop.
            if (r.object(t, g,
                         {kScheduleTypeValue, kYearValue, kMonthValue, kDayofWeekValue, kDayofMonthValue, kDayValue,
                          kHourValue, kMinuteValue})) {
                // The type stops at SCHEDULE_MONTHLY, while the fields after it may use the full
                // 16 bits.
                r.number(t, g, kScheduleTypeValue, d.ScheduleType, SCHEDULE_MONTHLY);
                r.number(t, g, kYearValue, d.Year, 0xFFFF);
                r.number(t, g, kMonthValue, d.Month, 0xFFFF);
                r.number(t, g, kDayofWeekValue, d.DayofWeek, 0xFFFF);
                r.number(t, g, kDayofMonthValue, d.DayofMonth, 0xFFFF);
                r.number(t, g, kDayValue, d.Day, 0xFFFF);
                r.number(t, g, kHourValue, d.Hour, 0xFFFF);
                r.number(t, g, kMinuteValue, d.Minute, 0xFFFF);
            }
        }
        if (s.contains(kLastBackupKey)) {
            const json& t = s.at(kLastBackupKey);
            const std::string g = f + "." + kLastBackupKey;
            auto& d = set.LastBackup;
            // A shorter list than the schedule's: ScheduleType and DayofMonth are refused in this
            // object.
            if (r.object(t, g, {kYearValue, kMonthValue, kDayofWeekValue, kDayValue, kHourValue, kMinuteValue})) {
                r.number(t, g, kYearValue, d.Year, 0xFFFF);
                r.number(t, g, kMonthValue, d.Month, 0xFFFF);
                r.number(t, g, kDayofWeekValue, d.DayofWeek, 0xFFFF);
                r.number(t, g, kDayValue, d.Day, 0xFFFF);
                r.number(t, g, kHourValue, d.Hour, 0xFFFF);
                r.number(t, g, kMinuteValue, d.Minute, 0xFFFF);
            }
        }
        if (s.contains("Items")) {
            const json& items = s.at("Items");
            if (!items.is_array()) return Refusal{f + ".Items", "expected an array of items"};
            for (std::size_t m = 0; m < items.size() && !r.refusal; ++m) {
                const std::string g = f + ".Items[" + std::to_string(m) + "]";
                BackupSetItemRecord item;
                // This leaves the loop over the items only; the outer loop then ends on r.refusal.
                if (!r.object(items[m], g, {kPathNameValue, kBackupPathValue})) break;
                r.text(items[m], g, kPathNameValue, item.PathName, true);
                r.text(items[m], g, kBackupPathValue, item.BackupPath, true);
                set.Items.push_back(std::move(item));
            }
        }
        sets.push_back(std::move(set));
    }
    return r.refusal;
}

const char* yesNo(bool yes) { return yes ? kYesText : kNoText; }

// Uses the same name constants as readSets, so a renamed value changes in both directions at once.
// "Items" is spelled out in both functions and has to be kept equal by hand.
json toJson(const BackupSetRecord& set) {
    json j = {{kSetNameValue, set.SetName},
              {kEnableValue, yesNo(set.Enable)},
              {kVerifyValue, yesNo(set.Verify)},
              {kUnattendedValue, yesNo(set.Unattended)},
              {kShutdownValue, yesNo(set.Shutdown)},
              {kSynchroValue, yesNo(set.Synchro)},
              {kVersionsValue, yesNo(set.Versions)},
              {kSystemBackupValue, yesNo(set.SystemBackup)},
              {kBackgroundBackupValue, yesNo(set.BackgroundBackup)}};
    // Left out when Versions is off, though the record may still hold a number.
    if (set.Versions) j[kVersionNumberValue] = set.VersionNumber;
    const auto& s = set.Schedule;
    // A braced list made up of pairs that each begin with a text becomes a JSON object, not an
    // array of arrays.
    j[kScheduleKey] = {{kScheduleTypeValue, s.ScheduleType},
                       {kYearValue, s.Year},
                       {kMonthValue, s.Month},
                       {kDayofWeekValue, s.DayofWeek},
                       {kDayofMonthValue, s.DayofMonth},
                       {kDayValue, s.Day},
                       {kHourValue, s.Hour},
                       {kMinuteValue, s.Minute}};
    const auto& l = set.LastBackup;
    j[kLastBackupKey] = {{kYearValue, l.Year}, {kMonthValue, l.Month}, {kDayofWeekValue, l.DayofWeek},
                         {kDayValue, l.Day},   {kHourValue, l.Hour},   {kMinuteValue, l.Minute}};
    // Set before the loop so that a set without items shows an empty array. It also makes
    // push_back append each braced pair list as one object.
    j["Items"] = json::array();
    for (const BackupSetItemRecord& item : set.Items)
        j["Items"].push_back({{kPathNameValue, item.PathName}, {kBackupPathValue, item.BackupPath}});
    return j;
}

}  // namespace

// Exit codes set here: 0 when done, 1 when check finds problems, 2 when the input or the machine
// cannot be used. The command line library returns its own codes for a bad command line.
int main(int argc, char** argv) {
    CLI::App app{"A machine's backup sets, as the settings program writes and reads them"};
    // Exactly one subcommand is required, so one of the three branches at the end runs.
    app.require_subcommand(1);
    std::string machineDir, root = kDefaultRoot;
    app.add_option("--machine", machineDir, "machine folder (default: $QUILLET_MACHINE)");
    // capture_default_str copies the text `root` holds at this moment into the help, so the
    // default has to be assigned before.
    app.add_option("--root", root, "the product registry root under HKEY_CURRENT_USER")->capture_default_str();
    auto* write = app.add_subcommand("write", "replace the sets with those of a JSON file ('-': standard input)");
    std::string file;
    write->add_option("FILE", file, "the sets as JSON")->required();
    auto* show = app.add_subcommand("show", "the sets as the settings program loads them, as JSON");
    auto* check = app.add_subcommand("check", "what breaks the rules a settings save keeps");
    // The macro returns from main itself on --help or a bad command line; nothing below runs then.
    CLI11_PARSE(app, argc, argv);

    std::vector<BackupSetRecord> sets;
    if (*write) {
        // Read and checked whole before the machine is touched.
        std::ifstream in;
        // For "-" the stream stays unopened and the parser is given std::cin instead.
        if (file != "-") {
            in.open(file);
            if (!in) {
                std::cerr << "quillet-sets: cannot read " << file << "\n";
                return 2;
            }
        }
        // The last argument turns exceptions off: text that is not JSON comes back as a discarded
        // value, tested next.
        const json j = json::parse(file == "-" ? std::cin : in, nullptr, false);
        if (j.is_discarded()) {
            std::cerr << "quillet-sets: " << file << ": not JSON\n";
            return 2;
        }
        if (const auto refused = readSets(j, sets)) {
            std::cerr << "quillet-sets: " << file << ": " << refused->field << ": " << refused->why
                      << "; nothing was written\n";
            return 2;
        }
    }

    if (machineDir.empty()) {
        // getenv gives null for an unset variable, and a std::string must not be assigned from
        // null. An empty variable ends in the same message as an unset one.
        const char* env = std::getenv(machine::kMachineEnv);
        machineDir = env ? env : "";
    }
    if (machineDir.empty()) {
        std::cerr << "quillet-sets: no machine: give --machine DIR or set " << machine::kMachineEnv << "\n";
        return 2;
    }
    auto opened = machine::Machine::open(machineDir);
    if (!opened.machine) {
        std::cerr << "quillet-sets: " << opened.error << "\n";
        return 2;
    }
    // The calls below take no machine argument, so the current one has to be set before them.
    machine::setCurrent(opened.machine);

    if (*write) {
        // The time is taken once and handed to the save, so the whole save works with a single
        // moment.
        win::SYSTEMTIME now;
        LocalTimeNow(now);
        SaveBackupSets(root, sets, now);
        std::printf("%zu set%s written under HKEY_CURRENT_USER\\%s\n", sets.size(), sets.size() == 1 ? "" : "s",
                    root.c_str());
    } else if (*show) {
        // Made an array from the start; a plain json value would print as null when there are no
        // sets.
        json out = json::array();
        for (const BackupSetRecord& set : LoadBackupSets(root)) out.push_back(toJson(set));
        std::printf("%s\n", out.dump(2).c_str());
    } else if (*check) {
        const std::vector<std::string> problems = CheckSetTree(root);
        for (const std::string& p : problems) std::printf("%s\n", p.c_str());
        // The problems go to standard output and the exit code tells a script of them; "whole" is
        // printed only when there are none.
        if (!problems.empty()) return 1;
        std::printf("whole\n");
    }
    return 0;
}
