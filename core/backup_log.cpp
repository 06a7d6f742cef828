#include "core/backup_log.h"

#include <cstring>
#include <string>
#include <string_view>

#include "win/files/files.h"

namespace {

constexpr std::size_t kUserMessageMax = 255;

// Opens without sharing, appends, closes; a file that will not open is skipped.
void append(std::string_view path, const char* text, std::size_t size) {
    if (path.empty()) return;
    auto file = win::createFile(path, win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
    if (!file) return;
    if (!file->seek(0, win::FILE_END)) return;
    (void)file->write(text, size);
}

}  // namespace

CBackupLog::CBackupLog() : Path{}, Detailed(0) {}

CBackupLog::~CBackupLog() = default;

void CBackupLog::WriteUserMessage(const char* text) {
    // The message is cut so that the whole entry stays within its 255 bytes.
    static constexpr char kHead[] = "\r\nUSER MESSAGE: ";
    static constexpr char kTail[] = "\r\n\r\n";
    std::string entry = kHead;
    const std::size_t room = kUserMessageMax - (sizeof kHead - 1) - (sizeof kTail - 1);
    entry += std::string_view(text ? text : "").substr(0, room);
    entry += kTail;
    append(std::string_view(Path, strnlen(Path, sizeof Path)), entry.data(), entry.size());
}
