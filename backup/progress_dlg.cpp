/*
 * Keeps the person informed while a scan, copy or transfer runs and carries a pause or stop back
 * to the engine. The constructor makes the dialog the current one, StartProgress clears the
 * counters and sets the bars to 0, and repeated UpdateProgress calls add bytes to the shared
 * statistics block, redraw the controls and answer 0 once Pause is 2. Button clicks are handled
 * while UpdateProgress pumps messages, so Pause changes in the middle of that call. FinishProgress
 * turns the start tick into a duration and closes the window. The transfer dialog reuses the
 * counting with a simpler view; the splash stands apart and ends by a timer.
 */
#include "backup/progress_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "core/bitmap_ctrl.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/shared_dialogs.h"
#include "win/base/clock.h"
#include "win/files/volumes.h"
#include "win/msg/loop.h"
#include "win/shell/shell.h"
#include "win/ui/app.h"
#include "win/ui/controls.h"
#include "win/ui/window_ex.h"

namespace {

// The dialog constructed last wins. Deleting it leaves null here, not the dialog that was current
// before it.
CProgressDlg* gCurrentProgressDialog = nullptr;

// The controls only the detailed view shows.
constexpr int kDetailControls[] = {IDC_FILE_BAR,          IDC_FILE_PERCENT,      IDC_DETAIL_LABEL_FILE,
                                   IDC_FILE_NAME,         IDC_CURRENT_PATH,      IDC_FILE_SIZE,
                                   IDC_DETAIL_LABEL_SIZE, IDC_DETAIL_LABEL_PATH, IDC_DETAIL_LABEL_COUNTS};
// Kept apart from the list above because ToggleDetails touches these only when the run verifies.
constexpr int kVerifyControls[] = {IDC_VERIFY_PERCENT, IDC_VERIFY_BAR, IDC_DETAIL_LABEL_VERIFY};

// unitMode goes straight to FormatSize: the counters use 0 and the size of the current file uses
// 2.
std::string sizeText(double value, int unitMode) {
    char buffer[64];
    FormatSize(buffer, value, unitMode, nullptr, 0, sizeof buffer);
    return buffer;
}

// A null path gives an empty text, so callers may pass Stats->CurrentFile before the engine has
// named a file.
std::string shortened(const char* path, int length) {
    if (!path) return {};
    char buffer[win::MAX_PATH] = {};
    ShortenPath(path, buffer, length);
    return buffer;
}

std::string percentText(int percent) { return std::to_string(percent) + "%"; }

// The whole part of a non-negative ratio, 0 for none (a total of 0).
int wholePercent(double done, double of) {
    // The comparisons are negated so that a NaN also ends here with 0. 50 of 200 gives 25; the
    // result is not held to 100, so callers limit the done value first.
    if (!(of > 0) || !(done > 0)) return 0;
    const double p = done * 100 / of;
    // Converting a double beyond the int range is undefined in C++, so a huge ratio is cut to the
    // largest int before the cast.
    return p >= 2147483647.0 ? 2147483647 : int(p);
}

// Client coordinates of a control's top left corner.
win::POINT positionOf(win::HWND dialog, win::HWND control) {
    // getWindowRect answers in screen coordinates, but a child control is moved in its parent's
    // client coordinates. ToggleDetails passes these points back to setWindowPos, hence the
    // mapping.
    const win::RECT r = win::mapWindowRect({}, dialog, win::getWindowRect(control));
    return {r.left, r.top};
}

}  // namespace

CProgressDlg* CurrentProgressDialog() { return gCurrentProgressDialog; }

