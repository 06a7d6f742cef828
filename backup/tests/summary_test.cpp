// The summary before the run, the results after it, and their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "backup/engine_link.h"
#include "backup/resource_ids.h"
#include "backup/summary_dlgs.h"
#include "backup/tests/support.h"
#include "core/backup_sets.h"
#include "core/registry_tree.h"
#include "win/registry/registry.h"

namespace {

using win::testing::DialogView;

constexpr double kMB = 1048576.0;
constexpr double kGB = 1024 * kMB;

class SummaryTest : public BackupProgramTest {
protected:
    // The items are reached through the job's vectors, so they are freed before them. The device
    // record is not freed here: it was handed to the options by AppendDeviceRecord.
    ~SummaryTest() override {
        FreeJobItems(&job);
        FreeJobVectors(&job);
    }
    // Appends one record on the first call and afterwards only changes its number, so the same
    // drive stays selected while the cases vary its bus.
    void selectDrive(std::uint32_t deviceNumber) {
        if (!record) {
            record = NewDeviceRecord("USBSTOR\\Disk");
            ASSERT_TRUE(AppendDeviceRecord(options(), record));
            options()->SelectedDeviceRecord = record;
        }
        record->DeviceNumber = deviceNumber;
    }

    CBackupJob job{};
    DeviceRecord* record = nullptr;
};

TEST_F(SummaryTest, TheEstimateTakesTheDrivesBusAndShowsTheFirstThreeItems) {
    writeSet(1, {.items = {{"C:\\Documents and Settings\\alice\\My Documents\\*.*", "E:\\My Backup\\"},
                           {"C:\\Mail\\*.*", "E:\\Mail\\"},
                           {"C:\\Photos\\*.jpg", "E:\\Photos\\"},
                           {"C:\\Fourth\\*.*", "E:\\Fourth\\"}}});
    ASSERT_EQ(BuildJobFromSets(&job), 1);
    struct Case {
        std::uint32_t deviceNumber;
        double bytes;
        const char *hours, *minutes;
        bool usb;
    };
    // The minutes are megabytes divided by the bus's megabytes a minute, cut to whole minutes,
    // with 1 as the least: 2048 / 280 = 7.3 gives 7, and 10240 / 70 = 146.3 gives 146, shown as 2
    // hours 26 minutes.
    const Case cases[] = {
        {0x200000, 2 * kGB, "0", "7", true},      // 2048 / 280
        {0x100000, 10 * kGB, "2", "26", false},   // 10240 / 70
        {0x800000, 500 * kMB, "0", "2", false},   // 500 / 250
        {0x1000000, 100 * kMB, "0", "1", false},  // at least a minute
        {0x2000, 2 * kGB, "0", "13", false},      // another bus: 2048 / 150
    };
    for (const Case& c : cases) {
        selectDrive(c.deviceNumber);
        job.Stats.PreScanBytes = c.bytes;
        ui.on(IDD_SUMMARY, [&](DialogView& d) {
            EXPECT_EQ(d.text(IDC_SUMMARY_HOURS), c.hours) << c.deviceNumber;
            EXPECT_EQ(d.text(IDC_SUMMARY_MINUTES), c.minutes) << c.deviceNumber;
            EXPECT_EQ(d.visible(IDC_SUMMARY_USB), c.usb) << c.deviceNumber;
            // Of four items the first three are shown, each on its own line; the long source path
            // is cut in the middle to C:\Doc\...\*.*, while the shorter ones stay whole.
            EXPECT_EQ(d.text(IDC_SUMMARY_SOURCES), "C:\\Doc\\...\\*.*\nC:\\Mail\\*.*\nC:\\Photos\\*.jpg\n");
            EXPECT_EQ(d.text(IDC_SUMMARY_DESTINATIONS), "E:\\My Backup\\\nE:\\Mail\\\nE:\\Photos\\\n");
            d.click(win::IDCANCEL);
        });
        // Cancel marks the estimate as seen too, so the mark is deleted after each case; otherwise
        // the next dialog would be skipped and its checks would not run.
        EXPECT_EQ(CBackupSummaryDlg(&job, nullptr, {}).doModal(), win::IDCANCEL);
        (void)win::openKey(win::HKEY_CURRENT_USER, root())->deleteValue(kBackupTimePromptedValue);
    }
}

TEST_F(SummaryTest, EitherButtonMarksTheEstimateSeenAndCancelForgetsTheLastBackups) {
    for (int n = 1; n <= 3; ++n) writeSet(n, {.items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}}});
    // Three sets exist but the count says 2, so the third shows that cancelling stops at SetCount.
    writeSetCount(2);
    setDword(SetSubkeyPath(root(), 3, kLastBackupKey), kYearValue, 2025);
    ui.on(IDD_SUMMARY, [&](DialogView& d) {
        setText(RegistryTreePath(root(), kSettingsKey), kDetailedProgressValue,
                "YES");  // the settings program meanwhile
        d.click(win::IDOK);
    });
    EXPECT_EQ(CBackupSummaryDlg(&job, nullptr, {}).doModal(), win::IDOK);
    EXPECT_EQ(text(root(), kBackupTimePromptedValue), "YES");
    EXPECT_EQ(options()->DetailedProgress, 1) << "the settings are read again";
    EXPECT_EQ(CBackupSummaryDlg(&job, nullptr, {}).doModal(), win::IDOK) << "seen: skipped";
    EXPECT_EQ(std::count_if(ui.dialogs().begin(), ui.dialogs().end(), [](const auto& d) { return d.shown; }), 1);

    (void)win::openKey(win::HKEY_CURRENT_USER, root())->deleteValue(kBackupTimePromptedValue);
    ui.on(IDD_SUMMARY, [](DialogView& d) { d.click(win::IDCANCEL); });
    EXPECT_EQ(CBackupSummaryDlg(&job, nullptr, {}).doModal(), win::IDCANCEL);
    EXPECT_EQ(text(root(), kBackupTimePromptedValue), "YES");
    // Looks for the key and not for a value in it, because writeSet creates the last-backup key
    // with zeros for each set; forgetting a backup means that the key is gone.
    const auto lastBackup = [&](int n) {
        return win::openKey(win::HKEY_CURRENT_USER, SetSubkeyPath(root(), n, kLastBackupKey)).ok();
    };
    EXPECT_FALSE(lastBackup(1));
    EXPECT_FALSE(lastBackup(2));
    EXPECT_TRUE(lastBackup(3)) << "beyond SetCount";
}

