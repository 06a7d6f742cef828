// The drive's password: the first run asks for one and sets it at its end,
// later runs take it off with the stored one (the drive is pulled and
// plugged in again) and set it again; a stored password the drive refuses
// is tried once, then the person is asked; a cancelled removal leaves the
// drive protected. The password is never written in the clear.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/launcher_commands.h"
#include "core/options.h"
#include "core/password_store.h"
#include "core/registry_tree.h"
#include "tests/system/system_fixture.h"
#include "win/registry/registry.h"

namespace quillet::system {
namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "Kestrel-42";
constexpr char kTyped[] = "1506: type 1629 \"Kestrel-42\"; type 1631 \"Kestrel-42\"; click IDOK\n";
constexpr char kRemovalText[] = "The drive's password is off. Please detach the backup drive now;";
constexpr char kAttachAgainText[] = "Please attach the backup drive again.";
constexpr char kLockedTip[] = "Quillet Maxiro - the backup drive is locked with its password";

// The reference machine with the push-button drive; protection on for every
// drive the suite meets, as the first-run setup writes it. The machine's
// clock stands at 09:00 but for the test's advances; the runs take well
// under a minute of it, so the log's times of day hold. A device wait must
// outlast the pull and plug-in of the drive, so questions wait a minute of
// the machine's time for a person and the answer file answers the rest.
class PasswordTest : public SystemTest {
protected:
    PasswordTest() : SystemTest("xp", 60'000, "2026-03-02 09:00:00") {
        importSets(QUILLET_BACKUP_FIXTURES "/my_documents.reg");
        setText("Settings", "Password", "YES");
        ::setenv("QUILLET_UI_ANSWERS", answersFile().c_str(), 1);
        answers("");  // none for the launcher
    }
    ~PasswordTest() override { ::unsetenv("QUILLET_UI_ANSWERS"); }

    fs::path answersFile() const { return pc.folder() / "answers.txt"; }
    // The next run's answers: every run reads the file as it starts.
    void answers(std::string_view rules) { std::ofstream(answersFile(), std::ios::binary) << rules; }

