/*
 * Turns the figures of a backup job into dialog text and keeps one set of them in the registry.
 * Fill derives the estimate from the job's pre-scan bytes and the selected drive's rate, and runs
 * again when the settings program reports changed paths. WriteSetupStats stores a run's figures
 * with a display byte of 1; the next results dialog loads them over the caller's statistics and
 * sets the byte back to 0. The wait message polls one file-wide counter by timer, so code that
 * sets the counter needs no pointer to the window.
 */
#include "backup/summary_dlgs.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "backup/engine_link.h"
#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "core/backup_sets.h"
#include "core/bitmap_ctrl.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "core/shared_dialogs.h"
#include "win/msg/loop.h"
#include "win/process/process.h"
#include "win/ui/app.h"
#include "win/ui/window_ex.h"

namespace {

constexpr win::UINT_PTR kWaitTimer = 1;

// Shared by all wait messages of the process: SetWaitMegabytes writes it, onTimer reads it, and
// the CWaitMsgDlg constructor sets it back to 0.
int gWaitMegabytes = 0;

// Callers here pass unit mode 2 for byte totals and 0 for plain counts of files and folders.
std::string sizeText(double value, int unitMode) {
    char buffer[64];
    FormatSize(buffer, value, unitMode, nullptr, 0, sizeof buffer);
    return buffer;
}

// A null path leaves the zeroed buffer as it is and gives an empty string.
std::string shortened(const char* path, int length) {
    char buffer[win::MAX_PATH] = {};
    if (path) ShortenPath(path, buffer, length);
    return buffer;
}

// A yes/no text of the product root read into 16 zeroed bytes.
bool rootValueIsYes(const std::string& root, const char* name, bool prefixOnly) {
    // The paths-changed value is tested by its prefix, the time-prompted value by its whole text.
    if (prefixOnly) return ReadYesNoPrefix(win::HKEY_CURRENT_USER, root.c_str(), name, 16);
    return ReadYesNo(win::HKEY_CURRENT_USER, root.c_str(), name, {YesNoRule::TextIsYes, 16});
}

void writeTimePrompted(const std::string& root) {
    WriteRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kBackupTimePromptedValue, win::REG_SZ, kYesText, 3);
}

// The result of the read is ignored: value starts as fallback, so a read that stores nothing
// returns the fallback.
win::DWORD readDword(const std::string& key, const char* name, win::DWORD fallback) {
    win::DWORD value = fallback;
    ReadRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, &value, sizeof value);
    return value;
}

}  // namespace

// The bits are tested from top to bottom and the first match wins: 0x300000 gives 70, not 280. A
// number with none of these bits, such as the 0 Fill passes when no drive is selected, gives 150.
int TransferRateOf(unsigned deviceNumber) {
    if (deviceNumber & 0x100000) return 70;     // PCMCIA
    if (deviceNumber & 0x200000) return 280;    // USB
    if (deviceNumber & 0x800000) return 250;    // IEEE 1394
    if (deviceNumber & 0x1000000) return 1000;  // SATA
    return 150;
}

// ---- the summary ----

CBackupSummaryDlg::CBackupSummaryDlg(CBackupJob* job, CEngineLink* link, win::HWND parent)
    : Dialog(IDD_SUMMARY, parent), Job(job), EngineLink(link) {}

// An estimate already seen ends the dialog with IDOK before any control is filled, so the caller
// goes on as if the user had agreed.
bool CBackupSummaryDlg::onInitDialog() {
    const std::string root = ProductRoot(GetOptions());
    if (rootValueIsYes(root, kBackupTimePromptedValue, false)) {
        endDialog(win::IDOK);
        return true;
    }
    Fill();
    return true;
}

