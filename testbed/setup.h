#pragma once
// Making machines: from a built-in template, or by mapping a host folder as
// a volume. Used by quillet-machine and by the test fixture.
//
//   std::string error;
//   auto m = machine::createMachine("/tmp/pc", "xp", &error);   // null + error on failure
//
// A machine is assembled in a scratch folder beside the target and renamed
// into place, so a failed create leaves nothing half-written.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace machine {

// Names of the built-in templates: xp, 2000, nt4, me, 98se, 98, 95, and the
// reference machines m1-m4 (Windows XP with the drives of each bus), m5 (98 SE)
// and m6 (ME) with ASPI and the Configuration Manager's nodes, and m7 (98 SE
// with a PC card on the ports, through ORVINQ).
std::vector<std::string> templateNames();
std::filesystem::path templateDir();

std::shared_ptr<Machine> createMachine(const std::filesystem::path& dir, std::string_view templateName,
                                       std::string* error);

// Writes the registry values Windows itself holds, from the profile:
// ProgramFilesDir, RegisteredOwner and RegisteredOrganization, the NT
// profile list (ProfileImagePath, State, RefCount; the logged-on user's
// nonzero), HKEY_USERS\.DEFAULT and the user's key. createMachine calls it;
// the device layers add their keys here.
bool writeWindowsRegistry(Machine& m, std::string* error);

// Maps a host folder as the volume of a letter (a new fixed NTFS volume when
// the letter has none).
bool mapVolume(Machine& m, char letter, const std::filesystem::path& hostDir, std::string* error);

// The host path of a Windows path on one of the machine's volumes, by exact
// names (no case folding: for setting machines up, not for the suite).
std::filesystem::path hostPathOf(const Machine& m, std::string_view windowsPath);

}  // namespace machine
