// The device-wait dialog and the binder's waits on the virtual clock, with
// the machine's USB drive and the real "Unitor.dll" of the program folder,
// the launcher's window recorded in process and the system's new-hardware
// windows stood in for by quillet-msg-peer.
#include "backup/device_wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/tests/support.h"
#include "core/device_lib_link.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "disktools/disk_util.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"
#include "win/msg/window.h"
#include "win/registry/registry.h"
#include "win/res/resources.h"

// Opens the device-wait dialog, ends it in each way it can end, and checks the result, the texts
// and buttons shown, FoundFlag, the volume lock and the launcher's messages. A test first
// registers a script with ui.on, then opens the dialog through CDeviceLibLink or
// CDeviceWaitDlg::doModal; the script runs while the dialog is open and moves virtual time with
// ui.pump. The fixture plugs and unplugs the drive. FoundFlag is global and outlives a dialog, so
// tests set or clear it before they depend on it. The last test also needs real time, because its
// windows belong to separate processes.
extern char** environ;

namespace {

using win::testing::DialogView;

// The pause message comes first, the resume second; tests compare whole lists, so an extra or
// swapped message fails too.
const Lines kPausedAndResumed{"WM_COMMAND 40605 0", "WM_COMMAND 40604 0"};

// Records the volume lock of a removal wait, and the device count the dialog
// held when the lock came.
class RecordingDiskUtil : public CDiskUtil {
public:
    // Keeps references only, so the dialog and the list must both outlive this object. The removal
    // test declares its list before the dialog for that reason.
    RecordingDiskUtil(CYRTOptions* options, CDeviceWaitDlg& dialog, Lines& calls)
        : CDiskUtil(options), dialog_(dialog), calls_(calls) {}
    // Does not call the base, so no real volume is locked. Storing the baseline inside the line
    // lets one comparison prove both that the lock happened and that the count was taken before
    // it.
    int LockVolume() override {
        calls_.push_back("lock baseline=" + std::to_string(dialog_.BaselineCount));
        return 1;
    }
    int UnlockVolume() override {
        calls_.push_back("unlock");
        return 1;
    }

private:
    CDeviceWaitDlg& dialog_;
    Lines& calls_;
};

class DeviceWaitTest : public BackupProgramTest {
protected:
    DeviceWaitTest() { FoundFlag = 0; }
    // A test that stops early may leave the flag set or the launcher paused; both are process-wide
    // and would change the next test's waits.
    ~DeviceWaitTest() override {
        FoundFlag = 0;
        ReleaseLauncherPause(options());
    }

    // Milliseconds of the virtual machine's clock, which is why the tests can demand narrow time
    // ranges without depending on the host's speed.
    std::uint64_t now() { return pc.pc().clock().tickCount64(); }
    // A failed ASSERT here leaves only this helper, not the calling test. The catch-up makes the
    // programs' side see the change before the next step.
    void detach() {
        ASSERT_EQ(pc.pc().machine().hardware().detach("backup"), machine::EventResult::Done);
        ASSERT_TRUE(win::catchUpHardware());
    }
    // An attached drive is accepted because the removal test calls this at the start of each pass:
    // the first pass finds the drive still in place, and so does the call after the cancelled
    // pass.
    void attach() {
        const machine::EventResult r = pc.pc().machine().hardware().attach("backup");
        ASSERT_TRUE(r == machine::EventResult::Done || r == machine::EventResult::AlreadyAttached);
        ASSERT_TRUE(win::catchUpHardware());
    }
    std::string text(unsigned id) { return DeviceWaitText(options(), id); }
    // Detection as the run does it before it waits.
    void detectAll() {
        // The link lives only for this call; what detection found stays in the options, where the
        // removal test reads DeviceCount.
        CDeviceLibLink link(options());
        ASSERT_TRUE(link.IsYrtPresent) << "the real device library is in the program folder";
        (void)link.Detect(1);
    }
};

TEST_F(DeviceWaitTest, ReasonFiveEndsByItselfAboutTenSecondsAfterTheDriveIsAttachedAgain) {
    detach();
    std::uint64_t attached = 0;
    ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
        EXPECT_EQ(d.text(IDC_DEVICE_WAIT_TEXT), text(IDS_WAIT_REASON_ATTACH_AGAIN));
        for (int id : {IDC_DEVICE_WAIT_BUTTON4, int(win::IDOK), int(win::IDCANCEL)}) EXPECT_FALSE(d.visible(id));
        ui.pump(8000);
        EXPECT_FALSE(d.ended()) << "no drive, no end";
        EXPECT_EQ(FoundFlag, 0);
        attach();
        attached = now();
        // Long enough for a tick to find the drive, too short for the countdown: the text and the
        // flag have changed while the dialog is still open.
        ui.pump(2500);
        EXPECT_EQ(d.text(IDC_DEVICE_WAIT_TEXT), text(IDS_FOUND_USB));
        EXPECT_EQ(FoundFlag, 1);
        EXPECT_FALSE(d.ended());
    });
    CDeviceLibLink link(options());
    EXPECT_EQ(link.WaitForDevice(5, 0), 1);
    // Counted from the attachment, so it includes the 2500 ms pumped in the script. The range
    // allows for a ten-second countdown plus the wait for the tick that finds the drive.
    const std::uint64_t after = now() - attached;
    EXPECT_GE(after, 9000u);
    EXPECT_LE(after, 11000u);
    EXPECT_EQ(FoundFlag, 0) << "cleared by the countdown's end";
    DeviceRecord* selected = options()->SelectedDeviceRecord;
    ASSERT_TRUE(selected != nullptr);
    EXPECT_EQ(selected->SelectedDevice, 1);
    EXPECT_EQ(launcher.lines(), kPausedAndResumed);
}

