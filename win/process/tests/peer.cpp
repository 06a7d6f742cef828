// A test program: reports how it was started, then does what its command
// line asks.
//   (anything)              write peer-<pid>.json beside itself
//   /exit N                 end with N
//   /hold SEMAPHORE EVENT   take the single-instance semaphore (ending with 183
//                           when it exists), set EVENT, then wait to be ended
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "win/base/paths.h"
#include "win/files/host_path.h"
#include "win/process/process.h"
#include "win/sync/sync.h"

int main() {
    const std::string self = win::moduleFileName();
    const char* machineDir = std::getenv("QUILLET_MACHINE");
    const nlohmann::json report = {{"commandLine", win::commandLine()},
                                   {"commandTail", win::commandTail()},
                                   {"module", self},
                                   {"priorityClass", win::currentPriorityClass()},
                                   {"machine", machineDir ? machineDir : ""}};
    auto at = win::detail::resolveHostPath(win::parentPath(self) + "\\peer-" + std::to_string(win::currentProcessId()) +
                                           ".json");
    if (at) std::ofstream(at->path) << report.dump() << '\n';

    std::istringstream words(win::commandTail());
    std::string verb;
    words >> verb;
    if (verb == "/exit") {
        int code = 0;
        words >> code;
        return code;
    }
    if (verb == "/hold") {
        std::string semaphore, event;
        words >> semaphore >> event;
        auto guard = win::createSemaphore(semaphore, 0, 1);
        if (!guard) return 2;
        if (guard->alreadyExisted()) return int(win::ERROR_ALREADY_EXISTS);
        if (auto ready = win::openEvent(win::EVENT_MODIFY_STATE, event)) (void)ready->set();
        std::this_thread::sleep_for(std::chrono::seconds(60));  // a bound, should the test never end us
        return 0;
    }
    return 0;
}
