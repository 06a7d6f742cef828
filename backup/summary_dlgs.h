#pragma once
// The backup program's smaller dialogs: the summary before the run, the
// results after it, the one-line wait message; and the first backup's
// figures kept under \Setup Stats.
//
// The summary estimates the run from the pre-scan and the backup drive's
// bus, and can send the user to the settings program; either of its buttons
// marks the estimate as seen (BackupTimePrompted "YES"), after which it is
// skipped. The results dialog shows the run's figures, or once the first
// backup's, which FinishFirstSetup saved.
//
//   CWaitMsgDlg wait(LoadText(IDS_PRESCAN_WAIT), {});        // shown at once
//   SetWaitMegabytes(bytes);                                  // "12MB" under the text
//   wait.endDialog(win::IDOK);
//   if (CBackupSummaryDlg(&job, &link, {}).doModal() == win::IDCANCEL) return stop();
//
// Where ours differs: a rate over no time at all is shown as "not
// available" (string 1040).

#include <string>

#include "engine/savelane.h"
#include "win/ui/dialog.h"

class CEngineLink;
class CBitmapCtrl;

class CBackupSummaryDlg : public win::Dialog {
public:
    CBackupSummaryDlg(CBackupJob* job, CEngineLink* link, win::HWND parent);

    void Fill();
    void OnRunSettings();

    CBackupJob* Job;
    CEngineLink* EngineLink;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCancel() override;
    bool onCommand(int id, int code, win::HWND control) override;
};

class CResultsDlg : public win::Dialog {
public:
    CResultsDlg(BackupStats* stats, win::HWND parent);
    ~CResultsDlg() override;

    BackupStats* Stats;
    CBitmapCtrl* Picture = nullptr;

protected:
    bool onInitDialog() override;
};

// The elapsed time as "hh : mm : ss" and the rate (MB or GB a minute) into
// two controls of window, or, with both text pointers given, into them.
void FormatTimeAndRate(win::HWND window, unsigned elapsedMs, double bytes, int timeControl, int rateControl,
                       std::string* timeText, std::string* rateText);

// One line of text in a small modeless window, with a megabyte counter
// (SetWaitMegabytes) shown once it is non-zero. Made and shown by the
// constructor; the caller ends it with endDialog(IDOK) and deletes it.
class CWaitMsgDlg : public win::Dialog {
public:
    CWaitMsgDlg(const std::string& text, win::HWND parent);

    std::string Text;
    bool CounterShown = false;

protected:
    bool onInitDialog() override;
    void onTimer(win::UINT_PTR id) override;
};

// The wait message's counter: the whole megabytes of bytes.
void SetWaitMegabytes(double bytes);
int WaitMegabytes();

// \Setup Stats from the job's statistics block, with Display 1.
void WriteSetupStats(const BackupStats& stats);

// The summary's estimate: minutes for megabytes at the drive's bus rate
// (megabytes a minute, by the selected record's DeviceNumber).
int TransferRateOf(unsigned deviceNumber);
