// The triggers in process: the test is the launcher in the program folder of
// an xp machine (virtual clock) with its USB push-button drive, the real
// "Unitor.dll", and stand-ins for the programs it starts (peer.cpp), which
// record how they were started in the machine's peers.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/backup_sets.h"
#include "core/device_lib_link.h"
#include "core/launcher_commands.h"
#include "core/local_time.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "devices/unitor.h"
#include "launcher/launcher.h"
#include "launcher/tests/local_times.h"
#include "machine/hardware.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"
#include "win/ui/testing/driver.h"
#include "win/ui/tray.h"

namespace {

using Lines = std::vector<std::string>;
using Timers = std::vector<win::TimerEntry>;
constexpr win::HKEY kCU = win::HKEY_CURRENT_USER;
constexpr char kBackupModel[] = "ST3200822A";  // the xp machine's backup drive

// A set as the triggers read it. 2026-05-04 is a Monday.
struct SetSpec {
    // Both strings are written as given, so a test can store text that is neither a plain YES nor
    // a plain NO and see how a scan reads it.
    const char* enable = "YES";
    const char* background = "NO";  // nullptr: no value
    // A set with SCHEDULE_NONE is due at a press or an arrival, where the scan treats type zero as
    // due. The minute and day-change scans pass typeZeroDue as 0 and leave it unmarked.
    int type = SCHEDULE_NONE;
    int hour = 0, minute = 0;
    // A bit per weekday: the tests use 0x01 for Sunday, 0x02 for Monday and 0x04 for Tuesday. With
    // no bit set, a weekly schedule has no day to fall on.
    int dayofWeek = 0;
    std::int64_t modified = 0;    // a local time in seconds, 0: none
    std::int64_t lastBackup = 0;  // likewise
};

class TriggerTest : public ::testing::Test {
protected:
    TriggerTest() {
        // The launcher keeps its state in globals that every test in this process shares, so it is
        // reset here and again in the destructor.
        ResetLauncherState();
        CYRTOptions* options = GetOptions();
        for (const char* name : {"Bakova.exe", "Restora.exe", "Drivetest.exe", "Remindo.exe"})
            EXPECT_TRUE(win::writeProgramPointer(pc.programFolder() + name, QUILLET_LAUNCHER_PEER));
        std::ofstream(folder() / "peer-root") << root();
        (void)win::registerClass({kLauncherClass, {}});
        auto window = win::createWindow(
            {.className = kLauncherClass, .proc = [this](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
                 if (m == win::WM_TIMER) {
                     // Counts only the ticks that come through the window. The tests' direct calls
                     // to PollTick leave it at 0.
                     ++ticks;
                     PollTick();
                     return win::LRESULT(0);
                 }
                 if (m == win::WM_COMMAND) commands.push_back(int(w));
                 return win::defWindowProc(h, m, w, l);
             }});
        EXPECT_TRUE(window);
        // The triggers set their timers on this global window and use it as the owner of their
        // error box, so it must be set before the first trigger runs.
        if (window) LauncherWindow = *window;
        // The icon is there, as after the launcher's start.
        win::NOTIFYICONDATA icon;
        icon.hWnd = LauncherWindow;
        icon.uFlags = win::NIF_MESSAGE;
        icon.uCallbackMessage = kTrayCallbackMessage;
        EXPECT_TRUE(win::shellNotifyIcon(win::NIM_ADD, &icon));
        // Detection from the poll tick goes through this link, and redetect() does nothing while
        // it is null.
        DeviceLink = new CDeviceLibLink(options);
    }

    ~TriggerTest() override {
        win::NOTIFYICONDATA icon;
        icon.hWnd = LauncherWindow;
        (void)win::shellNotifyIcon(win::NIM_DELETE, &icon);
        release();
        waitUntilRunEnded();
        delete DeviceLink;
        (void)win::destroyWindow(LauncherWindow);
        // The link was built with a pointer to these options, so they are deleted after it.
        delete GetOptions();
        ResetLauncherState();
    }

    // The launcher's start: full detection, the button armed.
    void start() {
        // A failed ASSERT in a helper returns from the helper only; the test body that called it
        // still goes on.
        ASSERT_TRUE(DeviceLink->Library);
        ASSERT_TRUE(win::catchUpHardware());
        (void)DeviceLink->Detect(1);
        // The argument 0 arms the button and 1 takes a press. Without a button drive detection
        // leaves OneButton at 0, and there is nothing to arm.
        if (GetOptions()->OneButton) (void)ISSUE_SCSI_ONE_BUTTON(GetOptions(), 0);
    }

