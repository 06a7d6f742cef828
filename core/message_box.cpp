#include "core/message_box.h"

int ShowSuiteMessageBox(const char* text, const char* caption, unsigned flags) {
    return win::messageBox({}, text ? text : "", caption ? caption : "", flags);
}
