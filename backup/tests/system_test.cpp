// The real program on a machine made and filled with the suite's tools:
// quillet-machine install-suite, the set imported with quillet-reg, the
// launcher stood in for by quillet-msg-peer, headless with the unattended
// policy writing its transcript. Real time: the program runs on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher_commands.h"
#include "core/tests/golden.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/devices/devices.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/process/shutdown.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr char kProgramFolder[] = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\";
constexpr char kRoot[] = "HKCU\\Software\\Varnlee\\Quillet Maxiro\\1.0";
constexpr char kSet[] = "HKCU\\Software\\Varnlee\\Quillet Maxiro\\1.0\\Set 1";

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Lines linesOf(const fs::path& file) {
    Lines lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Starts a host program with its output dropped.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    return r == 0 ? pid : -1;
}

int runTool(std::vector<std::string> args) {
    const pid_t pid = spawn(std::move(args));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the results measured of this run's time, which differs every time.
std::string measured(const std::string& transcript) {
    static const std::regex figures("(1626|1628) \"[^\"]*\"");
    return std::regex_replace(transcript, figures, "$1 \"<measured>\"");
}

// Dates and times of the run, which differ every time.
std::string masked(std::string text) {
    static const std::regex date(
        "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Z][a-z]+ [0-9]{1,2}, "
        "[0-9]{4}");
    static const std::regex time("[0-9]{1,2}:[0-9]{2}(:[0-9]{2})? ?([AP]M)?");
    text = std::regex_replace(text, date, "<date>");
    return std::regex_replace(text, time, "<time>");
}

class BakovaSystem : public ::testing::Test {
protected:
    explicit BakovaSystem(const char* templateName = "xp") : pc(templateName) {
        EXPECT_EQ(runTool({QUILLET_MACHINE_TOOL, "install-suite"}), 0);
        EXPECT_EQ(runTool({QUILLET_REG_TOOL, "import", QUILLET_BACKUP_FIXTURES "/my_documents.reg"}), 0);
        EXPECT_TRUE(win::writeProgramPointer(std::string(kProgramFolder) + "Settavo.exe", QUILLET_BACKUP_STANDIN));
        ::setenv("QUILLET_UI_ANSWER_MS", "0", 1);
        ::setenv("QUILLET_UI_TRANSCRIPT", (pc.folder() / "transcript.txt").c_str(), 1);
        peer_ = spawn({QUILLET_MSG_PEER, "--class", kLauncherClass, "--log", (pc.folder() / "launcher.log").string()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!win::findWindow(kLauncherClass, {}) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~BakovaSystem() override {
        if (peer_ > 0) {
            ::kill(peer_, SIGKILL);
            ::waitpid(peer_, nullptr, 0);
        }
        ::unsetenv("QUILLET_UI_ANSWER_MS");
        ::unsetenv("QUILLET_UI_TRANSCRIPT");
    }

    // One run of the program, started as the launcher starts it.
    void bakova(const std::string& commandLine = std::string("\"") + kProgramFolder + "Bakova.exe\"") {
        (void)std::remove((pc.folder() / "transcript.txt").c_str());
        auto process = win::createProcess(nullptr, commandLine.c_str());
        ASSERT_TRUE(process) << win::errorName(process.error());
        ASSERT_EQ(win::waitForSingleObject(*process, 120'000), win::WAIT_OBJECT_0);
        EXPECT_EQ(process->exitCode().valueOr(1), 0u);
    }
    void set(const std::string& key, const char* name, const char* hexBytes, const char* type = "REG_SZ") {
        ASSERT_EQ(runTool({QUILLET_REG_TOOL, "set", key, name, type, hexBytes, "--hex"}), 0);
    }
    std::string value(const std::string& key, const char* name) {
        auto k =
            win::openKey(key.starts_with("HKLM") ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER, key.substr(5));
        if (!k) return "<none>";
        auto v = k->readValue(name);
        return v ? std::string(win::textOf(v->data)) : "<none>";
    }
    std::string transcript() { return readFile(pc.folder() / "transcript.txt"); }
    std::string log() { return readFile(pc.host(std::string(kProgramFolder) + "Bakova.log")); }
    // The launcher's record: what it was sent and what was posted to it. A
    // posted message reaches it after the program ended: wait for `atLeast`
    // lines a few seconds.
    Lines launcher(std::size_t atLeast = 0) {
        Lines lines;
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            for (const std::string& line : linesOf(pc.folder() / "launcher.log"))
                if (line.starts_with("sent ") || line.starts_with("posted ")) lines.push_back(line);
            if (lines.size() >= atLeast) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }
    // E:\My Backup\ as "relative path=content", sorted.
    Lines backupTree() {
        Lines lines;
        const fs::path top = pc.host("E:\\My Backup");
        if (!fs::exists(top)) return lines;
        for (const auto& e : fs::recursive_directory_iterator(top))
            if (e.is_regular_file()) lines.push_back(fs::relative(e.path(), top).string() + "=" + readFile(e.path()));
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The stand-in's record; it runs on its own, so give it a few seconds.
    Lines started() {
        const fs::path log = pc.folder() / "started.log";
        for (int i = 0; i < 500 && !readFile(log).ends_with('\n'); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return linesOf(log);
    }

    machine::testing::TempMachine pc;
    win::RealClock real;
    win::ScopedClock useReal{real};
    pid_t peer_ = -1;
};

TEST_F(BakovaSystem, AWholeRunBacksUpTheSetAndTellsTheLauncher) {
    bakova();
    EXPECT_EQ(launcher(3), (Lines{"sent 0x0111 40605 0", "sent 0x0111 40604 0", "posted 0x0113 0 0"}));
    std::string tree;
    for (const std::string& line : backupTree()) tree += line + "\n";
    const fs::path golden = QUILLET_BACKUP_GOLDEN;
    expectGoldenFile(tree, golden / "system_backup_tree.txt");
    expectGoldenFile(masked(log()), golden / "system_run.log");
    expectGoldenFile(measured(transcript()), golden / "system_run_transcript.txt");
    EXPECT_EQ(value(kRoot, "Status"), "Success");
    EXPECT_EQ(value(kRoot, "BackupLaunch"), "<none>");

    // Again: nothing new.
    bakova();
    EXPECT_NE(transcript().find("There are no new or changed files to back up"), std::string::npos) << transcript();
    EXPECT_EQ(transcript().find("dialog 1504"), std::string::npos) << "no results";
    EXPECT_EQ(value(kRoot, "Status"), "Success");

    // Nothing due: the question, answered with its default, opens the settings.
    set(kSet, "Enable", "4e4f");
    bakova();
    EXPECT_NE(transcript().find("No backup set is due now."), std::string::npos) << transcript();
    EXPECT_EQ(started(), Lines{std::string(kProgramFolder) + "Settavo.exe|" + kProgramFolder + "Settavo.exe"});
    EXPECT_EQ(value(kRoot, "Status"), "Cancel");
}

// A next run may start as soon as the semaphore is free: by then this run's
// drive records (a drive just locked again among them) must be saved.
TEST_F(BakovaSystem, TheSemaphoreIsFreeOnlyOnceTheDrivesAreSaved) {
    ASSERT_TRUE(win::catchUpHardware());  // the drives in Windows' view, to be detected and saved
    auto process = win::createProcess(nullptr, (std::string("\"") + kProgramFolder + "Bakova.exe\"").c_str());
    ASSERT_TRUE(process);
    const std::string devices = std::string(kRoot).substr(5) + "\\Device";
    std::string whenFree = "never free";
    bool held = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < deadline;) {
        if (win::openSemaphore(win::SEMAPHORE_MODIFY_STATE, "BAKOVA99")) {
            held = true;
        } else if (held) {
            auto key = win::openKey(win::HKEY_CURRENT_USER, devices);
            whenFree = key && !key->subkeyNames().valueOr({}).empty() ? "saved" : "not saved";
            break;
        }
    }
    ASSERT_EQ(win::waitForSingleObject(*process, 120'000), win::WAIT_OBJECT_0);
    EXPECT_EQ(whenFree, "saved");
}

TEST_F(BakovaSystem, TheLaunchersCompareCommandShowsTheListWithoutAskingFirst) {
    set(kRoot, "Status", "436f6d70617265");  // "Compare", as the launcher writes it
    bakova();
    const std::string shown = transcript();
    EXPECT_EQ(shown.find("dialog 1507"), std::string::npos) << "no choice first";
    const std::size_t list = shown.find("dialog 1500");
    ASSERT_NE(list, std::string::npos) << shown;
    const fs::path golden = QUILLET_BACKUP_GOLDEN;
    expectGoldenFile(shown.substr(list), golden / "system_compare_transcript.txt");
    EXPECT_TRUE(backupTree().empty()) << "the list was closed unused";
    EXPECT_EQ(value(kRoot, "Status"), "Cancel");
}

TEST_F(BakovaSystem, ASecondInstanceChangesNothing) {
    auto running = win::createSemaphore("BAKOVA99", 0, 1);
    ASSERT_TRUE(running);
    const std::string before = win::exportRegistry("HKEY_CURRENT_USER").valueOr("");
    bakova();
    EXPECT_EQ(win::exportRegistry("HKEY_CURRENT_USER").valueOr(""), before);
    EXPECT_TRUE(launcher().empty());
    EXPECT_EQ(transcript(), "");
    EXPECT_TRUE(backupTree().empty());
}

TEST_F(BakovaSystem, AnUnattendedRunShutsTheMachineDown) {
    set(kSet, "Unattended", "594553");
    set(kSet, "Shutdown", "594553");
    bakova();
    EXPECT_NE(transcript().find("The backup is complete. The computer shuts down in 60 seconds."), std::string::npos)
        << transcript();
    const auto requests = win::shutdownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].flags, unsigned(win::EWX_SHUTDOWN | win::EWX_POWEROFF));
    EXPECT_EQ(requests[0].program, std::string(kProgramFolder) + "Bakova.exe");
    EXPECT_EQ(backupTree().size(), 3u);
}

TEST_F(BakovaSystem, TheFirstSetupOnXpRestartsAndTheRunValueFinishesIt) {
    set(kRoot, "Status", "45787072657373");  // "Express"
    set(kRoot, "Bootability", "01", "REG_BINARY");
    bakova();
    EXPECT_EQ(value(kRoot, "Status"), "linkpending");
    const std::string run = value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Quillet Incremental");
    EXPECT_EQ(run, std::string("\"") + kProgramFolder + "Bakova.exe\"");
    const auto requests = win::shutdownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].flags, unsigned(win::EWX_REBOOT));
    EXPECT_NE(transcript().find("The computer restarts in 30 seconds"), std::string::npos) << transcript();

    // After the restart, Windows starts the Run value.
    bakova(run);
    EXPECT_EQ(value(kRoot, "Status"), "Success");
    EXPECT_EQ(value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Quillet Incremental"), "<none>");
}

TEST_F(BakovaSystem, TheFirstBackupOfACustomSetupChecksForTheUninstaller) {
    const std::string clearout = "C:\\WINDOWS\\Clearout.exe";
    ASSERT_TRUE(win::writeProgramPointer(clearout, QUILLET_BACKUP_STANDIN));
    set(kRoot, "Status", "437573746f6d");  // "Custom"
    bakova();
    EXPECT_EQ(started(), Lines{clearout + "|\"" + clearout + "\" /uninst /manual"});
    EXPECT_EQ(value(kRoot, "Status"), "Success");
    EXPECT_NE(value(std::string(kRoot) + "\\Setup Stats", "Files"), "<none>");
    EXPECT_EQ(value(std::string(kRoot) + "\\Setup Stats", "Display"), std::string(1, '\0'))
        << "the results showed the first backup's figures";
}

// The drive known from a first run, then pulled: the run waits for it (the
// policy leaves the wait to its own timers), goes on once it is attached
// again, and re-arms the drive's button at the end.
TEST_F(BakovaSystem, AMissingDriveIsWaitedForAndItsButtonReArmed) {
    bakova();  // the drive becomes known to the suite
    ASSERT_EQ(runTool({QUILLET_MACHINE_TOOL, "detach", "backup"}), 0);
    const std::size_t before = launcher(3).size();
    (void)std::remove((pc.folder() / "transcript.txt").c_str());
    ::setenv("QUILLET_UI_ANSWER_MS", "60000", 1);
    auto process = win::createProcess(nullptr, (std::string("\"") + kProgramFolder + "Bakova.exe\"").c_str());
    ASSERT_TRUE(process) << win::errorName(process.error());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (transcript().find("dialog 1505") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(transcript().find("dialog 1505"), std::string::npos) << transcript();
    EXPECT_EQ(runTool({QUILLET_MACHINE_TOOL, "attach", "backup"}), 0);
    ASSERT_EQ(win::waitForSingleObject(*process, 120'000), win::WAIT_OBJECT_0);
    EXPECT_NE(transcript().find("The drive your backups go to is not attached."), std::string::npos) << transcript();
    EXPECT_TRUE(std::regex_search(transcript(), std::regex("dialog 1505 \"[^\"]*\" -> IDOK\n")))
        << "the wait ended by itself: " << transcript();
    const Lines all = launcher(before + 4);
    EXPECT_EQ(Lines(all.begin() + std::ptrdiff_t(std::min(before, all.size())), all.end()),
              (Lines{"sent 0x0111 40605 0", "sent 0x0111 40604 0", "sent 0x0111 40614 0", "posted 0x0113 0 0"}))
        << "one pause for the run, none of the wait's own; the button re-armed";
    EXPECT_EQ(value(kRoot, "Status"), "Success");
}

// The whole second-chance cycle through the real programs: a file another
// program holds open fails in the first run and is listed; once released,
// the boot stages it; the next run backs it up where its set keeps it,
// empties staging and keeps the list.
TEST_F(BakovaSystem, AFileHeldOpenIsCopiedAtBootAndBackedUpByTheNextRun) {
    const std::string mendwise = std::string(kRoot) + "\\Mendwise";
    set(mendwise, "ResidentTransfer", "594553");             // "YES"
    set(mendwise, "ResFileTotal", "0a000000", "REG_DWORD");  // 10 MB
    const std::string letter = "C:\\Documents and Settings\\alice\\My Documents\\letter.txt";
    const std::string before = readFile(pc.host(letter));
    ASSERT_EQ(runTool({QUILLET_MACHINE_TOOL, "fault", "add", "held-open", letter}), 0);
    bakova();
    EXPECT_EQ(backupTree().size(), 2u) << "the letter could not be read";
    const fs::path quillet = pc.host("C:\\WINDOWS\\Quillet");
    const std::string list = readFile(quillet / "QLDR.LOG");
    EXPECT_TRUE(
        list.ends_with("\r\nC\\Device\\HarddiskVolume1\\Documents and Settings\\alice\\My "
                       "Documents\\letter.txt\r\n"))
        << list;

    ASSERT_EQ(runTool({QUILLET_MACHINE_TOOL, "fault", "clear"}), 0);
    ASSERT_EQ(runTool({QUILLET_MACHINE_TOOL, "reboot"}), 0);
    const fs::path staged = quillet / "C" / "Documents and Settings" / "alice" / "My Documents" / "letter.txt";
    EXPECT_EQ(readFile(staged), before) << "staged at boot";

    bakova();
    std::string tree;
    for (const std::string& line : backupTree()) tree += line + "\n";
    expectGoldenFile(tree, fs::path(QUILLET_BACKUP_GOLDEN) / "system_backup_tree.txt");
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(quillet))
        left.push_back(fs::relative(e.path(), quillet).string());
    EXPECT_EQ(left, Lines{"QLDR.LOG"}) << "staging emptied, the list kept";
    EXPECT_EQ(readFile(quillet / "QLDR.LOG").find('\\'), std::string::npos) << "the header alone";
    EXPECT_EQ(readFile(pc.host(letter)), before);
    EXPECT_NE(log().find("Files Copied By 2nd Chance Recovery Process"), std::string::npos) << log();
}

class BakovaBootableSystem : public BakovaSystem {
protected:
    BakovaBootableSystem() : BakovaSystem("xp-bootable") {}

    // quillet-reg export of MountedDevices, its value lines sorted: the
    // values the exchange wrote again stand last in the key.
    Lines mountedDevices() {
        const fs::path file = pc.folder() / "mounted.reg";
        EXPECT_EQ(runTool({QUILLET_REG_TOOL, "export", "HKLM\\SYSTEM\\MountedDevices", "-o", file.string()}), 0);
        std::string text = readFile(file);
        Lines lines;
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            const std::string line = text.substr(at, end - at);
            if (line.starts_with("  ")) lines.back() += line;  // a continued hex list
            else lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(BakovaBootableSystem, ASystemBackupWritesTheCopysHivesAndLeavesMountedDevicesAsItWas) {
    ASSERT_EQ(runTool({QUILLET_REG_TOOL, "import", QUILLET_BACKUP_FIXTURES "/bootable_copy.reg"}), 0);
    set(kSet, "SystemBackup", "594553");
    ASSERT_TRUE(win::catchUpHardware());
    const Lines before = mountedDevices();
    ASSERT_GE(before.size(), 3u) << "C: and E: at least";

    bakova();
    EXPECT_EQ(mountedDevices(), before);
    EXPECT_NE(transcript().find("Bringing the copy of Windows on the backup drive up to date"), std::string::npos)
        << transcript();
    const std::string config = "E:\\WINDOWS\\system32\\config\\";
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n[";
    for (const char* hive : {"DEFAULT", "SAM", "SECURITY", "SOFTWARE", "SYSTEM"})
        EXPECT_TRUE(readFile(pc.host(config + hive)).starts_with(header)) << hive;
    EXPECT_FALSE(fs::exists(pc.host(config + "HARDWARE")));
    EXPECT_TRUE(readFile(pc.host("E:\\Documents and Settings\\alice\\ntuser.dat"))
                    .starts_with(header + "HKEY_USERS\\S-1-5-21-1004336348-1177238915-682003330-1003]"));
    EXPECT_EQ(log().find("bootable copy"), std::string::npos) << log();
    EXPECT_EQ(backupTree().size(), 3u);
}

}  // namespace
