#pragma once
// The three programs outside the suite that the launcher starts: the
// reminder (string 10009), the restore program (10007) and the drive test
// (10008). Each main() is one call here, so the tests run them in process.
//
//   return RemindoMain(win::commandLine().c_str());   // " /Set 2 5" or " /Launcher"

// The reminder. "<program> /Set n ..." asks in one box whether to run the
// named sets: 1 for yes, 0 for no. "<program> /Launcher" shows a reminder
// when Reminder is "YES" and no set's LastBackup is within ReminderDays
// days; 0. Any other command line, or a set without a name: 0, no box.
int RemindoMain(const char* commandLine);

// A box naming the program; 0.
int NamingBoxMain(const char* programName);
