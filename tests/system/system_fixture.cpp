/*
 * Sets up a temporary machine with the suite installed, acts on it through registry values, files,
 * hardware events and window messages, and reads the outcome back from the registry, the backup
 * log and the transcript. The constructor brings the registry up to date, installs, sets the
 * environment that programs started later depend on, and stops the clock last. Waiting goes
 * through conditions: passUntil either sleeps in real time or moves the virtual clock from one due
 * point to the next. On the virtual clock the messages a test sends are reported to the machine as
 * work, so that time does not run ahead of them.
 */
#include "tests/system/system_fixture.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "core/launcher_commands.h"
#include "win/base/strings.h"
#include "win/base/time.h"
#include "win/devices/devices.h"
#include "win/process/suite_registry.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"

namespace quillet::system {

namespace fs = std::filesystem;

namespace {

// Limits the wait for a sent message's answer. It is real time on either clock, so a program that
// hangs fails the test instead of blocking it.
constexpr win::DWORD kAnswerBoundMs = 60'000;

// A file that does not exist yet reads as empty, so the log and the transcript can be polled
// before a program has written them. Binary mode keeps line ends as they are.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only lines ended by a newline count: "a\nb" gives just "a". A last line that a program is still
// writing is thus left for the next read.
Lines linesOf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The registry follows the hardware at once, as `quillet-machine` has it do
// after each event (and at `create`: a fresh machine's plug-and-play keys
// exist only once something has caught up).
void catchUp() { EXPECT_TRUE(win::catchUpHardware()); }

}  // namespace

SystemTest::SystemTest(std::string_view templateName, int answerMs, std::string_view virtualAt)
    : pc(templateName), useReal(real) {
    catchUp();
    suite = machine::installSuite({});
    EXPECT_EQ(suite.error, "");
    ::setenv("QUILLET_UI_ANSWER_MS", std::to_string(answerMs).c_str(), 1);
    ::setenv("QUILLET_UI_TRANSCRIPT", (pc.folder() / "transcript.txt").c_str(), 1);
    // Comes last, so that catching up and installing are over before time is stopped.
    if (!virtualAt.empty()) startVirtualClock(virtualAt);
}

SystemTest::~SystemTest() {
    // A failed test may leave the launcher, a run or the prompt program going.
    (void)win::detail::endSuiteProcesses();
    ::unsetenv("QUILLET_UI_ANSWER_MS");
    ::unsetenv("QUILLET_UI_TRANSCRIPT");
}

// A failed ASSERT here, as in the other void helpers, leaves only the helper; the failure is
// recorded and the calling test goes on.
void SystemTest::importSets(const fs::path& regFile) {
    std::ifstream in(regFile);
    ASSERT_TRUE(in) << regFile;
    ASSERT_TRUE(win::importRegistry(in)) << regFile;
}

std::string SystemTest::path(const std::string& key) const {
    return key.empty() ? suite.productKey : suite.productKey + "\\" + key;
}

// A missing key and a missing value look the same to the caller. Numbers come back in decimal, so
// a DWORD of 2 compares equal to "2".
std::string SystemTest::value(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, path(key));
    if (!k) return "<none>";
    auto v = k->readValue(name);
    if (!v) return "<none>";
    // The size is checked because the copy below reads exactly four bytes.
    if (v->type == win::REG_DWORD && v->data.size() == 4) {
        std::uint32_t d = 0;
        std::memcpy(&d, v->data.data(), 4);
        return std::to_string(d);
    }
    return std::string(win::textOf(v->data));
}

void SystemTest::setText(const std::string& key, const char* name, std::string_view text) {
    auto k = win::createKey(win::HKEY_CURRENT_USER, path(key));
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->setValue(name, win::REG_SZ, win::bytesOf(text)));
}

void SystemTest::setDword(const std::string& key, const char* name, std::uint32_t value) {
    auto k = win::createKey(win::HKEY_CURRENT_USER, path(key));
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->setDword(name, value));
}

void SystemTest::addSet(int n, std::string_view name, std::string_view from, std::string_view to, bool background) {
    const std::string set = "Set " + std::to_string(n);
    setText(set, "SetName", name);
    setText(set, "Enable", "YES");
    setText(set, "BackgroundBackup", background ? "YES" : "NO");
    setDword(set, "ItemCount", 1);
    setText(set + "\\Item 1", "PathName", from);
    setText(set + "\\Item 1", "BackupPath", to);
    // The count is overwritten with n, not raised, so sets have to be added in rising order from
    // 1: adding 2 and then 1 would leave a count of 1.
    setDword("", "SetCount", std::uint32_t(n));
}

