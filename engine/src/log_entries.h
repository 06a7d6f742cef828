#pragma once
// Inside the engine: the entries only the engine writes to the backup log.
//
// Each entry opens the log unshared (creating it when missing), appends at
// its end and closes it again; a log that cannot be opened loses the entry
// and the run goes on. The entry numbered 1 brings its section heading.

#include <string_view>

#include "win/base/error.h"

namespace savelane {

class CEngineRun;

// A failed, or (with the detailed log) a copied or verified file:
//   "   3) 0032  copy   C:\Data\a.txt", "   4) 0013  verify C:\Data\b.txt", "   5) C:\x  to  E:\x"
// Nothing is written for the registry hives (the system folder's config
// folder, anything holding NTUSER.DAT), which always fail while Windows runs.
void WriteFileEntry(const CEngineRun& run, int number, std::string_view text, win::DWORD error, bool verify,
                    bool detailed = false);
// A stored copy replaced by one of the other kind, after the entries of its run:
// "        E:\Bk\Data\x  (a stored file, replaced by a folder)".
void WriteReplacedEntry(const CEngineRun& run, std::string_view path, std::string_view what);
// A purge candidate: "   1) E:\Bk\Data\old.txt".
void WritePurgedEntry(const CEngineRun& run, int number, std::string_view path);
// A file left off the second-chance list, after its failure's entry:
// "        C:\$x\a.txt  (not listed for a second chance: <why>)".
void WriteSecondChanceSkipped(const CEngineRun& run, std::string_view path, std::string_view why);

}  // namespace savelane
