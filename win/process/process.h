#pragma once
// Processes: starting the suite's programs by their Windows paths
// (CreateProcess), waiting for them, their exit codes (GetExitCodeProcess,
// TerminateProcess), and a program's view of itself (GetCommandLine,
// GetModuleFileName(NULL), GetCurrentProcessId, GetPriorityClass).
//
// A program file on a machine volume is a host executable or a pointer to a
// built one (see writeProgramPointer). Starting it runs the host binary on
// the same machine (QUILLET_MACHINE), hands it the command line verbatim,
// as Windows passes one string, and tells it its own Windows path, from
// which it finds its program folder.
//
//   auto p = win::createProcess(nullptr, "\"C:\\Program Files\\Varnlee\\Tool.exe\" /Launcher",
//                               win::HIGH_PRIORITY_CLASS);
//   if (!p) return p.error();                          // ERROR_FILE_NOT_FOUND when missing
//   win::waitForSingleObject(*p, win::INFINITE);
//   DWORD code = p->exitCode().valueOr(0);
//
// Where ours differs: the program must be named by a full path. Without an
// application name it is the first token of the command line: up to the
// closing quote, or unquoted up to the first blank, with ".exe" added when
// the name has none; neither the search path nor longer unquoted prefixes
// are tried, so "C:\Program Files\x.exe" unquoted means "C:\Program.exe".
// There is no thread handle. Exit codes carry 8 bits. A priority class is
// recorded and reported; only the lower classes change the host's niceness.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"
#include "win/sync/sync.h"

namespace win {

enum : DWORD {
    CREATE_SUSPENDED = 0x00000004,
    NORMAL_PRIORITY_CLASS = 0x00000020,
    IDLE_PRIORITY_CLASS = 0x00000040,
    HIGH_PRIORITY_CLASS = 0x00000080,
    REALTIME_PRIORITY_CLASS = 0x00000100,
    BELOW_NORMAL_PRIORITY_CLASS = 0x00004000,
    ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000,
};

constexpr DWORD STILL_ACTIVE = 259;

// A handle to a started process; signaled once the process has ended.
class Process : public WaitObject {
public:
    Process() = default;
    DWORD id() const;
    DWORD priorityClass() const;
    // GetExitCodeProcess: STILL_ACTIVE while it runs. A process ended by a
    // signal reports what Windows would: the code given to terminate(),
    // 0xC0000005 for a crash, 3 for an abort, 0xC000013A when ended from
    // outside.
    Result<DWORD> exitCode() const;
    // TerminateProcess; ERROR_ACCESS_DENIED once it has ended.
    Status terminate(DWORD exitCode);

private:
    friend Result<Process> createProcess(const char*, const char*, DWORD);
    using WaitObject::WaitObject;
};

// CreateProcess. Either name may be null, not both; with no command line the
// child's command line is the application name. Errors: ERROR_FILE_NOT_FOUND
// (no such program, or not a full path), ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT (not a program),
// ERROR_INVALID_PARAMETER (two priority classes, a command line over 32767
// characters), ERROR_NOT_SUPPORTED (CREATE_SUSPENDED), ERROR_NOT_READY (no machine).
Result<Process> createProcess(const char* applicationName, const char* commandLine,
                              DWORD creationFlags = NORMAL_PRIORITY_CLASS);

// The running program's command line as its starter passed it
// (GetCommandLine). A program started from outside the suite gets one made
// of its host arguments.
std::string commandLine();
// What WinMain receives: the command line after the program's name and the
// blanks that follow it.
std::string commandTail();
// The program's own Windows path (GetModuleFileName(NULL)). Outside the
// suite: its path on a machine volume when it lies on one, else its host path.
std::string moduleFileName();
DWORD currentProcessId();
DWORD currentPriorityClass();

// Whether the running program was started as the machine starts its
// programs: on the machine QUILLET_MACHINE names, from its Windows path
// (createProcess). Else it finds neither the registry nor its own files, and
// one line on standard error, headed by `program`, says what is missing and
// how to start it; the program then ends (kNotOnMachineExit).
//
//   int main() { if (!win::startedOnMachine("Bakova")) return win::kNotOnMachineExit; ... }
bool startedOnMachine(std::string_view program);
constexpr int kNotOnMachineExit = 3;

// Installs a built binary as a program or library file of the machine: a
// pointer at windowsPath (folders on the way are made) that names it.
// ERROR_ACCESS_DENIED when the binary lies outside the trusted roots.
Status writeProgramPointer(std::string_view windowsPath, const std::filesystem::path& hostBinary);

// The machine's running processes that were started through createProcess.
struct SuiteProcess {
    DWORD id = 0;
    std::string program;  // its Windows path
};
std::vector<SuiteProcess> suiteProcesses();

}  // namespace win
