/*
 * Prepares a machine from a template and, unless told not to, installs the suite and points the
 * module path variable at the installed program. The destructor restores the variable's earlier
 * value, or removes it if there was none.
 */
#include "core/tests/installed_machine.h"

#include <cstdlib>
#include <stdexcept>

namespace {
constexpr char kModulePathEnv[] = "QUILLET_MODULE_PATH";
}

InstalledMachine::InstalledMachine(std::string_view templateName, bool install) : pc_(templateName) {
    if (const char* previous = std::getenv(kModulePathEnv)) {
        hadModulePath_ = true;
        previousModulePath_ = previous;
    }
    if (!install) return;
    suite_ = machine::installSuite({});
    // A throw here skips the destructor, which does no harm because the variable has not been
    // changed yet.
    if (!suite_.error.empty()) throw std::runtime_error("installSuite: " + suite_.error);
    ::setenv(kModulePathEnv, (suite_.programFolder + "Bakova.exe").c_str(), 1);
}

InstalledMachine::~InstalledMachine() {
    if (hadModulePath_) ::setenv(kModulePathEnv, previousModulePath_.c_str(), 1);
    else ::unsetenv(kModulePathEnv);
}
