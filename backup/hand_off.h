#pragma once
// What the run was started with: BackupLaunch and each set's Scheduled mark.
//
// The launcher (and the settings program's run command) leaves them in the
// registry for the run it starts. The run takes them as it starts: it reads
// them, then deletes BackupLaunch and sets every Scheduled "YES" to "NO", and
// from then on answers from what it read. A run that is killed therefore
// leaves nothing that would steer a later one; a run started later by a
// person backs up as a person-started run does.
//
//   TakeHandOff(root);                        // once, right after the single-instance guard
//   if (StartedByLauncher(root)) ...;         // the taken value from now on
//   bool marked = ScheduledMark(setKey, n);   // likewise
//
// Before TakeHandOff (the job builder's own tests) both read the registry.

#include <string>

// Reads BackupLaunch and the sets' Scheduled marks, then clears them.
void TakeHandOff(const std::string& productRoot);
// Forgets what was taken: the registry is read again (tests).
void ForgetHandOff();

// BackupLaunch was "Launcher": the tray launcher started this run.
int StartedByLauncher(const std::string& productRoot);
// Set n (its key setKey) was marked Scheduled "YES" for this run.
bool ScheduledMark(const std::string& setKey, int setNumber);
