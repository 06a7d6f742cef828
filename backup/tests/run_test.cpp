// Whole runs of the backup program in process, with the real engine: what
// the registry, the backup drive, the log, the launcher and the machine's
// shutdown record hold afterwards, for the ways a run can start and end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "backup/backup_app.h"
#include "backup/device_wait.h"
#include "backup/resource_ids.h"
#include "backup/tests/support.h"
#include "core/backup_sets.h"
#include "core/registry_tree.h"
#include "core/tests/golden.h"
#include "machine/faults.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/process/shutdown.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"

namespace {

using win::testing::DialogView;

// The trailing backslash matters here and in the paths below: the tests append "*.*" or a file
// name such as "letter.txt" directly.
constexpr char kDocuments[] = "C:\\Documents and Settings\\alice\\My Documents\\";
constexpr char kBackup[] = "E:\\My Backup\\";
// Where the template's documents land below the destination.
constexpr char kCopies[] = "E:\\My Backup\\Documents and Settings\\alice\\My Documents\\";
// Windows 9x keeps them in a folder of the drive's root.
constexpr char kDocuments9x[] = "C:\\My Documents\\";
constexpr char kCopies9x[] = "E:\\My Backup\\My Documents\\";

// What the launcher has received once a run got past its settings, in this order. Cancelled runs
// that end with 2 leave the same three lines. A run that finds no settings leaves just the last
// one, and a second instance leaves none.
const Lines kLauncherTrace{"WM_COMMAND 40605 0", "WM_COMMAND 40604 0", "WM_TIMER 0 0"};
// One "relative path=contents" entry per file, in the form and order that tree() returns. The
// whole list is compared, so an extra file below the copies fails a test as surely as a missing
// one.
const Lines kTemplateDocuments{"Budget 2003.csv=Month,Amount\r\nJanuary,1200\r\nFebruary,1350\r\n",
                               "Photos\\holiday.txt=Photos from the summer holiday.\r\n",
                               "letter.txt=Dear Bob,\r\nthe backup drive arrived today.\r\nAlice\r\n"};

// Fixture for all tests here. It adds to BackupProgramTest the document paths that depend on the
// Windows family, a ready backup set of those documents, and readers for two results that several
// checks need as plain text.
class RunTest : public BackupProgramTest {
protected:
    // The default argument lets TEST_F construct the fixture without arguments, on "xp"; Scenarios
    // passes its own template. The family is read from the first character: "98se" gives true,
    // "xp" and "2000" give false.
    explicit RunTest(const char* templateName = "xp")
        : BackupProgramTest(templateName), nine_(std::string(templateName).starts_with("9")) {}