// The run holds the pause for its whole length: a wait inside it neither
// pauses again nor resumes the launcher in the middle of the run.
TEST_F(DeviceWaitTest, TheDialogLeavesTheLaunchersPauseToTheRunThatHoldsIt) {
    // The call that takes the pause returns 1; a further call while it is held returns 0 and sends
    // nothing.
    EXPECT_EQ(HoldLauncherPause(options()), 1);
    EXPECT_EQ(HoldLauncherPause(options()), 0) << "held once";
    detach();
    ui.on(IDD_DEVICE_WAIT, [&](DialogView&) {
        ui.pump(1000);
        attach();
    });
    CDeviceLibLink link(options());
    EXPECT_EQ(link.WaitForDevice(1, 1), 1);
    EXPECT_TRUE(LauncherPauseHeld());
    EXPECT_EQ(launcher.lines(), (Lines{"WM_COMMAND 40605 0"}));
    ReleaseLauncherPause(options());
    // A second release must be harmless: the list below still holds one pause and one resume.
    ReleaseLauncherPause(options());
    EXPECT_FALSE(LauncherPauseHeld());
    EXPECT_EQ(launcher.lines(), kPausedAndResumed);
}

// The count is taken when the dialog opens, so a drive pulled before the
// first tick is seen to go; a find left over from an earlier dialog never
// stands for the removal. The volume is locked before the prompt shows and
// unlocked however the dialog ends; the launcher is never paused.
TEST_F(DeviceWaitTest, ARemovalWaitEndsAtTheFirstLowerCountLockedMeanwhileAndLeavesTheLauncherAlone) {
    struct Case {
        const char* name;
        std::uint32_t detachAfterMs;
        std::uint8_t staleFoundFlag;
        bool cancel;
        int result;
    } cases[] = {
        {"pulled at once", 0, 0, false, win::IDOK},
        {"pulled later, a find left over", 5000, 1, false, win::IDOK},
        {"cancelled", 0, 0, true, win::IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach();
        detectAll();
        // The count left by detection with the drive attached; the dialog must arrive at the same
        // number as its baseline, or a later drop could not be recognised.
        const int before = options()->DeviceCount;
        FoundFlag = c.staleFoundFlag;
        Lines calls;
        CDeviceWaitDlg dlg(options(), 4, 1, 1, 0, {});
        ASSERT_TRUE(dlg.DiskUtil) << "removal mode has the disk utility";
        // The dialog's own utility is freed before its pointer is overwritten. The swap has to
        // come before doModal, since the lock is taken while the dialog opens.
        delete dlg.DiskUtil;
        dlg.DiskUtil = new RecordingDiskUtil(options(), dlg, calls);
        std::uint64_t pulled = 0;
        ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
            // No unlock is in the list yet: the volume is already locked when the script first
            // runs and stays so while the prompt is up.
            EXPECT_EQ(calls, (Lines{"lock baseline=" + std::to_string(before)}));
            EXPECT_EQ(d.text(IDC_DEVICE_WAIT_TEXT), text(IDS_WAIT_REASON_0 + 4));
            if (c.cancel) {
                d.click(IDC_DEVICE_WAIT_BUTTON4);
                return;
            }
            // With 5000 ms and the stale flag set, several ticks pass with the drive still
            // attached, so a dialog that took the old find for an answer would have ended here.
            ui.pump(c.detachAfterMs);
            EXPECT_FALSE(d.ended());
            detach();
            pulled = now();
        });
        EXPECT_EQ(dlg.doModal(), c.result);
        if (!c.cancel) {
            EXPECT_LE(now() - pulled, 1500u) << "the next tick";
        }
        EXPECT_EQ(calls, (Lines{"lock baseline=" + std::to_string(before), "unlock"}));
        EXPECT_EQ(dlg.Notified, 0);
        EXPECT_TRUE(launcher.lines().empty());
    }
    FoundFlag = 0;
    attach();
    detectAll();
    ui.on(IDD_DEVICE_WAIT, [&](DialogView&) { detach(); });
    // The same removal through the link's own call, which hands back the dialog's IDOK.
    EXPECT_EQ(CDeviceLibLink(options()).WaitForDeviceRemoval(4, 0), win::IDOK);
}

