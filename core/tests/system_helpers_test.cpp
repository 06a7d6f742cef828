// Windows version, shutdown, the user's profile, free space, Explorer
// windows, logged messages and the archive-bit setting.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/tests/installed_machine.h"
#include "machine/machine.h"
#include "win/base/clock.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/process/shutdown.h"
#include "win/token/token.h"
#include "win/ui/testing/driver.h"

namespace {

// Runs the core's Windows-facing helpers on temporary machines and checks both what they return
// and the traces they leave: registry values, log text, elapsed clock time, recorded shutdown
// requests or message boxes. The machine comes first in each test, since the helpers reach it
// without being handed it. Inputs are prepared by changing that machine, as setWindows does with
// its version and addProfile with its profile list. Several helpers take the Windows family or a
// CYRTOptions as an argument, so a test can pair a machine with a family that doesn't match it.
const win::HKEY kCU = win::HKEY_CURRENT_USER;
const win::HKEY kLM = win::HKEY_LOCAL_MACHINE;

// Pairs the two numbers GetWindowsVersion writes. They start at -1 so that an output left
// unwritten can't pass for 0/0, the expected answer for systems older than 4.
struct Version {
    int type = -1;
    int version = -1;
    bool operator==(const Version&) const = default;
};
// Lets a failed EXPECT_EQ print the pair readably, for example 3/48.
std::ostream& operator<<(std::ostream& os, const Version& v) { return os << v.type << "/" << v.version; }

Version windowsVersion() {
    Version v;
    GetWindowsVersion(&v.type, &v.version);
    return v;
}

// Gives the machine another Windows version by saving a changed copy of its profile; fields not
// set here keep their values. On platform 1 the build also carries the version: 4.10 build 1998
// becomes 0x040A07CE, while on platform 2 it is stored as it is. A failed save ends this function
// alone, so the caller still runs on.
void setWindows(machine::Machine& m, std::uint32_t platformId, std::uint32_t major, std::uint32_t minor,
                std::uint32_t build, const std::string& servicePack) {
    machine::Profile p = m.profile();
    p.windows.platformId = platformId;
    p.windows.major = major;
    p.windows.minor = minor;
    // Windows 9x keeps the version in the build number's high word.
    p.windows.buildNumber = platformId == 1 ? (major << 24 | minor << 16 | build) : build;
    p.windows.servicePack = servicePack;
    std::string error;
    ASSERT_TRUE(m.saveProfile(p, &error)) << error;
}

TEST(WindowsVersion, EveryMachineTemplate) {
    const struct {
        const char* templateName;
        Version expected;
    } cases[] = {
        {"95", {1, 1}},   {"98", {1, 4}},    {"98se", {1, 5}}, {"me", {1, 6}},
        {"nt4", {2, 20}}, {"2000", {3, 25}}, {"xp", {3, 48}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each machine is gone before the next template is set
        // up.
        machine::testing::TempMachine pc(c.templateName);
        EXPECT_EQ(windowsVersion(), c.expected) << c.templateName;
    }
}

TEST(WindowsVersion, EveryRowOfTheTable) {
    // The NT 4 rows hold the build at 1381 and vary the service pack alone: none and pack 1 share
    // 16, and packs 3 to 6a climb from 17 to 20. For 2000 the unlisted "Service Pack 3a" gets the
    // same 25 as no pack at all, and 5.2 gets the same 48 as 5.1.
    const struct {
        std::uint32_t platform, major, minor, build;
        const char* servicePack;
        Version expected;
    } cases[] = {
        {2, 3, 51, 1057, "Service Pack 5", {0, 0}},  // older than 4
        {1, 4, 0, 950, "", {1, 1}},                  // 95
        {1, 4, 0, 1111, " B", {1, 2}},               // 95 OSR2
        {1, 4, 0, 1111, " b", {1, 2}},               // second character upper-cased
        {1, 4, 3, 1214, " C", {1, 3}},               // 95 OSR2.5
        {1, 4, 10, 1998, " ", {1, 4}},               // 98
        {1, 4, 10, 2222, " A ", {1, 5}},             // 98 SE
        {1, 4, 90, 3000, " ", {1, 6}},               // ME
        {2, 4, 0, 1381, "", {2, 16}},
        {2, 4, 0, 1381, "Service Pack 1", {2, 16}},
        {2, 4, 0, 1381, "Service Pack 3", {2, 17}},
        {2, 4, 0, 1381, "Service Pack 4", {2, 18}},
        {2, 4, 0, 1381, "Service Pack 5", {2, 19}},
        {2, 4, 0, 1381, "Service Pack 6a", {2, 20}},
        {2, 5, 0, 2195, "Service Pack 2", {3, 32}},
        {2, 5, 0, 2195, "Service Pack 3", {3, 33}},
        {2, 5, 0, 2195, "Service Pack 3a", {3, 25}},  // the whole text is compared
        {2, 5, 0, 2195, "", {3, 25}},
        {2, 5, 0, 2128, "", {3, 24}},  // another build of 2000
        {2, 5, 1, 2600, "", {3, 48}},
        {2, 5, 2, 3790, "Service Pack 1", {3, 48}},
    };
    // One machine serves all rows, because setWindows overwrites all five version inputs on each
    // pass and nothing carries over.
    machine::testing::TempMachine pc;
    for (const auto& c : cases) {
        setWindows(pc.machine(), c.platform, c.major, c.minor, c.build, c.servicePack);
        EXPECT_EQ(windowsVersion(), c.expected)
            << c.major << "." << c.minor << " build " << c.build << " \"" << c.servicePack << "\"";
    }
}

TEST(ShutdownWindows, AddsPowerOffOnNtAndLeavesNoPrivilegeEnabled) {
    machine::testing::TempMachine pc;
    // Requests are recorded rather than carried out, and the record outlives a machine, so it is
    // emptied before counting.
    win::clearShutdownRequests();
    ShutdownWindows(3, win::EWX_SHUTDOWN);
    ShutdownWindows(0, win::EWX_SHUTDOWN);  // unknown family: no power-off
    ShutdownWindows(2, win::EWX_REBOOT);
    const auto requests = win::shutdownRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].flags, win::EWX_SHUTDOWN | win::EWX_POWEROFF);
    EXPECT_EQ(requests[1].flags, win::EWX_SHUTDOWN);
    // The restart passes through unchanged for an NT family too: power-off is added to a shutdown,
    // not to a reboot.
    EXPECT_EQ(requests[2].flags, win::EWX_REBOOT);
    // NT demands the shutdown privilege for these calls, so it has to be enabled for them and
    // switched off again afterwards.
    EXPECT_FALSE(win::privilegeEnabled(win::Privilege::Shutdown));
}