    // Tests that can run on a 9x template must use documents() and copies(). Tests that name
    // kDocuments or kCopies directly depend on the default "xp" template.
    std::string documents() const { return nine_ ? kDocuments9x : kDocuments; }
    std::string copies() const { return nine_ ? kCopies9x : kCopies; }
    // Writes set 1 with the documents as its single item. The caller's items are replaced, while
    // its other values, such as unattended or scheduled, are kept; the argument is a copy, so the
    // caller's object doesn't change.
    void writeDocumentsSet(SetValues values = {}) {
        values.items = {{documents() + "*.*", kBackup}};
        writeSet(1, values);
        writeSetCount(1);
    }
    std::string hklmRunValue() {
        auto key = win::openKey(win::HKEY_LOCAL_MACHINE, kRunKey);
        if (!key) return "<none>";
        auto v = key->readValue(kRunIncrementalValue);
        return v ? std::string(win::textOf(v->data)) : "<none>";
    }
    bool nine_;
    // Lists the template ids of the dialogs that became visible, as decimal text, for comparison
    // with Scenario::dialogs. Dialogs created but not shown are left out, and a template shown
    // twice is listed twice, as 1508 is in an ordinary run.
    Lines shownDialogs() {
        Lines ids;
        for (const auto& d : ui.dialogs())
            if (d.shown) ids.push_back(std::to_string(d.templateId));
        return ids;
    }
};

// ---- the ways a run starts and ends ----

struct Scenario {
    // Names the case in the test's name and in failure output, so each row needs a different text.
    // The rows use designated initializers, which C++ requires in declaration order: moving a
    // field here means moving it in the rows too.
    const char* what;
    const char* templateName = "xp";
    const char* status = "Success";
    // Null leaves the value unwritten, which stands for a run that the launcher did not start.
    const char* backupLaunch = nullptr;
    bool bootable = false;
    // Its items have no effect, since writeDocumentsSet replaces them.
    SetValues set{};
    bool summaryCancelled = false;
    // Matters in rows whose run reaches dialog 1505, the one that can end in a shutdown or
    // restart.
    bool countdownCancelled = false;
    // Expected.
    int result = 1;
    // The Status value after the run. It can differ from the starting one even on success:
    // "Express" becomes "linkpending" when a restart is due.
    const char* finalStatus = "Success";
    Lines dialogs{};                  // as they ended
    std::uint32_t shutdownFlags = 0;  // 0: no shutdown asked
    // Whether the machine-wide Run value exists afterwards. The "linkpending" row starts with one
    // in place and expects it gone.
    bool runValue = false;
    bool setupStats = false;
    bool uninstallerStarted = false;
    bool copied = true;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.what; }

// GetParam() can be used in the initializer list because it is static and GoogleTest sets the
// parameter before it constructs the fixture. The machine's template must be known that early, as
// the base constructor takes it.
class Scenarios : public RunTest, public ::testing::WithParamInterface<Scenario> {
protected:
    Scenarios() : RunTest(GetParam().templateName) {}
};

// Seeds the registry from the row, registers an answer for each dialog the run may show, runs the
// program once, and then compares everything it left behind. The checks after the run are the same
// for all rows, so a new way to end a run needs a row and not a new test.
TEST_P(Scenarios, EndAsTheirStartAndAnswersSay) {
    const Scenario& s = GetParam();
    setText(root(), kStatusValue, s.status);
    if (s.backupLaunch) setText(root(), kBackupLaunchValue, s.backupLaunch);
    if (s.bootable) {
        // The flag is a REG_BINARY value of a single byte, so it is passed as a one-element span
        // of bytes.
        const std::uint8_t one = 1;
        ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, root())
                        ->setValue(kBootabilityValue, win::REG_BINARY, std::as_bytes(std::span(&one, 1))));
    }
    // Stands for the Run entry that the run before the restart registered. The path is a dummy, as
    // the test just checks that the run removes the entry.
    if (std::string(s.status) == kStatusLinkPending) {
        ASSERT_TRUE(win::createKey(win::HKEY_LOCAL_MACHINE, kRunKey)
                        ->setValue(kRunIncrementalValue, win::REG_SZ, win::bytesOf("C:\\x.exe")));
    }
    writeDocumentsSet(s.set);
    placeStandIn(win::getWindowsDirectory() + "\\Clearout.exe");
    ui.on(IDD_SUMMARY, [&](DialogView& d) { d.click(s.summaryCancelled ? win::IDCANCEL : win::IDOK); });
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    ui.on(IDD_FILE_LIST, [](DialogView& d) { d.click(win::IDCANCEL); });
    // Without a click the countdown is left to itself, and the rows then expect the shutdown or
    // restart request. With Cancel the same dialog is shown but no request may follow.
    ui.on(1505, [&](DialogView& d) {
        if (s.countdownCancelled) d.click(win::IDCANCEL);
    });
    // The mask keeps just the button bits, because a box's type also carries its icon: MB_YESNO
    // with a question icon is 0x24, and 0x24 & 0x0F is 4, MB_YESNO. Yes/No questions are answered
    // No, so an unexpected one stops the run instead of passing unnoticed.
    ui.onMessageBox([](const win::testing::MessageBoxRecord& box) {
        return (box.type & win::MB_TYPEMASK) == win::MB_YESNO ? win::IDNO : win::IDOK;
    });

    EXPECT_EQ(runBakova(), s.result);
    EXPECT_EQ(text(root(), kStatusValue), s.finalStatus);
    // Holds in all rows, whether the value was written above or not: a run may not leave it for
    // the next one.
    EXPECT_FALSE(exists(root(), kBackupLaunchValue));
    EXPECT_EQ(shownDialogs(), s.dialogs);
    EXPECT_EQ(launcher.lines(), kLauncherTrace);
    // A request is recorded by the simulated machine rather than carried out, so its number and
    // exact flags can be checked. Size comes first, as ASSERT, because the next line indexes the
    // list.
    const auto requests = win::shutdownRequests();
    if (s.shutdownFlags) {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].flags, s.shutdownFlags);
    } else {
        EXPECT_TRUE(requests.empty());
    }
    EXPECT_EQ(hklmRunValue() != "<none>", s.runValue);
    if (s.runValue) {
        EXPECT_EQ(hklmRunValue(), "\"" + pc.programFolder() + "Bakova.exe\"") << "quoted, as the path has blanks";
    }
    EXPECT_EQ(exists(RegistryTreePath(root(), kSetupStatsKey), kSetupStatsFilesValue), s.setupStats);
    if (s.uninstallerStarted) {
        EXPECT_EQ(startedPrograms(pc), Lines{win::getWindowsDirectory() + "\\Clearout.exe|\"" +
                                             win::getWindowsDirectory() + "\\Clearout.exe\" /uninst /manual"});
    } else {
        EXPECT_FALSE(std::filesystem::exists(pc.pc().folder() / "started.log"));
    }
    EXPECT_EQ(tree(copies()), s.copied ? kTemplateDocuments : Lines{});
    // Expected of cancelled runs as well as successful ones, so it has no field in Scenario.
    EXPECT_FALSE(text(RegistryTreePath(root(), kSettingsKey), kReminderBackupValue).empty());
}

