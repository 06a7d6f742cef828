/*
 * Compares two strings of drive letters position by position, the current ones against the stored
 * ones, to tell which letters were added, went away or moved. The dialog shows the differences
 * and, on OK, puts the new letter into the backup paths saved in the registry. MoveJobLetters
 * makes the same change to a job in memory. Both rely on MovedLetter, so they agree on what counts
 * as a move.
 */
#include "backup/drive_letter_dlg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "backup/resource_ids.h"
#include "backup/run_messages.h"
#include "core/backup_sets.h"
#include "core/helpers.h"
#include "core/options.h"
#include "win/base/format_message.h"

namespace {

constexpr win::DWORD kBackupPathWidth = 300;

// Capitals only: a path that begins with a lower-case letter, a backslash or nothing is left as it
// is.
bool isDriveLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The letter at position j, 0 past the end or for any character but A to Z.
char letterAt(const char* letters, std::size_t j) {
    const std::size_t length = strnlen(letters, 31);
    return j < length && isDriveLetter(letters[j]) ? letters[j] : '\0';
}

// One line of static 1642; second 0: the line names one letter.
std::string FormatLetterLine(char first, const std::string& text, char second) {
    const win::FormatArg args[] = {first, text.c_str(), second};
    const auto line = win::formatMessage(win::FORMAT_MESSAGE_FROM_STRING | win::FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                         second ? "%1!c!:  %2!s!  %3!c!:\n" : "%1!c!:  %2!s!\n", args);
    return line ? *line : std::string();
}

}  // namespace

// With stored "DE" and current "EF", D gives E and E gives F. The result must be applied only once
// to a path, since a second pass would carry D on to F. Zero means the letter did not move.
char MovedLetter(const char* currentLetters, const char* storedLetters, char letter) {
    if (!isDriveLetter(letter)) return '\0';
    const std::size_t length = strnlen(currentLetters, 31);
    for (std::size_t j = 0; j < length; ++j) {
        const char current = letterAt(currentLetters, j), stored = letterAt(storedLetters, j);
        if (current && stored && current != stored && stored == letter) return current;
    }
    return '\0';
}

// Stops after three differences; equal positions do not count. Stored "CDE" against current "CF"
// gives two lines: D moved to F, and E gone.
std::string DriveLetterLines(const char* currentLetters, const char* storedLetters) {
    const std::size_t positions = std::max(strnlen(currentLetters, 31), strnlen(storedLetters, 31));
    std::string lines;
    int shown = 0;
    for (std::size_t j = 0; j < positions && shown < 3; ++j) {
        const char current = letterAt(currentLetters, j), stored = letterAt(storedLetters, j);
        if (current == stored) continue;
        if (!stored) lines += FormatLetterLine(current, LoadText(IDS_LETTER_ADDED), '\0');
        else if (!current) lines += FormatLetterLine(stored, LoadText(IDS_LETTER_GONE), '\0');
        else lines += FormatLetterLine(stored, LoadText(IDS_LETTER_MOVED), current);
        ++shown;
    }
    return lines;
}

void MoveJobLetters(CBackupJob* job, const char* currentLetters, const char* storedLetters) {
    for (std::size_t i = 0; BackupItem* item = JobItemAt(job, i); ++i) {
        if (!item->BackupPath) continue;
        if (const char moved = MovedLetter(currentLetters, storedLetters, item->BackupPath[0]))
            item->BackupPath[0] = moved;
    }
}

CDriveLetterDlg::CDriveLetterDlg(const char* currentLetters, const char* storedLetters, win::HWND parent)
    : Dialog(IDD_DRIVE_LETTERS, parent) {
    // Copies at most size - 1 characters, so the last byte keeps its initial value, which has to
    // be zero for the text to end.
    std::strncpy(CurrentLetters, currentLetters, sizeof CurrentLetters - 1);
    std::strncpy(StoredLetters, storedLetters, sizeof StoredLetters - 1);
}

bool CDriveLetterDlg::onInitDialog() {
    (void)setItemText(IDC_DRIVE_LETTER_LINES, DriveLetterLines(CurrentLetters, StoredLetters));
    return true;
}

void CDriveLetterDlg::onOK() {
    RewriteBackupPaths();
    endDialog(win::IDOK);
}

// Sets and items are numbered from 1. An item whose path cannot be read is passed over, and the
// rest are still handled.
void CDriveLetterDlg::RewriteBackupPaths() {
    const std::string root = ProductRoot(GetOptions());
    if (root.empty()) return;
    const int sets = CountSets(root, kPromptSets);
    for (int n = 1; n <= sets; ++n) {
        const int items = CountItems(root, n, kPromptItems);
        for (int m = 1; m <= items; ++m) {
            const std::string item = ItemKeyPath(root, n, m);
            char path[kBackupPathWidth + 1] = {};
            if (!ReadRegistryValue(win::HKEY_CURRENT_USER, item.c_str(), kBackupPathValue, path, kBackupPathWidth))
                continue;
            const char moved = MovedLetter(CurrentLetters, StoredLetters, path[0]);
            if (!moved) continue;
            // Only the first character changes, so the path keeps its length.
            path[0] = moved;
            (void)WriteRegistryValue(win::HKEY_CURRENT_USER, item.c_str(), kBackupPathValue, win::REG_SZ, path,
                                     win::DWORD(std::strlen(path)));
        }
    }
}
