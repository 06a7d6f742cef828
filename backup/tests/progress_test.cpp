// The progress dialogs as the engine drives them through the callbacks, and
// the splash.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backup/progress_dlg.h"
#include "backup/resource_ids.h"
#include "backup/tests/support.h"
#include "win/base/clock.h"
#include "win/files/files.h"
#include "win/files/volumes.h"
#include "win/msg/window.h"
#include "win/ui/window_ex.h"

// Plays the engine's part against the progress dialogs and reads the result from their controls.
// The two sides share the job's Stats: a test sets the current file's fields there, calls
// UpdateProgress with the bytes of one chunk, and the dialog adds them up and repaints.
// StartProgress has to come before the first chunk and FinishProgress closes the phase. The return
// value steers the engine, 1 to go on and 0 to stop. UPDATE_PROGRESS is the C entry the engine
// calls, which passes the chunk on to the current dialog.
extern "C" int UPDATE_PROGRESS(int bytes, int verifying);

namespace {

using win::testing::DialogView;

class ProgressTest : public BackupProgramTest {
protected:
    // The full view, so that the controls of the single file are shown. The compact view's test
    // switches it off again before it makes its dialog.
    ProgressTest() { options()->DetailedProgress = 1; }
    // A copy dialog started on a phase total, the engine at the start of a file.
    std::unique_ptr<CProgressDlg> copyDialog(double total, int templateId = IDD_COPY) {
        job.Stats.BytesToCopy = total;
        auto dlg = std::make_unique<CProgressDlg>(options(), &job, 0, win::HWND{}, templateId);
        // EXPECT and not ASSERT, because gtest's ASSERT works only in functions that return void.
        EXPECT_EQ(dlg->StartProgress(&job.Stats, "Copying", 1, total), 1);
        return dlg;
    }
    // The engine's calls for one file: its start, its chunks, its end.
    void copyFile(CProgressDlg& dlg, double size, int verifying = 0) {
        // The file's fields are set before the call, since the dialog reads them from Stats during
        // it.
        job.Stats.CurrentFile = "C:\\Docs\\a.txt";
        job.Stats.CurrentFileSize = size;
        job.Stats.CurrentFileDone = 0;
        job.Stats.CurrentFileComplete = 0;
        // A call with 0 bytes announces the file without counting anything.
        dlg.UpdateProgress(0, verifying);
        // Set before the last chunk is reported: it is this call, seeing the flag, that counts the
        // file.
        job.Stats.CurrentFileComplete = 1;
        // The argument is this chunk's bytes, not a running total. It is an int, so a size passed
        // here must fit one.
        dlg.UpdateProgress(int(size), verifying);
    }