    machine::SecurityView security() {
        auto d = pc.machine().hardware().disk("backup");
        EXPECT_TRUE(d);
        return d ? d->security : machine::SecurityView{};
    }
    void powerCycle() {
        ASSERT_EQ(detach(), machine::EventResult::Done);
        ASSERT_EQ(attach(), machine::EventResult::Done);
    }
    int count(std::string_view needle) {
        const std::string text = transcript();
        int n = 0;
        for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
        return n;
    }
    // What the run showed since `from` of shown().
    Lines shownSince(std::size_t from) {
        Lines all = shown();
        return Lines(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
    }
    std::string ideEnabled(const std::string& drive) { return value(drive, "IDE Enabled"); }

    // The machine's registry (its database and journal), the log and the
    // transcript.
    std::string everythingWritten() {
        std::string all = log() + transcript();
        for (const auto& e : fs::directory_iterator(pc.folder()))
            if (e.path().filename().string().starts_with("registry.db")) {
                std::ifstream in(e.path(), std::ios::binary);
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
};

TEST_F(PasswordTest, TheFirstRunSetsThePasswordLaterRunsUnlockWithTheStoredOneAndItIsNeverInTheClear) {
    ASSERT_TRUE(startLauncher());
    EXPECT_FALSE(security().enabled);

    // ---- the first run: asked for, set at the end
    answers(std::string("1513: click IDOK\n") + kTyped + "1504: click IDOK\n");
    std::size_t seen = shown().size();
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(waitForRuns(1)) << log() << transcript();
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(shownSince(seen),
              (Lines{"dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\"",
                     "dialog 1513 \"Quillet Maxiro Backup\"", "dialog 1506 \"Drive Password\"",
                     "dialog 1503 \"Quillet Maxiro Backup\"", "dialog 1502 \"Quillet Maxiro Backup\"",
                     "dialog 1504 \"Quillet Maxiro Backup\""}));
    const std::string drive = deviceKey("USB");
    ASSERT_NE(drive, "");
    EXPECT_EQ(value(drive, "OptPasswordProtect"), "1");
    EXPECT_EQ(ideEnabled(drive), std::string(1, '\1'));
    machine::SecurityView s = security();
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.locked) << "set now, locked from the next power-on";
    EXPECT_EQ(tray().back(), "tray icon 0 changed: tip \"" + std::string(kLockedTip) + "\"") << "the locked icon";
    powerCycle();
    EXPECT_TRUE(security().locked);

    // ---- the next run: the stored password, the drive pulled and plugged in
    // The summary asks once per installation.
    answers("1504: click IDOK\n");
    writeFile(std::string(kDocuments) + "\\after the first run.txt", "new since the password was set");
    seen = shown().size();
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return count(kRemovalText) == 1; })) << transcript();
    s = security();
    EXPECT_FALSE(s.enabled) << "taken off with the stored password";
    EXPECT_EQ(s.attemptsLeft, 5);
    ASSERT_EQ(detach(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return count(kAttachAgainText) == 1; })) << transcript();
    ASSERT_EQ(attach(), machine::EventResult::Done);
    ASSERT_TRUE(waitForRuns(2)) << log() << transcript();
    EXPECT_EQ(value("", "Status"), "Success");
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(tree(kDocumentsCopy), tree(kDocuments));
    EXPECT_EQ(
        shownSince(seen),
        (Lines{"dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\"",
               "dialog 1505 \"Backup Drive\"", "dialog 1505 \"Backup Drive\"", "dialog 1503 \"Quillet Maxiro Backup\"",
               "dialog 1502 \"Quillet Maxiro Backup\"", "dialog 1504 \"Quillet Maxiro Backup\""}));
    EXPECT_EQ(ideEnabled(drive), std::string(1, '\1'));
    EXPECT_TRUE(security().enabled) << "set again at the run's end";
    EXPECT_TRUE(button().armed) << "re-armed at the run's end, though the drive was plugged in again";
    powerCycle();
    EXPECT_TRUE(security().locked);

    // ---- a stored password the drive refuses: tried once, then asked for;
    // the removal cancelled
    std::uint8_t stale[32] = {};
    std::memcpy(stale, "Osprey-17", 9);
    ScrambleDrivePassword(stale);
    ASSERT_TRUE(WriteProtectedPassword(win::HKEY_CURRENT_USER, (suite.productKey + "\\" + drive).c_str(),
                                       kIDESettingValue, stale));
    answers(std::string(kTyped) + "1505: click 4\n1505: click 4\n");
    seen = shown().size();
    ASSERT_EQ(press(), machine::EventResult::Done);
    // Stopped before its log header: no third launch time.
    ASSERT_TRUE(advanceUntil([&] { return value("", "Status") == "Cancel" && !backupRunning(); })) << transcript();
    EXPECT_EQ(runsStarted(), 2);
    EXPECT_EQ(value("", "BackupLaunch"), "<none>");
    EXPECT_EQ(
        shownSince(seen),
        (Lines{"dialog 1510 \"Quillet Maxiro\"", "dialog 1508 \"Please Wait\"", "dialog 1508 \"Please Wait\"",
               "box: The backup drive did not accept the password, so it stays locked.",
               "dialog 1506 \"Drive Password\"", "dialog 1505 \"Backup Drive\"", "dialog 1505 \"Backup Drive\""}));
    s = security();
    EXPECT_TRUE(s.enabled) << "set again when the removal was cancelled";
    EXPECT_EQ(s.attemptsLeft, 4) << "the refused password was tried once";
    EXPECT_EQ(ideEnabled(drive), std::string(1, '\1'));
    powerCycle();
    EXPECT_TRUE(security().locked);

    // The launcher met the drive before any run stored it: its end keeps what
    // the runs saved, and the password typed in replaced the refused one.
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(ideEnabled(drive), std::string(1, '\1'));
    std::uint8_t stored[32] = {};
    ASSERT_TRUE(ReadProtectedPassword(win::HKEY_CURRENT_USER, (suite.productKey + "\\" + drive).c_str(),
                                      kIDESettingValue, stored));
    ScrambleDrivePassword(stored);
    EXPECT_STREQ(reinterpret_cast<const char*>(stored), kPassword);
    // The transcript names a change's tip, not its icon: unlocked (3) and
    // relocked after the cancel (2) change only the icon.
    Lines icons = {"tray icon 0 added: tip \"Quillet Maxiro\"", "tray icon 0 changed: tip \"Quillet Maxiro\""};
    icons.insert(icons.end(), 5, "tray icon 0 changed: tip \"" + std::string(kLockedTip) + "\"");
    icons.push_back("tray icon 0 removed");
    EXPECT_EQ(tray(), icons);
    const std::string written = everythingWritten();
    EXPECT_EQ(written.find(kPassword), std::string::npos);
    EXPECT_EQ(written.find("Osprey-17"), std::string::npos);
    EXPECT_NE(transcript().find("type 1629 \"**********\""), std::string::npos) << "typed, shown as asterisks";
    // Every question was answered by the file, the drive or the run itself:
    // the machine's time never reached a person's minute.
    EXPECT_EQ(count("no answer after"), 0) << transcript();
    expectGolden("password.log", log());
}