std::string SystemTest::deviceKey(std::string_view bus) {
    auto devices = win::openKey(win::HKEY_CURRENT_USER, path("Device"));
    if (!devices) return {};
    // A list that cannot be read counts as empty, and the first drive with a matching Interface
    // wins.
    for (const std::string& name : devices->subkeyNames().valueOr({}))
        if (value("Device\\" + name, "Interface") == bus) return "Device\\" + name;
    return {};
}

machine::ButtonView SystemTest::button(std::string_view disk) {
    auto state = pc.machine().hardware().disk(disk);
    EXPECT_TRUE(state) << disk;
    return state ? state->button : machine::ButtonView{};
}

// The event's own result is kept across the catch-up, so by the time the caller sees it the
// registry already shows the change. The same goes for attach and detach.
machine::EventResult SystemTest::press(std::string_view disk) {
    const machine::EventResult r = pc.machine().hardware().press(disk);
    catchUp();
    return r;
}

machine::EventResult SystemTest::attach(std::string_view disk) {
    const machine::EventResult r = pc.machine().hardware().attach(disk);
    catchUp();
    return r;
}

machine::EventResult SystemTest::detach(std::string_view disk) {
    const machine::EventResult r = pc.machine().hardware().detach(disk);
    catchUp();
    return r;
}

win::HWND SystemTest::startLauncher() {
    // The transcript keeps the icons of launchers started before this one.
    const auto icons = [&] {
        const Lines lines = tray();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with("tray icon 0 added"); });
    };
    // Taken before the process starts: after one earlier launcher this is 1, and only a second
    // "added" line ends the wait. Without it the old icon would pass for the new one.
    const auto before = icons();
    auto p = win::createProcess((suite.programFolder + "launcher.exe").c_str(), nullptr);
    EXPECT_TRUE(p);
    if (!p) return {};
    launcher_ = std::move(*p);
    // The icon comes after detection and the button's arming; a sent message
    // is answered once the rest of the start is done. (A message sent
    // earlier may be answered by detection's own waits.)
    EXPECT_TRUE(passUntil([&] { return icons() > before && (launcherWindow = win::findWindow(kLauncherClass, {})); }));
    EXPECT_TRUE(win::sendMessageTimeout(launcherWindow, win::WM_NULL, 0, 0, kAnswerBoundMs));
    return launcherWindow;
}

// Sends WM_TIMER directly instead of letting a timer fall due, so a tick can be had without moving
// the clock.
void SystemTest::tick() { ASSERT_TRUE(win::sendMessageTimeout(launcherWindow, win::WM_TIMER, 0, 0, kAnswerBoundMs)); }