// A set that runs without a user: its results dialog 1504 doesn't appear, and with shutdown the
// run goes on to countdown 1505.
SetValues unattended(bool shutdown) {
    SetValues s;
    s.unattended = true;
    s.shutdown = shutdown;
    return s;
}

// A set marked as due. A launcher run takes the marked sets, and ends with 2 after the first two
// dialogs if it finds none.
SetValues marked() {
    SetValues s;
    s.scheduled = "YES";
    return s;
}

// Both flags together, so the machine is powered off too. The restart after a first backup asks
// for EWX_REBOOT alone.
constexpr std::uint32_t kShutdownNt = win::EWX_SHUTDOWN | win::EWX_POWEROFF;

// Read the dialog lists against the first row. First backups ("Express" or "Custom") start without
// 1510, and a cancelled summary stops at 1513. The last one tells the ending: 1504 for results,
// 1505 for a countdown, 1501 for an unattended run without shutdown. On Windows 98 SE a bootable
// first backup ends like one that isn't bootable, with the uninstaller and no restart. CaseName
// turns the descriptions into test names, in which GoogleTest accepts just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Run, Scenarios,
    ::testing::Values(Scenario{.what = "an ordinary run",
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1504"}},
                      Scenario{.what = "a run on Windows 2000",
                               .templateName = "2000",
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1504"}},
                      Scenario{.what = "a run on Windows 98 SE",
                               .templateName = "98se",
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1504"}},
                      Scenario{.what = "a compare run from the launcher's command, its list closed",
                               .status = "Compare",
                               .result = 2,
                               .finalStatus = "Cancel",
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1508", "1500"},
                               .copied = false},
                      Scenario{.what = "a launcher run of a marked set",
                               .backupLaunch = "Launcher",
                               .set = marked(),
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1504"}},
                      Scenario{.what = "a launcher run with nothing marked",
                               .backupLaunch = "Launcher",
                               .result = 2,
                               .finalStatus = "Cancel",
                               .dialogs = {"1510", "1508"},
                               .copied = false},
                      Scenario{.what = "a cancelled summary",
                               .summaryCancelled = true,
                               .result = 2,
                               .finalStatus = "Cancel",
                               .dialogs = {"1510", "1508", "1508", "1513"},
                               .copied = false},
                      Scenario{.what = "an unattended run that shuts down",
                               .set = unattended(true),
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1505"},
                               .shutdownFlags = kShutdownNt},
                      Scenario{.what = "an unattended run whose countdown is cancelled",
                               .set = unattended(true),
                               .countdownCancelled = true,
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1505"}},
                      Scenario{.what = "an unattended run without shutdown",
                               .set = unattended(false),
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501"}},
                      Scenario{.what = "the first backup after an Express setup, bootable: a restart",
                               .status = "Express",
                               .bootable = true,
                               .finalStatus = "linkpending",
                               .dialogs = {"1508", "1508", "1513", "1503", "1501", "1505"},
                               .shutdownFlags = win::EWX_REBOOT,
                               .runValue = true,
                               .setupStats = true},
                      Scenario{.what = "the first backup after a Custom setup, restart cancelled",
                               .status = "Custom",
                               .bootable = true,
                               .countdownCancelled = true,
                               .finalStatus = "linkpending",
                               .dialogs = {"1508", "1508", "1513", "1503", "1501", "1505"},
                               .runValue = true,
                               .setupStats = true},
                      Scenario{.what = "the first backup after setup, not bootable",
                               .status = "Custom",
                               .dialogs = {"1508", "1508", "1513", "1503", "1501", "1504"},
                               .setupStats = true,
                               .uninstallerStarted = true},
                      Scenario{.what = "the first backup after setup on Windows 98 SE, bootable",
                               .templateName = "98se",
                               .status = "Express",
                               .bootable = true,
                               .dialogs = {"1508", "1508", "1513", "1503", "1501", "1504"},
                               .setupStats = true,
                               .uninstallerStarted = true},
                      Scenario{.what = "a first backup that fails",
                               .status = "Express",
                               .bootable = true,
                               .summaryCancelled = true,
                               .result = 2,
                               .finalStatus = "Cancel",
                               .dialogs = {"1508", "1508", "1513"},
                               .copied = false},
                      Scenario{.what = "the start after the restart",
                               .status = "linkpending",
                               .bootable = true,
                               .dialogs = {"1510", "1508", "1508", "1513", "1503", "1501", "1504"}}),
    [](const auto& param) { return CaseName(param.param.what); });

// ---- single behaviours ----

TEST_F(RunTest, AWholeRunLeavesTheRegistryAsItsGoldenExport) {
    writeDocumentsSet();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    EXPECT_EQ(runBakova(), 1);
    // The export covers the program's whole key, so an added, dropped or changed value shows up
    // here even if no other test looks at it. A deliberate change to what a run stores must also
    // change the golden file.
    expectGoldenFile(exportKey(root()), std::string(QUILLET_BACKUP_GOLDEN) + "/registry_after_run.reg");
    EXPECT_NE(logText().find("Backup Paths"), std::string::npos) << logText();
}

TEST_F(RunTest, CompareModeOffersItsChoiceAndDontAskIsSavedAtTheEnd) {
    writeDocumentsSet();
    // Written before LoadSettings, so that the options loaded for set 1 already hold "YES" and the
    // run offers its list.
    setText(RegistryTreePath(root(), kSettingsKey), kRestoreFilesValue, "YES");
    options()->LoadSettings(1);
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    std::string count;
    ui.on(IDD_LIST_CHOICE, [&](DialogView& d) {
        count = d.text(IDC_LIST_CHOICE_COUNT);
        // The box has to be ticked before OK, since OK closes the dialog. Its effect is seen at
        // the end, when the stored "YES" has become "NO".
        d.click(IDC_LIST_DONT_ASK);
        d.click(win::IDOK);  // back up everything
    });
    EXPECT_EQ(runBakova(), 1);
    EXPECT_EQ(count, "5") << "three files and the two folders they need";
    EXPECT_EQ(tree(copies()), kTemplateDocuments);
    EXPECT_EQ(text(RegistryTreePath(root(), kSettingsKey), kRestoreFilesValue), "NO");
}

TEST_F(RunTest, NothingNewEndsWithThree) {
    writeDocumentsSet();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    // The first run makes the copies that the second compares with. It has to succeed, or the
    // second would find new files and the test would say nothing about 3.
    ASSERT_EQ(runBakova(), 1);
    ui.answerMessageBoxes({win::IDOK});
    EXPECT_EQ(runBakova(), 3);
    // Records add up over the runs of one test, so a single box also proves that the first run
    // showed none.
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, "There are no new or changed files to back up: your backup is up to date.");
    EXPECT_NE(logText().find("USER MESSAGE: There are no new or changed files"), std::string::npos);
    EXPECT_EQ(text(root(), kStatusValue), "Success");
}

// The program tells a running instance by a named semaphore. Holding it for the whole test makes
// this run the second one, which has to leave with 0 before it changes, shows, logs or sends
// anything.
TEST_F(RunTest, ASecondInstanceChangesNothing) {
    writeDocumentsSet();
    // Gives a second instance something to take by mistake: this value belongs to the instance
    // already at work, and its loss would show in the export below.
    setText(root(), kBackupLaunchValue, "Launcher");
    // The handle must stay open until the checks are done, as the name exists just as long as a
    // handle to it does.
    auto running = win::createSemaphore("BAKOVA99", 0, 1);
    ASSERT_TRUE(running);
    const std::string before = win::exportRegistry("HKEY_CURRENT_USER").valueOr("");
    EXPECT_EQ(runBakova(), 0);
    EXPECT_EQ(win::exportRegistry("HKEY_CURRENT_USER").valueOr(""), before);
    EXPECT_TRUE(ui.dialogs().empty());
    EXPECT_TRUE(launcher.lines().empty());
    EXPECT_EQ(logText(), "");
}

TEST_F(RunTest, ARunTakesWhatItWasStartedWithAtItsStartSoThatNoneOutlivesIt) {
    // The launcher's run of a marked set.
    setText(root(), kBackupLaunchValue, "Launcher");
    writeDocumentsSet(marked());
    // Filled in while the summary is open, in the middle of the run; reading the values after the
    // run couldn't tell an early removal from a late one. Being optional, it also shows whether
    // the summary came up at all.
    std::optional<std::pair<bool, std::string>> seen;
    ui.on(IDD_SUMMARY, [&](DialogView& d) {
        // What a kill here would leave behind for the next run.
        seen = {exists(root(), kBackupLaunchValue), text(SetKeyPath(root(), 1), kScheduledValue)};
        d.click(win::IDOK);
    });
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    EXPECT_EQ(runBakova(), 1);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->first) << "BackupLaunch";
    EXPECT_EQ(seen->second, "NO") << "Scheduled";
    EXPECT_EQ(tree(copies()), kTemplateDocuments) << "the marked set ran as the launcher's";
}

TEST_F(RunTest, ARunOfAnyKindRemovesTheCopiesAKilledRunLeftInAWorkFolder) {
    // Nothing due, nothing scanned: the run ends at its first question.
    ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDNO; });
    // One leftover per drive, each named "~ql", eight hex digits and ".tmp". Cleaning just the
    // backup drive would leave the second.
    const std::string leftovers[] = {"E:\\~qlwork\\~ql0A1B2C3D.tmp", "C:\\~qlwork\\~qlFFFFFFFF.tmp"};
    for (const std::string& path : leftovers) {
        (void)win::createDirectory(path.substr(0, path.rfind('\\')));
        file(path, "half a copy");
        // The attribute is part of what marks a leftover. Without it the file would count as a
        // person's own, like the ~ql01234567.tmp below, which has the right name but not the
        // attribute.
        ASSERT_TRUE(win::setFileAttributes(path, win::FILE_ATTRIBUTE_TEMPORARY));
    }
    // Not of the temporary form: a person's own files stay, and their folder.
    file("E:\\~qlwork\\~ql0A1B2C3D.txt", "mine");
    file("C:\\~qlwork\\~ql01234567.tmp", "mine, not marked temporary");
    // No set was written, so the run has nothing to back up and ends with 2; the cleaning must not
    // depend on a backup taking place.
    EXPECT_EQ(runBakova(), 2);
    for (const std::string& path : leftovers) EXPECT_EQ(read(path), "<missing>") << path;
    EXPECT_EQ(read("E:\\~qlwork\\~ql0A1B2C3D.txt"), "mine");
    EXPECT_EQ(read("C:\\~qlwork\\~ql01234567.tmp"), "mine, not marked temporary");
}

TEST_F(RunTest, ASemaphoreHeldOnlyForAMomentIsNoSecondInstance) {
    // A process that looked whether a run is going, or a killed run whose
    // process is still being torn down, lets the name go a moment later.
    writeDocumentsSet();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    auto passing = win::createSemaphore("BAKOVA99", 0, 1);
    ASSERT_TRUE(passing);
    // Closes the handle 200 ms after the run has begun looking, so the run passes if it tries
    // again for at least that long. A run that gave up at its first look would return 0, as in
    // ASecondInstanceChangesNothing.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)passing->close();
    });
    const int result = runBakova();
    // Joined before the checks and before the semaphore goes out of scope: the thread uses it by
    // reference, and destroying a thread that wasn't joined ends the whole test program.
    letGo.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tree(copies()), kTemplateDocuments);
}

