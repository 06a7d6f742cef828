#include "core/message_box.h"

// Seam: the dialog framework's message box goes here once it exists. Until
// then no box can be shown, and MessageBox answers 0 when it shows none.
int ShowSuiteMessageBox(const char* /*text*/, const char* /*caption*/, unsigned /*flags*/) {
    return 0;
}
