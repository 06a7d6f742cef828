#include "win/ui/app.h"

#include "win/msg/loop.h"
#include "win/ui/dialog.h"

namespace win {

namespace {

Application*& currentApplication() {
    static Application* app = nullptr;
    return app;
}

}  // namespace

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