TEST(ShutdownWindows, Windows9xCallsDirectlyAndWithoutTokenNothingHappens) {
    machine::testing::TempMachine pc("98");
    win::clearShutdownRequests();
    ShutdownWindows(1, win::EWX_SHUTDOWN);
    ShutdownWindows(3, win::EWX_SHUTDOWN);  // an NT family on a machine without tokens
    const auto requests = win::shutdownRequests();
    // Two calls, one request: family 3 needs a token to enable the privilege, Windows 98 has none,
    // and the call ends before asking for a shutdown.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].flags, win::EWX_SHUTDOWN);
}

// Gives each test its own installed machine, since gtest builds a new fixture object per test;
// profile entries added in one don't reach another.
class UserProfile : public ::testing::Test {
protected:
    std::string list(const std::string& sid) const { return std::string(kProfileListKey) + sid; }
    // Writes a profile list entry, or overwrites the one already there for that SID, which is how
    // tests alter the user's own entry. The zero is appended to the string so that it is stored as
    // part of the data. Variables such as %SystemRoot% are stored unexpanded, leaving their
    // replacement to GetCurrentUserProfile.
    void addProfile(const std::string& sid, const char* image, win::DWORD state, win::DWORD refCount) {
        auto k = win::createKey(kLM, list(sid));
        ASSERT_TRUE(k);
        std::string text = image;
        text += '\0';
        ASSERT_TRUE(k->setValue("ProfileImagePath", win::REG_EXPAND_SZ, win::bytesOf(text)));
        ASSERT_TRUE(k->setDword("State", state));
        ASSERT_TRUE(k->setDword("RefCount", refCount));
    }
    std::string userSid() { return pc_.pc().machine().profile().user.sid; }
    // Reads back a value under the product key. The buffer starts zeroed and is one byte longer
    // than the size passed, so the text stays terminated.
    std::string rootValue(const char* name) const {
        char text[win::MAX_PATH + 1] = {};
        ReadRegistryValue(kCU, pc_.productKey().c_str(), name, text, win::MAX_PATH);
        return text;
    }
    InstalledMachine pc_;
};