// Stats points into the job until StartProgress replaces it, so job must not be null and must
// outlive the dialog. The taskbar and caption measures taken here are used later by ToggleDetails
// to centre the window.
CProgressDlg::CProgressDlg(CYRTOptions* options, CBackupJob* job, int noWindow, win::HWND parent, int templateId)
    : Dialog(templateId, parent), Options(options), Job(job), Stats(&job->Stats), NoWindowFlag(noWindow) {
    gCurrentProgressDialog = this;
    if (!Options->RunBackground && !noWindow) (void)create();
    win::setCursor(win::loadCursor(win::IDC_APPSTARTING));
    Pause = 0;
    if (noWindow) return;
    win::APPBARDATA bar;
    if (win::shAppBarMessage(win::ABM_GETTASKBARPOS, &bar)) {
        // A taskbar 40 pixels high gives 20 at the bottom and -20 at the top. One at the left or
        // right leaves the offset 0, as it takes no height from the screen.
        const int half = (bar.rc.bottom - bar.rc.top) / 2;
        if (bar.uEdge == win::ABE_BOTTOM) TaskbarOffset = half;
        if (bar.uEdge == win::ABE_TOP) TaskbarOffset = -half;
    }
    CaptionHeight = win::getSystemMetrics(win::SM_CYSIZE);
    // With an SM_CYSIZE of 22 this is (22 + 6) / 2 = 14.
    CaptionOffset = (CaptionHeight + 6) / 2;
}

CProgressDlg::~CProgressDlg() {
    // A newer dialog may have become the current one meanwhile; deleting the older must not cut
    // the callbacks off from it.
    if (gCurrentProgressDialog == this) gCurrentProgressDialog = nullptr;
}

bool CProgressDlg::NoWindow() const { return Options->RunBackground || !hwnd(); }

void CProgressDlg::SetText(int id, const std::string& text) {
    // Comparing first spares a repaint on every engine callback, which would flicker. Without a
    // window nothing happens, so callers need no test of their own.
    if (!hwnd() || itemText(id) == text) return;
    (void)setItemText(id, text);
}

void CProgressDlg::SetBar(int id, int percent) {
    // A template need not hold every bar; a missing control gives an empty wrapper and is passed
    // over.
    const win::ProgressBar bar(item(id));
    if (bar && bar.pos() != percent) (void)bar.setPos(percent);
}

void CProgressDlg::ShowPercent(int barId, int textId, int percent) {
    SetText(textId, percentText(percent));
    SetBar(barId, percent);
}