void CBackupSummaryDlg::Fill() {
    const DeviceRecord* selected = GetOptions()->SelectedDeviceRecord;
    const unsigned deviceNumber = selected ? unsigned(selected->DeviceNumber) : 0;
    if (deviceNumber & 0x200000) (void)showItem(IDC_SUMMARY_USB, true);
    const double megabytes = double(Job->Stats.PreScanBytes) / 1048576;
    // The division is cut to whole minutes: 3000 MB over USB is 3000 / 280 = 10.7, shown as 0
    // hours 10 minutes. Anything below one minute, an empty pre-scan included, counts as 1.
    long long minutes = (long long)(megabytes / TransferRateOf(deviceNumber));
    if (minutes < 1) minutes = 1;
    (void)setItemText(IDC_SUMMARY_HOURS, std::to_string(minutes / 60));
    (void)setItemText(IDC_SUMMARY_MINUTES, std::to_string(minutes % 60));
    (void)setItemText(IDC_SUMMARY_SIZE, sizeText(Job->Stats.PreScanBytes, 2));
    std::string sources, destinations;
    // At most the first three items are listed; a job with fewer ends the loop at the first null
    // item.
    for (std::size_t i = 0; i < 3; ++i) {
        const BackupItem* item = JobItemAt(Job, i);
        if (!item) break;
        sources += shortened(item->SourcePath, 20) + "\n";
        destinations += shortened(item->BackupPath, 20) + "\n";
    }
    (void)setItemText(IDC_SUMMARY_SOURCES, sources.substr(0, 511));
    (void)setItemText(IDC_SUMMARY_DESTINATIONS, destinations.substr(0, 511));
}

void CBackupSummaryDlg::onOK() {
    GetOptions()->LoadSettings(0);
    writeTimePrompted(ProductRoot(GetOptions()));
    endDialog(win::IDOK);
}

// Cancelling marks the estimate as seen too, then drops the last-backup key of each set. With a
// count of 5 but only sets 1 and 2 present, two keys are deleted and the loop stops at 3; a
// missing count reads as 0 and deletes nothing.
void CBackupSummaryDlg::onCancel() {
    const std::string root = ProductRoot(GetOptions());
    writeTimePrompted(root);
    const win::DWORD count = readDword(root, kSetCountValue, 0);
    // Sets are numbered without gaps: past the last one there is nothing to
    // delete, however large the count reads.
    for (win::DWORD n = 1; n <= count && SetPresent(root, int(n), kJobBuilderSets); ++n)
        DeleteRegistryTree(win::HKEY_CURRENT_USER, SetSubkeyPath(root, int(n), kLastBackupKey).c_str(), 0);
    endDialog(win::IDCANCEL);
}

bool CBackupSummaryDlg::onCommand(int id, int code, win::HWND control) {
    if (id == IDC_SUMMARY_RUN_SETTINGS && code == win::BN_CLICKED) {
        OnRunSettings();
        return true;
    }
    return Dialog::onCommand(id, code, control);
}

void CBackupSummaryDlg::OnRunSettings() {
    CYRTOptions* options = GetOptions();
    const std::string settings = ProgramFile(options, IDS_SETTINGS_PROGRAM_FILE);
    auto process = win::createProcess(settings.c_str(), nullptr, win::NORMAL_PRIORITY_CLASS);
    (void)show(false);
    // The wait is cut into slices of 100 ms so that messages of this thread are still handled
    // while the other process runs. Any result but a timeout ends the loop, and a process that did
    // not start skips it.
    while (process && win::waitForSingleObject(*process, 100) == win::WAIT_TIMEOUT) {
        if (win::getQueueStatus(win::QS_ALLINPUT)) (void)win::pumpOneMessage();
    }
    (void)show(true);
    if (process) (void)process->close();

    const std::string root = ProductRoot(options);
    // The order matters: the seen mark goes first, so the new estimate counts as unseen; the old
    // items are freed before the new pre-scan; and Fill comes last because it reads the items and
    // the pre-scan bytes.
    if (rootValueIsYes(root, kSetupPathsChangedValue, true)) {
        CCountdownDlg(LoadText(IDS_SETTINGS_CHANGED), 3, 3, hwnd()).doModal();
        DeleteRegistryValue(win::HKEY_CURRENT_USER, root.c_str(), kBackupTimePromptedValue);
        FreeJobItems(Job);
        if (EngineLink) (void)EngineLink->PreScan(1);
        Fill();
    }
    options->LoadSettings(0);
}

// ---- the results ----

CResultsDlg::CResultsDlg(BackupStats* stats, win::HWND parent) : Dialog(IDD_RESULTS, parent), Stats(stats) {}

// Picture stays null unless the stored first-backup figures were shown; deleting null does
// nothing.
CResultsDlg::~CResultsDlg() { delete Picture; }

