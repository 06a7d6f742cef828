// A program of the program folder for the launcher's tests: it records how
// it was started, "<its Windows path>|<its command line>|<priority class>",
// in the machine's started.log, and ends with 0. While the machine folder
// holds a file "hold", it keeps running.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "win/process/process.h"

int main() {
    const char* machine = std::getenv("QUILLET_MACHINE");
    if (!machine) return 1;
    std::ofstream(std::string(machine) + "/started.log", std::ios::app)
        << win::moduleFileName() << "|" << win::commandLine() << "|" << win::currentPriorityClass() << "\n";
    const std::filesystem::path hold = std::filesystem::path(machine) / "hold";
    while (std::filesystem::exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}
