/*
 * Turns resource ids into texts, program paths and message boxes for a backup run. Texts are read
 * through the current resource handle, while ProgramFile and ProductRoot prefer the handle of the
 * options they are given. ShowRunMessage chooses by RunBackground between a box and a log line
 * with an answer derived from the button flags, so its callers need no branch for background runs.
 */
#include "backup/run_messages.h"

#include <string_view>

#include "core/backup_log.h"
#include "core/helpers.h"
#include "core/options.h"
#include "core/resource_library.h"
#include "win/ui/dialog.h"

namespace {

win::HMODULE resourcesOf(CYRTOptions* options) { return options ? options->ResourceHandle : CurrentResourceHandle(); }

// What a person who stops the run answers a box of these buttons.
int stoppingAnswer(unsigned flags) {
    // The mask drops icon and default-button bits, so MB_YESNO with an icon still counts as
    // MB_YESNO.
    switch (flags & win::MB_TYPEMASK) {
        case win::MB_YESNO:
        case win::MB_YESNOCANCEL: return win::IDNO;
        case win::MB_OKCANCEL:
        case win::MB_RETRYCANCEL: return win::IDCANCEL;
        case win::MB_ABORTRETRYIGNORE: return win::IDABORT;
        default: return win::IDOK;
    }
}

}  // namespace

std::string LoadText(unsigned id) {
    char buffer[1024];
    LoadResourceString(CurrentResourceHandle(), id, buffer, sizeof buffer);
    return buffer;
}

std::string LoadCountText(unsigned id, double count) {
    char number[64];
    FormatSize(number, count, 0, nullptr, 0, sizeof number);
    std::string text = LoadText(id);
    const std::string_view digits(number);
    // The search goes on behind the inserted digits: after "3,004" it skips five characters, so
    // inserted text is not searched again.
    for (std::size_t at = text.find("^1"); at != std::string::npos; at = text.find("^1", at + digits.size()))
        text.replace(at, 2, digits);
    return text;
}

void LogRunMessage(CYRTOptions* options, CBackupLog* log, const std::string& text) {
    // Declared outside the if because log may point to it until the write below is done.
    CBackupLog own;
    if (!log) {
        GetLogFilePath(options, 0, own.Path, sizeof own.Path);
        log = &own;
    }
    log->WriteUserMessage(text.c_str());
}

int ShowRunMessage(CYRTOptions* options, CBackupLog* log, const std::string& text, const std::string& caption,
                   unsigned flags) {
    if (options && options->RunBackground) {
        LogRunMessage(options, log, text);
        return stoppingAnswer(flags);
    }
    return win::messageBox({}, text, caption, flags);
}

std::string ProgramFile(CYRTOptions* options, unsigned fileNameId) {
    char folder[win::MAX_PATH] = {};
    GetProgramFolder(resourcesOf(options), folder, sizeof folder);
    char name[win::MAX_PATH] = {};
    LoadResourceString(resourcesOf(options), fileNameId, name, sizeof name);
    return std::string(folder) + name;
}

std::string ProductRoot(CYRTOptions* options) {
    char root[win::MAX_PATH] = {};
    if (!GetRegistryRoot(resourcesOf(options), root, sizeof root)) return {};
    return root;
}