TEST_F(RunTest, WithoutItsSettingsTheRunIsSkippedButTheLauncherStillHears) {
    ASSERT_TRUE(win::deleteKey(win::HKEY_CURRENT_USER, root()));
    ui.answerMessageBoxes({win::IDOK});
    EXPECT_EQ(runBakova(), 0);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    // rfind with position 0 can match just at the start, so 0 means "starts with"; the rest of the
    // message is left open.
    EXPECT_EQ(ui.messageBoxes()[0].text.rfind("The settings of Quillet Maxiro could not be found.", 0), 0u);
    EXPECT_EQ(launcher.lines(), Lines{"WM_TIMER 0 0"});
}

// The engine is missing when the run starts, so the run ends with 2 and "Cancel". It still takes
// the set's mark and sends the launcher all three messages, so the launcher isn't left waiting for
// a run that has failed.
TEST_F(RunTest, AMissingEngineEndsTheRunWithALogLineAndTouchesNoSet) {
    ASSERT_TRUE(win::deleteFile(pc.programFolder() + "Savelane.dll"));
    setText(root(), kBackupLaunchValue, "Launcher");
    writeDocumentsSet(marked());
    EXPECT_EQ(runBakova(), 2);
    EXPECT_EQ(text(root(), kStatusValue), "Cancel");
    EXPECT_NE(logText().find("USER MESSAGE: The backup engine Savelane.dll could not be loaded"), std::string::npos)
        << logText();
    EXPECT_EQ(text(SetKeyPath(root(), 1), kScheduledValue), "NO") << "taken at the start: it steers no later run";
    EXPECT_EQ(launcher.lines(), kLauncherTrace);
}

