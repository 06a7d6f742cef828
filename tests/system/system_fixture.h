#pragma once
// A fresh machine with the suite installed, the real launcher and backup
// program, headless with the unattended policy writing one transcript for
// every program, and what a person does to it: press, attach, detach, close.
// Real time: the programs run on their own clocks, so every wait is for a
// condition, bounded generously.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "machine/hardware.h"
#include "testbed/suite_install.h"
#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/msg/window.h"
#include "win/process/process.h"

namespace quillet::system {

using Lines = std::vector<std::string>;
// Relative path to content.
using Tree = std::map<std::string, std::string>;

inline constexpr char kDocuments[] = "C:\\Documents and Settings\\alice\\My Documents";
// Where set 1 of backup/tests/fixtures/my_documents.reg puts them.
inline constexpr char kDocumentsCopy[] = "E:\\My Backup\\Documents and Settings\\alice\\My Documents";

class SystemTest : public ::testing::Test {
protected:
    // `answerMs`: how long each question of the programs waits for a person
    // before the unattended policy answers it; long enough, a run is surely
    // still going while the test acts on its first question.
    explicit SystemTest(std::string_view templateName = "xp", int answerMs = 0);
    ~SystemTest() override;

    // ---- the suite's registry, below the product key ("" for the key itself)
    void importSets(const std::filesystem::path& regFile);
    std::string value(const std::string& key, const char* name);  // "<none>" when missing
    void setText(const std::string& key, const char* name, std::string_view text);
    void setDword(const std::string& key, const char* name, std::uint32_t value);
    // Set n as the settings program saves an enabled one with one item, and
    // the count of sets.
    void addSet(int n, std::string_view name, std::string_view from, std::string_view to, bool background);
    // The \Device subkey of the drive whose `Interface` is `bus`; "" if none.
    std::string deviceKey(std::string_view bus);

    // ---- the drive
    machine::ButtonView button(std::string_view disk = "backup");
    // An event as `quillet-machine` makes it: the hardware changes, then
    // Windows' view of it follows.
    machine::EventResult press(std::string_view disk = "backup");
    machine::EventResult attach(std::string_view disk = "backup");
    machine::EventResult detach(std::string_view disk = "backup");

    // ---- the programs
    // The launcher from its place in the program folder, once its start
    // (detection, the button armed) is done.
    win::HWND startLauncher();
    // One poll tick, handled when this returns.
    void tick();
    // WM_CLOSE as the uninstaller sends it, `count` times at once; the
    // launcher's exit code.
    win::DWORD closeLauncher(int count = 1);
    // One run started by hand (no hand-off value), waited for.
    void runBackupProgram();
    // Runs started so far (the log's launch times), and whether one is going.
    int runsStarted();
    bool backupRunning();
    // A run is going and has asked "Your backup is about to start" (1513).
    bool runAsking();
    // Waits until `runs` runs have started and none is going; false when
    // more have started.
    [[nodiscard]] bool waitForRuns(int runs);
    [[nodiscard]] static bool waitFor(const std::function<bool()>& done,
                                      std::chrono::seconds bound = std::chrono::seconds(90));

    // ---- what a person sees
    std::string transcript();
    // The transcript's dialogs and boxes as they opened, and the tray's
    // requests.
    Lines shown();
    Lines tray();
    std::string log();
    Tree tree(const std::string& windowsFolder);
    void writeFile(const std::string& windowsPath, std::string_view content);

    machine::testing::TempMachine pc;
    win::RealClock real;
    win::ScopedClock useReal;
    machine::SuiteInstallResult suite;
    win::HWND launcherWindow{};

private:
    std::string path(const std::string& key) const;  // "" is the product key

    win::Process launcher_;
};

}  // namespace quillet::system