int CProgressDlg::StartProgress(BackupStats* stats, const std::string& title, int mode, double total) {
    Stats = stats;
    const bool background = Options->RunBackground;
    if (!background) {
        // The sizes and positions below have to be those of the detailed view, so a compact start
        // is only noted here and carried out by ToggleDetails once everything is measured and the
        // bars are set.
        Compact = false;
        StartCompact = mode == 1 && !Options->DetailedProgress;
        if (mode == 1 && hwnd()) {
            const win::RECT window = win::getWindowRect(hwnd());
            WindowSize = {window.right - window.left, window.bottom - window.top};
            const win::RECT client = win::getClientRect(hwnd());
            ClientSize = {client.right, client.bottom};
            CancelPosition = positionOf(hwnd(), item(win::IDCANCEL));
            PausePosition = positionOf(hwnd(), item(IDC_PAUSE));
            DetailsPosition = positionOf(hwnd(), item(IDC_DETAILS));
            const win::RECT status = win::getClientRect(item(IDC_STATUS_TEXT));
            StatusSize = {status.right, status.bottom};
        }
        Stats->ProgressMode = 0;
        Total = total;
        SetText(IDC_STATUS_TEXT, title);
    }
    Stats->BytesDone = 0;
    Stats->FilesDone = 0;
    Stats->FailedBytes = 0;
    Stats->ErrorCount = 0;
    Stats->DetailFlag = 0;
    // These belong to the dialog, not to the statistics block. Left over from an earlier phase,
    // they would move this phase's overall bar, or let a failing file take away bytes it never
    // added.
    FileBytes = TakenBack = 0;
    if (mode == 1) Stats->ProgressMode = 1;
    if (!background) {
        // Both scales are a little larger than the total so that the end of the copy does not yet
        // show 100%. With a total of 3200 the bar's scale is 3300 and the text's 3232; at 3200
        // bytes done they show 96 and 99. FinishProgress sets the 100.
        BarScale = total + total / 32;
        TextScale = total + total * 0.01;
        if (mode == 1) {
            (void)check(IDC_DETAILS, win::BST_CHECKED);
            if (Options->RunVerify) Stats->DetailFlag = 1;
        }
        const auto startBar = [this](int barId, int textId) {
            const win::ProgressBar bar(item(barId));
            bar.setRange(0, 100);
            (void)bar.setStep(1);
            ShowPercent(barId, textId, 0);
        };
        startBar(IDC_OVERALL_BAR, IDC_OVERALL_PERCENT);
        if (Stats->ProgressMode) {
            startBar(IDC_FILE_BAR, IDC_FILE_PERCENT);
            if (Options->RunVerify) startBar(IDC_VERIFY_BAR, IDC_VERIFY_PERCENT);
            SetText(IDC_BYTES_TO_COPY, sizeText(Stats->BytesToCopy, 0));
            SetText(IDC_FILES_TO_COPY, sizeText(Stats->FilesToCopy, 0));
        }
        // Setting a check box by code sends no click, so the view is switched by hand. The box
        // must be cleared first, because ToggleDetails reads it to choose the view.
        if (StartCompact && hwnd()) {
            (void)check(IDC_DETAILS, win::BST_UNCHECKED);
            ToggleDetails();
        }
        if (hwnd()) {
            (void)win::setForegroundWindow(hwnd());
            (void)show();
        }
    }
    // Taken after the window is set up, so the half second ToggleDetails may wait is not counted
    // as run time.
    Stats->StartTicks = win::clock().tickCount();
    // This first call with no bytes handles a waiting message and draws the starting state. Its 0
    // means that a stop was already asked.
    return UpdateProgress(0, 0);
}

int CProgressDlg::UpdateProgress(int bytes, int verifying) {
    const bool background = Options->RunBackground;
    if (!background) {
        PumpOneMessage();
        // The engine is held simply by not returning to it. Each round waits up to 125 ms and then
        // handles one message, since a click on Resume or Cancel is what changes Pause.
        while (Pause == 1) {
            (void)win::msgWaitForInput(125);
            PumpOneMessage();
        }
        // Tested before the counting, so the bytes reported with this call are left out once a
        // stop is asked.
        if (Pause == 2) return 0;
    }
    if (bytes == -1) CountFailedFile();
    if (bytes != -1) {
        CountBytes(bytes, verifying);
        if (!background && !Compact && Stats->ProgressMode) {
            // Still 0 after CountBytes outside a verify pass: the file has only begun, so its name
            // and size are put up now and not on every chunk.
            if (Stats->CurrentFileDone == 0 && !verifying) {
                SetText(IDC_FILE_NAME, shortened(Stats->CurrentFile, 55));
                SetText(IDC_FILE_SIZE, sizeText(Stats->CurrentFileSize, 2));
                if (Stats->DetailFlag) {
                    SetText(IDC_VERIFY_PERCENT, percentText(0));
                    // The verify bar of a synchronising item is left where it stands, as it may be
                    // on its way down from 100; only its percent text is reset.
                    if (!(SetStatus & ITEM_SYNCHRO)) SetBar(IDC_VERIFY_BAR, 0);
                }
            }
            if (Stats->CurrentFileComplete) {
                SetText(IDC_FILES_DONE, sizeText(Stats->FilesDone, 0));
                SetText(IDC_BYTES_DONE, sizeText(Stats->BytesDone, 0));
            }
            // More bytes than the recorded size would show over 100%, and the mirrored value below
            // would become negative.
            if (Stats->CurrentFileDone > Stats->CurrentFileSize) Stats->CurrentFileDone = Stats->CurrentFileSize;
            int percent = wholePercent(Stats->CurrentFileDone, Stats->CurrentFileSize);
            // A synchronising item shows its copy pass and its verify pass as
            // one bar going up and down.
            if (SetStatus & ITEM_SYNCHRO) {
                // The parity of FilesDone chooses the direction. At 30% a copy shows 30 when
                // FilesDone is 0 and 70 when it is 1; a verify pass shows 70 and 30. CountBytes
                // has already run, so the call that completes a file uses the raised number.
                const bool odd = Stats->FilesDone % 2 == 1;
                if (verifying ? !odd : odd) percent = 100 - percent;
            }
            if (verifying) ShowPercent(IDC_VERIFY_BAR, IDC_VERIFY_PERCENT, percent);
            else ShowPercent(IDC_FILE_BAR, IDC_FILE_PERCENT, percent);
        }
    }
    if (background) return 1;
    ShowOverall();
    return 1;
}