TEST_F(RunTest, ABackgroundRunShowsNothingAtAll) {
    writeDocumentsSet([] {
        SetValues s;
        s.background = true;
        s.scheduled = "YES";
        return s;
    }());
    // No answers are registered, because a background run may not ask. The same holds for the
    // second run below, which must decide for itself when space is short.
    EXPECT_EQ(runBakova(), 1);
    EXPECT_TRUE(ui.dialogs().empty());
    EXPECT_TRUE(ui.messageBoxes().empty());
    EXPECT_EQ(tree(kCopies), kTemplateDocuments);
    // Short of space: logged, and the question stops the run.
    machine::Profile p = pc.pc().machine().profile();
    // The drive shrinks to 1024 bytes while the new file has 4096, so it can't fit. The profile is
    // a copy, and the change reaches the machine with saveProfile.
    for (machine::Volume& v : p.volumes)
        if (v.letter == 'E') v.capacity = 1024;
    ASSERT_TRUE(pc.pc().machine().saveProfile(p));
    file(std::string(kDocuments) + "big.bin", std::string(4096, 'x'));
    // Marked again for the second run, as a run can take the mark at its start and leave "NO"
    // behind.
    setText(SetKeyPath(root(), 1), kScheduledValue, "YES");
    EXPECT_EQ(runBakova(), 2);
    EXPECT_TRUE(ui.messageBoxes().empty());
    EXPECT_NE(logText().find("USER MESSAGE: There is not enough free space on drive E:"), std::string::npos);
    EXPECT_EQ(read(std::string(kCopies) + "big.bin"), "<missing>");
}