// Each send blocks until it is answered, so every close gets a thread of its own; that is how
// several can be outstanding at once. The threads refer to the local counter and are joined before
// it goes out of scope.
win::DWORD SystemTest::closeLauncher(int count) {
    std::vector<std::thread> senders;
    std::atomic<int> done = 0;
    // Read before any thread starts; otherwise a quick sender would already be part of the base
    // and the wait below would come up short.
    const int sentBefore = sendsCounted();
    for (int i = 0; i < count; ++i)
        senders.emplace_back([w = launcherWindow, &done] {
            (void)win::sendMessageTimeout(w, win::WM_CLOSE, 0, 0, 60'000);
            // Counts sends that have returned, whatever their result, so the wait below also ends
            // when a send comes back without having been counted as work.
            ++done;
        });
    if (onVirtualClock()) {
        // Every close is on its way (counted as work) before time moves.
        EXPECT_TRUE(waitFor([&] { return sendsCounted() - sentBefore >= count || done == count; }));
        // The joins come after this because virtual time moves only from here: a launcher with a
        // timed wait in its closing would otherwise never answer the senders.
        EXPECT_TRUE(advanceUntil([&] { return win::waitForSingleObject(launcher_, 0) == win::WAIT_OBJECT_0; }));
    }
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(win::waitForSingleObject(launcher_, kAnswerBoundMs), win::WAIT_OBJECT_0);
    // The 99 stands in for a missing exit code, so that it cannot be taken for success.
    return launcher_.exitCode().valueOr(99);
}

void SystemTest::runBackupProgram() {
    const int before = runsStarted();
    auto p = win::createProcess((suite.programFolder + "Bakova.exe").c_str(), nullptr);
    ASSERT_TRUE(p);
    if (onVirtualClock()) {
        ASSERT_TRUE(advanceUntil([&] { return win::waitForSingleObject(*p, 0) == win::WAIT_OBJECT_0; }));
    }
    // On the virtual clock the process has already ended and this returns at once; on the real one
    // this is the actual wait.
    ASSERT_EQ(win::waitForSingleObject(*p, 120'000), win::WAIT_OBJECT_0);
    EXPECT_EQ(p->exitCode().valueOr(1), 0u);
    // A clean exit alone does not show that a backup was started, so the log must have gained
    // exactly one launch as well.
    EXPECT_EQ(runsStarted(), before + 1);
}

bool SystemTest::killBackupProgram() {
    for (const win::SuiteProcess& p : win::suiteProcesses()) {
        // The leading backslash makes the whole file name match, not just the end of a longer one.
        if (!win::endsWithNoCase(p.program, "\\Bakova.exe")) continue;
        if (::kill(pid_t(p.id), SIGKILL) != 0) return false;
        // Gone once its handles are: the semaphore goes with the last.
        return waitFor([&] {
            for (const win::SuiteProcess& q : win::suiteProcesses())
                if (q.id == p.id) return false;
            return !backupRunning();
        });
    }
    return false;
}

int SystemTest::runsStarted() {
    const std::string text = log();
    int runs = 0;
    // Stepping one character past each hit keeps the search from finding the same one again.
    for (std::size_t at = 0; (at = text.find("Launch Time", at)) != std::string::npos; ++at) ++runs;
    return runs;
}

// A run is recognised by its named semaphore, which can be opened only while some handle still
// keeps it in being.
bool SystemTest::backupRunning() { return bool(win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "BAKOVA99")); }

// The transcript keeps the dialogs of finished runs, so the dialog alone would not show that a run
// is going.
bool SystemTest::runAsking() { return transcript().find("dialog 1513") != std::string::npos && backupRunning(); }

bool SystemTest::waitForRuns(int runs) {
    // The wait ends at "at least" and the count is then compared exactly: with two launches,
    // waitForRuns(1) returns false at once instead of waiting for its bound.
    return passUntil([&] { return runsStarted() >= runs && !backupRunning(); }) && runsStarted() == runs;
}

bool SystemTest::waitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is asked before the deadline, so one that already holds costs no sleep, and it
    // is asked once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string SystemTest::transcript() { return readFile(pc.folder() / "transcript.txt"); }

Lines SystemTest::shown() {
    Lines shown;
    const Lines lines = linesOf(transcript());
    // Goes by index because a box's text stands on the line after its heading. The prefix cut from
    // that line is clamped to its length, as substr throws when it starts past the end.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Cuts the "[ui] " in front and the mode at the end. Searching for " (" from the right
        // leaves a bracket inside the caption alone.
        if (line.starts_with("[ui] dialog ") && (line.ends_with("(modal)") || line.ends_with("(modeless)")))
            shown.push_back(line.substr(5, line.rfind(" (") - 5));
        // A box with its first line of text.
        else if (line.starts_with("[ui] message box ") && line.find(" -> ") == std::string::npos)
            shown.push_back("box: " + (i + 1 < lines.size()
                                           ? lines[i + 1].substr(std::min<std::size_t>(7, lines[i + 1].size()))
                                           : ""));
    }
    return shown;
}

Lines SystemTest::tray() {
    Lines lines;
    for (const std::string& line : linesOf(transcript()))
        if (line.starts_with("[ui] tray icon ")) lines.push_back(line.substr(5));
    return lines;
}

std::string SystemTest::log() { return readFile(pc.host(suite.programFolder + "Bakova.log")); }

// Paths are relative to the folder, so a source and its copy elsewhere compare equal. Only regular
// files are entered, so empty folders do not show, and a folder that is missing gives an empty
// map.
Tree SystemTest::tree(const std::string& windowsFolder) {
    Tree files;
    const fs::path top = pc.host(windowsFolder);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files[fs::relative(it->path(), top).string()] = readFile(it->path());
    return files;
}

void SystemTest::writeFile(const std::string& windowsPath, std::string_view content) {
    // The stream does not create folders, so the parent has to exist beforehand.
    std::ofstream(pc.host(windowsPath), std::ios::binary) << content;
}

// ---- the machine's virtual clock

// The test's own clock on a virtual machine: its waits and bounds stay real,
// but what it sends is work the machine's time waits for.
class SystemTest::SenderClock final : public win::Clock {
public:
    explicit SenderClock(machine::MachineClock& machineClock) : machine_(machineClock) {}
    std::uint64_t tickCount64() override { return real_.tickCount64(); }
    win::FILETIME systemTime() override { return real_.systemTime(); }
    void sleep(std::uint32_t milliseconds) override { real_.sleep(milliseconds); }
    // The machine hears of the message before the count goes up, so whoever sees the new count
    // knows that the message is already held as work.
    void messageSent(std::uint32_t receiverPid) override {
        machine_.messageSent(receiverPid);
        ++sent;
    }
    void messageTaken(std::uint32_t receiverPid) override { machine_.messageTaken(receiverPid); }

    // Atomic because the threads of closeLauncher raise it while the test reads it.
    std::atomic<int> sent = 0;

private:
    win::RealClock real_;
    machine::MachineClock& machine_;
};

// A failed check returns with machineClock_ still null, and the helpers then treat the test as
// running on the real clock.
void SystemTest::startVirtualClock(std::string_view local) {
    win::SYSTEMTIME st{}, utc{};
    win::FILETIME start{};
    const auto zone = win::findTimeZone(pc.machine().profile().timeZoneName);
    ASSERT_TRUE(zone);
    ASSERT_EQ(std::sscanf(std::string(local).c_str(), "%hu-%hu-%hu %hu:%hu:%hu", &st.wYear, &st.wMonth, &st.wDay,
                          &st.wHour, &st.wMinute, &st.wSecond),
              6)
        << local;
    // The text is local time in the machine's own zone, not the host's, while the clock is set in
    // UTC.
    ASSERT_TRUE(win::localToUtc(*zone, st, utc) && win::systemTimeToFileTime(utc, start)) << local;
    machineClock_ = &pc.machine().clock();
    machineClock_->setVirtual(start);
    // The test drives the clock and never holds it up.
    machineClock_->leave();
    // The clock must exist before useSender_ refers to it. The members are declared in this order
    // too, so the reference is dropped before the clock is destroyed.
    senderClock_ = std::make_unique<SenderClock>(*machineClock_);
    useSender_.emplace(*senderClock_);
}

int SystemTest::sendsCounted() const { return senderClock_ ? senderClock_->sent.load() : 0; }

void SystemTest::advance(std::chrono::milliseconds time) {
    ASSERT_TRUE(onVirtualClock());
    machineClock_->leave();
    machineClock_->advance(std::uint64_t(time.count()));
}

bool SystemTest::advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    EXPECT_TRUE(onVirtualClock());
    if (!onVirtualClock()) return false;
    machine::MachineClock& c = *machineClock_;
    c.leave();
    // With nothing due, time still moves in steps: a start or a real-time
    // bound may be on its way.
    constexpr std::uint64_t kIdleStepMs = 1000;
    const std::uint64_t end = c.tickCount64() + std::uint64_t(bound.count());
    // A program that spins for ever must not hang the test.
    const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        c.advance(0);  // what is due now is handled
        if (done()) return true;
        const std::uint64_t now = c.tickCount64();
        // Asked after the condition, so a condition that comes true exactly at the bound still
        // counts.
        if (now >= end || std::chrono::steady_clock::now() > realDeadline) return false;
        // Steps to the nearest of the bound, the idle step and the next due point: at 5000 with a
        // waiter due at 5250 the step is 250 ms, and with none due before 6000 it is 1000 ms. Each
        // candidate lies after now, so time moves on in every round.
        std::uint64_t next = std::min(end, now + kIdleStepMs);
        for (const machine::MachineClock::Waiter& w : c.waiters())
            if (w.waiting && w.due != win::Clock::kNoDeadline && w.due > now) next = std::min(next, w.due);
        c.advance(next - now);
    }
}

