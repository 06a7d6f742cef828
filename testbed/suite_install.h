#pragma once
// Installing the built suite on a machine, as the outside installer would.
//
// Places a pointer file (see win/process) for each built program and library,
// and a copy of each other file (the help file), in the program folder
// <ProgramFilesDir>\<maker>\<product>\, the names taken from the built
// resource library (maker 11001, product 1005, program file names by their
// string ids), and writes what the installer leaves: the
// product key Software\<maker>\<product>\<subkey> under the current user
// with its Status, and the product's uninstall entry. The suite then finds
// its registry root and program folder as it does after a real install.
//
//   machine::testing::TempMachine pc;
//   auto installed = machine::installSuite({});
//   if (!installed.error.empty()) FAIL() << installed.error;
//   // installed.programFolder == "C:\Program Files\Varnlee\Quillet Maxiro\"
//
// What gets installed is the build's suite manifest: one line per file,
// "<file name or #string id>\t<component or ->\t<host binary>". A file tied
// to a component of the profile (security.dll) is placed only when the
// profile has it. CMake writes the manifest (quillet_suite_file).

#include <filesystem>
#include <string>
#include <vector>

namespace machine {

struct SuiteInstallOptions {
    std::filesystem::path manifest;  // empty: the build's own
    std::string subkey = "1.0";      // the installer's first subkey
    std::string status = "Install";  // Status under the product key; empty: none
};

struct SuiteInstallResult {
    std::string error;                // empty on success
    std::string maker;                // "Varnlee"
    std::string product;              // "Quillet Maxiro"
    std::string programFolder;        // Windows path, trailing backslash
    std::string productKey;           // Software\<maker>\<product>\<subkey>
    std::vector<std::string> placed;  // Windows paths of the pointer files
    std::string device;               // the port driver's device instance ("ROOT\VEXIL\0000"), when installed
};

// On the current machine. Installing again replaces the pointers and values.
SuiteInstallResult installSuite(const SuiteInstallOptions& options);

// The build's manifest (the one quillet-machine uses by default).
std::filesystem::path suiteManifest();

inline constexpr char kUninstallEntryKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3F7A9C21-6D4E-4B8A-9E15-"
    "C2D07B46A958}";

}  // namespace machine
