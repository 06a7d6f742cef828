// A library like the suite's own: the handles the program gives it mean the
// same modules here, and it sees the process's platform state (one copy of
// the platform per process).
#include <cstring>

#include "machine/machine.h"
#include "win/base/clock.h"
#include "win/base/export.h"
#include "win/module/module.h"
#include "win/token/token.h"

// The program's file name, loaded once more, and its callback called: what
// the engine does with its caller's module handle.
QUILLET_EXPORT_C int COPY_CALL_BACK(win::HMODULE program, int bytes) {
    auto file = win::getModuleFileName(program);
    if (!file) return -1;
    auto caller = win::Library::load(*file);
    if (!caller) return -2;
    auto* callback = caller->get<int(int, int)>("MODULE_TEST_CALLBACK");
    return callback ? callback(bytes, 1) : -3;
}

// An export of a module the program loaded.
QUILLET_EXPORT_C int COPY_ADD(win::HMODULE module, int a, int b) {
    auto* add = win::getProc<int(int, int)>(module, "SAMPLE_ADD");
    return add ? add(a, b) : -1;
}

// Bits of what the library sees: 1 the virtual clock, 2 the security
// privilege enabled, 4 the thread's last error 4242, 8 the current machine.
QUILLET_EXPORT_C int COPY_SEES_STATE() {
    return (win::clock().isVirtual() ? 1 : 0) | (win::privilegeEnabled(win::Privilege::Security) ? 2 : 0) |
           (win::lastError() == 4242 ? 4 : 0) | (machine::current() ? 8 : 0);
}