    // Copies: the options record is packed.
    int oneButton() { return GetOptions()->OneButton; }
    // Points into the options' current selection and is null when no drive is selected, so fetch
    // it again after each detection instead of keeping it.
    DeviceRecord* selected() { return GetOptions()->SelectedDeviceRecord; }
    std::string selectedModel() { return selected() ? std::string(selected()->DeviceModel) : ""; }
    std::filesystem::path folder() { return pc.pc().folder(); }
    std::string root() const { return pc.productKey(); }
    machine::Hardware& hw() { return machine::currentOrDie().hardware(); }
    machine::ButtonView button() { return hw().disk("backup")->button; }
    void attach(bool on) {
        ASSERT_EQ(on ? hw().attach("backup") : hw().detach("backup"), machine::EventResult::Done);
        ASSERT_TRUE(win::catchUpHardware());
    }
    void setNow(Local t) { pc.pc().clock().setSystemTime(win::fileTimeFromUnix(at(t))); }
    Timers timers() { return win::windowTimers(LauncherWindow); }

    void setText(const std::string& key, const char* name, std::string_view text) {
        // The value gets exactly the characters of the view: trailing blanks stay and no
        // terminating zero is added.
        ASSERT_TRUE(win::createKey(kCU, key)->setValue(name, win::REG_SZ, win::bytesOf(text)));
    }
    void setDword(const std::string& key, const char* name, std::uint32_t value) {
        ASSERT_TRUE(win::createKey(kCU, key)->setDword(name, value));
    }
    // Writing a set again overwrites only the values named here. An earlier Scheduled mark stays,
    // which the day-change test relies on, and a null background or a zero time leaves what was
    // stored before.
    void writeSet(int n, const SetSpec& s) {
        const std::string set = SetKeyPath(root(), n);
        // The scans find a set by its ItemCount. They count up from 1 and stop at the first set
        // where it is absent or unreadable.
        setDword(set, kItemCountValue, 1);
        setText(set, kEnableValue, s.enable);
        if (s.background) setText(set, kBackgroundBackupValue, s.background);
        const std::string schedule = SetSubkeyPath(root(), n, kScheduleKey);
        setDword(schedule, kScheduleTypeValue, std::uint32_t(s.type));
        setDword(schedule, kHourValue, std::uint32_t(s.hour));
        setDword(schedule, kMinuteValue, std::uint32_t(s.minute));
        setDword(schedule, kDayofWeekValue, std::uint32_t(s.dayofWeek));
        for (auto [time, subkey] : {std::pair{s.modified, kModificationKey}, {s.lastBackup, kLastBackupKey}}) {
            if (!time) continue;
            win::SYSTEMTIME t;
            // The time is stored as local fields without seconds, so a stamp is read back at the
            // start of its minute.
            ASSERT_TRUE(LocalTimeOf(time, t));
            const std::string key = SetSubkeyPath(root(), n, subkey);
            setDword(key, kYearValue, t.wYear);
            setDword(key, kMonthValue, t.wMonth);
            setDword(key, kDayValue, t.wDay);
            setDword(key, kHourValue, t.wHour);
            setDword(key, kMinuteValue, t.wMinute);
        }
    }
    std::string scheduled(int n) { return text(SetKeyPath(root(), n), kScheduledValue); }
    // A REG_SZ value's bytes.
    std::string text(const std::string& key, const char* name) {
        auto k = win::openKey(kCU, key);
        if (!k) return "<none>";
        auto v = k->readValue(name);
        if (!v) return "<none>";
        if (v->type != win::REG_SZ) return "<type " + std::to_string(v->type) + ">";
        // Every byte: the hand-off values carry no terminating zero.
        return std::string(reinterpret_cast<const char*>(v->data.data()), v->data.size());
    }