TEST_F(SummaryTest, TheSettingsDetourRebuildsALauncherRunsJobWithoutAskingAgain) {
    placeStandIn(pc.programFolder() + "Settavo.exe");
    setText(root(), kBackupLaunchValue, "Launcher");
    // Set 1 carries the launcher's mark and set 2 does not. In a launcher run the first build
    // takes only set 1 and turns its mark to NO, so a rebuild under the same rule would find no
    // marked set; the rebuild therefore takes both sets.
    writeSet(1, {.items = {{"C:\\Docs\\*.*", "E:\\Bk\\"}}, .scheduled = "YES"});
    writeSet(2, {.name = "Not marked", .items = {{"C:\\Mail\\*.*", "E:\\Mail\\"}}});
    CEngineLink link(&job);
    ASSERT_EQ(link.PreScan(), 1);
    ASSERT_EQ(+job.ItemCount, 1);
    ASSERT_EQ(text(SetKeyPath(root(), 1), kScheduledValue), "NO") << "the first build took the mark";
    setText(root(), kSetupPathsChangedValue, "YES");  // the settings program saved changed sets
    ui.on(IDD_SUMMARY, [&](DialogView& d) {
        EXPECT_EQ(d.text(IDC_SUMMARY_SOURCES), "C:\\Docs\\*.*\n");
        // The click returns only once the job has been rebuilt, so the next line can read the new
        // sources at once.
        d.click(IDC_SUMMARY_RUN_SETTINGS);
        EXPECT_EQ(d.text(IDC_SUMMARY_SOURCES), "C:\\Docs\\*.*\nC:\\Mail\\*.*\n");
        EXPECT_FALSE(exists(root(), kBackupTimePromptedValue));
        d.click(win::IDOK);
    });
    EXPECT_EQ(CBackupSummaryDlg(&job, &link, {}).doModal(), win::IDOK);
    EXPECT_EQ(+job.ItemCount, 2) << "as for a run the launcher did not start";
    EXPECT_TRUE(ui.messageBoxes().empty()) << "no question inside the summary";
    EXPECT_EQ(startedPrograms(pc).size(), 1u);
    Lines shown;
    for (const auto& d : ui.dialogs()) shown.push_back(std::to_string(d.templateId));
    EXPECT_EQ(shown, (Lines{"1508", "1505", "1508", "1513"}))
        << "as they ended: the wait, inside the summary the countdown of 1085 and the wait again";
}