std::string SystemTest::localTime() {
    win::SYSTEMTIME st{};
    const auto zone = win::findTimeZone(pc.machine().profile().timeZoneName);
    // The "?" matches no expected time, so a failed conversion shows up in the caller's
    // comparison.
    if (!zone || !win::fileTimeToSystemTime(win::utcToLocal(*zone, pc.machine().clock().systemTime()), st)) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

bool SystemTest::passUntil(const std::function<bool()>& done) {
    // The default bounds differ: ten minutes of virtual time against ninety seconds of real time.
    return onVirtualClock() ? advanceUntil(done) : waitFor(done);
}

void SystemTest::expectGolden(const std::string& name, const std::string& text) {
    const fs::path golden = fs::path(QUILLET_SYSTEM_GOLDEN) / name;
    if (const char* update = std::getenv("QUILLET_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(golden, std::ios::binary) << text;
    // The file is read back even after an update, so a rewrite that failed still shows as a
    // difference.
    EXPECT_EQ(text, readFile(golden)) << "differs from " << golden;
}

std::string SystemTest::withoutTimesOfDay(const std::string& log) {
    // The first group keeps the label and the date, so a line ending in "- 9:00AM" ends in "-
    // <time>" afterwards. Excluding line ends keeps a match within one line.
    static const std::regex launched(R"((Launch Time  : [^\r\n]* - )\d{1,2}:\d{2}[AP]M)");
    return std::regex_replace(log, launched, "$1<time>");
}

}  // namespace quillet::system
