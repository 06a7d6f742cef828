#include "win/ui/app.h"

#include <mutex>

#include "win/msg/loop.h"
#include "win/ui/dialog.h"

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

Application*& currentApplication() {
    static Application* app = nullptr;
    return app;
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

int loadString(unsigned id, char* buffer, int bufferSize) { return currentResources().loadString(id, buffer, bufferSize); }

std::string loadString(unsigned id) { return currentResources().string(id).valueOr(""); }

Application::Application() { currentApplication() = this; }

Application::~Application() {
    if (currentApplication() == this) currentApplication() = nullptr;
}

int Application::run() {
    MSG msg;
    while (getMessage(msg)) {
        if (preTranslateMessage(msg)) continue;
        translateMessage(msg);
        dispatchMessage(msg);
    }
    exitCode_ = int(msg.wParam);
    return exitInstance();
}

bool Application::preTranslateMessage(MSG& msg) { return win::preTranslateMessage(msg); }

Application* application() { return currentApplication(); }

int runApplication(Application& app) {
    if (!app.initInstance()) return app.exitInstance();
    return app.run();
}

bool pumpOneMessage() {
    MSG msg;
    if (!peekMessage(msg, {}, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
        postQuitMessage(int(msg.wParam));
        return false;
    }
    Application* app = application();
    if (app ? app->preTranslateMessage(msg) : win::preTranslateMessage(msg)) return true;
    translateMessage(msg);
    dispatchMessage(msg);
    return true;
}

}  // namespace win
