/*
 * Runs the reminder program, which decides from its command line whether to show a message box,
 * and a second program that only shows its own name. RemindoMain splits the line into words, and
 * the first word picks a path: one asks whether the listed sets should run, the other reminds when
 * no backup is recent enough. Both paths find the product's registry root first and give up
 * quietly without it. Only a yes to the question yields 1, so the result doubles as the caller's
 * go-ahead.
 */
#include "outside/tools/tools.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup_set_schedule.h"
#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/local_time.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "win/ui/dialog.h"

namespace {

constexpr char kRemindoCaption[] = "Remindo";
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// The words after the program's own name (quoted or not).
std::vector<std::string> argumentsOf(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    // A quoted program name may hold spaces, so it ends at the closing quote. Without one the
    // whole line counts as the name and no words are left.
    if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        at = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && line[at] != ' ') ++at;
    }
    std::vector<std::string> words;
    std::istringstream rest{std::string(line.substr(at))};
    for (std::string w; rest >> w;) words.push_back(w);
    return words;
}

// A set number of 1 or more, digits only.
bool parseSetNumber(const std::string& word, int& out) {
    // Six digits at most keep the value within int for atoi: 999999 passes, 1000000 is refused by
    // its length.
    if (word.empty() || word.size() > 6) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    out = std::atoi(word.c_str());
    return out >= 1;
}

std::string productRoot() {
    const win::HMODULE res = LoadResourceLibrary();
    char root[win::MAX_PATH] = {};
    const bool found = GetRegistryRoot(res, root) != 0;
    FreeResourceLibrary(res);
    return found ? root : "";
}

bool readSetName(const std::string& root, int set, std::string& out) {
    char name[kSetTextMax + 1] = {};
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, SetKeyPath(root, set).c_str(), kSetNameValue, name, kSetTextMax))
        return false;
    out = name;
    return !out.empty();
}

int askToRun(const std::vector<std::string>& words) {
    if (words.size() < 2) return 0;
    const std::string root = productRoot();
    if (root.empty()) return 0;
    std::string names;
    // All names are gathered before the box opens, so one bad number or nameless set cancels the
    // whole question.
    for (std::size_t i = 1; i < words.size(); ++i) {
        int set = 0;
        std::string name;
        if (!parseSetNumber(words[i], set) || !readSetName(root, set, name)) return 0;
        names += "\n    " + name;
    }
    const std::string text = "These backup sets are due:\n" + names + "\n\nRun them now?";
    return win::messageBox({}, text.c_str(), kRemindoCaption, win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES;
}

// Whether some set's last backup is at most `days` whole days old (stored
// dates keep only the minute, so a backup exactly that many days ago counts).
bool ranWithin(const std::string& root, std::uint32_t days) {
    const std::int64_t now = TimeNow();
    // Sets are numbered from 1 without gaps as far as this walk goes: it ends at the first number
    // that is not present.
    for (int set = 1; SetPresent(root, set, kSettingsLoadSets); ++set) {
        CBackupSetSchedule s;
        s.Load(root, set);
        // The division drops the part day. With days = 7, an age of 691199 seconds gives 7 and
        // counts, while 691200 gives 8 and does not. A zero LastBackup is skipped.
        if (s.LastBackup != 0 && (now - s.LastBackup) / kSecondsPerDay <= std::int64_t(days)) return true;
    }
    return false;
}

int remind() {
    const std::string root = productRoot();
    if (root.empty()) return 0;
    const std::string settings = RegistryTreePath(root, kSettingsKey);
    if (!ReadYesNoExact(win::HKEY_CURRENT_USER, settings.c_str(), kReminderValue)) return 0;
    win::DWORD days = 0;
    if (!ReadRegistryValue(win::HKEY_CURRENT_USER, settings.c_str(), kReminderDaysValue, &days, sizeof days)) return 0;
    if (ranWithin(root, days)) return 0;
    const std::string text =
        "No backup set has run in the last " + std::to_string(days) + " days.\n\nBack up your files soon.";
    win::messageBox({}, text.c_str(), kRemindoCaption, win::MB_OK | win::MB_ICONINFORMATION);
    return 0;
}

}  // namespace

int RemindoMain(const char* commandLine) {
    const std::vector<std::string> words = argumentsOf(commandLine ? commandLine : "");
    if (words.empty()) return 0;
    if (words[0] == "/Set") return askToRun(words);
    if (words[0] == "/Launcher" && words.size() == 1) return remind();
    return 0;
}

int NamingBoxMain(const char* programName) {
    win::messageBox({}, programName, programName, win::MB_OK | win::MB_ICONINFORMATION);
    return 0;
}
