#include "engine/src/log_entries.h"

#include <cstdio>
#include <string>

#include "engine/src/engine_run.h"
#include "win/base/strings.h"
#include "win/files/files.h"
#include "win/files/volumes.h"

namespace savelane {

namespace {

constexpr char kFileHeading[] = "\r\n== #  Error Type   Path =============================\r\n\r\n";
constexpr char kPurgeHeading[] = "\r\n============= Data Purged ===============\r\n\r\n";

void append(const std::string& logPath, int number, std::string_view heading, const std::string& entry) {
    if (logPath.empty()) return;
    auto log = win::createFile(logPath, win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
    if (!log) return;
    if (!log->seek(0, win::FILE_END)) return;
    const std::string text = (number == 1 ? std::string(heading) : std::string()) + entry;
    (void)log->write(text.data(), text.size());
}

std::string numbered(int number) {
    char head[16];
    std::snprintf(head, sizeof head, "%4d) ", number);
    return head;
}

}  // namespace

void WriteFileEntry(const CEngineRun& run, int number, std::string_view text, win::DWORD error, bool verify,
                    bool detailed) {
    const std::string upper = win::toUpper(text);
    const std::string config = win::toUpper(win::getSystemDirectory()) + "\\CONFIG\\";
    if (upper.starts_with(config) || upper.find("NTUSER.DAT") != std::string::npos) return;

    std::string entry = numbered(number);
    if (detailed && !verify) {
        entry += text;
    } else {
        char code[32];
        std::snprintf(code, sizeof code, "%04u  %s", unsigned(error), verify ? "verify " : "copy   ");
        entry += code;
        entry += text;
    }
    entry += "\r\n";
    append(run.env.logPath, number, kFileHeading, entry);
}

void WriteSecondChanceSkipped(const CEngineRun& run, std::string_view path, std::string_view why) {
    append(run.env.logPath, 0, {},
           "        " + std::string(path) + "  (not listed for a second chance: " + std::string(why) + ")\r\n");
}

void WriteReplacedEntry(const CEngineRun& run, std::string_view path, std::string_view what) {
    append(run.env.logPath, 0, {}, "        " + std::string(path) + "  (" + std::string(what) + ")\r\n");
}

void WritePurgedEntry(const CEngineRun& run, int number, std::string_view path) {
    append(run.env.logPath, number, kPurgeHeading, numbered(number) + std::string(path) + "\r\n");
}

}  // namespace savelane