TEST(FormatTimeAndRate, ShowsHoursMinutesSecondsAndMegabytesOrGigabytesAMinute) {
    InstalledMachine pc;
    CYRTOptions options;  // the resource library
    struct Case {
        unsigned ms;
        double bytes;
        const char *time, *rate;
    };
    // 3,725,000 ms are 3,725 seconds: 1 hour, 2 minutes and 5 seconds. The time is cut to whole
    // seconds but the rate is not taken from the cut value: 1 MB in 999 ms shows 00 : 00 : 00 and
    // still 60 MB a minute. With 0 ms there is nothing to divide by, hence N/A.
    const Case cases[] = {
        {3'725'000, 0, "01 : 02 : 05", "0 MB a minute"},
        {180'000, 6 * kGB, "00 : 03 : 00", "2.0 GB a minute"},
        {180'000, 600 * kMB, "00 : 03 : 00", "200 MB a minute"},
        {999, kMB, "00 : 00 : 00", "60 MB a minute"},
        {0, kMB, "00 : 00 : 00", "N/A"},
    };
    for (const Case& c : cases) {
        std::string time, rate;
        FormatTimeAndRate({}, c.ms, c.bytes, 0, 0, &time, &rate);
        EXPECT_EQ(time, c.time) << c.ms;
        EXPECT_EQ(rate, c.rate) << c.ms;
    }
}

TEST_F(SummaryTest, TheResultsShowTheFirstBackupsFiguresOnceThenTheRunsOwn) {
    // StartTicks holds a duration in milliseconds at this point, not a start: 120,000 is saved as
    // 0x1d4c0 and shown as two minutes.
    BackupStats first{};
    first.StartTicks = 120'000;
    first.BytesToCopy = 6 * kGB;  // what was to be copied: saved is what was
    first.BytesDone = 5 * kGB;
    first.FilesToCopy = 1300;
    first.FilesDone = 1234;
    first.Folders = 56;
    WriteSetupStats(first);
    // The figures saved are those done, not those to be copied: 5 GB is 0x140000000, split into
    // BytesHi 1 and BytesLo 0x40000000, and 1,234 files are 0x4d2. Display 01 means that they are
    // still to be shown.
    EXPECT_EQ(exportKey(RegistryTreePath(root(), kSetupStatsKey)),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\" +
                  RegistryTreePath(root(), kSetupStatsKey) +
                  "]\r\n"
                  "\"Time\"=dword:0001d4c0\r\n\"BytesHi\"=dword:00000001\r\n\"BytesLo\"=dword:"
                  "40000000\r\n"
                  "\"Files\"=dword:000004d2\r\n\"Folders\"=dword:00000038\r\n\"Display\"=hex:01\r\n\r\n");

    job.Stats.StartTicks = 60'000;
    job.Stats.BytesToCopy = 400 * kMB;
    job.Stats.BytesDone = 300 * kMB;
    job.Stats.FilesToCopy = 3;
    job.Stats.FilesDone = 3;
    job.Stats.Folders = 2;
    Lines seen;
    ui.on(IDD_RESULTS, [&](DialogView& d) {
        seen.push_back(d.text(IDC_RESULTS_FILES) + "|" + d.text(IDC_RESULTS_FOLDERS) + "|" + d.text(IDC_RESULTS_BYTES) +
                       "|" + d.text(IDC_RESULTS_TIME) + "|" + d.text(IDC_RESULTS_RATE));
        d.click(win::IDOK);
    });
    EXPECT_EQ(CResultsDlg(&job.Stats, {}).doModal(), win::IDOK);
    // The figures are set again so that the second showing does not depend on what the first,
    // which displayed the saved ones, left in them.
    job.Stats.StartTicks = 60'000;
    job.Stats.BytesDone = 300 * kMB;
    job.Stats.FilesDone = 3;
    job.Stats.Folders = 2;
    EXPECT_EQ(CResultsDlg(&job.Stats, {}).doModal(), win::IDOK);
    // With nothing to copy the time reads zero and the rate N/A, although StartTicks still says a
    // minute.
    job.Stats.FilesToCopy = 0;
    EXPECT_EQ(CResultsDlg(&job.Stats, {}).doModal(), win::IDOK);
    job.Stats.FilesToCopy = 3;
    // This value gives N/A for the time as well as for the rate, unlike a duration of 0, whose
    // time is still shown as zeros.
    job.Stats.StartTicks = 0xFFFFFFFF;
    EXPECT_EQ(CResultsDlg(&job.Stats, {}).doModal(), win::IDOK);
    EXPECT_EQ(seen, (Lines{"1,234|56|5.0 GB|00 : 02 : 00|2.5 GB a minute", "3|2|300.0 MB|00 : 01 : 00|300 MB a minute",
                           "3|2|300.0 MB|00 : 00 : 00|N/A", "3|2|300.0 MB|N/A|N/A"}));
    // The flag is one binary byte read through text(), so "already shown" is a string holding one
    // zero byte; comparing with "" would ask for a missing or empty value instead.
    EXPECT_EQ(text(RegistryTreePath(root(), kSetupStatsKey), kSetupStatsDisplayValue), std::string(1, '\0'))
        << "shown once";
}

// The figures are what was copied; failed files are counted and the log
// named, never a complete backup with them unshown.
TEST_F(SummaryTest, TheResultsShowWhatWasCopiedAndHowManyFilesCouldNotBe) {
    struct Case {
        std::int32_t failed;
        const char* headline;
        const char* failedLine;  // "": hidden
    } cases[] = {
        {0, "Your backup is complete.", ""},
        {1, "Your backup is not complete.", "1 files or folders could not be backed up. The backup log names them."},
        {3004, "Your backup is not complete.",
         "3,004 files or folders could not be backed up. The backup log names them."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        job.Stats = BackupStats{};
        job.Stats.StartTicks = 60'000;
        // Only 6 MB of the 4 GB arrived, so a rate taken from BytesToCopy would differ: 6 MB in
        // 60,000 ms is the 6 MB a minute expected in each case.
        job.Stats.BytesToCopy = 4 * kGB;  // a 4 GiB file refused for a FAT drive
        job.Stats.BytesDone = 6 * kMB;
        job.Stats.FilesToCopy = 3010;
        job.Stats.FilesDone = 6;
        job.Stats.Folders = 2;
        job.Stats.ErrorCount = c.failed;
        std::string seen;
        ui.on(IDD_RESULTS, [&](DialogView& d) {
            // The failure line counts as empty when it is hidden, whatever text the control may
            // hold.
            seen = d.text(IDC_RESULTS_HEADLINE) + "|" +
                   (d.visible(IDC_RESULTS_FAILED) ? d.text(IDC_RESULTS_FAILED) : "") + "|" + d.text(IDC_RESULTS_FILES) +
                   "|" + d.text(IDC_RESULTS_BYTES) + "|" + d.text(IDC_RESULTS_RATE);
            d.click(win::IDOK);
        });
        EXPECT_EQ(CResultsDlg(&job.Stats, {}).doModal(), win::IDOK);
        EXPECT_EQ(seen, std::string(c.headline) + "|" + c.failedLine + "|6|6.0 MB|6 MB a minute");
    }
}

}  // namespace
