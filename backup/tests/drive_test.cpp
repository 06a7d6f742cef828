// The backup drive in whole runs, in process, with the real device library
// on the xp machine's USB push-button drive: the drive password in each of
// its states, the device waits, the letters that moved, and what the
// launcher is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_session.h"
#include "backup/device_wait.h"
#include "backup/drive_letter_dlg.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "backup/tests/support.h"
#include "core/backup_sets.h"
#include "core/device_lib_link.h"
#include "core/registry_tree.h"
#include "devices/unitor.h"
#include "machine/faults.h"
#include "machine/hardware.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/registry/registry.h"

namespace {

using win::testing::DialogView;

constexpr char kDisk[] = "backup";
constexpr char kPassword[] = "Drive-7pass";
constexpr char kBackup[] = "E:\\My Backup\\";
constexpr char kDocuments[] = "C:\\Documents and Settings\\alice\\My Documents\\";
constexpr char kCopy[] = "E:\\My Backup\\Documents and Settings\\alice\\My Documents\\letter.txt";
constexpr int kDrivePasswordDialog = 1506;
// The device waits' texts: the destination's drive is missing; detach it; attach it again.
constexpr unsigned kMissing = 7025, kRemove = 7028, kAttachAgain = 7030;
const std::initializer_list<unsigned> kWaitTexts{kMissing, kRemove, kAttachAgain};
const Lines kRemoveAndAttach{"7028", "7030"};

// The launcher's record of a run, around the drive's own commands.
const std::string kPause = "WM_COMMAND 40605 0", kResume = "WM_COMMAND 40604 0", kRearmed = "WM_COMMAND 40614 0",
                  kTimer = "WM_TIMER 0 0", kUnlocked = "WM_COMMAND 40609 3", kLocked = "WM_COMMAND 40609 1",
                  kRelockedAfterCancel = "WM_COMMAND 40609 2";

class DriveTest : public BackupProgramTest {
protected:
    machine::Hardware& hardware() { return pc.pc().machine().hardware(); }
    machine::SecurityView security() { return hardware().disk(kDisk)->security; }
    machine::ButtonView button() { return hardware().disk(kDisk)->button; }

    void detach() {
        ASSERT_EQ(hardware().detach(kDisk), machine::EventResult::Done);
        ASSERT_TRUE(win::catchUpHardware());
    }
    void attach() {
        ASSERT_EQ(hardware().attach(kDisk), machine::EventResult::Done);
        ASSERT_TRUE(win::catchUpHardware());
    }
    void reboot() {
        hardware().reboot();
        ASSERT_TRUE(win::catchUpHardware());
    }

    // Detects the drive with a record of its own and lets `change` set it up;
    // what the record then holds is saved under its \Device key.
    template <class Change>
    void withDriveRecord(Change change) {
        ASSERT_TRUE(win::catchUpHardware());
        CYRTOptions* o = options();
        o->LoadDevices();
        CDeviceLibLink link(o);
        (void)link.Detect(1);
        DeviceRecord* record = o->SelectedDeviceRecord;
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(record->DeviceNumber & 0x2000) << "the drive has ATA security";
        change(o, record);
        delete o;  // saves the records
    }

    // The password states of the table.
    // IDE Level 0: the user password at high security (control 1 would be
    // the master password over the ports, maximum security over USB).
    void protect(bool prompt, const char* stored) {
        withDriveRecord([&](CYRTOptions* o, DeviceRecord* record) {
            record->OptPasswordProtect = 1;
            record->IDE_Level = 0;
            record->OptPasswordPrompt = prompt;
            if (stored) {
                ASSERT_TRUE(StoreDrivePassword(o, stored, 0));
            }
        });
    }
    void lockDrive() {
        withDriveRecord([&](CYRTOptions* o, DeviceRecord* record) {
            char password[32] = {};
            std::strcpy(password, kPassword);
            ASSERT_EQ(SET_PASSWORD(o, password, static_cast<unsigned short>(record->IDE_Level)), SECURITY_ENABLED);
            record->IDE_Enabled = 1;
        });
        reboot();
        ASSERT_TRUE(security().locked);
    }

