#pragma once
// The progress dialogs of the engine's calls, and the splash.
//
// While an engine export runs, a modeless progress dialog is the program's
// only window. The engine's callbacks (callbacks.cpp) land in the current
// progress dialog's virtual operations: it keeps the counters of the job's
// statistics block, shows bars and texts, pumps one message per call so its
// buttons work, and pauses or stops the engine. Pause is 0 running, 1 paused,
// 2 stop asked; the next UpdateProgress after a stop answers 0 and the engine
// ends its phase. In a background run no window is made, yet the counters and
// times are kept.
//
//   CProgressDlg dlg(options, &job, 0, {}, IDD_SCAN);        // now the current one
//   dlg.StartProgress(&job.Stats, LoadText(IDS_SCAN_TITLE), 2, job.Stats.PreScanFiles);
//   int r = scan(options, &log, &job, 1, 0);                 // calls UPDATE_PROGRESS
//   if (r == 0) dlg.FinishProgress(&job.Stats); else dlg.CloseProgress(&job.Stats);
//
// Where ours differs: a dialog stops being the current one when it is
// deleted (a callback without one answers as if going on); a stop is final,
// so Pause cannot take it back; a phase total of 0 shows 0% until the end.

#include <string>

#include "engine/savelane.h"
#include "win/ui/dialog.h"
#include "win/ui/geometry.h"

class CYRTOptions;
class CBitmapCtrl;

class CProgressDlg : public win::Dialog {
public:
    // templateId: IDD_SCAN, IDD_COPY or IDD_COPY_VERIFY. With noWindow (or
    // in a background run) no window is made; with noWindow the taskbar is
    // not asked either.
    CProgressDlg(CYRTOptions* options, CBackupJob* job, int noWindow, win::HWND parent, int templateId);
    ~CProgressDlg() override;

    virtual void SetSetStatus(unsigned itemFlags);
    // 0: stop the engine; 1: go on. bytes -1: the file failed.
    virtual int UpdateProgress(int bytes, int verifying);
    // mode 1: a copy (file bars, counters, compact or detailed view); 2: the
    // scan (the overall bar counts files); 0: the transfer. Answers the first
    // UpdateProgress.
    virtual int StartProgress(BackupStats* stats, const std::string& title, int mode, double total);
    virtual void FinishProgress(BackupStats* stats);
    virtual void CloseProgress(BackupStats* stats);
    virtual void ShowCurrentPath(const char* path, int itemFlags);

    void TogglePause();
    void ToggleDetails();
    void AskCancel();
    int PumpOneMessage();

    CYRTOptions* Options;
    CBackupJob* Job;
    BackupStats* Stats;
    unsigned SetStatus = 0;  // the last item flags; 0x1000 latches it
    double BarScale = 0;     // total x (1 + 1/32)
    double TextScale = 0;    // total x 1.01
    double Total = 0;
    int Pause = 0;          // 0 running, 1 paused, 2 stop asked (final)
    int TaskbarOffset = 0;  // half the taskbar's height: + at the bottom, - at the top
    int CaptionOffset = 0;  // (SM_CYSIZE + 6) / 2
    int CaptionHeight = 0;  // SM_CYSIZE
    bool Compact = false;

    // What StartProgress records of the detailed view (client coordinates).
    win::SIZE WindowSize{}, ClientSize{};
    win::POINT CancelPosition{}, PausePosition{}, DetailsPosition{};
    win::SIZE StatusSize{};

protected:
    bool onCommand(int id, int code, win::HWND control) override;
    void onCancel() override { AskCancel(); }
    // The control's text, set only when it changes.
    void SetText(int id, const std::string& text);
    void SetBar(int id, int percent);
    void ShowPercent(int barId, int textId, int percent);
    // The overall bar and percent, from the bytes done against the total.
    void ShowOverall();
    // BytesDone and FilesDone count a file only once its copy stands (the
    // call with CurrentFileComplete set): a file that fails (-1) takes the
    // bytes of its chunks back out of BytesDone; the overall bar keeps them.
    void CountBytes(int bytes, int verifying);
    void CountFailedFile();

    double FileBytes = 0;  // bytes of the current file in BytesDone, not yet counted for good
    double TakenBack = 0;  // bytes of failed files taken out of BytesDone
    bool NoWindow() const;

    int NoWindowFlag;
    bool StartCompact = false;
};

// The second-chance transfer's and the file list's copies: the file staged
// or restored, its bar and the overall bar; no set status, no counters.
class CTransferProgressDlg : public CProgressDlg {
public:
    CTransferProgressDlg(CYRTOptions* options, CBackupJob* job, int transferMode, win::HWND parent);

    void SetSetStatus(unsigned) override {}
    int UpdateProgress(int bytes, int verifying) override;
    int StartProgress(BackupStats* stats, const std::string& title, int mode, double total) override;
    void FinishProgress(BackupStats* stats) override;
    void ShowCurrentPath(const char*, int) override {}

    int TransferMode;
    int StagingPrefixLength = 0;  // TransferMode 1: the length of "<Windows>\Quillet\"
};

// The program's current progress dialog, or null.
CProgressDlg* CurrentProgressDialog();

// The splash: the picture file of the program folder over control 1641. It
// ends with IDCANCEL at once when the picture cannot be loaded, and (unless
// the template is 1512) with IDOK after four seconds.
class CSplashDlg : public win::Dialog {
public:
    CSplashDlg(CYRTOptions* options, int templateId, const char* pictureFile, win::HWND parent);
    ~CSplashDlg() override;

    CYRTOptions* Options;
    CBitmapCtrl* Picture = nullptr;
    int TemplateId;
    char PictureFile[260] = {};

protected:
    bool onInitDialog() override;
    void onTimer(win::UINT_PTR id) override;
};
