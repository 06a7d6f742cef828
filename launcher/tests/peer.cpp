// A stand-in for the programs the launcher starts, placed in the program
// folder under their names. Each appends one line to the machine's
// peers.log: "<file name>|<command line>", and as the backup program also
// "|BackupLaunch=<value>|Scheduled=<n>:<value>,..." for the sets 1.. of the
// product root named in the machine's peer-root file.
//
// As "Bakova.exe" it takes "BAKOVA99" before it writes, and holds it until
// the file "release" appears in the machine folder; a second one ends at once,
// as the backup program does. Any other name waits while the machine folder
// holds a file "hold", then ends with the number in its exit-code file (0
// without one).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "win/base/strings.h"
#include "win/process/process.h"
#include "win/registry/registry.h"
#include "win/sync/sync.h"

namespace {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string textValue(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, key);
    if (!k) return "<none>";
    auto v = k->readValue(name);
    return v ? std::string(win::textOf(v->data)) : "<none>";
}

}  // namespace

int main() {
    const char* machine = std::getenv("QUILLET_MACHINE");
    if (!machine) return 100;
    const std::filesystem::path folder = machine;
    const std::string path = win::moduleFileName();
    const std::string name = path.substr(path.find_last_of('\\') + 1);
    std::string line = name + "|" + win::commandLine();

    std::optional<win::Semaphore> guard;
    if (name == "Bakova.exe") {
        auto s = win::createSemaphore("BAKOVA99", 0, 1);
        if (!s) return 101;
        const bool second = s->alreadyExisted();
        guard = std::move(*s);
        if (second) {
            std::ofstream(folder / "peers.log", std::ios::app) << line << "|second\n" << std::flush;
            return 0;
        }
        std::string root = fileText(folder / "peer-root");
        line += "|BackupLaunch=" + textValue(root, "BackupLaunch") + "|Scheduled=";
        for (int n = 1; win::openKey(win::HKEY_CURRENT_USER, root + "\\Set " + std::to_string(n)); ++n)
            line += (n > 1 ? "," : "") + std::to_string(n) + ":" +
                    textValue(root + "\\Set " + std::to_string(n), "Scheduled");
    }
    std::ofstream(folder / "peers.log", std::ios::app) << line << "\n" << std::flush;
    // Never outlives its machine.
    const auto waitWhile = [&](auto condition) {
        while (std::filesystem::exists(folder) && condition())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    if (guard) {
        waitWhile([&] { return !std::filesystem::exists(folder / "release"); });
        return 0;
    }
    waitWhile([&] { return std::filesystem::exists(folder / "hold"); });
    const std::string code = fileText(folder / "exit-code");
    return code.empty() ? 0 : std::atoi(code.c_str());
}