    void writeDocumentsSet(const char* backup = kBackup) {
        writeSet(1, {.items = {{std::string(kDocuments) + "*.*", backup}}});
        writeSetCount(1);
    }
    void answerPassword(const char* password) {
        ui.on(kDrivePasswordDialog, [password](DialogView& d) {
            d.type(1629, password);
            d.type(1631, password);
            d.click(win::IDOK);
        });
    }
    // A resource text; also after a run, which unloads the resource library.
    std::string string(unsigned id) {
        (void)options();
        return LoadText(id);
    }
    Lines boxes() {
        Lines texts;
        for (const auto& box : ui.messageBoxes()) texts.push_back(box.text);
        return texts;
    }
    // The device-wait dialogs as a person meets them: each one's reason (the
    // string id of its text) is recorded in waits, then act answers it.
    using WaitAction = std::function<void(DialogView&, unsigned reason)>;
    void onWait(WaitAction act) {
        ui.on(IDD_DEVICE_WAIT, [this, act](DialogView& d) {
            const std::string text = d.text(IDC_DEVICE_WAIT_TEXT);
            unsigned reason = 0;
            for (unsigned id : kWaitTexts)
                if (string(id) == text) reason = id;
            waits.push_back(std::to_string(reason));
            act(d, reason);
        });
    }
    Lines waits;