void CProgressDlg::CountBytes(int bytes, int verifying) {
    if (bytes) {
        // Verified bytes move the file's own bar but stay out of BytesDone, or a verified run
        // would count its data twice.
        Stats->CurrentFileDone = Stats->CurrentFileDone + double(unsigned(bytes));
        if (!verifying) {
            Stats->BytesDone = Stats->BytesDone + bytes;
            FileBytes += bytes;
        }
    }
    // Comes after the last chunk was added. With FileBytes at 0 the finished file's bytes are
    // final, and a later failure cannot take them back.
    if (Stats->CurrentFileComplete && !verifying) {
        Stats->FilesDone = Stats->FilesDone + 1;
        FileBytes = 0;
    }
}

void CProgressDlg::CountFailedFile() {
    // If BytesDone is 560 and 60 of that belong to the failing file, it drops to 500 while
    // TakenBack grows by 60, so the overall bar stays at 560. A second -1 for the same file takes
    // nothing more.
    Stats->BytesDone = Stats->BytesDone - FileBytes;
    TakenBack += FileBytes;
    FileBytes = 0;
}

void CProgressDlg::ShowOverall() {
    // Bytes of failed files count as dealt with, so the bar does not run backwards. The limit
    // keeps a file that grew from pushing it past the total, and holds it at 0 when the total is
    // 0.
    const double done = std::min(Stats->FailedBytes + Stats->BytesDone + TakenBack, Total);
    SetText(IDC_OVERALL_PERCENT, percentText(wholePercent(done, TextScale)));
    SetBar(IDC_OVERALL_BAR, wholePercent(done, BarScale));
    // Paint messages come last in the queue and one message is handled per call, so the window is
    // repainted at once instead of waiting its turn.
    if (hwnd()) (void)win::updateWindow(hwnd());
}

void CProgressDlg::FinishProgress(BackupStats* stats) {
    // From here StartTicks holds the elapsed milliseconds, no longer a start. Call this once for
    // each StartProgress: a second call would subtract the duration from the clock. A phase ended
    // by CloseProgress alone keeps its start tick.
    stats->StartTicks = win::clock().tickCount() - stats->StartTicks;
    if (Options->RunBackground) return;
    (void)win::msgWaitForInput(1000);
    // The waits before and after leave the last state and then the full bar on screen for up to a
    // second each.
    ShowPercent(IDC_OVERALL_BAR, IDC_OVERALL_PERCENT, 100);
    (void)win::msgWaitForInput(1000);
    CloseProgress(stats);
}

// A finished phase and a stopped one both end with IDCANCEL, so the dialog result does not tell
// them apart; Pause does.
void CProgressDlg::CloseProgress(BackupStats*) { endDialog(win::IDCANCEL); }