TEST_F(UserProfile, IsTheLoggedOnUsersFolderAndIsRemembered) {
    CYRTOptions o;
    char logon[win::MAX_PATH], path[win::MAX_PATH];
    ASSERT_EQ(GetCurrentUserProfile(&o, logon, path), 1);
    EXPECT_STREQ(logon, "alice");
    EXPECT_STREQ(path, "C:\\Documents and Settings\\alice\\");  // %SystemDrive% replaced
    EXPECT_EQ(rootValue(kCurrentUserLogonValue), "alice");
    EXPECT_EQ(rootValue(kCurrentUserPathValue), path);

    // Nothing on the machine has changed, so the 0 comes from the family in the options and not
    // from the profile list.
    o.OSType = 2;
    EXPECT_EQ(GetCurrentUserProfile(&o, logon, path), 0);
}

TEST_F(UserProfile, SystemRootIsTheWindowsFolder) {
    // Replaces the entry the machine came with; State and RefCount are both non-zero, so it counts
    // as loaded.
    addProfile(userSid(), "%SystemRoot%\\Profiles\\alice", 1, 1);
    CYRTOptions o;
    char path[win::MAX_PATH];
    // The logon name is optional: with a null buffer the path is still found, but no name is
    // remembered in the registry.
    ASSERT_EQ(GetCurrentUserProfile(&o, nullptr, path), 1);
    EXPECT_STREQ(path, "C:\\WINDOWS\\Profiles\\alice\\");
    EXPECT_EQ(rootValue(kCurrentUserLogonValue), "");  // not asked for
}

TEST_F(UserProfile, OnlyALoadedProfileCountsAndTheUsersOwnComesFirst) {
    // Another user logged on as well, listed before this user.
    addProfile("S-1-5-21-1-1-1-1000", "C:\\Documents and Settings\\bob", 1, 1);
    CYRTOptions o;
    char path[win::MAX_PATH];
    ASSERT_EQ(GetCurrentUserProfile(&o, nullptr, path), 1);
    EXPECT_STREQ(path, "C:\\Documents and Settings\\alice\\");

    // The user's own entry not loaded: the first loaded one (State and RefCount set).
    addProfile(userSid(), "%SystemDrive%\\Documents and Settings\\alice", 0, 1);
    // Carol's SID sorts before bob's, yet her RefCount of 0 rules her out, as the State of 0 does
    // for alice. Bob alone has both set.
    addProfile("S-1-5-21-0-0-0-999", "C:\\Documents and Settings\\carol", 1, 0);
    ASSERT_EQ(GetCurrentUserProfile(&o, nullptr, path), 1);
    EXPECT_STREQ(path, "C:\\Documents and Settings\\bob\\");
}

