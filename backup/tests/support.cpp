/*
 * Gives the backup program's tests a prepared machine, lets them put settings, sets and files on
 * it, runs the program within the test process and reads back what it left. The constructor sets
 * up the machine before it loads the options. Tests write their sets and register dialog answers
 * first, because runBakova returns only after the run. The writing helpers fail the test on an
 * error, while the reading ones return a fixed answer such as an empty text, 0 or "<missing>",
 * which tests can compare. Programs started by the run are followed through started.log.
 */
#include "backup/tests/support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backup/backup_app.h"
#include "core/backup_sets.h"
#include "core/launcher_commands.h"
#include "core/registry_tree.h"
#include "win/files/files.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"

// ---- the fixture ----

BackupProgramTest::BackupProgramTest(const char* templateName) : pc(templateName) {
    (void)GetOptions();  // as the program's start: the resource library becomes current
}

// The body runs before the members are destroyed, so the options go while the machine they were
// used with still exists.
BackupProgramTest::~BackupProgramTest() { delete GetOptions(); }

CYRTOptions* BackupProgramTest::options() { return GetOptions(); }

// A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its next
// line. The same holds for the other writers here.
void BackupProgramTest::setText(const std::string& key, const char* name, const std::string& text) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setValue(name, win::REG_SZ, win::bytesOf(text)));
}

void BackupProgramTest::setDword(const std::string& key, const char* name, std::uint32_t value) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setDword(name, value));
}

// A missing key, a missing value and an empty one all give ""; use exists() where the difference
// matters.
std::string BackupProgramTest::text(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, key);
    if (!k) return "";
    auto v = k->readValue(name);
    return v ? std::string(win::textOf(v->data)) : "";
}

std::uint32_t BackupProgramTest::dword(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, key);
    if (!k) return 0;
    auto v = k->readValue(name);
    if (!v || v->data.size() != 4) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, v->data.data(), 4);
    return value;
}

bool BackupProgramTest::exists(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, key);
    return k && k->readValue(name).ok();
}

void BackupProgramTest::writeSet(int number, const SetValues& values) {
    const std::string set = SetKeyPath(root(), number);
    const auto yesNo = [&](const char* name, bool on) { setText(set, name, on ? "YES" : "NO"); };
    setText(set, kSetNameValue, values.name);
    yesNo(kEnableValue, values.enable);
    yesNo(kVerifyValue, values.verify);
    yesNo(kUnattendedValue, values.unattended);
    yesNo(kShutdownValue, values.shutdown);
    yesNo(kSynchroValue, values.synchro);
    if (values.synchro) setText(set, kFullPathsValue, "NO");
    yesNo(kVersionsValue, values.versions);
    if (values.versions) setDword(set, kVersionNumberValue, values.versionNumber);
    yesNo(kSystemBackupValue, values.systemBackup);
    yesNo(kBackgroundBackupValue, values.background);
    const std::string schedule = SetSubkeyPath(root(), number, kScheduleKey);
    setDword(schedule, kScheduleTypeValue, values.scheduleType);
    for (const char* name : {kYearValue, kMonthValue, kDayValue, kHourValue, kMinuteValue}) setDword(schedule, name, 0);
    setDword(schedule, kDayofWeekValue, values.dayofWeek);
    setDword(schedule, kDayofMonthValue, 0);
    const std::string last = SetSubkeyPath(root(), number, kLastBackupKey);
    for (const char* name : {kYearValue, kMonthValue, kDayValue, kHourValue, kMinuteValue, kDayofWeekValue})
        setDword(last, name, 0);
    const std::string modified = SetSubkeyPath(root(), number, kModificationKey);
    for (const char* name : {kYearValue, kMonthValue, kDayValue, kHourValue, kMinuteValue}) setDword(modified, name, 0);
    for (std::size_t m = 0; m < values.items.size(); ++m) {
        // Item keys count from 1, the vector from 0. Writing a set again with fewer items leaves
        // the old item keys in place, beyond the count written below.
        const std::string item = ItemKeyPath(root(), number, int(m + 1));
        setText(item, kPathNameValue, values.items[m].source);
        setText(item, kBackupPathValue, values.items[m].backup);
    }
    setDword(set, kItemCountValue, std::uint32_t(values.items.size()));
    // Null leaves the value as it is, so a mark from an earlier call on the same set survives.
    if (values.scheduled) setText(set, kScheduledValue, values.scheduled);
}

