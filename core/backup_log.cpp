/*
 * Builds each section of the backup log as one string in memory and passes it to Append, which
 * opens the file at Path, moves to its end and writes the string in one call. The constructor
 * reads the detailed-log switch and leaves Path empty; until the owner fills it, Append does
 * nothing. The run header takes product and maker texts from the current resource library, while
 * the totals are formatted from the job view's counters. Failures to open, seek or write are
 * dropped, so a caller does not learn whether its section reached the file.
 */
#include "core/backup_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/local_time.h"
#include "core/registry_tree.h"
#include "core/resource_library.h"
#include "win/base/datefmt.h"
#include "win/files/files.h"

namespace {

constexpr std::size_t kUserMessageMax = 255;
constexpr std::size_t kHeaderMax = 259;  // a 260-byte buffer with its zero
constexpr std::size_t kTotalsColumn = 42;

constexpr char kDatePicture[] = "dddd',' MMMM d',' yyyy";
constexpr char kTimePicture[] = "h':'mmtt";
constexpr char kPathsHeading[] = "\r\n\r\n============= Backup Paths ==============\r\n\r\n";
constexpr char kTotalsHeading[] = "\r\n=========== New or Altered Data ========= Backup Set Totals ======\r\n";
constexpr char kTransferHeading[] = "\r\n==== Files Copied By 2nd Chance Recovery Process ====\r\n";

std::string resourceString(unsigned id) {
    char text[256];
    LoadResourceString(CurrentResourceHandle(), id, text, sizeof text);
    return text;
}

// "Monday, February 9, 2004 - 3:05PM" in local time; empty without a clock.
std::string launchTime() {
    win::SYSTEMTIME now;
    if (!LocalTimeNow(now)) return {};
    const auto date = win::formatDate(now, kDatePicture);
    const auto time = win::formatTime(now, kTimePicture);
    if (!date || !time) return {};
    return *date + " - " + *time;
}

std::string sizeText(double value, int unitMode, const char* suffix = nullptr, int pluralIndex = 0) {
    char text[64];
    FormatSize(text, value, unitMode, suffix, pluralIndex, sizeof text);
    return text;
}

std::string grouped(double value) { return sizeText(value, 0); }

// "1.50 MB (1,572,864 bytes)"
std::string sizeWithBytes(double bytes) { return sizeText(bytes, 3) + " (" + sizeText(bytes, 0, " bytes", 5) + ")"; }

// One totals line: its leading CR LF, the label, the left value, blanks to
// column 42 (42 blanks when the line is already longer), the right value.
std::string totalsLine(const char* label, const std::string& left, const std::string& right) {
    std::string line = "\r\n";
    line += label;
    line += left;
    // The leading CR LF counts toward the 42. "\r\n", a ten-character label and "1,234" make 17,
    // so 25 blanks follow; a line of exactly 42 gets none.
    line.append(line.size() <= kTotalsColumn ? kTotalsColumn - line.size() : kTotalsColumn, ' ');
    line += right;
    return line;
}

}  // namespace

CBackupLog::CBackupLog() : Path{}, Detailed(0) {
    char root[win::MAX_PATH];
    // Without a registry root Detailed keeps its 0.
    if (!GetRegistryRoot(CurrentResourceHandle(), root, sizeof root)) return;
    const std::string mendwise = RegistryTreePath(root, kMendwiseKey);
    Detailed = ReadYesNoExact(win::HKEY_CURRENT_USER, mendwise.c_str(), kDetailedLogValue) ? 1 : 0;
}

CBackupLog::~CBackupLog() = default;

void CBackupLog::Append(const char* text, std::size_t size) {
    // The bounded length keeps the scan inside the 260 bytes even when Path has no terminating
    // zero.
    const std::string_view path(Path, strnlen(Path, sizeof Path));
    if (path.empty()) return;
    auto file = win::createFile(path, win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
    if (!file) return;
    // Giving up here keeps a failed seek from writing the section over the start of the log.
    if (!file->seek(0, win::FILE_END)) return;
    (void)file->write(text, size);
}

void CBackupLog::WriteRunHeader(const JobView& job) {
    std::string head = "\r\n" + std::string(81, '*') + "\r\n";
    head += "\r\n\t\t\t\t   " + resourceString(IDS_PRODUCT_NAME) + " Log\r\n\t\t\t";
    head += resourceString(IDS_MAKER_FULL_NAME) + " " + kLogNotice + "\r\n";
    head += std::string("\t\t\t\t  ") + kLogNoticeLine + "\r\n\r\n";
    head += "Launch Time  : ";
    // The date and time take what the 260-byte header leaves them.
    const std::size_t fixed = head.size() + (sizeof kPathsHeading - 1);
    // With 230 characters fixed, 29 remain, and "Monday, February 9, 2004 - 3:05PM" is cut after
    // "3:". The comparison comes first because the unsigned subtraction would wrap once fixed
    // passes 259.
    const std::size_t room = fixed < kHeaderMax ? kHeaderMax - fixed : 0;
    head += launchTime().substr(0, room);
    head += kPathsHeading;

    int number = 0;
    for (const JobItemView& item : job.Items) {
        // A std::string must not be built from a null pointer, so a missing path is logged as
        // empty text.
        const std::string source = item.SourcePath ? item.SourcePath : "";
        const std::string backup = item.BackupPath ? item.BackupPath : "";
        char index[16];
        std::snprintf(index, sizeof index, "%4d) ", ++number);
        head += index + source + "  to  " + backup + "\r\n";
    }
    Append(head.data(), head.size());
}

void CBackupLog::WriteTotals(const JobView& job) {
    std::string text = kTotalsHeading;
    // The left column is what this run copies, the right column what the pre-scan counted.
    text += totalsLine("Files     ", grouped(job.FilesToCopy), grouped(job.PreScanFiles));
    text += totalsLine("Folders   ", grouped(job.Folders), grouped(job.PreScanFolders));
    text += totalsLine("Size      ", sizeWithBytes(job.BytesToCopy), sizeWithBytes(job.PreScanBytes));
    text += "\r\n";
    Append(text.data(), text.size());
}

void CBackupLog::WriteUserMessage(const char* text) {
    // The message is cut so that the whole entry stays within its 255 bytes.
    static constexpr char kHead[] = "\r\nUSER MESSAGE: ";
    static constexpr char kTail[] = "\r\n\r\n";
    std::string entry = kHead;
    // The head takes 16 bytes and the tail 4, which leaves 235 for the message. A null text still
    // writes an entry, with nothing between the two.
    const std::size_t room = kUserMessageMax - (sizeof kHead - 1) - (sizeof kTail - 1);
    entry += std::string_view(text ? text : "").substr(0, room);
    entry += kTail;
    Append(entry.data(), entry.size());
}

// The size leaves out the array's terminating zero, which would otherwise land in the log.
void CBackupLog::WriteTransferHeader() { Append(kTransferHeading, sizeof kTransferHeading - 1); }