TEST(DiskSpace, TheFirstWindows95UsesThe32BitCall) {
    machine::testing::TempMachine pc("95");
    std::uint64_t total = 0, free = 0;
    // The second argument is the Windows version within the family: 2 takes the 64-bit query,
    // while 1, further down, takes the cluster-based one.
    ASSERT_EQ(GetDiskSpace(1, 2, "E:\\", &total, &free), 1);
    const auto ex = win::getDiskFreeSpaceEx("E:\\");
    ASSERT_TRUE(ex);
    EXPECT_EQ(total, ex->totalBytes);
    EXPECT_EQ(free, ex->totalFreeBytes);

    ASSERT_EQ(GetDiskSpace(1, 1, "E:\\", &total, &free), 1);
    const auto g = win::getDiskFreeSpace("E:\\");
    ASSERT_TRUE(g);
    // Kept as a DWORD so that the products below wrap modulo 2^32 like those of the helper. A
    // volume of exactly 4 GiB would come out as 0, which is why total has to be smaller than the
    // true size.
    const win::DWORD cluster = g->sectorsPerCluster * g->bytesPerSector;
    EXPECT_EQ(total,
              win::DWORD(cluster * g->totalNumberOfClusters));  // 32-bit products, as they were
    EXPECT_EQ(free, win::DWORD(cluster * g->numberOfFreeClusters));
    EXPECT_LT(total, ex->totalBytes);  // 80 GiB does not fit 32 bits

    // A drive that isn't there gives 0 rather than a size.
    EXPECT_EQ(GetDiskSpace(3, 48, "Q:\\", &total, &free), 0);
}

// Explorer windows owned by this thread, which does not pump while
// CloseExplorerWindows waits: they never close.
TEST(CloseExplorerWindows, GivesUpAfterBoundedRounds) {
    machine::testing::TempMachine pc;
    EXPECT_EQ(CloseExplorerWindows(), 1);  // none open
    (void)win::registerClass({"ExploreWClass", {}});
    // Creating the window on this thread ties its messages to this thread, which is about to be
    // busy inside CloseExplorerWindows.
    auto w = win::createWindow({.className = "ExploreWClass", .title = "C:\\", .style = win::WS_VISIBLE});
    ASSERT_TRUE(w);
    const std::uint64_t start = pc.clock().tickCount64();
    EXPECT_EQ(CloseExplorerWindows(), 0);
    // The wait runs on the machine's own clock, so the elapsed time can be compared exactly:
    // 10,000 ms.
    EXPECT_EQ(pc.clock().tickCount64() - start, 40u * 250u);  // 40 rounds of 250 ms
    EXPECT_TRUE(win::isWindow(*w));
    // Giving up still has an effect: the window lives on but has been hidden.
    EXPECT_FALSE(win::isWindowVisible(*w));
    (void)win::destroyWindow(*w);
}

TEST(CloseExplorerWindows, ClosesWindowsThatAnswerWMClose) {
    machine::testing::TempMachine pc;
    win::RealClock real;  // the window's thread needs real time to answer
    // Replaces the machine's clock until the end of the scope. It is declared after real, so it is
    // destroyed first and never refers to a dead clock.
    win::ScopedClock useReal(real);
    (void)win::registerClass({"CabinetWClass", {}});
    // Holds the main thread back until the window exists. Without it CloseExplorerWindows could
    // run first, find nothing open and return 1 without closing anything.
    std::atomic<bool> ready = false;
    std::thread explorer([&] {
        // The window is created on the thread that pumps its messages, so WM_CLOSE is handled here
        // and destroys it. The loop tests isWindow before getMessage, which would otherwise block
        // once the window is gone. ready is set even when creation fails, so the main thread
        // doesn't spin forever.
        auto w = win::createWindow({.className = "CabinetWClass", .title = "My Documents"});
        ready = true;
        win::MSG msg;
        while (w && win::isWindow(*w) && win::getMessage(msg)) win::dispatchMessage(msg);
    });
    while (!ready) std::this_thread::yield();
    EXPECT_EQ(CloseExplorerWindows(), 1);
    // Has to come before the end of the scope: the thread uses ready by reference, and destroying
    // a joinable std::thread terminates the program.
    explorer.join();
    EXPECT_FALSE(win::findWindow("CabinetWClass", std::nullopt));
}

