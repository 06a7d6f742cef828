#pragma once
// The drive-letter dialog: the backup drive now has other letters than the
// ones stored under its \Device key. It lists what moved (at most three
// lines) and, on OK, moves the sets' destinations to the new letters.
//
//   CDriveLetterDlg dlg(record->DriveLetters, storedLetters, {});
//   if (dlg.doModal() == win::IDCANCEL) return 0;      // OK rewrote \Set N\Item M
//   MoveJobLetters(job, record->DriveLetters, storedLetters);
//
// A destination moves at most once in a pass: with E, F now F, G, a path on
// E goes to F and stays there. Only the letters A to Z are ever matched or
// written; any other character in either string stands for no letter.

#include <string>

#include "engine/savelane.h"
#include "win/ui/dialog.h"

class CDriveLetterDlg : public win::Dialog {
public:
    CDriveLetterDlg(const char* currentLetters, const char* storedLetters, win::HWND parent);

    // \Set N\Item M's BackupPath for N up to SetCount, M up to ItemCount.
    void RewriteBackupPaths();

    char CurrentLetters[32] = {};
    char StoredLetters[32] = {};

protected:
    bool onInitDialog() override;
    void onOK() override;
};

// The letter a destination on `letter` moves to: the current letter at the
// first changed position whose stored letter it is; 0 when it stays.
char MovedLetter(const char* currentLetters, const char* storedLetters, char letter);
// The text of static 1642: one line per changed position, at most three.
std::string DriveLetterLines(const char* currentLetters, const char* storedLetters);
// The job's items whose destinations moved get the new letters.
void MoveJobLetters(CBackupJob* job, const char* currentLetters, const char* storedLetters);
