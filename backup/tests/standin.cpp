// A stand-in for the programs the backup program starts (the settings
// program, the uninstaller): it records how it was started, one line
// "<its Windows path>|<its command line>" in the machine's started.log, and
// ends with 0.
#include <cstdlib>
#include <fstream>
#include <string>

#include "win/process/process.h"

int main() {
    const char* machine = std::getenv("QUILLET_MACHINE");
    if (!machine) return 1;
    std::ofstream(std::string(machine) + "/started.log", std::ios::app)
        << win::moduleFileName() << "|" << win::commandLine() << "\n";
    return 0;
}