// During the first-run setup (Status exactly "Install") button 4 reads
// string 2010; it ends the wait as cancelled, and so does the close box.
TEST_F(DeviceWaitTest, ButtonFourCarriesTheFirstRunTextAndCancelsTheWait) {
    detach();
    struct Case {
        const char* status;  // nullptr: none
        bool firstRun;
        bool closeBox;
    } cases[] = {
        {"Install", true, false},
        {"Installed", false, false},
        {"install", false, false},
        {nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status ? c.status : "no Status");
        // The value must be deleted for the last case, because the cases before it have written
        // one. "Installed" and "install" show that the comparison covers the whole text and its
        // letter case.
        if (c.status) setText(root(), kStatusValue, c.status);
        else if (auto key = win::openKey(win::HKEY_CURRENT_USER, root())) (void)key->deleteValue(kStatusValue);
        ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
            EXPECT_TRUE(d.visible(IDC_DEVICE_WAIT_BUTTON4));
            EXPECT_FALSE(d.visible(win::IDOK));
            EXPECT_FALSE(d.visible(win::IDCANCEL));
            EXPECT_EQ(d.focusedId(), IDC_DEVICE_WAIT_BUTTON4);
            EXPECT_EQ(d.text(IDC_DEVICE_WAIT_BUTTON4), c.firstRun ? text(IDS_FIRST_RUN_BUTTON) : "Cancel");
            ui.pump(3000);
            if (c.closeBox) d.close();
            else d.click(IDC_DEVICE_WAIT_BUTTON4);
        });
        EXPECT_EQ(CDeviceLibLink(options()).WaitForDevice(1, 1), 2);
    }
    // Four waits, each with its own pause and resume, give eight messages in strict alternation.
    EXPECT_EQ(launcher.lines(),
              (Lines{kPausedAndResumed[0], kPausedAndResumed[1], kPausedAndResumed[0], kPausedAndResumed[1],
                     kPausedAndResumed[0], kPausedAndResumed[1], kPausedAndResumed[0], kPausedAndResumed[1]}));
}

// OK, when shown, ends with 4; Enter on a dialog without buttons reaches the
// hidden OK button and is no answer: the wait goes on.
TEST_F(DeviceWaitTest, OkEndsWithFourOnlyWhileItIsShown) {
    detach();
    // Here OK and Cancel are shown and button 4 is hidden. The result 4 keeps a user's OK apart
    // from IDOK, which the dialog returns when its countdown ends.
    CDeviceWaitDlg withOk(options(), 0, 0, 1, 1, {});
    ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
        EXPECT_TRUE(d.visible(win::IDOK));
        EXPECT_TRUE(d.visible(win::IDCANCEL));
        EXPECT_FALSE(d.visible(IDC_DEVICE_WAIT_BUTTON4));
        d.click(win::IDOK);
    });
    EXPECT_EQ(withOk.doModal(), 4);

    ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
        d.pressEnter();
        ui.pump(3000);
        EXPECT_FALSE(d.ended());
        d.pressEscape();
    });
    EXPECT_EQ(CDeviceLibLink(options()).WaitForDevice(0, 0), 2);

    // Without a resource library the dialog cannot be created. The handle is put back below, since
    // later text lookups depend on it.
    SetCurrentResourceHandle({});  // no template 1505
    EXPECT_EQ(CDeviceLibLink(options()).WaitForDevice(0, 0), 2) << "a wait that cannot be shown found nothing";
    SetCurrentResourceHandle(options()->ResourceHandle);
}