    int passwordDialogs() {
        int n = 0;
        for (const auto& d : ui.dialogs()) n += d.templateId == kDrivePasswordDialog;
        return n;
    }
};

// ---- the password states ----

struct PasswordCase {
    const char* what;
    bool locked = true;              // the drive has the password and is locked
    bool protect = true;             // OptPasswordProtect
    bool prompt = false;             // OptPasswordPrompt
    const char* stored = kPassword;  // the remembered password
    const char* typed = nullptr;     // the answer to the password dialog (null: not expected)
    bool removalCancelled = false;   // else the drive is detached
    bool reattachCancelled = false;  // after the drive was attached
    // Expected.
    int result = 1;
    int passwordDialogs = 0;
    Lines waits{};
    std::vector<unsigned> boxes{};  // their string ids
    Lines posts{};                  // the tray states posted to the launcher, in order
    bool enabledAfter = true;       // the drive has a password at the end
    bool rearmed = true;            // the button is known at the end, and re-armed
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.what; }

class PasswordStates : public DriveTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordStates, UnlockAndRelockAsTheDriveAndTheUserAnswer) {
    const PasswordCase& c = GetParam();
    if (c.protect || c.stored) protect(c.prompt, c.stored);
    else withDriveRecord([](CYRTOptions*, DeviceRecord*) {});  // a drive the suite knows
    if (c.locked) lockDrive();
    writeDocumentsSet();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    if (c.typed) answerPassword(c.typed);
    ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDOK; });
    onWait([&](DialogView& d, unsigned reason) {
        if (reason == kRemove) {
            if (c.removalCancelled) d.click(IDC_DEVICE_WAIT_BUTTON4);
            else detach();
            return;
        }
        if (!hardware().disk(kDisk)->attached) attach();
        if (c.reattachCancelled) d.click(IDC_DEVICE_WAIT_BUTTON4);
    });

    EXPECT_EQ(runBakova(), c.result);
    EXPECT_EQ(passwordDialogs(), c.passwordDialogs);
    EXPECT_EQ(waits, c.waits);
    Lines boxTexts;
    for (unsigned id : c.boxes) boxTexts.push_back(string(id));
    EXPECT_EQ(boxes(), boxTexts);
    Lines sent, posts;
    for (const std::string& line : launcher.lines())
        (line.starts_with("WM_COMMAND 40609 ") ? posts : sent).push_back(line);
    const Lines expectedSent = c.rearmed ? Lines{kPause, kResume, kRearmed, kTimer} : Lines{kPause, kResume, kTimer};
    EXPECT_EQ(sent, expectedSent)
        << "one pause for the whole run, whatever the device waits did; the button re-armed at the end";
    EXPECT_EQ(posts, c.posts);
    EXPECT_EQ(security().enabled, c.enabledAfter);
    if (c.enabledAfter) {
        EXPECT_FALSE(security().maximumLevel) << "set with the record's level as the control word";
    }
    // The stored record tells the drive's true state, however the run ended.
    withDriveRecord([&](CYRTOptions*, DeviceRecord* record) {
        EXPECT_EQ(record->IDE_Enabled != 0, security().enabled) << "IDE Enabled";
    });
    EXPECT_EQ(button().taken, 1u);
    EXPECT_EQ(button().rearmed, c.rearmed ? 1u : 0u);
    EXPECT_EQ(read(kCopy) != "<missing>", c.result == 1);
    if (c.enabledAfter && !security().expired) {
        reboot();
        EXPECT_TRUE(security().locked) << "the drive is locked again after a power cycle";
        char password[32] = {};
        std::strcpy(password, c.typed ? c.typed : kPassword);
        withDriveRecord([&](CYRTOptions* o, DeviceRecord*) {
            EXPECT_EQ(REMOVE_PASSWORD(o, password, 0), SECURITY_NONE) << "the user password opens it";
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drive, PasswordStates,
    ::testing::Values(
        PasswordCase{
            .what = "no password", .locked = false, .protect = false, .stored = nullptr, .enabledAfter = false},
        PasswordCase{
            .what = "stored password, prompt off: no dialog", .waits = kRemoveAndAttach, .posts = {kUnlocked, kLocked}},
        PasswordCase{.what = "prompt on: the dialog every run",
                     .prompt = true,
                     .stored = nullptr,
                     .typed = kPassword,
                     .passwordDialogs = 1,
                     .waits = kRemoveAndAttach,
                     .posts = {kUnlocked, kLocked}},
        PasswordCase{.what = "protection on without a password: asked once, set at the end",
                     .locked = false,
                     .stored = nullptr,
                     .typed = kPassword,
                     .passwordDialogs = 1,
                     .posts = {kLocked}},
        PasswordCase{.what = "a wrong stored password is tried once, then the dialog asks",
                     .stored = "Not-the-one",
                     .typed = kPassword,
                     .passwordDialogs = 1,
                     .waits = kRemoveAndAttach,
                     .boxes = {IDS_WRONG_PASSWORD},
                     .posts = {kUnlocked, kLocked}},
        PasswordCase{.what = "removal cancelled: the user password set again (not the master one)",
                     .removalCancelled = true,
                     .reattachCancelled = true,
                     .result = 2,
                     .waits = kRemoveAndAttach,
                     .posts = {kUnlocked, kRelockedAfterCancel}},
        PasswordCase{.what = "re-attach cancelled: the run stops, not relocked, and says so",
                     .reattachCancelled = true,
                     .result = 2,
                     .waits = kRemoveAndAttach,
                     .boxes = {IDS_PASSWORD_LEFT_OFF},
                     .posts = {kUnlocked},
                     .enabledAfter = false,
                     // Stopped before a detection saw the drive again: its button is not known.
                     .rearmed = false}));

TEST_F(DriveTest, AttemptsExpiredEndTheRunWithoutRelocking) {
    protect(false, kPassword);
    lockDrive();
    withDriveRecord([](CYRTOptions* o, DeviceRecord*) {
        char wrong[32] = "wrong";
        for (int i = 0; i < 5; ++i) (void)REMOVE_PASSWORD(o, wrong, 0);
    });
    ASSERT_TRUE(security().expired);
    writeDocumentsSet();
    acceptSummary();
    ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDOK; });

    EXPECT_EQ(runBakova(), 2);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, string(IDS_ATTEMPTS_EXPIRED));
    EXPECT_EQ(ui.messageBoxes()[0].type & win::MB_ICONMASK, win::MB_ICONINFORMATION);
    EXPECT_EQ(launcher.lines(), (Lines{kPause, kResume, kRearmed, kTimer})) << "no relock";
    EXPECT_EQ(passwordDialogs(), 0);
}

