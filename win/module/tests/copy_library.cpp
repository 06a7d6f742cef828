// A library with its own copy of the module layer, as the suite's libraries
// have: the handles the program gives it must mean the same modules here.
#include <cstring>

#include "win/base/export.h"
#include "win/module/module.h"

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