// The found text follows the bus bit of detection; a find left by an earlier
// dialog is taken at the first tick. A user's end after the find leaves
// FoundFlag set; the countdown's end clears it.
TEST_F(DeviceWaitTest, TheFoundTextFollowsTheBusAndAnUnknownBusKeepsString2014) {
    // The value must name exactly one bus: 0x300000 combines the 0x100000 and 0x200000 bits and
    // gets the general text, as does 0x1000, which has none of the four.
    struct Case {
        std::uint32_t foundInterface;
        unsigned text;
    } cases[] = {
        {0x100000, IDS_FOUND_PCMCIA}, {0x200000, IDS_FOUND_USB},   {0x400000, IDS_FOUND_INTERNAL},
        {0x800000, IDS_FOUND_1394},   {0x300000, IDS_DRIVE_FOUND}, {0x1000, IDS_DRIVE_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foundInterface);
        // Setting the flag and the interface by hand replaces a real detection. It is repeated in
        // each pass, so no case depends on how the one before it ended.
        FoundFlag = 1;
        options()->FoundInterface = c.foundInterface;
        CDeviceWaitDlg dlg(options(), 0, 0, 1, 1, {});
        ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
            ui.pump(1500);
            EXPECT_EQ(d.text(IDC_DEVICE_WAIT_TEXT), text(c.text));
            EXPECT_FALSE(d.visible(win::IDOK)) << "hidden once found";
            d.close();
        });
        EXPECT_EQ(dlg.doModal(), win::IDCANCEL);
        EXPECT_EQ(FoundFlag, 1);
    }
    const std::string caption = ResourcesOf(options()->ResourceHandle).dialog(IDD_DEVICE_WAIT)->caption;
    EXPECT_NE(text(IDS_DRIVE_FOUND), caption) << "the dialog's own window must not hold its countdown";
    for (unsigned id :
         {1049u, 1076u, 2010u, 2014u, 2028u, 7024u, 7025u, 7026u, 7027u, 7028u, 7030u, 20000u, 20003u, 20006u, 20008u})
        EXPECT_FALSE(text(id).empty()) << "string " << id;
}

TEST_F(DeviceWaitTest, AWindowTitledString2014HoldsTheCountdown) {
    (void)win::registerClass({"HoldWindow", {}});
    // Created before the dialog opens, so that the very first tick already finds the title.
    auto hold = win::createWindow({.className = "HoldWindow", .title = text(IDS_DRIVE_FOUND)});
    ASSERT_TRUE(hold);
    FoundFlag = 1;
    options()->FoundInterface = 0x200000;
    std::uint64_t closed = 0;
    ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
        // Three times the countdown's length: a countdown that ran on behind the window would have
        // ended the dialog by now.
        ui.pump(30'000);
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(d.text(IDC_DEVICE_WAIT_TEXT), text(IDS_WAIT_REASON_0)) << "the found text waits too";
        EXPECT_FALSE(d.visible(IDC_DEVICE_WAIT_BUTTON4));
        ASSERT_TRUE(win::destroyWindow(*hold));
        closed = now();
        ui.pump(1500);
        EXPECT_EQ(d.text(IDC_DEVICE_WAIT_TEXT), text(IDS_FOUND_USB));
    });
    CDeviceWaitDlg dlg(options(), 0, 0, 1, 0, {});
    EXPECT_EQ(dlg.doModal(), win::IDOK);
    // The time runs from the window's destruction, so nearly the full ten seconds must still
    // follow; time spent held does not count towards them.
    EXPECT_GE(now() - closed, 9000u);
    EXPECT_LE(now() - closed, 10'500u);
    EXPECT_EQ(FoundFlag, 0);
}

// ---- new-hardware windows ----

struct Peer {
    std::string title;
    std::filesystem::path log;
    pid_t pid = -1;
};