TEST_F(DriveTest, ADriveThatAnswersNothingStopsTheRunWithAClearMessageAndKeepsThePassword) {
    protect(false, kPassword);
    lockDrive();
    writeDocumentsSet();
    // Found by the device check, gone when its password is to be removed.
    ui.on(IDD_SUMMARY, [this](DialogView& d) {
        detach();
        d.click(win::IDOK);
    });
    ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDOK; });

    EXPECT_EQ(runBakova(), 2);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].text, string(SECURITY_FAILED));
    EXPECT_EQ(ui.messageBoxes()[0].caption, string(IDS_DRIVE_ERROR_CAPTION));
    EXPECT_NE(string(SECURITY_FAILED).find("did not answer"), std::string::npos);
    EXPECT_NE(logText().find(string(SECURITY_FAILED)), std::string::npos) << "logged too";
    attach();
    EXPECT_TRUE(security().enabled) << "the password stays on the drive";
    withDriveRecord([](CYRTOptions* o, DeviceRecord* record) {
        EXPECT_EQ(record->IDE_Enabled, 1);
        char password[32] = {};
        EXPECT_TRUE(LoadDrivePassword(o, password, 0));
        EXPECT_STREQ(password, kPassword) << "the stored password is kept";
    });
}

TEST_F(DriveTest, ARelockTheDriveDoesNotConfirmKeepsThePasswordAndSaysSo) {
    protect(false, nullptr);
    writeDocumentsSet();
    answerPassword(kPassword);
    // From the summary on, the drive takes commands but its identify fails:
    // the password it is given at the end is set, though it cannot say so.
    ui.on(IDD_SUMMARY, [this](DialogView& d) {
        pc.pc().addFault(machine::FaultKind::IdentifyCheck, kDisk);
        d.click(win::IDOK);
    });
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDOK; });

    EXPECT_EQ(runBakova(), 1);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    const std::string said = ui.messageBoxes()[0].text;
    EXPECT_NE(said.find("did not confirm"), std::string::npos) << said;
    EXPECT_NE(said.find("password is kept"), std::string::npos) << said;
    EXPECT_NE(logText().find(said), std::string::npos) << "logged too";
    EXPECT_TRUE(security().enabled) << "the drive has it";
    pc.pc().machine().faults().clear();
    withDriveRecord([](CYRTOptions* o, DeviceRecord* record) {
        EXPECT_EQ(record->IDE_Enabled, 1) << "recorded as set";
        char password[32] = {};
        EXPECT_TRUE(LoadDrivePassword(o, password, 0));
        EXPECT_STREQ(password, kPassword);
    });
}

// ---- the drive's letters ----

TEST_F(DriveTest, AMissingDestinationLetterWaitsForTheDrive) {
    writeDocumentsSet();
    detach();
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });
    onWait([this](DialogView&, unsigned) { attach(); });
    EXPECT_EQ(runBakova(), 1);
    EXPECT_EQ(waits, (Lines{"7025"}));
    EXPECT_NE(read(kCopy), "<missing>");
}

TEST_F(DriveTest, ACancelledWaitForAMissingLetterStopsTheRun) {
    writeDocumentsSet();
    detach();
    onWait([](DialogView& d, unsigned) { d.click(IDC_DEVICE_WAIT_BUTTON4); });
    EXPECT_EQ(runBakova(), 2);
    EXPECT_EQ(waits, (Lines{"7025"}));
    EXPECT_EQ(launcher.lines(), (Lines{kPause, kResume, kTimer}));
}

// The \Device key says the drive was D:, the drive is E: now; the set still
// backs up to D:. A key without a record (first in the walk) is passed over.
class MovedLetters : public DriveTest {
protected:
    void SetUp() override {
        withDriveRecord([](CYRTOptions*, DeviceRecord* record) { ASSERT_STREQ(record->DriveLetters, "E"); });
        // The system disk has a key too: the drive's is the one with E.
        deviceKey_ = keyWithLetters("E");
        ASSERT_FALSE(deviceKey_.empty());
        setText(deviceKey_, kDriveLettersValue, "D");
        setText(pc.key("\\Device\\0000 NO RECORD"), kDriveLettersValue, "D");
        writeDocumentsSet("D:\\My Backup\\");
        ui.onMessageBox([](const win::testing::MessageBoxRecord&) { return win::IDOK; });
    }
    // The \Device key whose DriveLetters are these; "" when none.
    std::string keyWithLetters(const std::string& letters) {
        const std::string devices = pc.key("\\Device");
        char name[win::MAX_PATH] = {};
        for (win::DWORD i = 0; EnumRegistrySubkey(win::HKEY_CURRENT_USER, name, devices.c_str(), i); ++i)
            if (text(devices + "\\" + name, kDriveLettersValue) == letters) return devices + "\\" + name;
        return "";
    }
    std::string deviceKey_;
};

