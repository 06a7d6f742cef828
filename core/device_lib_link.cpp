/*
 * Loads the device library once, in the constructor, and forwards calls to its exports. Each
 * operation tests its own pointer first, so one missing export disables only that operation.
 * Detect and GetDriveLetters pass the record from GetOptions, while ChangeDriveLetter prefers the
 * one given to the constructor.
 */
#include "core/device_lib_link.h"

#include "core/options.h"

CDeviceLibLink::CDeviceLibLink(CYRTOptions* options)
    : Options(options),
      Library(win::loadLibrary(kDeviceLibraryName).valueOr(nullptr)),
      IsYrtPresent(nullptr),
      GetYrtDriveLetters(nullptr),
      ChangeYrtDriveLetter(nullptr) {
    if (!Library) return;
    IsYrtPresent = win::getProc<IS_YRT_PRESENT_FN>(Library, "IS_YRT_PRESENT");
    GetYrtDriveLetters = win::getProc<GET_YRT_DRIVELETTERS_FN>(Library, "GET_YRT_DRIVELETTERS");
    ChangeYrtDriveLetter = win::getProc<CHANGE_YRT_DRIVELETTER_FN>(Library, "CHANGE_YRT_DRIVELETTER");
}

CDeviceLibLink::~CDeviceLibLink() {
    if (Library) (void)win::freeLibrary(Library);
}

// Detection works on the process's own options record, the one every export
// of the library is given in this program.
int CDeviceLibLink::Detect(int resetList) {
    if (!IsYrtPresent) return 0;
    CYRTOptions* options = GetOptions();
    // Reached only when the export is present, so without it neither OneButton nor the device list
    // changes.
    options->OneButton = 0;
    if (resetList) options->ClearDevices();
    return IsYrtPresent(options, resetList);
}

int CDeviceLibLink::GetDriveLetters(char* buffer) {
    if (!GetYrtDriveLetters) return 0;
    CYRTOptions* options = GetOptions();
    if (!options->SelectedDeviceRecord) return 0;
    return GetYrtDriveLetters(options, buffer);
}

int CDeviceLibLink::ChangeDriveLetter(char oldLetter, char newLetter) {
    if (!ChangeYrtDriveLetter) return 0;
    // A binder constructed with null falls back to the process's record.
    return ChangeYrtDriveLetter(Options ? Options : GetOptions(), oldLetter, newLetter);
}
