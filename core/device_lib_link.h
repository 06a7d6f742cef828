#pragma once
// The binder of the device library: "Unitor.dll" loaded by name, with the
// three detection exports it offers the programs.
//
// The library is found by the module loader's search order (the program's
// own folder first, never the current folder) and stays loaded while the
// binder lives. A missing library or export leaves its pointer null; the
// operations then answer 0 and call nothing.
//
//   CDeviceLibLink link(GetOptions());
//   link.Detect(1);                              // empties the device list, full detection
//   char letters[260] = {};
//   if (link.GetDriveLetters(letters)) ...;

#include "win/module/module.h"

class CYRTOptions;

// The detection exports, called with the caller cleaning the stack.
using IS_YRT_PRESENT_FN = int(CYRTOptions* options, int fullScan);
// letters: at least 32 bytes, 260 for the Windows 9x internal bus.
using GET_YRT_DRIVELETTERS_FN = int(CYRTOptions* options, char* letters);
using CHANGE_YRT_DRIVELETTER_FN = int(CYRTOptions* options, char oldLetter, char newLetter);

inline constexpr char kDeviceLibraryName[] = "Unitor.dll";

class CDeviceLibLink {
public:
    explicit CDeviceLibLink(CYRTOptions* options);
    virtual ~CDeviceLibLink();
    CDeviceLibLink(const CDeviceLibLink&) = delete;
    CDeviceLibLink& operator=(const CDeviceLibLink&) = delete;

    // Clears the process's OneButton (and with resetList its device list),
    // then runs IS_YRT_PRESENT and answers its result: 1 when more than one
    // device record is known.
    int Detect(int resetList);
    // 0 when no drive is selected (the buffer is left as it was); else
    // GET_YRT_DRIVELETTERS's result.
    int GetDriveLetters(char* buffer);
    // CHANGE_YRT_DRIVELETTER for the selected drive; 0 without the export.
    int ChangeDriveLetter(char oldLetter, char newLetter);

    // The device-wait dialog around detection. Defined by the device-wait
    // library (backup/device_wait.h), which uses the disk utility, above this
    // layer; only the programs that link it call these.
    // 1 the drive is there, 2 the user cancelled.
    int WaitForDevice(int reason, int showButtons);
    // The dialog's result: IDOK a drive went, IDCANCEL, 4 the OK button.
    int WaitForDeviceRemoval(int reason, int showButtons);

    CYRTOptions* Options;
    win::HMODULE Library;
    IS_YRT_PRESENT_FN* IsYrtPresent;
    GET_YRT_DRIVELETTERS_FN* GetYrtDriveLetters;
    CHANGE_YRT_DRIVELETTER_FN* ChangeYrtDriveLetter;
};
