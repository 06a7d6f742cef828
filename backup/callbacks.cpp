// The callbacks the engine looks up by name in the program: they land in the
// current progress dialog, and answer as going on when there is none.
#include <cstdint>

#include "backup/engine_link.h"
#include "backup/file_list_dlg.h"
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

// The current engine link's file list collects these (compare runs only);
// without one the scan goes on.
QUILLET_EXPORT_C int ADD_LIST_ITEM(const char* pathA, const char* pathB, int itemIndex, win::FILETIME* lastWrite,
                                   double* size, std::uint32_t attributes, int itemFlags, int itemSet) {
    CEngineLink* link = CurrentEngineLink();
    return link && link->FileList
               ? link->FileList->AddListItem(pathA, pathB, itemIndex, lastWrite, size, attributes, itemFlags, itemSet)
               : 1;
}