void BackupProgramTest::writeSetCount(int count) { setDword(root(), kSetCountValue, std::uint32_t(count)); }

void BackupProgramTest::file(const std::string& path, const std::string& content) {
    // Starts behind the drive's root and creates each parent in turn: for C:\Docs\a.txt the
    // backslash at index 7 creates C:\Docs. The result is ignored because the folder may exist
    // already; a parent that is really lacking shows when the file is opened.
    for (std::size_t i = 3; i < path.size(); ++i)
        if (path[i] == '\\') (void)win::createDirectory(path.substr(0, i));
    auto f = win::createFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    ASSERT_TRUE(f) << path;
    ASSERT_TRUE(f->write(content.data(), content.size()));
}

std::string BackupProgramTest::read(const std::string& path) {
    auto f = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    // Any failure to open gives this text, not just an absent file; a failure to read after that
    // gives an empty string.
    if (!f) return "<missing>";
    std::string out(std::size_t(f->size().valueOr(0)), '\0');
    out.resize(f->read(out.data(), out.size()).valueOr(0));
    return out;
}

Lines BackupProgramTest::tree(const std::string& folder) {
    Lines lines;
    // Works with paths relative to the folder, which must end in a backslash. Folders without
    // files leave no line, and a folder that cannot be searched gives an empty list.
    const std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        auto find = win::findFirst(folder + relative + "*.*");
        if (!find) return;
        do {
            const win::FindData& e = find->data();
            if (e.name == "." || e.name == "..") continue;
            if (e.attributes & win::FILE_ATTRIBUTE_DIRECTORY) walk(relative + e.name + "\\");
            else lines.push_back(relative + e.name + "=" + read(folder + relative + e.name));
        } while (find->next());
    };
    walk("");
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string BackupProgramTest::logText() {
    const std::string text = read(pc.programFolder() + "Bakova.log");
    return text == "<missing>" ? "" : text;
}

std::string BackupProgramTest::exportKey(const std::string& key) {
    return win::exportRegistry("HKEY_CURRENT_USER\\" + key).valueOr("<none>");
}

int BackupProgramTest::runBakova() {
    CBackupApp app;
    app.InitInstance();
    return app.Result;
}

void BackupProgramTest::acceptSummary() {
    ui.on(1513, [](win::testing::DialogView& d) { d.click(win::IDOK); });
}

// ---- stand-ins ----

void placeStandIn(const std::string& windowsPath) {
    ASSERT_TRUE(win::writeProgramPointer(windowsPath, QUILLET_BACKUP_STANDIN));
}

Lines startedPrograms(const InstalledMachine& pc) {
    const std::filesystem::path log = const_cast<InstalledMachine&>(pc).pc().folder() / "started.log";
    // The stand-in runs on its own: give it a few seconds of real time to
    // write its whole line.
    const auto complete = [&] {
        std::ifstream in(log, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return !text.empty() && text.back() == '\n';
    };
    // Waits at most 500 times 10 ms, five seconds, and stops once the log ends in a whole line. A
    // test that expects no program waits the full time and gets an empty list.
    for (int i = 0; i < 500 && !complete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Lines lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps letters and digits only and starts each word with a capital: "an old entry rewritten"
// becomes AnOldEntryRewritten. Texts that differ only in the punctuation between the same words
// give the same name.
std::string CaseName(const std::string& what) {
    std::string name;
    bool start = true;
    for (const char c : what) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            start = true;
            continue;
        }
        name += start ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        start = false;
    }
    return name;
}