    // The dialogs get its address. They are locals of the tests, so they are gone before it is.
    CBackupJob job{};
};

// The last percent is kept for FinishProgress, so the dialog does not look done while work
// remains.
TEST_F(ProgressTest, TheOverallTextStopsNear99AndTheBarNear96UntilTheEnd) {
    struct Case {
        double total, copied;
        const char* text;
        int bar;
    };
    // The rows fit a scale of 99 for the text and 96 for the bar: 500 of 1000 gives 49.5, shown as
    // 49%, and 48. More than the total stops at the same ends, and a total of 0 stays at 0%
    // instead of being divided by.
    const Case cases[] = {
        {1000, 500, "49%", 48}, {1000, 1000, "99%", 96}, {1000, 1500, "99%", 96}, {0, 0, "0%", 0}, {0, 10, "0%", 0},
    };
    for (const Case& c : cases) {
        auto dlg = copyDialog(c.total);
        // With nothing copied, the dialog is checked as StartProgress left it.
        if (c.copied) copyFile(*dlg, c.copied);
        DialogView view(dlg.get());
        EXPECT_EQ(view.text(IDC_OVERALL_PERCENT), c.text) << c.total << " " << c.copied;
        EXPECT_EQ(view.progress(IDC_OVERALL_BAR), c.bar) << c.total << " " << c.copied;
        dlg->FinishProgress(&job.Stats);
        EXPECT_EQ(view.text(IDC_OVERALL_PERCENT), "100%");
        EXPECT_EQ(view.progress(IDC_OVERALL_BAR), 100);
    }
}

TEST_F(ProgressTest, AFileCountsWhenItsCopyCompletesAndItsBarIsClamped) {
    options()->RunVerify = 1;
    // This template has the second bar for the verification, which the checks further down read.
    auto dlg = copyDialog(300, IDD_COPY_VERIFY);
    DialogView view(dlg.get());
    job.Stats.CurrentFile = "C:\\Docs\\a.txt";
    job.Stats.CurrentFileSize = 100;
    job.Stats.CurrentFileDone = 0;
    job.Stats.CurrentFileComplete = 0;
    dlg->UpdateProgress(0, 0);
    EXPECT_EQ(view.text(IDC_FILE_NAME), "C:\\Docs\\a.txt");
    EXPECT_EQ(view.text(IDC_FILE_SIZE), "100 Bytes");
    dlg->UpdateProgress(60, 0);
    EXPECT_EQ(view.text(IDC_FILE_PERCENT), "60%");
    job.Stats.CurrentFileComplete = 1;
    // 60 + 90 = 150 of 100 bytes: the bar stops at 100%, while BytesDone keeps the full 150.
    dlg->UpdateProgress(90, 0);  // more than the file holds
    EXPECT_EQ(view.text(IDC_FILE_PERCENT), "100%");
    EXPECT_EQ(+job.Stats.FilesDone, 1u);
    EXPECT_EQ(view.text(IDC_FILES_DONE), "1");
    // Its verification: the second bar, no second count, no bytes copied.
    job.Stats.CurrentFileDone = 0;
    job.Stats.CurrentFileComplete = 0;
    // The second argument sends the chunk to the verify bar.
    dlg->UpdateProgress(0, 1);
    job.Stats.CurrentFileComplete = 1;
    dlg->UpdateProgress(100, 1);
    EXPECT_EQ(view.text(IDC_VERIFY_PERCENT), "100%");
    EXPECT_EQ(view.progress(IDC_VERIFY_BAR), 100);
    EXPECT_EQ(+job.Stats.FilesDone, 1u);
    // Still the 60 + 90 of the copy; the 100 verified bytes are not added.
    EXPECT_EQ(+job.Stats.BytesDone, 150.0);
    // A failed file counts nothing.
    EXPECT_EQ(dlg->UpdateProgress(-1, 0), 1);
    EXPECT_EQ(+job.Stats.FilesDone, 1u);
}

// A file counts once its copy stands (its call with CurrentFileComplete); one
// that fails after some of its chunks were reported takes them back out of
// BytesDone, while the overall bar keeps what it showed.
TEST_F(ProgressTest, AFileThatFailsTakesItsBytesBackOutOfWhatWasCopied) {
    for (const int verifying : {0, 1}) {
        SCOPED_TRACE(verifying ? "failed in its verify" : "failed in its copy");
        // Both passes use the fixture's one job, so the counters and FailedBytes of the first must
        // go. It has to happen before copyDialog, which puts the new total into Stats.
        job.Stats = BackupStats{};
        auto dlg = copyDialog(1000);
        DialogView view(dlg.get());
        copyFile(*dlg, 100);
        job.Stats.CurrentFileComplete = 0;
        job.Stats.CurrentFileDone = 0;
        job.Stats.CurrentFileSize = 400;
        dlg->UpdateProgress(0, 0);
        dlg->UpdateProgress(300, 0);
        if (verifying) {
            // The verify pass starts again from 0 for the same file. Its 200 bytes leave BytesDone
            // at 100 + 300 = 400.
            job.Stats.CurrentFileDone = 0;
            dlg->UpdateProgress(0, 1);
            dlg->UpdateProgress(200, 1);
        }
        EXPECT_EQ(+job.Stats.BytesDone, 400.0);
        const std::string overall = view.text(IDC_OVERALL_PERCENT);
        // Added before the failing call, which repaints the overall text. With it the bar stands
        // at 400 + 100 = 500 of 1000, so 49%, as if the whole file had passed.
        job.Stats.FailedBytes = 100;  // what the engine adds: the bytes it did not get to
        // -1 reports a failed file. The answer is still 1, as one failure does not stop the run.
        EXPECT_EQ(dlg->UpdateProgress(-1, verifying), 1);
        // 400 less the 300 bytes of the failed file.
        EXPECT_EQ(+job.Stats.BytesDone, 100.0);
        EXPECT_EQ(+job.Stats.FilesDone, 1u);
        EXPECT_EQ(view.text(IDC_OVERALL_PERCENT), "49%") << "was " << overall;
        copyFile(*dlg, 50);
        EXPECT_EQ(+job.Stats.BytesDone, 150.0) << "the next file counts from there";
        EXPECT_EQ(+job.Stats.FilesDone, 2u);
    }
}

// The parity of FilesDone picks the direction. The dialog adds each chunk to CurrentFileDone, and
// the engine puts it back to 0 when a pass begins.
TEST_F(ProgressTest, ASynchronisingItemShowsItsTwoPassesAsOneBarUpAndDown) {
    auto dlg = copyDialog(1000);
    DialogView view(dlg.get());
    dlg->SetSetStatus(ITEM_SYNCHRO | ITEM_MAPPED);
    job.Stats.CurrentFileSize = 100;
    job.Stats.CurrentFileDone = 0;
    job.Stats.CurrentFileComplete = 0;
    dlg->UpdateProgress(25, 0);  // FilesDone even: the copy pass counts up
    EXPECT_EQ(view.text(IDC_FILE_PERCENT), "25%");
    job.Stats.FilesDone = 1;
    // CurrentFileDone is not reset here, so 25 + 35 = 60 are done and counting down shows 100 - 60
    // = 40%.
    dlg->UpdateProgress(35, 0);  // odd: down
    EXPECT_EQ(view.text(IDC_FILE_PERCENT), "40%");
    job.Stats.CurrentFileDone = 0;
    // After the reset only 30 are done, which gives 70%.
    dlg->UpdateProgress(30, 0);
    EXPECT_EQ(view.text(IDC_FILE_PERCENT), "70%");
}

// Pause has three states: 0 running, 1 paused, 2 stopped. UpdateProgress waits inside the call
// while it is 1, so the engine is held without knowing of it.
TEST_F(ProgressTest, PauseHoldsTheEngineUntilResumedAndAStopIsFinal) {
    auto dlg = copyDialog(1000);
    std::uint64_t pausedAt = 0, resumedAt = 0;
    // Runs while UpdateProgress waits. Without its second click on the button nothing would resume
    // the dialog and the call would not return.
    ui.on(IDD_COPY, [&](DialogView& d) {
        EXPECT_EQ(d.text(IDC_PAUSE), "&Resume");
        ui.pump(1000);
        resumedAt = win::clock().tickCount64();
        d.click(IDC_PAUSE);
    });
    pausedAt = win::clock().tickCount64();
    DialogView view(dlg.get());
    ASSERT_TRUE(view.click(IDC_PAUSE));
    EXPECT_EQ(dlg->Pause, 1);
    EXPECT_EQ(dlg->UpdateProgress(0, 0), 1);
    EXPECT_GE(resumedAt - pausedAt, 1000u) << "held while paused";
    EXPECT_EQ(view.text(IDC_PAUSE), "&Pause");

    // Cancel answered No leaves a paused dialog paused.
    dlg->TogglePause();
    // One answer for each AskCancel below, used in this order.
    ui.answerMessageBoxes({win::IDNO, win::IDYES});
    dlg->AskCancel();
    EXPECT_EQ(dlg->Pause, 1);
    EXPECT_EQ(view.text(IDC_PAUSE), "&Resume");
    dlg->AskCancel();
    EXPECT_EQ(dlg->Pause, 2);
    EXPECT_EQ(ui.messageBoxes().back().text,
              "Do you want to stop the backup? Files copied so far stay on the backup drive.");
    EXPECT_EQ(ui.messageBoxes().back().owner, dlg->hwnd());
    // Toggling must not turn a 2 back into a running state, or the engine would go on after the
    // user confirmed the stop.
    dlg->TogglePause();  // the Pause button after the stop was asked for
    EXPECT_EQ(dlg->Pause, 2);
    EXPECT_EQ(dlg->UpdateProgress(100, 0), 0);
}

TEST_F(ProgressTest, ABackgroundRunShowsNoWindowYetKeepsTheTime) {
    options()->RunBackground = 1;
    CProgressDlg dlg(options(), &job, 0, {}, IDD_COPY);
    EXPECT_FALSE(dlg.hwnd());
    // A leftover value, to show that StartProgress clears the counter even when there is no
    // window.
    job.Stats.BytesDone = 77;
    EXPECT_EQ(dlg.StartProgress(&job.Stats, "Copying", 1, 1000), 1);
    EXPECT_EQ(+job.Stats.BytesDone, 0.0);
    // Moves the virtual clock only; the test does not really wait.
    win::clock().sleep(5000);
    dlg.FinishProgress(&job.Stats);
    // After FinishProgress the field holds the time taken in milliseconds.
    EXPECT_EQ(+job.Stats.StartTicks, 5000u);
    EXPECT_TRUE(ui.dialogs().empty());
}

TEST_F(ProgressTest, TheSetStatusNamesThePhaseAndLatchesOnABackgroundItem) {
    auto dlg = copyDialog(1000);
    DialogView view(dlg.get());
    struct Step {
        unsigned flags;
        const char* text;
    };
    // The steps share one dialog and their order matters. Once an item with ITEM_BACKGROUND has
    // set the text, later calls no longer change it, so the latching step and its check come last.
    // Flags without a text of their own empty the line.
    const Step steps[] = {
        {ITEM_PLAIN, "Backing up new and changed files"},
        {ITEM_SYNCHRO | ITEM_MAPPED, "Synchronising both sides"},
        {ITEM_VERSIONS, "Backing up into a dated version"},
        {0x20, "Restoring files"},
        {0x8, ""},
        {ITEM_BACKGROUND | ITEM_PLAIN, "Backing up new and changed files"},
        {ITEM_VERSIONS, "Backing up new and changed files"},  // latched
    };
    for (const Step& s : steps) {
        dlg->SetSetStatus(s.flags);
        EXPECT_EQ(view.text(IDC_STATUS_TEXT), s.text) << s.flags;
    }
    dlg->ShowCurrentPath("E:\\My Backup\\", ITEM_PLAIN);
    EXPECT_EQ(view.text(IDC_CURRENT_PATH), "E:\\My Backup\\");
    dlg->ShowCurrentPath("E:\\", ITEM_VERSIONS);
    EXPECT_EQ(view.text(IDC_CURRENT_PATH), "E:\\");
    dlg->ShowCurrentPath("E:\\@\\x", ITEM_VERSIONS);
    EXPECT_EQ(view.text(IDC_CURRENT_PATH), "E:\\") << "a versioned item's target is its drive root";
}

TEST_F(ProgressTest, TheCallbacksReachTheCurrentDialogAndGoOnWithoutOne) {
    // With no dialog there is nobody to ask for a stop, so the engine is told to go on.
    EXPECT_EQ(UPDATE_PROGRESS(10, 0), 1);
    {
        auto dlg = copyDialog(1000);
        EXPECT_EQ(CurrentProgressDialog(), dlg.get());
        dlg->Pause = 2;
        EXPECT_EQ(UPDATE_PROGRESS(10, 0), 0);
    }
    // The callback looks the dialog up at each call, so a pointer left here would lead it to a
    // deleted object.
    EXPECT_EQ(CurrentProgressDialog(), nullptr) << "cleared when deleted";
    EXPECT_EQ(UPDATE_PROGRESS(10, 0), 1);
}

TEST_F(ProgressTest, TheCompactViewKeepsTheTopOfTheWindowAndMovesTheButtonsUp) {
    struct Case {
        int templateId;
        bool verify;
        int numerator, denominator;
    };
    // The fraction is where the Cancel button's top moves, measured from its place in the full
    // view. It differs because the verify template is taller: a top of 300 goes to 300 * 4 / 15 =
    // 80 in the plain one.
    for (const Case c : {Case{IDD_COPY, false, 4, 15}, Case{IDD_COPY_VERIFY, true, 5, 19}}) {
        options()->RunVerify = c.verify;
        // Set before the dialog is made, which starts out compact because of it.
        options()->DetailedProgress = 0;
        auto dlg = copyDialog(1000, c.templateId);
        DialogView view(dlg.get());
        const win::HWND h = dlg->hwnd();
        EXPECT_TRUE(dlg->Compact);
        EXPECT_EQ(view.checked(IDC_DETAILS), win::BST_UNCHECKED);
        EXPECT_FALSE(view.visible(IDC_FILE_BAR));
        EXPECT_EQ(view.visible(IDC_VERIFY_BAR), false);
        EXPECT_TRUE(view.visible(IDC_COMPACT_TEXT_1));
        EXPECT_TRUE(view.visible(IDC_OVERALL_BAR));
        const win::RECT window = win::getWindowRect(h);
        // Both templates keep 7/17 of the client height, multiplied first as these are integers:
        // 340 gives 140. The caption is added because this is the outer height.
        EXPECT_EQ(window.bottom - window.top, dlg->CaptionHeight + dlg->ClientSize.cy * 7 / 17);
        // getWindowRect answers in screen coordinates, while CancelPosition is relative to the
        // dialog's client area.
        const win::RECT cancel = win::mapWindowRect({}, h, win::getWindowRect(dlg->item(win::IDCANCEL)));
        EXPECT_EQ(cancel.top, dlg->CancelPosition.y * c.numerator / c.denominator);
        EXPECT_LE(cancel.bottom, win::getClientRect(h).bottom) << "the buttons stay inside";
        const int screen = win::getSystemMetrics(win::SM_CYSCREEN);
        EXPECT_EQ(window.top, screen / 2 - dlg->CaptionOffset - 15 - win::getClientRect(h).bottom / 2)
            << "centred above a bottom taskbar of 30 pixels";
        ASSERT_TRUE(view.click(IDC_DETAILS));
        EXPECT_FALSE(dlg->Compact);
        EXPECT_TRUE(view.visible(IDC_FILE_BAR));
        // The full view brings the verify bar back only when the run verifies.
        EXPECT_EQ(view.visible(IDC_VERIFY_BAR), c.verify);
        EXPECT_FALSE(view.visible(IDC_COMPACT_TEXT_1));
        const win::RECT restored = win::getWindowRect(h);
        EXPECT_EQ(restored.bottom - restored.top, dlg->WindowSize.cy);
    }
}

TEST_F(ProgressTest, TheTaskbarsPlaceShiftsTheDialogByHalfItsHeight) {
    struct Case {
        machine::Taskbar::Edge edge;
        std::uint32_t size;
        int offset;
    };
    // A positive offset moves the dialog up, away from a bottom taskbar, and a negative one down.
    // A taskbar at the side takes no height, so its 60 pixels give 0.
    const Case cases[] = {{machine::Taskbar::Edge::Bottom, 30, 15},
                          {machine::Taskbar::Edge::Top, 40, -20},
                          {machine::Taskbar::Edge::Left, 60, 0}};
    for (const Case& c : cases) {
        machine::Profile p = pc.pc().machine().profile();
        p.taskbar = {c.edge, c.size};
        // Saved before the dialogs are made, as they ask for the taskbar when constructed.
        ASSERT_TRUE(pc.pc().machine().saveProfile(p));
        EXPECT_EQ(CProgressDlg(options(), &job, 0, {}, IDD_SCAN).TaskbarOffset, c.offset) << c.size;
        EXPECT_EQ(CProgressDlg(options(), &job, 1, {}, IDD_SCAN).TaskbarOffset, 0) << "no window, no question";
    }
}

TEST_F(ProgressTest, TheTransferShowsWhereEachFileWasStaged) {
    struct Case {
        int mode;
        std::string file;
        const char* shown;
    };
    // In mode 1 the file lies in a staging folder, where the folder E stands for the drive, and
    // the dialog shows the final place, E:\Docs. In mode 2 the path is already the real one and
    // stays as it is.
    const Case cases[] = {
        {1, win::getWindowsDirectory() + "\\Quillet\\E\\Docs\\a.txt", "E:\\Docs\\a.txt"},
        {2, "E:\\My Backup\\Docs\\a.txt", "E:\\My Backup\\Docs\\a.txt"},
    };
    for (const Case& c : cases) {
        CTransferProgressDlg dlg(options(), &job, c.mode, {});
        DialogView view(&dlg);
        EXPECT_EQ(dlg.StartProgress(&job.Stats, "Second chance", 0, 100), 1);
        EXPECT_EQ(view.caption(), "Quillet Maxiro Backup");
        job.Stats.CurrentFile = c.file.c_str();
        job.Stats.CurrentFileSize = 100;
        job.Stats.CurrentFileDone = 0;
        job.Stats.CurrentFileComplete = 0;
        dlg.UpdateProgress(0, 0);
        dlg.UpdateProgress(50, 0);
        EXPECT_EQ(view.text(IDC_FILE_NAME), c.shown);
        EXPECT_EQ(view.text(IDC_FILE_PERCENT), "50%");
        EXPECT_EQ(view.text(IDC_OVERALL_PERCENT), "49%");
        // Stats holds a bare pointer into cases, and job outlives that array, so it is cleared
        // before the array goes.
        job.Stats.CurrentFile = nullptr;
    }
}

TEST_F(ProgressTest, TheSplashEndsAfterFourSecondsOrAtOnceWithoutItsPicture) {
    ASSERT_TRUE(win::getFileAttributes(pc.programFolder() + "splash.bmp")) << "installed with the program";
    const std::uint64_t start = win::clock().tickCount64();
    EXPECT_EQ(CSplashDlg(options(), IDD_SPLASH, "splash.bmp", {}).doModal(), win::IDOK);
    // Exactly 4000 can be expected because the clock is virtual.
    EXPECT_EQ(win::clock().tickCount64() - start, 4000u);
    ui.on(IDD_SPLASH_CLOSED_BY_USER, [&](DialogView& d) {
        // Well beyond the four seconds of the other splash: a timer would have closed the dialog
        // before the click.
        ui.pump(10'000);  // no timer of its own
        d.click(win::IDOK);
    });
    EXPECT_EQ(CSplashDlg(options(), IDD_SPLASH_CLOSED_BY_USER, "splash.bmp", {}).doModal(), win::IDOK);
    // Without the picture the dialog ends with IDCANCEL, so a caller can tell this from a splash
    // that was shown.
    EXPECT_EQ(CSplashDlg(options(), IDD_SPLASH, "missing.bmp", {}).doModal(), win::IDCANCEL);
}

}  // namespace