TEST_F(PasswordTest, ARunThatCannotSetThePasswordAgainSaysSoAndTheNextRunWithTheDriveSetsIt) {
    setText("Settings", "PasswordPrompt", "YES");
    ASSERT_TRUE(startLauncher());
    answers(std::string("1513: click IDOK\n") + kTyped + "1504: click IDOK\n");
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(waitForRuns(1)) << log() << transcript();
    const std::string drive = deviceKey("USB");
    ASSERT_NE(drive, "");
    EXPECT_EQ(value(drive, "OptPasswordPrompt"), "1");
    powerCycle();
    ASSERT_TRUE(security().locked);

    // Asked for, taken off; the drive is pulled and never plugged in again,
    // and the wait for it is given up after a person's minute.
    answers(kTyped);
    ASSERT_EQ(press(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return count(kRemovalText) == 1; })) << transcript();
    ASSERT_EQ(detach(), machine::EventResult::Done);
    ASSERT_TRUE(advanceUntil([&] { return count(kAttachAgainText) == 1; })) << transcript();
    ASSERT_TRUE(advanceUntil([&] { return value("", "Status") == "Cancel" && !backupRunning(); })) << transcript();
    EXPECT_FALSE(security().enabled);
    EXPECT_NE(ideEnabled(drive), std::string(1, '\1')) << "the drive has no password";
    EXPECT_NE(ideEnabled(drive), "<none>");
    constexpr char kLeftOff[] = "The password of the backup drive was taken off for this backup, and the backup";
    EXPECT_NE(log().find(std::string("USER MESSAGE: ") + kLeftOff), std::string::npos) << log();
    const Lines boxes = shown();
    EXPECT_NE(std::find_if(boxes.begin(), boxes.end(),
                           [&](const std::string& line) { return line.starts_with(std::string("box: ") + kLeftOff); }),
              boxes.end())
        << transcript();

    // Backup Now with the drive attached: asked for (the drive has none),
    // set at the run's end.
    ASSERT_EQ(attach(), machine::EventResult::Done);
    answers(std::string(kTyped) + "1504: click IDOK\n");
    ASSERT_TRUE(win::sendMessageTimeout(launcherWindow, win::WM_COMMAND, ID_TRAY_BACKUP_NOW, 0, 60'000));
    ASSERT_TRUE(waitForRuns(2)) << log() << transcript();
    EXPECT_TRUE(security().enabled);
    EXPECT_EQ(ideEnabled(drive), std::string(1, '\1'));
    EXPECT_EQ(closeLauncher(), 0u);
    EXPECT_EQ(ideEnabled(drive), std::string(1, '\1'));
}

}  // namespace
}  // namespace quillet::system
