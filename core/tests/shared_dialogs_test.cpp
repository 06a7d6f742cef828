// The shared dialogs through the framework's test driver, on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/options.h"
#include "core/shared_dialogs.h"
#include "core/tests/installed_machine.h"
#include "win/base/clock.h"
#include "win/msg/window.h"
#include "win/ui/testing/driver.h"
#include "win/ui/window_ex.h"

namespace {

using win::testing::DialogView;

// Runs the shared dialogs with a driver in the user's place and checks their texts, buttons,
// results and timing. A test registers a handler for a dialog's number through ui.on and then
// calls doModal, which returns only when the dialog has ended. The handler runs in between and
// types, clicks or pumps time forward, so it has to be registered first. Durations are differences
// of now(), read from the machine's clock, and normally take no real waiting. The members depend
// on their order: the machine comes before the options and the driver.
class SharedDialogTest : public ::testing::Test {
protected:
    std::uint64_t now() { return pc.pc().clock().tickCount64(); }

    InstalledMachine pc;
    CYRTOptions options;  // makes the resource library current
    win::testing::UiDriver ui;
};

TEST_F(SharedDialogTest, ACountdownShowsEverySecondAndEndsOnTheTickThatFindsOne) {
    CCountdownDlg dlg("The computer shuts down in ^1 seconds (^1).", 1, 60, {});
    std::uint64_t start = 0;
    ui.on(1505, [&](DialogView& d) {
        // Taken once the dialog is up, so the measured time leaves out its construction.
        start = now();
        EXPECT_EQ(d.caption(), "Quillet Maxiro");
        EXPECT_EQ(d.text(1624), "The computer shuts down in 60 seconds (60).");
        EXPECT_TRUE(d.visible(win::IDOK));
        EXPECT_TRUE(d.visible(win::IDCANCEL));
        EXPECT_EQ(d.text(win::IDOK), "OK");
        // Pumping 1500 ms passes one tick, so 60 becomes 59. Another 58,000 ms makes 59,500 in all
        // and 59 ticks, which leaves 1. The tick at 60,000 finds that 1 and ends the dialog
        // without counting on to 0, so Seconds is still 1 afterwards.
        ui.pump(1500);
        EXPECT_EQ(d.text(1624), "The computer shuts down in 59 seconds (59).");
        ui.pump(58'000);
        EXPECT_EQ(d.text(1624), "The computer shuts down in 1 seconds (1).");
        EXPECT_FALSE(d.ended());
    });
    EXPECT_EQ(dlg.doModal(), win::IDOK);
    EXPECT_EQ(now() - start, 60'000u);
    EXPECT_EQ(dlg.Seconds, 1);
}

TEST_F(SharedDialogTest, ACountdownsOkButtonSaysWhatItsModeEndsIn) {
    // Mode 2 is the shutdown after an unattended run, mode 1 the restart
    // after the first setup, whose texts ask for a click on OK.
    const struct {
        int mode;
        const char* ok;
    } cases[] = {{2, "Shut Down Now"}, {1, "OK"}};
    for (const auto& c : cases) {
        CCountdownDlg dlg("In ^1 seconds.", c.mode, 30, {});
        ui.on(1505, [&](DialogView& d) {
            EXPECT_EQ(d.text(win::IDOK), c.ok) << "mode " << c.mode;
            d.click(win::IDOK);
        });
        EXPECT_EQ(dlg.doModal(), win::IDOK);
    }
}

TEST_F(SharedDialogTest, ACountdownsButtonsEndItAsUsual) {
    CCountdownDlg dlg("Shut down in ^1 seconds?", 2, 30, {});
    ui.on(1505, [&](DialogView& d) {
        // Two whole seconds pass in 2500 ms, so the count goes from 30 to 28. Text keeps the last
        // wording after the dialog has closed.
        ui.pump(2500);
        d.click(win::IDCANCEL);
    });
    EXPECT_EQ(dlg.doModal(), win::IDCANCEL);
    EXPECT_STREQ(dlg.Text, "Shut down in 28 seconds?");
}

TEST_F(SharedDialogTest, AWaitOfSecondsEndsAfterThemUnderTheWaitCursor) {
    CCountdownDlg dlg("Please wait.", 3, 5, {});
    std::uint64_t start = 0;
    // The handler returns without a click. With both buttons hidden, the dialog is left to end by
    // its own five seconds.
    ui.on(1505, [&](DialogView& d) {
        start = now();
        EXPECT_FALSE(d.visible(win::IDOK));
        EXPECT_FALSE(d.visible(win::IDCANCEL));
        EXPECT_EQ(win::getCursor(), win::loadCursor(win::IDC_WAIT));
    });
    EXPECT_EQ(dlg.doModal(), win::IDOK);
    EXPECT_EQ(now() - start, 5000u);
    // The wait cursor must go with the dialog, whatever was shown before it.
    EXPECT_NE(win::getCursor(), win::loadCursor(win::IDC_WAIT));
}

// Mode 0 waits for the setup program's window (string 1024 or 1025), looking
// first after 3 seconds and then every 250 ms.
TEST_F(SharedDialogTest, AWaitForSetupEndsSoonAfterItsWindowOpensButNotBeforeThreeSeconds) {
    (void)win::registerClass({"SetupWindow", {}});
    struct Case {
        int opensAfterMs;  // -1: open before the dialog
        const char* title;
        std::uint64_t endsAfterMs;
    };
    // The looks come at 3000, 3250, 3500 ms and so on. A window opened at 4900 is found at 5000,
    // one opened at 4100 at 4250, and one already open at the first look.
    const Case cases[] = {
        {-1, "Quillet Maxiro Setup", 3000},
        {4900, "Quillet Maxiro Setup", 5000},
        {4100, "QUILLET MAXIRO SETUP COMPLETE", 4250},
    };
    for (const Case& c : cases) {
        win::HWND setup{};
        // The handle is kept outside the lambda so that the round can destroy the window at its
        // end. Left open, it would be found by the next round's first look.
        auto open = [&] { setup = *win::createWindow({.className = "SetupWindow", .title = c.title}); };
        if (c.opensAfterMs < 0) open();
        CCountdownDlg dlg("Waiting for setup...", 0, 0, {});
        std::uint64_t start = 0;
        ui.on(1505, [&](DialogView& d) {
            start = now();
            if (c.opensAfterMs < 0) return;
            ui.pump(win::DWORD(c.opensAfterMs));
            // Looks have been made since 3000 ms without finding a window, and the 0 given as
            // seconds does not end the wait either.
            EXPECT_FALSE(d.ended());
            open();
        });
        EXPECT_EQ(dlg.doModal(), win::IDOK);
        EXPECT_EQ(now() - start, c.endsAfterMs) << c.title;
        (void)win::destroyWindow(setup);
    }
}

// Another program's send reaches the program while its countdown is up
// (real time: another thread cannot follow the virtual clock). Here the
// command ends the countdown.
TEST_F(SharedDialogTest, ACountdownKeepsTakingWhatIsSentToTheProgram) {
    win::RealClock real;
    win::ScopedClock useReal(real);
    (void)win::registerClass({"LauncherClass", {}});
    CCountdownDlg dlg("Shutting down in ^1 seconds.", 1, 60, {});
    auto launcher =
        win::createWindow({.className = "LauncherClass",
                           .proc = [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
                               // Everything but WM_COMMAND gets the default handling, and so does
                               // WM_COMMAND while the dialog has no window yet. The 42 is the
                               // reply that the sending thread must receive.
                               if (m != win::WM_COMMAND || !dlg.hwnd()) return win::defWindowProc(h, m, w, l);
                               dlg.endDialog(win::IDCANCEL);
                               return 42;
                           }});
    // Checked before the thread starts: leaving the test with a thread not yet joined would end
    // the whole program.
    ASSERT_TRUE(launcher);
    win::LRESULT answer = 0;
    // The search is limited to 20,000 sleeps of a millisecond each, so the thread cannot wait
    // forever for a dialog that does not appear.
    std::thread other([&] {
        // The countdown's window, found as another program would find it.
        for (int i = 0; i < 20'000 && !win::findWindow(std::nullopt, "Quillet Maxiro"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer = win::sendMessage(*launcher, win::WM_COMMAND, 40605, 0);
    });
    EXPECT_EQ(dlg.doModal(), win::IDCANCEL);
    // answer is written by the other thread, and doModal may return before sendMessage does there.
    // Joining first makes sure it is set before it is read.
    other.join();
    EXPECT_EQ(answer, 42);
    (void)win::destroyWindow(*launcher);
}

TEST_F(SharedDialogTest, ACountdownTextStaysWithinItsBuffer) {
    // Only 259 characters are kept, so the last 41 of the x's and the "^1" are cut off and no
    // number is shown. The constructor has already filled Text, which is why its length can be
    // checked before the dialog runs.
    CCountdownDlg dlg(std::string(300, 'x') + "^1", 1, 5, {});
    EXPECT_EQ(std::strlen(dlg.Text), 259u);
    ui.on(1505, [&](DialogView& d) {
        EXPECT_EQ(d.text(1624), std::string(259, 'x'));
        d.click(win::IDOK);
    });
    EXPECT_EQ(dlg.doModal(), win::IDOK);
}

// The drive password dialog, as a person fills it in.
class DrivePasswordTest : public SharedDialogTest {
protected:
    // The password dialogs are given the options and not the record, so the record has to be added
    // to them and selected. The tests keep the pointer to change its fields directly.
    DrivePasswordTest() {
        drive = NewDeviceRecord("\\\\?\\usbstor#disk");
        AppendDeviceRecord(&options, drive);
        options.SelectedDeviceRecord = drive;
    }
    // Puts a scrambled password straight into the record without going through a dialog. The array
    // is zeroed first so that the bytes after the text are defined. The text may have at most 31
    // characters if a zero is to follow it.
    void storeSecond(const char* password) {
        std::uint8_t bytes[32] = {};
        std::memcpy(bytes, password, std::strlen(password));
        ScrambleDrivePassword(bytes);
        std::memcpy(drive->AltPassword, bytes, sizeof bytes);
    }
    DeviceRecord* drive;
};

TEST_F(DrivePasswordTest, ThePromptSaysWhetherAPasswordIsStored) {
    char password[32] = {};
    ui.on(1506, [&](DialogView& d) {
        EXPECT_EQ(d.text(1632), "Choose a password for the backup drive and type it in both fields.");
        d.click(win::IDCANCEL);
    });
    EXPECT_EQ(CDrivePasswordDlg(&options, password, 0, {}).doModal(), win::IDCANCEL);
    StoreDrivePassword(&options, "stored", 0);
    drive->IDE_Enabled = 1;
    ui.on(1506, [&](DialogView& d) {
        // rfind from position 0 tests for a beginning, so more text may follow this sentence.
        EXPECT_EQ(d.text(1632).rfind("A password is stored for this drive.", 0), 0u);
        d.click(win::IDCANCEL);
    });
    EXPECT_EQ(CDrivePasswordDlg(&options, password, 0, {}).doModal(), win::IDCANCEL);
}

TEST_F(DrivePasswordTest, EntriesAreCheckedInOrder) {
    struct Case {
        const char* what;
        std::string entry, confirmation;
        const char* storedSecond;  // null: none
        int checkStored;
        int result;
        const char* caption;  // the message box, or null
        int focus;            // after a refusal
        std::string kept;     // the password on IDOK; the fields after a refusal
    };
    const std::string forty(40, 'k');
    // A refused case keeps both fields joined by '|'. Thus "secret|" means that the entry stayed
    // and the confirmation is empty, and "|" alone that both are empty. A missing confirmation
    // brings no message box and only moves the focus to 1631. The cut to 31 characters leaves room
    // for the zero in the caller's 32 bytes.
    const Case cases[] = {
        {"two equal entries", "secret", "secret", nullptr, 0, win::IDOK, nullptr, 0, "secret"},
        {"forty characters are cut to 31", forty, forty, nullptr, 0, win::IDOK, nullptr, 0, forty.substr(0, 31)},
        {"empty", "", "", nullptr, 0, win::IDCANCEL, "Drive Password", 1629, "|"},
        {"a blank", "my pass", "my pass", nullptr, 0, win::IDCANCEL, "Drive Password", 1629, "my pass|my pass"},
        {"no confirmation", "secret", "", nullptr, 0, win::IDCANCEL, nullptr, 1631, "secret|"},
        {"different text", "secret", "secreT", nullptr, 0, win::IDCANCEL, "Drive Password", 1629, "secret|"},
        {"different length", "secret", "secrets", nullptr, 0, win::IDCANCEL, "Drive Password", 1629, "secret|"},
        {"not the stored one", "secret", "secret", "other", 1, win::IDCANCEL, "Drive Password", 1629, "|"},
        {"the stored one", "other", "other", "other", 1, win::IDOK, nullptr, 0, "other"},
        {"nothing stored to check", "secret", "secret", nullptr, 1, win::IDOK, nullptr, 0, "secret"},
        {"stored but not checked", "secret", "secret", "other", 0, win::IDOK, nullptr, 0, "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rounds share one record, so the password stored by an earlier case is wiped before
        // each.
        std::memset(drive->AltPassword, 0, sizeof drive->AltPassword);
        if (c.storedSecond) storeSecond(c.storedSecond);
        char password[32];
        std::memset(password, '#', sizeof password);
        const std::size_t boxesBefore = ui.messageBoxes().size();
        // The box comes up during the click on OK, so its answer has to be waiting before the
        // dialog is run.
        if (c.caption) ui.answerMessageBoxes({win::IDOK});
        ui.on(1506, [&](DialogView& d) {
            d.type(1629, c.entry);
            d.type(1631, c.confirmation);
            d.click(win::IDOK);
            // After an accepted entry the dialog has ended and there is nothing more to look at.
            // After a refusal it stays open and must be cancelled for doModal to return, hence
            // IDCANCEL as the result of each refused case.
            if (c.result == win::IDOK) return;
            EXPECT_FALSE(d.ended());
            EXPECT_EQ(d.focusedId(), c.focus);
            EXPECT_EQ(d.text(1629) + "|" + d.text(1631), c.kept);
            d.click(win::IDCANCEL);
        });
        EXPECT_EQ(CDrivePasswordDlg(&options, password, c.checkStored, {}).doModal(), c.result);
        const auto& boxes = ui.messageBoxes();
        if (c.caption) {
            // The driver's list grows from round to round, so a new box is recognised by the count
            // and then read from the end.
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            EXPECT_EQ(boxes.back().caption, c.caption);
        } else {
            EXPECT_EQ(boxes.size(), boxesBefore);
        }
        if (c.result == win::IDOK) EXPECT_EQ(std::string(password), c.kept);
        else EXPECT_EQ(password[0], '#');  // the caller's buffer only changes on OK
    }
}

TEST_F(DrivePasswordTest, RefusalsSayWhy) {
    struct Case {
        std::string entry, confirmation;
        int checkStored;
        const char* text;
        win::UINT type;  // only the stored-password refusal carries an icon
    };
    const Case cases[] = {
        {"", "", 0, "The password must not be empty or contain blanks.", win::MB_OK},
        {"secret", "secreT", 0, "The two entries are not the same.", win::MB_OK},
        {"secret", "secret", 1, "This is not the password stored for the drive.", win::MB_OK | win::MB_ICONERROR},
    };
    // Stored once for all rounds; the first two pass 0 for checkStored, and just the third
    // compares with it.
    storeSecond("other");
    for (const Case& c : cases) {
        char password[32] = {};
        ui.answerMessageBoxes({win::IDOK});
        ui.on(1506, [&](DialogView& d) {
            d.type(1629, c.entry);
            d.type(1631, c.confirmation);
            d.click(win::IDOK);
            // The refusal leaves the dialog open, so this click is what lets doModal return.
            d.click(win::IDCANCEL);
        });
        CDrivePasswordDlg(&options, password, c.checkStored, {}).doModal();
        ASSERT_FALSE(ui.messageBoxes().empty());
        const auto& box = ui.messageBoxes().back();
        EXPECT_EQ(box.text.rfind(c.text, 0), 0u) << box.text;
        EXPECT_EQ(box.type, c.type);
    }
}

TEST_F(SharedDialogTest, APleaseWaitWithATimeoutEndsByItself) {
    // The 1 asks for the modal form, which is run by doModal, and 2000 is the timeout in
    // milliseconds. No handler click is needed, and the timeout ends it with IDOK.
    CPleaseWaitDlg wait("Formatting the backup drive...", 1, 2000, {});
    std::uint64_t start = 0;
    ui.on(1508, [&](DialogView& d) {
        start = now();
        EXPECT_EQ(d.text(1640), "Formatting the backup drive...");
    });
    EXPECT_EQ(wait.doModal(), win::IDOK);
    EXPECT_EQ(now() - start, 2000u);
}

TEST_F(SharedDialogTest, AModelessPleaseWaitIsUpUntilClosed) {
    win::HWND shown{};
    {
        // With 0 in place of the 1, the constructor itself puts the window up and doModal is not
        // called. A timeout of 0 means none, so the window outlasts the minute pumped below.
        CPleaseWaitDlg wait("Removing the program...", 0, 0, {});
        shown = wait.hwnd();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(win::isWindowVisible(shown));
        EXPECT_EQ(win::getWindowText(win::getDlgItem(shown, 1640)).valueOr(""), "Removing the program...");
        ui.pump(60'000);
        EXPECT_TRUE(win::isWindow(shown));
        // Close destroys the window at once but not the object, which can still be asked for its
        // result.
        wait.Close();
        EXPECT_FALSE(win::isWindow(shown));
        EXPECT_EQ(wait.result(), win::IDOK);
    }
    // A modeless one with a timeout goes by itself.
    CPleaseWaitDlg timed("Searching...", 0, 1500, {});
    shown = timed.hwnd();
    // 1400 ms stays short of the timeout of 1500; the 200 that follow make 1600 and pass it.
    ui.pump(1400);
    EXPECT_TRUE(win::isWindow(shown));
    ui.pump(200);
    EXPECT_FALSE(win::isWindow(shown));
}

}  // namespace
