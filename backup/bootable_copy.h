#pragma once
// The refresh of the bootable copy after a system backup.
//
// When the backup drive carries a bootable copy of Windows (`Bootability` 1,
// the copy's letter in `QLWinDrive`), a system backup also saves every hive
// of the running system into the copy: each HKEY_LOCAL_MACHINE subkey into
// the copy's <Windows folder>\system32\config\, .DEFAULT into its DEFAULT,
// and each logged-on user whose profile lies on %SystemDrive% into the
// copy's <profile>\ntuser.dat. Around the save the drive letters of
// MountedDevices are exchanged, so that the saved SYSTEM hive mounts the
// backup drive's partitions where the system disk's are now; the exchange
// is undone at once.
//
//   RefreshBootableCopy(&session.Log);       // after a good copy of a system backup
//
// Where ours is stricter: the exchange reads every value it needs first and
// changes nothing when one is missing or not 12 bytes (or a parking name is
// taken, left by an exchange that never finished), and then no hive is saved.
// A hive is saved under a temporary name that then replaces the old file, so
// a failed save leaves the copy's old hive. Faults go to the log; the run
// goes on and the computer stays as it was. A background run shows no wait
// message.

#include <string>

#include "win/registry/registry.h"

class CBackupLog;

// Everything above, when the guard allows it; faults are logged to log (or
// the program's log file).
void RefreshBootableCopy(CBackupLog* log = nullptr);

// The exchange of the letters of CYRTOptions::SourceDeviceRecord (S) and
// InstalledDeviceRecord (I) in HKEY_LOCAL_MACHINE\SYSTEM\MountedDevices:
// S's values are parked under "\DosDevices\0:", "\DosDevices\1:", ... and I's
// take S's names; Back undoes it. 1 exchanged; 0 nothing changed (no record,
// or a value missing or not 12 bytes: then *why says which).
int SwapMountedDevices(std::string* why = nullptr);
int SwapMountedDevicesBack(std::string* why = nullptr);

// The hives into the bootable copy on drive letter: 0 done, 1 stopped early
// (no backup privilege, or the registry could not be walked). Each hive that
// could not be saved is logged.
int SaveHivesToBootCopy(char letter, CBackupLog* log = nullptr);

// One key saved as a hive file (a Windows path): the registry error of the
// open, else that of the save (the file is then as it was), else 0.
long SaveHiveKey(win::HKEY root, const char* subkey, const char* file);