TEST_F(MovedLetters, OkMovesTheSetsAndThisRunToTheNewLetter) {
    std::string lines;
    ui.on(IDD_DRIVE_LETTERS, [&](DialogView& d) {
        lines = d.text(IDC_DRIVE_LETTER_LINES);
        d.click(win::IDOK);
    });
    acceptSummary();
    ui.on(IDD_RESULTS, [](DialogView& d) { d.click(win::IDOK); });

    EXPECT_EQ(runBakova(), 1);
    EXPECT_EQ(lines, "D:  " + string(IDS_LETTER_MOVED) + "  E:\n");
    EXPECT_EQ(text(ItemKeyPath(root(), 1, 1), kBackupPathValue), kBackup);
    EXPECT_NE(read(kCopy), "<missing>") << "this run's items moved too";
    EXPECT_TRUE(waits.empty());
}

TEST_F(MovedLetters, CancelStopsTheRunAndLeavesTheSets) {
    ui.on(IDD_DRIVE_LETTERS, [](DialogView& d) { d.click(win::IDCANCEL); });
    EXPECT_EQ(runBakova(), 2);
    EXPECT_EQ(text(ItemKeyPath(root(), 1, 1), kBackupPathValue), "D:\\My Backup\\");
}

// Detection selects the backup drive last; the set names the other disk's
// key, which has a password: that record is the one the unlock acts on.
TEST_F(MovedLetters, TheMatchedRecordBecomesTheSelectedOne) {
    setText(deviceKey_, kDriveLettersValue, "E");
    const std::string otherKey = keyWithLetters("C");
    ASSERT_FALSE(otherKey.empty());
    setText(otherKey, kDriveLettersValue, "D");
    const std::uint8_t one = 1;
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, otherKey)
                    ->setValue(kIDEEnabledValue, win::REG_BINARY, std::as_bytes(std::span(&one, 1))));
    CYRTOptions* o = options();
    o->LoadDevices();
    char path[] = "D:\\My Backup\\";
    BackupItem item{};
    item.BackupPath = path;
    CBackupJob job{};
    ASSERT_TRUE(AppendJobItem(&job, &item));
    {
        CBackupSession session;
        ASSERT_EQ(session.CheckBackupDevice(&job), 1);
    }
    std::free(job.Items.Begin);
    const DeviceRecord* selected = o->SelectedDeviceRecord;
    ASSERT_NE(selected, nullptr);
    EXPECT_STREQ(selected->DriveLetters, "C");
    EXPECT_TRUE(waits.empty());
    for (const auto& d : ui.dialogs()) EXPECT_NE(d.templateId, IDD_DRIVE_LETTERS) << "none for a drive with a password";
}

// ---- the letter rules, without a drive ----

struct LetterCase {
    const char* current;
    const char* stored;
    const char* paths;  // first letters of destinations, in order
    const char* moved;  // what they become ('.' stays)
    int lines;
};

TEST(DriveLetters, MoveEachDestinationOnceAndOnlyBetweenLettersAToZ) {
    const LetterCase cases[] = {
        {"FG", "EF", "EFGH", "FG..", 2},  // E to F stays F: one move per pass
        {"E", "E", "E", ".", 0},
        {"F", "", "EF", "..", 1},             // a new letter moves nothing
        {"", "E", "E", ".", 1},               // a letter gone moves nothing
        {"F?", "E1", "E1?", "F..", 1},        // no character but A to Z is matched or written
        {"e", "E", "E", ".", 1},              // the lower-case e is no letter: E is gone
        {"FGHI", "EFGH", "EFGH", "FGHI", 3},  // at most three lines
    };
    for (const LetterCase& c : cases) {
        std::string moved;
        for (const char* p = c.paths; *p; ++p) {
            const char to = MovedLetter(c.current, c.stored, *p);
            moved += to ? to : '.';
        }
        EXPECT_EQ(moved, c.moved) << c.current << " / " << c.stored;
        const std::string lines = DriveLetterLines(c.current, c.stored);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.lines) << c.current << " / " << c.stored;
    }
}

}  // namespace
