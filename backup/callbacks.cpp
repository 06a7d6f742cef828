// The callbacks the engine looks up by name in the program: they land in the
// current progress dialog, and answer as going on when there is none.
#include <cstdint>

#include "backup/progress_dlg.h"
#include "engine/savelane.h"
#include "win/base/export.h"

QUILLET_EXPORT_C int UPDATE_PROGRESS(int bytes, int verifying) {
    CProgressDlg* dialog = CurrentProgressDialog();
    return dialog ? dialog->UpdateProgress(bytes, verifying) : 1;
}

QUILLET_EXPORT_C void UPDATE_BACKUP_PATH(const char* path, int itemFlags) {
    if (CProgressDlg* dialog = CurrentProgressDialog()) dialog->ShowCurrentPath(path, itemFlags);
}

QUILLET_EXPORT_C void UPDATE_SET_DISPLAY(int itemFlags) {
    if (CProgressDlg* dialog = CurrentProgressDialog()) dialog->SetSetStatus(unsigned(itemFlags));
}

// The compare run's file list collects these; until it is there every entry
// is taken and the scan goes on.
QUILLET_EXPORT_C int ADD_LIST_ITEM(const char*, const char*, int, win::FILETIME*, double*, std::uint32_t, int, int) {
    return 1;
}