// Starts a separate process that owns one window with the given title and logs the messages it
// gets. The number n keeps the log files apart.
Peer startPeer(const std::filesystem::path& folder, const std::string& title, int n) {
    Peer p{title, folder / ("peer" + std::to_string(n) + ".log")};
    std::vector<std::string> args{QUILLET_MSG_PEER, "--class",     "HardwareWindow", "--title", title,
                                  "--log",          p.log.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change or go away before the
    // spawn; the list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself, so 0 is the only success.
    EXPECT_EQ(::posix_spawn(&p.pid, QUILLET_MSG_PEER, nullptr, nullptr, argv.data(), environ), 0);
    return p;
}

// Reads the whole file anew on each call, so polling sees added lines; a log that does not exist
// yet reads as empty.
std::string peerLog(const Peer& p) {
    std::ifstream in(p.log);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Real time: the peers are programs of their own.
template <typename Test>
bool within(std::chrono::seconds most, Test test) {
    const auto end = std::chrono::steady_clock::now() + most;
    // The condition is tested before the deadline, so it is tried at least once.
    while (!test()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(DeviceWaitTest, NewHardwareWindowsGetOkOrQuitByTitlePerWindowsFamily) {
    const std::string titles[] = {text(IDS_NEW_HARDWARE_WIZARD), text(IDS_NEW_HARDWARE_FOUND),
                                  text(IDS_NEW_HARDWARE_DRIVER), kPcmciaAdapterTitle, kIdeControllerTitle};
    // Per window, in the order of titles: "ok" (IDOK posted), "quit" (ended
    // with 1), "-" (left alone).
    struct Case {
        int osType, osVersion;
        std::vector<std::string> expected;
    } cases[] = {
        {3, 48, {"ok", "quit", "quit", "-", "-"}},
        {1, 6, {"ok", "quit", "-", "-", "-"}},
        {1, 4, {"-", "-", "-", "quit", "quit"}},
        {2, 16, {"-", "-", "-", "-", "-"}},
    };
    // Counts on across the cases, giving 4 x 5 = 20 separate logs, so messages from an earlier
    // case cannot satisfy a later one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.osType) + "/" + std::to_string(c.osVersion));
        std::vector<Peer> peers;
        for (const std::string& title : titles) peers.push_back(startPeer(pc.pc().folder(), title, n++));
        // A process needs time to create its window; the dialog may open only once all five can be
        // found, or its tick could miss one.
        for (const Peer& p : peers)
            ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return bool(win::findWindow(std::nullopt, p.title)); }));

        options()->OSType = c.osType;
        options()->OSVersion = c.osVersion;
        CDeviceWaitDlg dlg(options(), 0, 0, 0, 0, {});
        dlg.DeviceLink->IsYrtPresent = nullptr;  // nothing is found: the windows are the point
        ui.on(IDD_DEVICE_WAIT, [&](DialogView& d) {
            // Enough for one tick, in which the dialog looks for the windows.
            ui.pump(1500);
            d.close();
        });
        EXPECT_EQ(dlg.doModal(), win::IDCANCEL);

        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& p = peers[i];
            int status = 0;
            if (c.expected[i] == "quit") {
                // A successful waitpid also reaps the child, so its status can be collected only
                // once; WNOHANG keeps the poll from blocking.
                EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
                    return ::waitpid(p.pid, &status, WNOHANG) == p.pid;
                })) << p.title;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << p.title;
                // Marks the peer as reaped, since its process id may no longer be used.
                p.pid = -1;
            } else if (c.expected[i] == "ok") {
                EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
                    // 0x0111 is WM_COMMAND and 1 is IDOK: the window got the same message as a
                    // press of its OK button.
                    return peerLog(p).find("posted 0x0111 1 0") != std::string::npos;
                })) << p.title;
            }
        }
        // What was left alone got nothing and still runs.
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& p = peers[i];
            // Needed before the kill: with -1 as the process id, kill would signal every process
            // this user may signal. The remaining peers are killed and reaped, so the next case
            // does not find their windows under the same titles.
            if (p.pid < 0) continue;
            if (c.expected[i] == "-") {
                // With WNOHANG, 0 means the child exists and has not ended.
                EXPECT_EQ(::waitpid(p.pid, nullptr, WNOHANG), 0) << p.title;
                EXPECT_EQ(peerLog(p).find("posted"), std::string::npos) << p.title;
            }
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, nullptr, 0);
        }
    }
}

}  // namespace
