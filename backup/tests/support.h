#pragma once
// What the backup program's tests share: a machine with the suite installed
// on which the test is the backup program, backup sets written as the
// settings program writes them, a stand-in launcher window that records what
// it is sent, and readers of files, the log and the registry.
//
//   BackupProgramTest::SetUp() ...
//   writeSet(1, {.name = "My Documents", .items = {{"C:\\Docs\\*.*", "E:\\My Backup\\"}}});
//   int result = runBakova();                          // one whole run, in process
//   EXPECT_EQ(launcher.lines(), (Lines{"WM_COMMAND 40605 0", "WM_COMMAND 40604 0", "WM_TIMER 0
//   0"}));

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/tests/installed_machine.h"
#include "core/tests/launcher_recorder.h"
#include "win/msg/messages.h"
#include "win/ui/testing/driver.h"

struct ItemPaths {
    std::string source;
    std::string backup;
};

// A set as the settings program saves it: every yes/no value, FullPaths
// beside Synchro, VersionNumber beside Versions, the schedule, the times.
struct SetValues {
    std::string name = "My Documents";
    bool enable = true, verify = false, unattended = false, shutdown = false, synchro = false, versions = false,
         systemBackup = false, background = false;
    std::uint32_t versionNumber = 1;
    std::uint32_t scheduleType = 0;
    std::uint32_t dayofWeek = 0;  // weekly schedule: bit 0 Sunday .. bit 6 Saturday
    std::vector<ItemPaths> items;
    const char* scheduled = nullptr;  // the launcher's hand-off mark, when given
};

class BackupProgramTest : public ::testing::Test {
protected:
    explicit BackupProgramTest(const char* templateName = "xp");
    ~BackupProgramTest() override;

    std::string root() const { return pc.productKey(); }
    // The process's options record (GetOptions); the fixture deletes it.
    CYRTOptions* options();
    void writeSet(int number, const SetValues& values);
    void writeSetCount(int count);
    void setText(const std::string& key, const char* name, const std::string& text);  // no zero
    void setDword(const std::string& key, const char* name, std::uint32_t value);
    std::string text(const std::string& key, const char* name);     // "" when missing
    std::uint32_t dword(const std::string& key, const char* name);  // 0 when missing
    bool exists(const std::string& key, const char* name);

    // Files of the machine (Windows paths).
    void file(const std::string& path, const std::string& content);
    std::string read(const std::string& path);  // "<missing>" when it cannot be read
    // The files below a folder, "relative\path=content", sorted.
    Lines tree(const std::string& folder);
    std::string logText();
    // quillet-reg export of a key.
    std::string exportKey(const std::string& key);

    // One whole run in process: CBackupApp's InitInstance, then its end.
    // The result of RunBackup (0 when the run did not start).
    int runBakova();

    // The summary pressed with OK (it is shown unless BackupTimePrompted).
    void acceptSummary();

    InstalledMachine pc;
    win::testing::UiDriver ui;
    LauncherRecorder launcher;
};

// The program file a stand-in answers as (Settavo.exe, Clearout.exe), placed
// at a Windows path; it records its own path and command line in the
// machine's started.log.
void placeStandIn(const std::string& windowsPath);
Lines startedPrograms(const InstalledMachine& pc);

// A test case's name from its description: "a launcher run of a marked set"
// -> ALauncherRunOfAMarkedSet.
std::string CaseName(const std::string& what);
