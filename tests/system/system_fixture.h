#pragma once
// A fresh machine with the suite installed, the real launcher and backup
// program, headless with the unattended policy writing one transcript for
// every program, and what a person does to it: press, attach, detach, close.
// Real time by default: the programs run on the host's clock, so every wait
// is for a condition, bounded generously. On the machine's virtual clock
// (`virtualAt`), time moves only when the test moves it, and the helpers'
// waits move it an event at a time (see advanceUntil).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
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
    // still going while the test acts on its first question. `virtualAt`:
    // the machine's local time "YYYY-MM-DD HH:MM:SS" at which its clock
    // stands still for every program ("": the host's clock).
    explicit SystemTest(std::string_view templateName = "xp", int answerMs = 0, std::string_view virtualAt = {});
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
    // (detection, the button armed) is done; also one started again after
    // an earlier launcher closed.
    win::HWND startLauncher();
    // One poll tick, handled when this returns.
    void tick();
    // WM_CLOSE as the uninstaller sends it, `count` times at once; the
    // launcher's exit code.
    win::DWORD closeLauncher(int count = 1);
    // One run started by hand (no hand-off value), waited for.
    void runBackupProgram();
    // Kills the running backup program as `kill -9` does, and waits until its
    // process is gone; false when none runs.
    [[nodiscard]] bool killBackupProgram();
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

    // ---- the machine's virtual clock (constructed with `virtualAt`)
    // The programs' timers (setTimer, timed waits, sleeps, the answer delay
    // of QUILLET_UI_ANSWER_MS) run on it; the bounds of cross-process sends
    // and the test's own waits stay real.
protected:
    bool onVirtualClock() const { return machineClock_ != nullptr; }
    // Every timer of every program due within `time` fires, in time order,
    // and all is handled when this returns.
    void advance(std::chrono::milliseconds time);
    // Moves time on from one program's due point to the next until `done`
    // holds, at most `bound` of virtual time; false when it never did.
    // Each point is handled before `done` is asked.
    [[nodiscard]] bool advanceUntil(const std::function<bool()>& done,
                                    std::chrono::milliseconds bound = std::chrono::minutes(10));
    // The machine's local time, "YYYY-MM-DD HH:MM:SS".
    std::string localTime();
    // Either clock: advanceUntil on the virtual one, waitFor on the real one.
    [[nodiscard]] bool passUntil(const std::function<bool()>& done);
    // `text` against tests/system/golden/<name>; QUILLET_UPDATE_GOLDEN=1
    // rewrites the file.
    static void expectGolden(const std::string& name, const std::string& text);
    // The log with each run's time of day as "<time>" (its date kept): how
    // much of the machine's time a run takes varies a little with the
    // drives' spin waits, and a run near a minute's end may cross it.
    static std::string withoutTimesOfDay(const std::string& log);

private:
    class SenderClock;
    void startVirtualClock(std::string_view local);
    int sendsCounted() const;
    machine::MachineClock* machineClock_ = nullptr;
    std::unique_ptr<SenderClock> senderClock_;
    std::optional<win::ScopedClock> useSender_;
};

}  // namespace quillet::system