bool CResultsDlg::onInitDialog() {
    const std::string stats = RegistryTreePath(ProductRoot(GetOptions()), kSetupStatsKey);
    std::uint8_t display = 0;
    // If the read stores nothing, display stays 0 and the dialog shows the figures its caller
    // passed in.
    ReadRegistryValue(win::HKEY_CURRENT_USER, stats.c_str(), kSetupStatsDisplayValue, &display, 1);
    if (display == 1) {
        // The placeholder's rectangle is in screen coordinates, while a child window is placed
        // relative to its parent's client area, hence the mapping.
        const win::RECT area = win::mapWindowRect({}, hwnd(), win::getWindowRect(item(IDC_RESULTS_PICTURE)));
        Picture = new CBitmapCtrl;
        (void)Picture->Create(win::WS_CHILD | win::WS_VISIBLE, area, hwnd());
        (void)Picture->LoadPicture(1, "");
        // Clearing the byte makes the stored figures appear once; the next results dialog shows
        // its own run again.
        const std::uint8_t shown = 0;
        WriteRegistryValue(win::HKEY_CURRENT_USER, stats.c_str(), kSetupStatsDisplayValue, win::REG_BINARY, &shown, 1);
        // Despite its name, StartTicks holds elapsed milliseconds here: it is handed to
        // FormatTimeAndRate as such. Each missing value keeps the caller's figure.
        Stats->StartTicks = readDword(stats, kSetupStatsTimeValue, Stats->StartTicks);
        Stats->FilesDone = readDword(stats, kSetupStatsFilesValue, Stats->FilesDone);
        Stats->Folders = readDword(stats, kSetupStatsFoldersValue, Stats->Folders);
        win::DWORD hi = 0, lo = 0;
        // Both halves must be read, or BytesDone stays as it was. A high half of 1 and a low half
        // of 0 make 4294967296 bytes.
        if (ReadRegistryValue(win::HKEY_CURRENT_USER, stats.c_str(), kSetupStatsBytesHiValue, &hi, 4) &&
            ReadRegistryValue(win::HKEY_CURRENT_USER, stats.c_str(), kSetupStatsBytesLoValue, &lo, 4))
            Stats->BytesDone = double((std::uint64_t(hi) << 32) | lo);
    }
    // What was copied, not what was to be copied; and what could not be, when anything.
    (void)setItemText(IDC_RESULTS_BYTES, sizeText(Stats->BytesDone, 2));
    // The error count belongs to the caller's run, not to the stored figures, so it is left out
    // when those are shown.
    if (display != 1 && Stats->ErrorCount > 0) {
        (void)setItemText(IDC_RESULTS_HEADLINE, LoadText(IDS_RESULTS_NOT_COMPLETE));
        (void)setItemText(IDC_RESULTS_FAILED, LoadCountText(IDS_RESULTS_FAILED, Stats->ErrorCount));
        (void)showItem(IDC_RESULTS_FAILED, true);
    }
    (void)setItemText(IDC_RESULTS_FILES, sizeText(Stats->FilesDone, 0));
    (void)setItemText(IDC_RESULTS_FOLDERS, sizeText(Stats->Folders, 0));
    if (Stats->FilesToCopy != 0) {
        // All bits set marks a time that is not known; it must not reach the formatter, which
        // would show it as some 1193 hours.
        if (Stats->StartTicks == 0xFFFFFFFFu) {
            (void)setItemText(IDC_RESULTS_TIME, LoadText(IDS_NOT_AVAILABLE));
            (void)setItemText(IDC_RESULTS_RATE, LoadText(IDS_NOT_AVAILABLE));
        } else {
            FormatTimeAndRate(hwnd(), Stats->StartTicks, Stats->BytesDone, IDC_RESULTS_TIME, IDC_RESULTS_RATE, nullptr,
                              nullptr);
        }
    } else {
        (void)setItemText(IDC_RESULTS_TIME, "00 : 00 : 00");
        (void)setItemText(IDC_RESULTS_RATE, LoadText(IDS_NOT_AVAILABLE));
    }
    (void)win::setForegroundWindow(hwnd());
    (void)win::setFocus(hwnd());
    return true;
}

