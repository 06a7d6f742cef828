#pragma once
// The backup program's texts and message boxes.
//
// Texts come from the resource library by id. A message box of the program
// has no owner window. A background run shows nothing at all: what a box
// would say goes to the backup log as a user message instead, and the box
// answers as a person who stops the run would (No, Cancel, or OK).
//
//   if (ShowRunMessage(options, &log, LoadText(IDS_NO_SET_DUE), LoadText(IDS_BACKUP_CAPTION),
//                      win::MB_YESNO | win::MB_ICONINFORMATION) == win::IDYES) StartSettings();

#include <string>

class CYRTOptions;
class CBackupLog;

// The string of the resource library, or an empty text.
std::string LoadText(unsigned id);
// The string with each "^1" replaced by a count ("3,004").
std::string LoadCountText(unsigned id, double count);

// Appends the text to the backup log as a user message. Without a log
// writer, one is made for the log file of the program folder.
void LogRunMessage(CYRTOptions* options, CBackupLog* log, const std::string& text);

// A message box without owner, or in a background run the log line and the
// answer that stops: IDNO for a yes/no box, IDCANCEL where Cancel is
// offered, IDOK for an OK box.
int ShowRunMessage(CYRTOptions* options, CBackupLog* log, const std::string& text, const std::string& caption,
                   unsigned flags);

// The program folder followed by a file name of the resource library
// ("C:\Program Files\Varnlee\Quillet Maxiro\Settavo.exe").
std::string ProgramFile(CYRTOptions* options, unsigned fileNameId);

// The product registry root ("Software\<maker>\<product>\<subkey>"), or "".
std::string ProductRoot(CYRTOptions* options);