void CProgressDlg::SetSetStatus(unsigned itemFlags) {
    // Once flags with ITEM_BACKGROUND have been stored, later items change neither the status nor
    // its text.
    if (SetStatus & ITEM_BACKGROUND) return;
    SetStatus = itemFlags;
    unsigned id = 0;
    // The low twelve bits must equal one of the cases as a whole. A mixture such as 2 and 4
    // together gives 6, matches none and clears the text.
    switch (itemFlags & 0xFFF) {
        case 1: id = IDS_STATUS_PLAIN; break;
        case 2:
        case 16: id = IDS_STATUS_SYNCHRO; break;
        case 4: id = IDS_STATUS_VERSIONS; break;
        case 32: id = IDS_STATUS_RESTORE; break;
        default: break;
    }
    SetText(IDC_STATUS_TEXT, id ? LoadText(id) : std::string());
}

// For a versioned item "E:\Backup\a" is shown as "E:\"; strnlen keeps a path shorter than three
// characters from being read past its end.
void CProgressDlg::ShowCurrentPath(const char* path, int itemFlags) {
    if (!path) return;
    // A versioned item's target is the drive root.
    SetText(IDC_CURRENT_PATH, (itemFlags & ITEM_VERSIONS) ? std::string(path, strnlen(path, 3)) : std::string(path));
}

void CProgressDlg::TogglePause() {
    if (Pause == 2) return;  // a stop stays a stop
    Pause = Pause ? 0 : 1;
    // The button names what the next click will do, so a paused run shows the resume text.
    SetText(IDC_PAUSE, LoadText(Pause ? IDS_RESUME : IDS_PAUSE));
}

void CProgressDlg::AskCancel() {
    // The box opens from within UpdateProgress's message handling, so the engine stands still
    // until it is answered. After No, the run goes on or stays paused as it was.
    if (messageBox(LoadText(IDS_ASK_CANCEL), LoadText(IDS_PRODUCT), win::MB_ICONWARNING | win::MB_YESNO) ==
        win::IDYES) {
        // Only the wish is recorded. The window stays until the engine has received its 0 and the
        // caller closes the dialog.
        Pause = 2;
        return;
    }
    SetText(IDC_PAUSE, LoadText(Pause == 1 ? IDS_RESUME : IDS_PAUSE));
}