TEST_F(RunTest, ACdRomDestinationIsRefusedAndAMissingDriveStopsWhenItsWaitIsGivenUp) {
    machine::Profile p = pc.pc().machine().profile();
    // Copying an existing volume keeps the fields that aren't set here valid. The path is relative
    // to the machine's folder and must match the directory created below.
    machine::Volume cd = p.volumes.back();
    cd.letter = 'D';
    cd.path = "volumes/D";
    cd.type = machine::DriveType::CdRom;
    cd.fileSystem = "CDFS";
    p.volumes.push_back(cd);
    std::filesystem::create_directories(pc.pc().folder() / "volumes" / "D");
    std::string why;
    ASSERT_TRUE(pc.pc().machine().saveProfile(p, &why)) << why;
    struct Case {
        // The destination written into set 1 for this case; each turn of the loop overwrites the
        // one before.
        const char* backup;
        const char* box;  // the message shown, if any
        const char* logged;
    };
    const Case cases[] = {
        {"D:\\Backup\\", "A backup set saves its files to a CD-ROM drive",
         "USER MESSAGE: A backup set saves its files to a CD-ROM"},
        {"Q:\\Backup\\", nullptr, "USER MESSAGE: No drive Q: is attached for the backup."},
        {"My Backup\\", nullptr,
         "USER MESSAGE: The destination My Backup\\ is not a drive path such as E:\\My Backup\\."},
        {"\\\\server\\share\\", nullptr,
         "USER MESSAGE: The destination \\\\server\\share\\ is not a drive path such as E:\\My Backup\\."},
    };
    // The wait for the missing drive is given up.
    ui.on(IDD_DEVICE_WAIT, [](DialogView& d) { d.click(IDC_DEVICE_WAIT_BUTTON4); });
    for (const Case& c : cases) {
        writeSet(1, {.items = {{std::string(kDocuments) + "*.*", c.backup}}});
        // Earlier cases' boxes stay in the list, so the count is taken before the run and compared
        // as a difference: one more if the case names a box, none otherwise.
        const std::size_t boxes = ui.messageBoxes().size();
        if (c.box) ui.answerMessageBoxes({win::IDOK});
        EXPECT_EQ(runBakova(), 2) << c.backup;
        EXPECT_EQ(ui.messageBoxes().size(), boxes + (c.box ? 1 : 0));
        if (c.box) {
            EXPECT_EQ(ui.messageBoxes().back().text.rfind(c.box, 0), 0u);
        }
        EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
        EXPECT_EQ(text(root(), kStatusValue), "Cancel");
    }
}