TEST(LogAndShowMessage, QuietLogsTheMessageInTheProgramFolder) {
    InstalledMachine pc;
    CYRTOptions o;
    char folder[win::MAX_PATH], path[win::MAX_PATH];
    // The middle argument selects the result: 1 gives the folder, 0 the full path of the log file
    // in it.
    GetLogFilePath(&o, 1, folder);
    GetLogFilePath(&o, 0, path);
    EXPECT_EQ(folder, pc.programFolder());
    EXPECT_EQ(std::string(path), pc.programFolder() + "Bakova.log");

    CBackupLog log;
    // The final 1 asks for quiet, so no box is shown and the result is 1. The log object starts
    // without a file; this first call gives it its Path.
    EXPECT_EQ(LogAndShowMessage(&o, &log, "The drive was not found.", "Backup", 0, 1), 1);
    EXPECT_STREQ(log.Path, path);
    EXPECT_EQ(LogAndShowMessage(&o, &log, std::string(300, 'x').c_str(), "Backup", 0, 1), 1);

    auto file = win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(file);
    std::string text(1024, '\0');
    // Shrinks the text to the bytes read. Otherwise the zero padding would count towards the size
    // of the second entry; a failed read leaves it empty.
    text.resize(file->read(text.data(), text.size()).valueOr(0));
    const std::string first = "\r\nUSER MESSAGE: The drive was not found.\r\n\r\n";
    ASSERT_TRUE(text.starts_with(first));
    const std::string second = text.substr(first.size());
    // The entry's opening takes 16 bytes and its closing line ends 4, so 235 of the 300 x's
    // remain.
    EXPECT_EQ(second.size(), 255u);  // a long message is cut so the entry keeps 255 bytes
    EXPECT_TRUE(second.ends_with("xxx\r\n\r\n"));
}

// Unless quiet, the message is also shown: a box without owner, in front of
// everything, whose answer is the result.
TEST(LogAndShowMessage, ShowsTheMessageAndAnswersTheButton) {
    InstalledMachine pc;
    CYRTOptions o;
    win::testing::UiDriver ui;
    CBackupLog log;
    // Answers are queued before the calls and used in order: No for the question, OK for "Done.".
    ui.answerMessageBoxes({win::IDNO, win::IDOK});
    EXPECT_EQ(
        LogAndShowMessage(&o, &log, "Go on without the drive?", "Backup", win::MB_YESNO | win::MB_ICONQUESTION, 0),
        win::IDNO);
    EXPECT_EQ(LogAndShowMessage(&o, nullptr, "Done.", "Backup", win::MB_OK, 0), win::IDOK);
    ASSERT_EQ(ui.messageBoxes().size(), 2u);
    const auto& box = ui.messageBoxes()[0];
    EXPECT_EQ(box.text, "Go on without the drive?");
    EXPECT_EQ(box.caption, "Backup");
    // The caller's buttons and icon are kept, and the foreground and system-modal flags are added
    // to them.
    EXPECT_EQ(box.type, win::MB_YESNO | win::MB_ICONQUESTION | win::MB_SETFOREGROUND | win::MB_SYSTEMMODAL);
    EXPECT_FALSE(box.owner);
    EXPECT_EQ(ui.messageBoxes()[1].text, "Done.");
    // Logged first, shown after; without a log only shown.
    auto file = win::createFile(log.Path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(file);
    std::string text(256, '\0');
    text.resize(file->read(text.data(), text.size()).valueOr(0));
    // An exact match on the whole text also shows that "Done." was not logged, as that call had no
    // log.
    EXPECT_EQ(text, "\r\nUSER MESSAGE: Go on without the drive?\r\n\r\n");
}

TEST(ReadUseArchiveBit, BeginsWithYes) {
    InstalledMachine pc;
    CYRTOptions o;
    const std::string mendwise = pc.key(kMendwiseKey);
    EXPECT_FALSE(ReadUseArchiveBit(&o));  // missing
    // Case matters, and one character after YES is tolerated, but the 12 characters of "YES and
    // more" read as off.
    const struct {
        std::string_view stored;
        bool on;
    } cases[] = {{"YES", true}, {"YESX", true}, {"YES and more", false}, {"yes", false}, {"NO", false}};
    for (const auto& c : cases) {
        // Each pass overwrites the same value. A string_view brings no terminator along, so the
        // data is stored without one.
        ASSERT_TRUE(win::createKey(kCU, mendwise)->setValue("UseArchiveBit", win::REG_SZ, win::bytesOf(c.stored)));
        EXPECT_EQ(ReadUseArchiveBit(&o), c.on) << c.stored;
    }
}

}  // namespace