    // The stand-ins' lines, once at least `count` are written (real time:
    // they run on their own).
    Lines peers(std::size_t count = 0) {
        // With a count of 0 the first reading is returned. Otherwise it is read up to 1000 times,
        // 10 ms apart, and after about ten seconds whatever is there is returned, so a missing
        // line fails the caller's comparison instead of hanging the test.
        Lines lines;
        for (int i = 0; i < 1000; ++i) {
            lines.clear();
            std::ifstream in(folder() / "peers.log");
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }
    std::string program(const char* name) { return pc.programFolder() + name; }
    // The backup stand-in's line: its start, BackupLaunch and the marks it saw.
    std::string backupLine(const std::string& scheduled) {
        // The path is unquoted because the launcher passes it as the program name with no command
        // line. The check program is started from a command line that the launcher quotes itself,
        // hence the quotes in checkLine().
        return "Bakova.exe|" + program("Bakova.exe") + "|BackupLaunch=Launcher|Scheduled=" + scheduled;
    }
    std::string checkLine() { return "Remindo.exe|\"" + program("Remindo.exe") + "\" /Launcher"; }
    int running(const char* name) {
        int n = 0;
        for (const auto& p : win::suiteProcesses())
            if (p.program == program(name)) ++n;
        return n;
    }
    void release() { std::ofstream(folder() / "release") << ""; }
    void waitUntilRunEnded() {
        // The semaphore is the one the hold-off timer tests to see whether a run goes on, so once
        // this loop has seen it gone the next hold-off tick can end the hold-off.
        for (int i = 0; i < 1000 && win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "BAKOVA99"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Declared before the driver, so the machine is built first and destroyed last.
    InstalledMachine pc;
    win::testing::UiDriver ui;
    int ticks = 0;
    std::vector<int> commands;
};

// The press runs EvaluateSchedules(1, 1, 1). Set 1 has no schedule and is marked as type zero, set
// 2 is neither due nor missed, and the missing set 3 ends the scan before set 4.
TEST_F(TriggerTest, APressMarksSetsOneAndTwoOnlyAndHoldsFurtherPressesOffUntilTheRunEnds) {
    writeSet(1, {});
    writeSet(2, {.type = SCHEDULE_WEEKLY, .hour = 9, .dayofWeek = 0});  // no day: never due, never missed
    writeSet(4, {});                                                    // after the gap: never read
    start();
    ASSERT_EQ(oneButton(), 1);
    EXPECT_EQ(timers(), Timers{});

    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    PollTick();
    EXPECT_EQ(scheduled(1), "YES");
    EXPECT_EQ(scheduled(2), "<none>");
    EXPECT_EQ(scheduled(4), "<none>");
    EXPECT_EQ(ButtonLatched, 1);
    // The launcher takes the press only after the scan has marked a set and started the run.
    EXPECT_EQ(button().taken, 1u);
    EXPECT_EQ(timers(), (Timers{{TIMER_BUTTON_HOLD_OFF, 15000}}));
    EXPECT_EQ(peers(1), Lines{backupLine("1:YES,2:<none>")});
    EXPECT_FALSE(StartedBackup.has_value());  // a start without blink keeps no handle

    // The backup program re-arms the button before it ends the hold-off; a
    // press in between is not taken.
    ASSERT_EQ(ISSUE_SCSI_ONE_BUTTON(GetOptions(), 0), 1);
    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    // The drive reports the press, but PollOneButton sees ButtonLatched and returns before it
    // evaluates any set.
    PollTick();
    EXPECT_EQ(running("Bakova.exe"), 1);
    EXPECT_EQ(button().taken, 1u);

    // Still running at the next hold-off tick.
    ui.pump(15000);
    EXPECT_EQ(ButtonLatched, 1);
    EXPECT_EQ(timers(), (Timers{{TIMER_BUTTON_HOLD_OFF, 15000}}));
    const std::uint32_t rearmed = button().rearmed;

    release();
    waitUntilRunEnded();
    // With the semaphore gone, the callback re-arms the button, kills its timer and clears the
    // latch. Comparing with the count taken before shows exactly one re-arm.
    ui.pump(15000);
    EXPECT_EQ(ButtonLatched, 0);
    EXPECT_EQ(button().rearmed, rearmed + 1);
    EXPECT_TRUE(button().armed);
    EXPECT_EQ(timers(), Timers{});

    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    PollTick();
    EXPECT_EQ(peers(2).size(), 2u);
    EXPECT_EQ(ButtonLatched, 1);
}

// The scan returns 0 here, yet its startAlways argument still starts the backup program with no
// set marked. PollOneButton then takes the press, re-arms the button and starts the check program,
// all within the same tick.
TEST_F(TriggerTest, APressWithNothingDueStartsTheRunAndTheCheckProgramOnceTakesThePressAndHoldsNothingOff) {
    writeSet(1, {.type = SCHEDULE_WEEKLY, .hour = 9, .dayofWeek = 0});
    start();
    const std::uint32_t rearmed = button().rearmed;
    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    PollTick();
    EXPECT_EQ(ButtonLatched, 0);
    EXPECT_EQ(timers(), Timers{});
    // Taken and re-armed at once: the latch is gone, the next press counts.
    EXPECT_EQ(button().taken, 1u);
    EXPECT_EQ(button().rearmed, rearmed + 1);
    EXPECT_EQ(button().latch, 0);
    EXPECT_TRUE(button().armed);
    Lines lines = peers(2);
    // The two programs write their lines on their own time, so their order in the log is not
    // fixed.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{backupLine("1:<none>"), checkLine()}));
    // The run's end posts a tick: it finds no press.
    for (int i = 0; i < 3; ++i) PollTick();
    // A program started by mistake would need real time to reach the log, so the count is read
    // only after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peers().size(), 2u);

    ASSERT_EQ(hw().press("backup"), machine::EventResult::Done);
    PollTick();
    EXPECT_EQ(peers(4).size(), 4u);
    EXPECT_EQ(button().taken, 2u);
}

// Follows the drive through both branches of PollTick. While OneButton is set, a failed inquiry
// only re-detects. Once the drive is gone OneButton is 0, so each tick detects by itself and can
// go on to the arrival scan.
TEST_F(TriggerTest, ADriveGoneMidPollIsReDetectedAndItsArrivalMarksOnlyForegroundSetsOnce) {
    setNow({2026, 5, 4, 12, 0});
    writeSet(1, {});
    writeSet(2, {.background = "YES"});
    writeSet(3, {.background = nullptr});
    writeSet(4, {.background = "NO   "});  // not "NO": left alone
    // Weekly on Sundays at 09:00, changed last week and never backed up: missed.
    writeSet(5, {.type = SCHEDULE_WEEKLY, .hour = 9, .dayofWeek = 0x01, .modified = at({2026, 4, 27, 12, 0})});
    start();
    // The arrival test reads this flag from the record that is selected after the drive comes
    // back, so it is saved and not only set on the present record.
    GetOptions()->SelectedDeviceRecord->OptAutoLaunch = 1;
    GetOptions()->SaveDevices();
    std::ofstream(folder() / "exit-code") << "1";

    PollTick();  // no press
    attach(false);
    PollTick();  // the inquiry fails: re-detected, nothing found
    EXPECT_EQ(oneButton(), 0);
    EXPECT_NE(selectedModel(), kBackupModel);
    EXPECT_EQ(peers(), Lines{});

    attach(true);
    // Once detection has set OneButton again, the remaining ticks only poll the button, so the
    // arrival is handled once. The follow-up scan gets 0 for both collectMissed and typeZeroDue:
    // set 5 is not offered again and set 1 is not marked again.
    for (int i = 0; i < 5; ++i) PollTick();
    EXPECT_EQ(selectedModel(), kBackupModel);
    EXPECT_EQ(oneButton(), 1);
    // One prompt for the missed set, one start; the follow-up marks no
    // background set and asks nothing again.
    EXPECT_EQ(peers(2), (Lines{"Remindo.exe|\"" + program("Remindo.exe") + "\" /Set 5",
                               backupLine("1:YES,2:<none>,3:<none>,4:<none>,5:YES")}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peers().size(), 2u);
    EXPECT_EQ(MissedPromptShown, 1);
}

// A 255 in either button byte of the inquiry sets ButtonUnsupported. From then on PollTick skips
// the button branch and re-detects at each tick, so only the presence state keeps a drive that
// stays connected from arriving again and again.
TEST_F(TriggerTest, ADriveAnswering255IsNeverPolledAgainAndArrivesOncePerAttach) {
    machine::Profile p = pc.pc().machine().profile();
    for (auto& d : p.disks)
        if (d.name == "backup") d.button = machine::ButtonKind::NoLogic;
    ASSERT_TRUE(pc.pc().machine().saveProfile(p));
    // The hardware takes its disks from the profile when it opens.
    auto reopened = machine::Machine::open(folder());
    ASSERT_TRUE(reopened.machine) << reopened.error;
    // hw() goes through the current machine, so the reopened one must become current before the
    // attach calls below can reach its disks.
    machine::setCurrent(reopened.machine);
    writeSet(1, {});
    GetOptions()->YRTAlwaysAvail = 1;
    start();
    ASSERT_EQ(oneButton(), 1);
    GetOptions()->SelectedDeviceRecord->OptAutoLaunch = 1;
    GetOptions()->SaveDevices();

    PollTick();
    EXPECT_EQ(ButtonUnsupported, 1);
    PollTick();  // re-detected: the drive that was there does not arrive
    EXPECT_EQ(ButtonUnsupported, 1);
    // SelectedDeviceAutoLaunches asks for a presence state of 2, so a drive at 1 starts nothing.
    // The conversion makes a copy, as no reference should be bound to a packed field.
    EXPECT_EQ(int(selected()->PresenceState), 1);

    attach(false);
    PollTick();
    attach(true);
    for (int i = 0; i < 10; ++i) PollTick();
    // YRTAlwaysAvail sends the arrival through the full evaluation, which marks set 1 as type
    // zero. No press was involved, so the latch stays 0 in the end.
    EXPECT_EQ(peers(1), Lines{backupLine("1:YES")});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peers().size(), 1u);
    EXPECT_EQ(ButtonLatched, 0);
}

TEST_F(TriggerTest, WithOneButtonSetAndNoSelectedDriveTheTickReDetects) {
    attach(false);
    start();
    ASSERT_FALSE(selected());
    // Forces the state in which PollOneButton is entered without a selected record. It has to
    // re-detect before it tries an inquiry.
    GetOptions()->OneButton = 1;
    attach(true);
    PollTick();
    EXPECT_EQ(selectedModel(), kBackupModel);
    EXPECT_EQ(oneButton(), 1);
    // The hold-off also ends with no drive selected.
    attach(false);
    PollTick();
    // The latch and the timer are set by hand because no press can come from a missing drive. The
    // callback must still kill its timer and unlatch, or a later drive's presses would be held
    // off.
    GetOptions()->SelectedDeviceRecord = nullptr;
    ButtonLatched = 1;
    ASSERT_TRUE(win::setTimer(LauncherWindow, TIMER_BUTTON_HOLD_OFF, 15000, OnButtonHoldOffTimer));
    ui.pump(15000);
    EXPECT_EQ(ButtonLatched, 0);
    EXPECT_EQ(timers(), Timers{});
}

TEST_F(TriggerTest, TheMinuteTimerMarksASetOneSecondAfterItsMinute) {
    setNow({2026, 5, 4, 10, 0, 20});
    writeSet(1, {.type = SCHEDULE_WEEKLY, .hour = 10, .minute = 1, .dayofWeek = 0x02});
    writeSet(2, {.type = SCHEDULE_WEEKLY, .hour = 10, .minute = 2, .dayofWeek = 0x02});
    StartScheduleMinuteTimer();
    // 61000 less 20 seconds is 41000 ms, which leads from 10:00:20 to 10:01:01. Aiming one second
    // past the minute keeps the tick inside the minute it has to check.
    EXPECT_EQ(timers(), (Timers{{TIMER_SCHEDULE_MINUTE, 41000}}));
    ui.pump(40999);
    EXPECT_EQ(scheduled(1), "<none>");
    ui.pump(1);  // 10:01:01
    EXPECT_EQ(scheduled(1), "YES");
    EXPECT_EQ(scheduled(2), "<none>");
    // The callback sets the timer anew from the current second: at 10:01:01 that is 61000 - 1000 =
    // 60000 ms, so later ticks stay one second past the minute.
    EXPECT_EQ(timers(), (Timers{{TIMER_SCHEDULE_MINUTE, 60000}}));
    EXPECT_EQ(peers(1), Lines{backupLine("1:YES,2:<none>")});
}

// The interval is minutes times 60000, worked out in 64 bits and held at the longest timer. 35791
// minutes give 2147460000 ms and just fit. 71583 give 4294980000 ms, which in 32 bits would wrap
// to 12704 ms and start a backup about every 13 seconds.
TEST_F(TriggerTest, TheBackgroundTimerRunsForEveryMinutesValueAndNeverAtZero) {
    struct Case {
        std::uint32_t minutes;
        Timers timers;
    };
    const Case cases[] = {
        {0, {}},
        {5, {{TIMER_BACKGROUND, 300000}}},
        {35791, {{TIMER_BACKGROUND, 2147460000}}},
        {71583, {{TIMER_BACKGROUND, win::USER_TIMER_MAXIMUM}}},  // past 32 bits
        {0xFFFFFFFF, {{TIMER_BACKGROUND, win::USER_TIMER_MAXIMUM}}},
        {0, {}},  // stops a running one
    };
    writeSet(1, {.background = "YES"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        setDword(root() + kSettingsKey, kBackgroundMinutesValue, c.minutes);
        // This call also loads BackgroundMinutes from the settings key, so it must come before
        // StartBackgroundTimer. Its result depends on the sets alone and stays 1 when the minutes
        // are 0.
        EXPECT_EQ(AnyBackgroundSetEnabled(), 1);
        EXPECT_EQ(std::uint32_t(GetOptions()->BackgroundMinutes), c.minutes);
        StartBackgroundTimer();
        EXPECT_EQ(timers(), c.timers);
    }
}

TEST_F(TriggerTest, TheBackgroundTickMarksItsSetsStartsAWatchedRunAndStopsWhenNoneIsLeft) {
    writeSet(1, {.background = "YESX"});                 // begins with "YES"
    writeSet(2, {.enable = "NO", .background = "YES"});  // not enabled
    writeSet(3, {.background = "NO"});
    // The temporary string lives until the end of this statement, long enough for writeSet to
    // store its text.
    writeSet(4, {.background = std::string(65, 'Y').c_str()});  // too long to read: the scan ends
    writeSet(5, {.background = "YES"});
    setDword(root() + kSettingsKey, kBackgroundMinutesValue, 5);
    EXPECT_EQ(AnyBackgroundSetEnabled(), 1);
    StartBackgroundTimer();
    ui.pump(300000);
    EXPECT_EQ(scheduled(1), "YES");
    EXPECT_EQ(scheduled(2), "NO");
    EXPECT_EQ(scheduled(3), "NO");
    EXPECT_EQ(scheduled(4), "<none>");
    EXPECT_EQ(scheduled(5), "<none>");
    ASSERT_TRUE(StartedBackup.has_value());
    EXPECT_EQ(BlinkPhase, 1);
    // The start with blink adds the 500 ms timer, and the background timer is set again for its
    // next five minutes.
    EXPECT_EQ(timers(), (Timers{{TIMER_BACKGROUND, 300000}, {TIMER_BUSY_BLINK, 500}}));
    EXPECT_EQ(peers(1), Lines{backupLine("1:YES,2:NO,3:NO,4:<none>,5:<none>")});

    // A start without blink while the background run is watched leaves its
    // handle alone.
    const win::DWORD watched = StartedBackup->id();
    StartBackupProgram(0);
    EXPECT_EQ(StartedBackup->id(), watched);
    EXPECT_EQ(peers(2).back(), "Bakova.exe|" + program("Bakova.exe") + "|second");

    setText(SetKeyPath(root(), 1), kBackgroundBackupValue, "NO");
    (void)win::killTimer(LauncherWindow, TIMER_BUSY_BLINK);
    // Set 1 no longer qualifies and set 5 lies behind the point where the scan ends. No set is
    // found, so the tick clears the old marks and kills its own timer.
    ui.pump(300000);
    EXPECT_EQ(scheduled(1), "NO");
    EXPECT_EQ(timers(), Timers{});
    EXPECT_EQ(peers().size(), 2u);
}

TEST_F(TriggerTest, ABackupProgramThatCannotStartShowsTheErrorAndKeepsTheMarks) {
    writeSet(1, {});
    ASSERT_TRUE(win::deleteFile(program("Bakova.exe")));
    // The answer is queued first, since the error box opens inside the call below and waits for
    // one.
    ui.answerMessageBoxes({win::IDOK});
    // The result says that a set was marked, not that the program started. The marks and
    // BackupLaunch are written before the start is tried and are not taken back when it fails.
    EXPECT_EQ(EvaluateSchedules(0, 1, 0), 1);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_TRUE(ui.messageBoxes()[0].owner == LauncherWindow);
    EXPECT_EQ(ui.messageBoxes()[0].type, win::MB_ICONERROR);
    EXPECT_EQ(scheduled(1), "YES");
    EXPECT_EQ(text(root(), kBackupLaunchValue), "Launcher");

    ui.answerMessageBoxes({win::IDOK});
    StartBackupProgram(1);
    EXPECT_FALSE(StartedBackup.has_value());
    EXPECT_EQ(timers(), Timers{});  // the blink is stopped again
}

// The reminder program gets the set numbers on its command line, and only an exit code of exactly
// 1 counts as yes: 0 and 2 both give 0.
TEST_F(TriggerTest, TheMissedPromptGetsEverySetAndOnlyItsExitCodeOneRunsThem) {
    std::vector<int> many;
    for (int n = 1000; n < 1100; ++n) many.push_back(n);
    std::string manyTail = " /Set";
    for (int n : many) manyTail += " " + std::to_string(n);
    // A hundred numbers of four digits, each with a blank, make 500 characters, plus 5 for "
    // /Set". That is well past 259, so a command line cut to a path's length would lose sets.
    ASSERT_GT(manyTail.size(), 259u);
    struct Case {
        std::vector<int> sets;
        const char* exitCode;
        int answer;
        std::string tail;
    };
    const Case cases[] = {
        {{2, 5}, "1", 1, " /Set 2 5"},
        {{2, 5}, "0", 0, " /Set 2 5"},
        {{3}, "2", 0, " /Set 3"},
        {many, "1", 1, manyTail},
    };
    std::size_t lines = 0;
    for (const Case& c : cases) {
        std::ofstream(folder() / "exit-code") << c.exitCode;
        EXPECT_EQ(PromptMissedSets(c.sets), c.answer);
        EXPECT_EQ(MissedPromptShown, 1);
        EXPECT_EQ(peers(++lines).back(), "Remindo.exe|\"" + program("Remindo.exe") + "\"" + c.tail);
    }
    ASSERT_TRUE(win::deleteFile(program("Remindo.exe")));
    // When the prompt cannot be started, the answer is 0 and there is nothing to wait for.
    EXPECT_EQ(PromptMissedSets({2}), 0);
}

TEST_F(TriggerTest, WhileThePromptRunsSentMessagesAreDeliveredButTicksWait) {
    std::ofstream(folder() / "hold") << "";
    std::ofstream(folder() / "exit-code") << "1";
    const win::HWND window = LauncherWindow;
    // The sent command returns only once the window's thread has handled it, and the hold file is
    // removed after that. If the launcher's wait did not deliver sent messages, the prompt would
    // never end and neither would this test.
    std::thread other([&, window] {
        while (peers().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)win::postMessage(window, win::WM_TIMER, 0, 0);
        (void)win::sendMessage(window, win::WM_COMMAND, ID_TRAY_RESUME_POLLING, 0);
        std::filesystem::remove(folder() / "hold");
    });
    EXPECT_EQ(PromptMissedSets({1}), 1);
    other.join();
    EXPECT_EQ(commands, std::vector<int>{ID_TRAY_RESUME_POLLING});
    EXPECT_EQ(ticks, 0);
    // The posted timer message was still in the queue. Pumping for 0 ms dispatches it without
    // moving the clock.
    ui.pump(0);
    EXPECT_EQ(ticks, 1);
}

TEST_F(TriggerTest, TheDayChangeRunsTheCheckProgramOnceAtMidnight) {
    setNow({2026, 5, 4, 23, 59, 30});
    // Starting from the present day keeps the first tick from seeing a change that did not happen.
    LastDayTime = TimeNow();
    ASSERT_TRUE(win::setTimer(LauncherWindow, TIMER_DAY_CHANGE, 60000, OnDayChangeTimer));
    // The tick at 00:00:30 finds a new date, stores the time and starts the check program. The one
    // at 00:01:30 finds the same date and does nothing.
    ui.pump(120000);
    EXPECT_EQ(peers(1), Lines{checkLine()});
    EXPECT_EQ(LastDayTime, at({2026, 5, 5, 0, 0, 30}));
    ui.pump(120000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peers().size(), 1u);
}

// An arrival asks whether a set is due today, not whether its minute is now, so at noon a 09:00
// set still counts. Set 1 drops out through today's backup and set 3 through its weekday.
TEST_F(TriggerTest, AnArrivalMarksADueSetUnlessItWasBackedUpToday) {
    setNow({2026, 5, 4, 12, 0});  // a Monday
    constexpr std::int16_t kMon = 0x02;
    writeSet(1, {.type = SCHEDULE_WEEKLY, .hour = 9, .dayofWeek = kMon, .lastBackup = at({2026, 5, 4, 9, 5})});
    writeSet(2, {.type = SCHEDULE_WEEKLY, .hour = 9, .dayofWeek = kMon, .lastBackup = at({2026, 5, 3, 9, 5})});
    writeSet(3, {.type = SCHEDULE_WEEKLY, .hour = 9, .dayofWeek = 0x04, .lastBackup = at({2026, 5, 3, 9, 5})});
    EXPECT_EQ(CheckSetsOnArrival(), 1);
    EXPECT_EQ(scheduled(1), "<none>") << "backed up today";
    EXPECT_EQ(scheduled(2), "YES");
    EXPECT_EQ(scheduled(3), "<none>") << "due on Tuesdays";
    EXPECT_EQ(peers(1), Lines{backupLine("1:<none>,2:YES,3:<none>")});
}

TEST_F(TriggerTest, TheDayChangeMarksTheSetsWhoseTimeIsNowOnceAndNoOthers) {
    setNow({2026, 5, 4, 23, 59, 30});  // Monday night
    GetOptions()->YRTAlwaysAvail = 1;
    constexpr std::int16_t kTue = 0x04;
    writeSet(1, {});                                                       // no schedule: a press's, not the day's
    writeSet(2, {.type = SCHEDULE_WEEKLY, .hour = 0, .dayofWeek = kTue});  // now
    writeSet(3, {.type = SCHEDULE_WEEKLY, .hour = 0, .minute = 5, .dayofWeek = kTue});  // later
    LastDayTime = TimeNow();
    ASSERT_TRUE(win::setTimer(LauncherWindow, TIMER_DAY_CHANGE, 60000, OnDayChangeTimer));
    // The day-change scan finds set 2 in its minute and returns 1, so the check program is not
    // started as well.
    ui.pump(60000);  // 00:00:30
    EXPECT_EQ(scheduled(1), "<none>");
    EXPECT_EQ(scheduled(2), "YES");
    EXPECT_EQ(scheduled(3), "<none>");
    EXPECT_EQ(peers(1), Lines{backupLine("1:<none>,2:YES,3:<none>")});

    // The run took the mark; the minute tick in the same minute sees the
    // same occurrence and leaves it.
    setText(SetKeyPath(root(), 2), kScheduledValue, "NO");
    // MarkedOccurrences still holds this occurrence for set 2, so it is not marked a second time.
    EXPECT_EQ(EvaluateSchedules(0, 0, 0), 0);
    EXPECT_EQ(scheduled(2), "NO");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peers().size(), 1u);
    // A set backed up at its time is not marked for it either, by a launcher
    // that never marked it.
    MarkedOccurrences.clear();
    writeSet(2, {.type = SCHEDULE_WEEKLY, .hour = 0, .dayofWeek = kTue, .lastBackup = at({2026, 5, 5, 0, 0})});
    EXPECT_EQ(EvaluateSchedules(0, 0, 0), 0);
    EXPECT_EQ(scheduled(2), "NO");
    // The next week's occurrence is a new one.
    setNow({2026, 5, 12, 0, 0, 20});
    release();
    waitUntilRunEnded();
    // Without the file, the run started next is held again until the destructor releases it.
    std::filesystem::remove(folder() / "release");
    EXPECT_EQ(EvaluateSchedules(0, 0, 0), 1);
    EXPECT_EQ(scheduled(2), "YES");
}

TEST_F(TriggerTest, BadValuesEndTheScanOrLeaveASetNeitherDueNorMissed) {
    setNow({2026, 5, 4, 12, 0});
    writeSet(1, {});
    // A once schedule in month 13, changed long ago: never due, never missed.
    writeSet(2, {.type = SCHEDULE_ONCE, .modified = at({2026, 1, 1, 12, 0})});
    setDword(SetSubkeyPath(root(), 2, kScheduleKey), kMonthValue, 13);
    setDword(SetSubkeyPath(root(), 2, kScheduleKey), kYearValue, 2026);
    setDword(SetSubkeyPath(root(), 2, kScheduleKey), kDayValue, 1);
    writeSet(3, {});
    writeSet(4, {});
    // An ItemCount of eight bytes ends the scan before set 4.
    const std::byte eight[8] = {};
    // Replaces the count that writeSet stored, so set 4's key still exists but no longer counts as
    // present for the scan.
    ASSERT_TRUE(win::createKey(kCU, SetKeyPath(root(), 4))->setValue(kItemCountValue, win::REG_BINARY, eight));
    EXPECT_EQ(EvaluateSchedules(1, 1, 0), 1);
    EXPECT_EQ(scheduled(1), "YES");
    EXPECT_EQ(scheduled(2), "<none>");
    EXPECT_EQ(scheduled(3), "YES");
    EXPECT_EQ(scheduled(4), "<none>");
    EXPECT_EQ(MissedPromptShown, 0);
    EXPECT_EQ(peers(1), Lines{backupLine("1:YES,2:<none>,3:YES,4:<none>")});
}

}  // namespace