// Switches to the view the check box already asks for. The window is hidden while its parts move
// and is then centred again for its new height. The compact layout is worked out from the detailed
// measures StartProgress recorded, so repeated switching adds up no rounding.
void CProgressDlg::ToggleDetails() {
    const win::HWND h = hwnd();
    if (!h) return;
    (void)show(false);
    const bool verify = Options->RunVerify;
    const auto place = [&](int id, win::POINT at) {
        (void)win::setWindowPos(item(id), {}, at.x, at.y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
    };
    const auto showDetails = [&](bool on) {
        for (int id : kDetailControls) (void)showItem(id, on);
        if (verify)
            for (int id : kVerifyControls) (void)showItem(id, on);
        (void)showItem(IDC_COMPACT_TEXT_1, !on);
        (void)showItem(IDC_COMPACT_TEXT_2, !on);
    };
    if (isChecked(IDC_DETAILS) == win::BST_CHECKED) {
        // UpdateProgress leaves the file fields alone in the compact view, so they may still
        // describe an earlier file and are filled before they are shown.
        if (Stats->CurrentFile) SetText(IDC_FILE_NAME, shortened(Stats->CurrentFile, 55));
        SetText(IDC_FILE_SIZE, sizeText(Stats->CurrentFileSize, 2));
        Compact = false;
        (void)win::setWindowPos(h, {}, 0, 0, WindowSize.cx, WindowSize.cy, win::SWP_NOMOVE | win::SWP_NOZORDER);
        (void)win::setWindowPos(item(IDC_STATUS_TEXT), {}, 0, 0, StatusSize.cx, StatusSize.cy,
                                win::SWP_NOMOVE | win::SWP_NOZORDER);
        place(win::IDCANCEL, CancelPosition);
        place(IDC_PAUSE, PausePosition);
        place(IDC_DETAILS, DetailsPosition);
        showDetails(true);
    } else {
        // A detailed client height of 340 becomes 340 * 7 / 17 = 140, plus the caption height. The
        // width stays.
        Compact = true;
        (void)win::setWindowPos(h, {}, 0, 0, WindowSize.cx, CaptionHeight + ClientSize.cy * 7 / 17,
                                win::SWP_NOMOVE | win::SWP_NOZORDER);
        (void)win::setWindowPos(item(IDC_STATUS_TEXT), {}, 0, 0, StatusSize.cx,
                                verify ? StatusSize.cy * 3 / 10 : StatusSize.cy / 3,
                                win::SWP_NOMOVE | win::SWP_NOZORDER);
        // Multiplying before dividing keeps the integer precision: y = 300 becomes 78 with the
        // verify controls and 80 without.
        const auto up = [&](win::POINT at) { return win::POINT{at.x, verify ? at.y * 5 / 19 : at.y * 4 / 15}; };
        place(win::IDCANCEL, up(CancelPosition));
        place(IDC_PAUSE, up(PausePosition));
        place(IDC_DETAILS, {DetailsPosition.x, DetailsPosition.y / 3});
        showDetails(false);
    }
    (void)win::msgWaitForInput(500);
    (void)show();
    const win::RECT window = win::getWindowRect(h);
    const int clientHeight = win::getClientRect(h).bottom;
    // On a screen 1080 high with offsets of 14 and 20 and a client height of 340, y is 540 - 14 -
    // 20 - 170 = 336. The left edge is kept.
    const int y = win::getSystemMetrics(win::SM_CYSCREEN) / 2 - CaptionOffset - TaskbarOffset - clientHeight / 2;
    (void)win::setWindowPos(h, {}, window.left, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
}

int CProgressDlg::PumpOneMessage() {
    (void)win::pumpOneMessage();
    return 1;
}

bool CProgressDlg::onCommand(int id, int code, win::HWND control) {
    if (code == win::BN_CLICKED && id == IDC_PAUSE) {
        TogglePause();
        return true;
    }
    if (code == win::BN_CLICKED && id == IDC_DETAILS) {
        ToggleDetails();
        return true;
    }
    return Dialog::onCommand(id, code, control);
}

// ---- the transfer ----

CTransferProgressDlg::CTransferProgressDlg(CYRTOptions* options, CBackupJob* job, int transferMode, win::HWND parent)
    : CProgressDlg(options, job, transferMode, parent, IDD_TRANSFER), TransferMode(transferMode) {
    (void)create();
    win::setCursor(win::loadCursor(win::IDC_APPSTARTING));
    // For "C:\WINDOWS\Quillet\" this is 19. UpdateProgress cuts that many characters off a staged
    // path to get back to the original one.
    if (TransferMode == 1) StagingPrefixLength = int((win::getWindowsDirectory() + "\\Quillet\\").size());
}

// Does not call the base version: there is no second view to measure, no file bar to reset and no
// first UpdateProgress, so the answer is 1 even if a stop was already asked.
int CTransferProgressDlg::StartProgress(BackupStats* stats, const std::string& title, int mode, double total) {
    Stats = stats;
    Stats->BytesDone = 0;
    Stats->FilesDone = 0;
    Stats->FailedBytes = 0;
    Stats->ErrorCount = 0;
    Stats->DetailFlag = 0;
    Stats->ProgressMode = mode == 1 ? 1 : 0;
    FileBytes = TakenBack = 0;
    Total = total;
    (void)setText(LoadText(IDS_BACKUP_CAPTION));
    SetText(IDC_STATUS_TEXT, title);
    BarScale = total + total / 32;
    TextScale = total + total * 0.01;
    const win::ProgressBar bar(item(IDC_OVERALL_BAR));
    bar.setRange(0, 100);
    (void)bar.setStep(1);
    ShowPercent(IDC_OVERALL_BAR, IDC_OVERALL_PERCENT, 0);
    if (hwnd()) {
        (void)win::setForegroundWindow(hwnd());
        (void)show();
    }
    Stats->StartTicks = win::clock().tickCount();
    return 1;
}

int CTransferProgressDlg::UpdateProgress(int bytes, int verifying) {
    PumpOneMessage();
    while (Pause == 1) {
        (void)win::msgWaitForInput(125);
        PumpOneMessage();
    }
    if (Pause == 2) return 0;
    // Has to return before CountBytes, which would take the -1 for a byte count.
    if (bytes == -1) {
        CountFailedFile();
        ShowOverall();
        return 1;
    }
    CountBytes(bytes, verifying);
    if (Stats->CurrentFileDone == 0 && !verifying && Stats->CurrentFile) {
        // Where the file was staged from (or restored to).
        const std::string file = Stats->CurrentFile;
        std::string shown;
        // At least two characters must follow the prefix, the drive letter and its backslash, or
        // the substr(2) below would throw.
        if (TransferMode == 1 && file.size() > std::size_t(StagingPrefixLength) + 1) {
            const std::string staged = file.substr(std::size_t(StagingPrefixLength));
            // "C\Docs\a.txt" becomes "C:\Docs\a.txt", the name the person knows.
            shown = std::string(1, staged[0]) + ":\\" + staged.substr(2);
        } else {
            shown = file;
        }
        SetText(IDC_FILE_NAME, shortened(shown.c_str(), 55));
    }
    if (Stats->CurrentFileDone > Stats->CurrentFileSize) Stats->CurrentFileDone = Stats->CurrentFileSize;
    ShowPercent(IDC_FILE_BAR, IDC_FILE_PERCENT, wholePercent(Stats->CurrentFileDone, Stats->CurrentFileSize));
    ShowOverall();
    return 1;
}

void CTransferProgressDlg::FinishProgress(BackupStats* stats) {
    stats->StartTicks = win::clock().tickCount() - stats->StartTicks;
    (void)win::msgWaitForInput(1000);
    ShowPercent(IDC_OVERALL_BAR, IDC_OVERALL_PERCENT, 100);
    (void)win::msgWaitForInput(1000);
    CloseProgress(stats);
}

// ---- the splash ----

CSplashDlg::CSplashDlg(CYRTOptions* options, int templateId, const char* pictureFile, win::HWND parent)
    : Dialog(templateId, parent), Options(options), TemplateId(templateId) {
    // A null name becomes an empty one and a name that is too long is cut; the array is terminated
    // either way.
    std::snprintf(PictureFile, sizeof PictureFile, "%s", pictureFile ? pictureFile : "");
}

// The picture is owned here. It is still null if onInitDialog never ran, and deleting null does
// nothing.
CSplashDlg::~CSplashDlg() { delete Picture; }

bool CSplashDlg::onInitDialog() {
    // The template's picture control only marks the place: its rectangle, in client coordinates,
    // becomes that of the bitmap control made here.
    const win::RECT area = win::mapWindowRect({}, hwnd(), win::getWindowRect(item(IDC_SPLASH_PICTURE)));
    Picture = new CBitmapCtrl;
    (void)Picture->Create(win::WS_CHILD | win::WS_VISIBLE, area, hwnd());
    char folder[win::MAX_PATH] = {};
    GetProgramFolder(Options ? Options->ResourceHandle : nullptr, folder, sizeof folder);
    const std::string picture = std::string(folder) + PictureFile;
    if (!Picture->LoadPicture(0, picture.c_str())) {
        endDialog(win::IDCANCEL);
        return true;
    }
    if (TemplateId != IDD_SPLASH_CLOSED_BY_USER) (void)setTimer(kSharedDialogTimer, 4000);
    return true;
}

void CSplashDlg::onTimer(win::UINT_PTR id) {
    // The timer repeats until it is killed, so it goes before the dialog ends and cannot fire a
    // second time.
    if (id != kSharedDialogTimer) return;
    (void)killTimer(kSharedDialogTimer);
    endDialog(win::IDOK);
}