// Hours are not wrapped into days: 3725000 ms gives "01 : 02 : 05", and 100 hours give "100 : 00 :
// 00".
void FormatTimeAndRate(win::HWND window, unsigned elapsedMs, double bytes, int timeControl, int rateControl,
                       std::string* timeText, std::string* rateText) {
    const unsigned seconds = elapsedMs / 1000;
    char time[64];
    std::snprintf(time, sizeof time, "%02u : %02u : %02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::string rate;
    const double minutes = elapsedMs * 0.001 / 60;
    if (elapsedMs == 0) {
        rate = LoadText(IDS_NOT_AVAILABLE);  // no time, no rate
    } else {
        char number[64];
        const double megabytesPerMinute = bytes / 1048576 / minutes;
        // The switch comes at 1000 MB a minute although a GB is 1024 MB, so 1000 MB a minute reads
        // "1.0" and 1536 reads "1.5".
        if (megabytesPerMinute >= 1000) {
            std::snprintf(number, sizeof number, "%.1f ", bytes / 1073741824 / minutes);
            rate = number + LoadText(IDS_GB_PER_MINUTE);
        } else {
            std::snprintf(number, sizeof number, "%.0f ", megabytesPerMinute);
            rate = number + LoadText(IDS_MB_PER_MINUTE);
        }
    }
    // One non-null pointer is enough to leave the controls alone; window is then not used.
    if (timeText || rateText) {
        if (timeText) *timeText = time;
        if (rateText) *rateText = rate;
        return;
    }
    (void)win::setWindowText(win::getDlgItem(window, win::UINT_PTR(timeControl)), time);
    (void)win::setWindowText(win::getDlgItem(window, win::UINT_PTR(rateControl)), rate);
}

// ---- the wait message ----

CWaitMsgDlg::CWaitMsgDlg(const std::string& text, win::HWND parent) : Dialog(IDD_WAIT_MESSAGE, parent), Text(text) {
    // Reset before the window exists: a figure left by an earlier message would otherwise be shown
    // at the first timer tick.
    gWaitMegabytes = 0;
    if (create()) (void)show();
}

bool CWaitMsgDlg::onInitDialog() {
    (void)setItemText(IDC_WAIT_TEXT, Text);
    win::WaitCursor wait;
    (void)setTimer(kWaitTimer, 10);
    (void)win::setWindowPos(hwnd(), win::HWND_TOP, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
    return true;
}

// The first tick comes after 10 ms, later ones after 100 ms, as each tick sets the timer again
// under the same id. CounterShown keeps the control from being shown again at each tick.
void CWaitMsgDlg::onTimer(win::UINT_PTR id) {
    if (id != kWaitTimer) return;
    if (gWaitMegabytes && !CounterShown) {
        (void)showItem(IDC_WAIT_MEGABYTES, true);
        CounterShown = true;
    }
    (void)setItemText(IDC_WAIT_MEGABYTES, std::to_string(gWaitMegabytes) + "MB");
    (void)setTimer(kWaitTimer, 100);
}

void SetWaitMegabytes(double bytes) {
    const double megabytes = bytes / 1048576;
    // The limit comes before the cast because converting a double beyond the range of int is
    // undefined. Fractions are cut: 13000000 bytes are 12.4 MB and give 12.
    gWaitMegabytes = megabytes >= 2147483647.0 ? 2147483647 : int(megabytes);
}

int WaitMegabytes() { return gWaitMegabytes; }

// ---- \Setup Stats ----

void WriteSetupStats(const BackupStats& stats) {
    const std::string key = RegistryTreePath(ProductRoot(GetOptions()), kSetupStatsKey);
    // What was copied, as the results dialog shows it.
    const std::uint64_t bytes = std::uint64_t(double(stats.BytesDone));
    const auto dword = [&](const char* name, win::DWORD value) {
        WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), name, win::REG_DWORD, &value, 4);
    };
    dword(kSetupStatsTimeValue, stats.StartTicks);
    // The registry value type holds 32 bits, so the byte count is split: 5368709120 bytes become a
    // high half of 1 and a low half of 1073741824. The results dialog joins them again.
    dword(kSetupStatsBytesHiValue, win::DWORD(bytes >> 32));
    dword(kSetupStatsBytesLoValue, win::DWORD(bytes & 0xFFFFFFFF));
    dword(kSetupStatsFilesValue, win::DWORD(stats.FilesDone));
    dword(kSetupStatsFoldersValue, stats.Folders);
    // Written last, so the byte does not announce figures that are still being stored.
    const std::uint8_t display = 1;
    WriteRegistryValue(win::HKEY_CURRENT_USER, key.c_str(), kSetupStatsDisplayValue, win::REG_BINARY, &display, 1);
}
