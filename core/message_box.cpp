#include "core/message_box.h"

#include "core/backup_log.h"
#include "core/helpers.h"

int ShowSuiteMessageBox(const char* text, const char* caption, unsigned flags) {
    return win::messageBox({}, text ? text : "", caption ? caption : "", flags);
}

// Logged messages: the dialog half of the system helpers.
int LogAndShowMessage(CYRTOptions* options, CBackupLog* log, const char* text, const char* caption, unsigned flags,
                      int quiet) {
    if (log) {
        GetLogFilePath(options, 0, log->Path, sizeof log->Path);
        log->WriteUserMessage(text);
    }
    if (quiet) return 1;
    return ShowSuiteMessageBox(text, caption, flags | win::MB_SETFOREGROUND | win::MB_SYSTEMMODAL);
}
