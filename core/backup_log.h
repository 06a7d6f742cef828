#pragma once
// The backup log writer: one text file in the program folder that every run
// appends its sections to.
//
// Each section opens the file without sharing, creating it when missing,
// appends at its end in one write and closes it again; a file that cannot be
// opened is skipped silently and the run goes on. The text is 8-bit with CR LF
// line ends and no byte-order mark; every section begins with its own CR LF.
// The engine appends its own entries to the same file through Path and
// Detailed.
//
//   CBackupLog log;                              // Detailed from \Mendwise DetailedLog
//   GetLogFilePath(options, 0, log.Path);
//   log.WriteRunHeader(&job);                    // job: the engine's CBackupJob
//   log.WriteUserMessage("Could NOT delete: C:\\x.tmp");
//
// The run header's text up to its item lines is held to 259 characters: the
// launch date and time are cut to what fits. Our notice lines are short
// enough that the longest English date always fits.

#include <cstddef>

#include "core/job_view.h"

class CBackupLog {
public:
    // Reads DetailedLog ("YES" and a zero) under the product registry root of
    // the current resource library. Path stays empty for the owner to fill.
    CBackupLog();
    virtual ~CBackupLog();

    // Stars, the product's log title, the maker with our notices, "Launch
    // Time  : " with the local date and time, then "Backup Paths" with one
    // numbered line per item.
    template <typename Job>
    void WriteRunHeader(const Job* job) {
        WriteRunHeader(ViewOfJob(job));
    }
    void WriteRunHeader(const JobView& job);
    // "New or Altered Data" against "Backup Set Totals": files, folders, size.
    template <typename Job>
    void WriteTotals(const Job* job) {
        WriteTotals(ViewOfJob(job));
    }
    void WriteTotals(const JobView& job);
    // "\r\nUSER MESSAGE: <text>\r\n\r\n", at most 255 bytes in all.
    void WriteUserMessage(const char* text);
    // The heading of files copied by the second-chance transfer.
    void WriteTransferHeader();

    char Path[260];
    int Detailed;

private:
    void Append(const char* text, std::size_t size);
};

// Our two notice lines of the run header (after the maker's full name, and
// on a line of their own).
inline constexpr char kLogNotice[] = "(c)";
inline constexpr char kLogNoticeLine[] = "v1";
