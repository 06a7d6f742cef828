// Stands in for the device library's detection half in the binder's tests:
// it finds nothing, and remembers how it was called.
//
// IS_YRT_PRESENT answers the size of the device list it was given (so a test
// sees whether the list was emptied first); GET_YRT_DRIVELETTERS gives "EF".
// Built twice: whole, and (UNITOR_STUB_PARTIAL) without IS_YRT_PRESENT.
#include <cstring>

#include "core/options.h"
#include "win/base/export.h"

namespace {

struct Seen {
    int calls;
    int fullScan;
    int oneButton;
    int deviceCount;
    char oldLetter;
    char newLetter;
};
Seen gSeen{};

}  // namespace

#ifndef UNITOR_STUB_PARTIAL
// It reads the options record's fields only; the sanitizer's vptr check would
// need the record's type information, which lives in the core.
QUILLET_EXPORT_C __attribute__((no_sanitize("vptr"))) int IS_YRT_PRESENT(CYRTOptions* options, int fullScan) {
    ++gSeen.calls;
    gSeen.fullScan = fullScan;
    gSeen.oneButton = options->OneButton;
    gSeen.deviceCount = options->Devices.Count;
    return 100 + options->Devices.Count;
}
#endif

QUILLET_EXPORT_C int GET_YRT_DRIVELETTERS(CYRTOptions* /*options*/, char* letters) {
    ++gSeen.calls;
    std::memcpy(letters, "EF", 3);
    return 1;
}

QUILLET_EXPORT_C int CHANGE_YRT_DRIVELETTER(CYRTOptions* /*options*/, char oldLetter, char newLetter) {
    ++gSeen.calls;
    gSeen.oldLetter = oldLetter;
    gSeen.newLetter = newLetter;
    return 1;
}

// For the tests: what the last calls saw, as six ints.
QUILLET_EXPORT_C void UNITOR_STUB_SEEN(int* out) {
    out[0] = gSeen.calls;
    out[1] = gSeen.fullScan;
    out[2] = gSeen.oneButton;
    out[3] = gSeen.deviceCount;
    out[4] = gSeen.oldLetter;
    out[5] = gSeen.newLetter;
}
