#pragma once
// The backup log writer: one text file in the program folder that every run
// appends its sections to.
//
// Each section opens the file without sharing, creating it when missing,
// appends at its end and closes it again; a file that cannot be opened is
// skipped silently and the run goes on.
//
//   CBackupLog log;
//   GetLogFilePath(options, 0, log.Path);
//   log.WriteUserMessage("Could NOT delete: C:\\x.tmp");
//
// Here so far: the user message section, which the registry and system
// helpers write. The run header, totals and transfer heading come with the
// rest of the writer.

class CBackupLog {
  public:
    CBackupLog();
    virtual ~CBackupLog();

    // "\r\nUSER MESSAGE: <text>\r\n\r\n", at most 255 bytes in all.
    void WriteUserMessage(const char* text);

    char Path[260];
    int Detailed;
};
