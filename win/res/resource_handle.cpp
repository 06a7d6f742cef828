#include "win/res/resource_handle.h"

#include <mutex>

namespace win {

namespace {

struct Current {
    std::mutex mu;
    bool set = false;
    HMODULE module = nullptr;
};

Current& current() {
    static Current* c = new Current;  // outlives static destructors that may still load texts
    return *c;
}

}  // namespace

HMODULE resourceHandle() {
    Current& c = current();
    std::lock_guard lock(c.mu);
    return c.set ? c.module : getModuleHandle();
}

HMODULE setResourceHandle(HMODULE module) {
    Current& c = current();
    std::lock_guard lock(c.mu);
    const HMODULE previous = c.set ? c.module : getModuleHandle();
    c.set = true;
    c.module = module;
    return previous;
}

// Asked of the module each time, so a library freed while still current
// reads as none instead of leaving a table that is gone.
Resources currentResources() { return Resources::fromModule(resourceHandle()); }

int loadString(unsigned id, char* buffer, int bufferSize) {
    return currentResources().loadString(id, buffer, bufferSize);
}

std::string loadString(unsigned id) { return currentResources().string(id).valueOr(""); }

}  // namespace win