TEST_F(RunTest, AFullBackupDriveAsksFirstAndLosesNoEarlierCopy) {
    writeDocumentsSet();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    ASSERT_EQ(runBakova(), 1);
    const std::string letter = std::string(kDocuments) + "letter.txt";
    file(letter, "A longer letter than the drive has room for.");
    const auto host = pc.pc().host(letter);
    // Moves the changed letter an hour ahead, so that it is clearly newer than its copy however
    // quickly the test ran and however coarse the drive's file times are.
    std::filesystem::last_write_time(host, std::filesystem::last_write_time(host) + std::chrono::hours(1));
    machine::Fault full;
    full.kind = machine::FaultKind::DiskFull;
    full.path = "E:\\";
    full.offset = 8;
    // Added after the first run, which needs room for its copies. The fault stays for both runs
    // below, so the answer to the question is what differs between them.
    pc.pc().machine().faults().add(full);

    ui.answerMessageBoxes({win::IDNO});
    EXPECT_EQ(runBakova(), 2) << "No: the run stops";
    EXPECT_NE(logText().find("USER MESSAGE: There is not enough free space on drive E:"), std::string::npos);
    ui.answerMessageBoxes({win::IDYES});
    (void)runBakova();  // Yes: the copy fails for want of room
    // The earlier copy must survive whole: a copy that wrote straight over it would have destroyed
    // it by the time the drive was full.
    EXPECT_EQ(read(std::string(kCopies) + "letter.txt"), "Dear Bob,\r\nthe backup drive arrived today.\r\nAlice\r\n");
    EXPECT_NE(logText().find("letter.txt"), std::string::npos) << "the failed file is logged";
}

