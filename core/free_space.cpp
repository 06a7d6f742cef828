#include "core/free_space.h"

#include <cstdint>
#include <string>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/resource_library.h"

namespace {

enum : unsigned {
    IDS_FREE_SPACE_UNREADABLE = 1009,  // "The free space of drive" ... X:
    IDS_FREE_SPACE_UNREADABLE_END = 1010,
    IDS_FREE_SPACE_SHORT = 1011,  // "There is not enough free space on drive" ... X:
    IDS_SPACE_NEEDED = 1012,
    IDS_SPACE_FREE = 1013,
    IDS_GO_ON_ANYWAY = 1014,
    IDS_BACKUP_CAPTION = 2005,
};

std::string text(win::HMODULE resources, unsigned id) {
    char buffer[512];
    LoadResourceString(resources, id, buffer, sizeof buffer);
    return buffer;
}

std::string sizeText(double bytes) {
    char buffer[64];
    FormatSize(buffer, bytes, 2, nullptr, 0, sizeof buffer);
    return buffer;
}

// Logs the message (in the program folder's log) and shows it.
int report(CYRTOptions* options, CBackupLog* log, win::HMODULE resources, const std::string& message, unsigned type) {
    if (log) {
        GetLogFilePath(options, 0, log->Path, sizeof log->Path);
        log->WriteUserMessage(message.c_str());
    }
    // A background run shows nothing: the message stays in the log and the run stops.
    if (options && options->RunBackground) return win::IDNO;
    return ShowSuiteMessageBox(message.c_str(), text(resources, IDS_BACKUP_CAPTION).c_str(), type);
}

}  // namespace

int CheckFreeSpace(CYRTOptions* options, CBackupLog* log, const JobView& job, int byDestination) {
    const win::HMODULE resources = options ? options->ResourceHandle : CurrentResourceHandle();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        double needed = 0;
        for (const JobItemView& item : job.Items) {
            const char* path = byDestination ? item.BackupPath : item.SourcePath;
            if (path && path[0] == letter) needed += item.Bytes;
        }
        if (needed == 0) continue;

        const char root[] = {letter, ':', '\\', '\0'};
        std::uint64_t total = 0, free = 0;
        const int osType = options ? options->OSType : 0;
        const int osVersion = options ? options->OSVersion : 0;
        if (!GetDiskSpace(osType, osVersion, root, &total, &free)) {
            const std::string message = text(resources, IDS_FREE_SPACE_UNREADABLE) + " " + letter + ": " +
                                        text(resources, IDS_FREE_SPACE_UNREADABLE_END);
            report(options, log, resources, message, win::MB_OK);
            return 0;
        }
        if (needed <= double(free)) continue;
        const std::string message = text(resources, IDS_FREE_SPACE_SHORT) + " " + letter + ": \n\n    " +
                                    text(resources, IDS_SPACE_NEEDED) + "\t" + sizeText(needed) + "\n    " +
                                    text(resources, IDS_SPACE_FREE) + "\t" + sizeText(double(free)) + "\n\n" +
                                    text(resources, IDS_GO_ON_ANYWAY);
        return report(options, log, resources, message, win::MB_YESNO) == win::IDYES ? 1 : 0;
    }
    return 1;
}
