#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "machine/machine.h"
#include "win/base/host_file.h"
#include "win/devices/devices.h"

namespace win {

namespace {

// The process's share: threads wait on the mutex, the outermost holder of
// the thread that owns it takes the file lock for the process.
struct ProcessPortLock {
    std::recursive_mutex mutex;
    int depth = 0;
    std::unique_ptr<FileLock> file;
};

ProcessPortLock& processLock() {
    static ProcessPortLock lock;
    return lock;
}

}  // namespace

PortBusLock::PortBusLock() {
    ProcessPortLock& p = processLock();
    p.mutex.lock();
    if (p.depth++ > 0) return;
    if (machine::Machine* m = machine::current()) {
        std::error_code ec;
        std::filesystem::create_directories(m->stateDir(), ec);
        p.file = std::make_unique<FileLock>(m->stateDir() / "ports.lock");
    }
}

PortBusLock::~PortBusLock() {
    ProcessPortLock& p = processLock();
    if (--p.depth == 0) p.file.reset();
    p.mutex.unlock();
}

}  // namespace win