// A set whose source folder is missing (or names no folder) backs nothing up:
// the log names it, the results count it, and a run that finds nothing else
// new does not call the backup up to date.
TEST_F(RunTest, AMissingSourceFolderIsNamedAndTheBackupNeverCalledUpToDate) {
    SetValues values;
    // Three items, of which just the first can be backed up. The other two give the failed count
    // of 2, beside the 3 files copied from the first.
    values.items = {{documents() + "*.*", kBackup}, {"C:\\Missing\\*.*", kBackup}, {"C:\\Data\\*\\x.doc", kBackup}};
    writeSet(1, values);
    writeSetCount(1);
    acceptSummary();
    std::string results;
    ui.on(IDD_RESULTS, [&](DialogView& d) {
        results = d.text(IDC_RESULTS_HEADLINE) + "|" + d.text(IDC_RESULTS_FAILED) + "|" + d.text(IDC_RESULTS_FILES);
        d.click(win::IDOK);
    });
    // A run that copied something returns 1 even though two items failed; the dialog's headline is
    // what tells the user that the backup is incomplete.
    ASSERT_EQ(runBakova(), 1);
    EXPECT_EQ(results,
              "Your backup is not complete.|2 files or folders could not be backed up. The backup log names "
              "them.|3");
    EXPECT_EQ(read(std::string(kCopies) + "letter.txt"), "Dear Bob,\r\nthe backup drive arrived today.\r\nAlice\r\n");

    ui.answerMessageBoxes({win::IDOK});
    // The documents are unchanged now, so the result is 3 as in NothingNewEndsWithThree, but the
    // message has to mention the two failures again.
    EXPECT_EQ(runBakova(), 3);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text,
              "There are no new or changed files to back up, but 2 files or folders could not be backed up, so your "
              "backup is not up to date. The backup log names them.");
    const std::string log = logText();
    EXPECT_NE(log.find("0003  copy   C:\\Missing\\*.*  (not backed up: its folder was not found)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("0123  copy   C:\\Data\\*\\x.doc  (not backed up: not a path of a folder)"), std::string::npos);
    EXPECT_EQ(log.find("your backup is up to date"), std::string::npos);
}

// A document saved again within the two seconds its FAT copy's time stands
// for, with another size, is backed up by the next run.
TEST_F(RunTest, ADocumentSavedAgainWithinItsCopysTwoSecondsIsBackedUpAgain) {
    writeDocumentsSet();
    const std::string letter = std::string(kDocuments) + "letter.txt";
    // Writes the letter and then sets its times, in that order because writing would set them to
    // the present. The handle closes when the lambda returns, before the run needs to read the
    // file.
    const auto saved = [&](const std::string& text, std::int64_t unixSeconds, std::uint32_t ns) {
        file(letter, text);
        auto f = win::createFile(letter, win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
        ASSERT_TRUE(f);
        const win::FILETIME t = win::fileTimeFromUnix(unixSeconds, ns);
        ASSERT_TRUE(f->setTimes(nullptr, &t, &t));
    };
    // FAT keeps write times in steps of two seconds, so an even start makes the rounding
    // predictable. The saves fall at 0.5 and 2.5 seconds past it, exactly two seconds apart. Their
    // sizes, 5 and 10 bytes, tell them apart where the times may not.
    constexpr std::int64_t kTen = 1'078'000'000;  // an even second
    saved("first", kTen, 500'000'000);
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    ASSERT_EQ(runBakova(), 1);
    ASSERT_EQ(read(std::string(kCopies) + "letter.txt"), "first");
    saved("the second", kTen + 2, 500'000'000);
    EXPECT_EQ(runBakova(), 1);
    EXPECT_EQ(read(std::string(kCopies) + "letter.txt"), "the second");
}

TEST_F(RunTest, ASettingAnotherProgramChangedMeanwhileSurvivesTheEnd) {
    writeDocumentsSet();
    acceptSummary();
    const std::string settings = RegistryTreePath(root(), kSettingsKey);
    const std::string mendwise = RegistryTreePath(root(), kMendwiseKey);
    // The results dialog is a point late in the run: the settings were loaded long before and the
    // final ones are still to be saved. Writing back everything loaded at the start would undo
    // these three changes.
    ui.on(IDD_RESULTS, [&](DialogView& d) {
        setText(settings, kReminderValue, "YES");  // the settings program, meanwhile
        setDword(settings, kBackgroundMinutesValue, 45);
        setDword(mendwise, kResFileTotalValue, 99);
        d.click(win::IDOK);
    });
    EXPECT_EQ(runBakova(), 1);
    EXPECT_EQ(text(settings, kReminderValue), "YES");
    EXPECT_EQ(dword(settings, kBackgroundMinutesValue), 45u);
    EXPECT_EQ(dword(mendwise, kResFileTotalValue), 99u);
}

TEST_F(RunTest, TheUninstallerIsStartedByItsOwnNameFromAWindowsFolderWithABlank) {
    machine::Profile p = pc.pc().machine().profile();
    // Given an unquoted command line and no program name, Windows tries the path up to the first
    // blank, so "C:\My Windows\Clearout.exe" would first be tried as C:\My.exe.
    p.windowsFolder = "C:\\My Windows";
    ASSERT_TRUE(pc.pc().machine().saveProfile(p));
    ASSERT_TRUE(win::createDirectory("C:\\My Windows"));
    placeStandIn("C:\\My Windows\\Clearout.exe");
    placeStandIn("C:\\My.exe");  // what an unquoted command line would start
    // With "Custom" and no bootable flag a successful first backup starts the uninstaller, as the
    // scenario "the first backup after setup, not bootable" shows.
    setText(root(), kStatusValue, "Custom");
    writeDocumentsSet();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    EXPECT_EQ(runBakova(), 1);
    // The whole list is compared, so a start of C:\My.exe would fail the test even if the
    // uninstaller ran too.
    EXPECT_EQ(startedPrograms(pc),
              Lines{"C:\\My Windows\\Clearout.exe|\"C:\\My Windows\\Clearout.exe\" /uninst /manual"});
}

}  // namespace
