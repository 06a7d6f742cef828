#pragma once
// The class library's resource handle: the module that every dialog
// template, menu, string, icon and bitmap asked for by id comes from; and
// its application object, which a program derives from and hands to
// runApplication as WinMain would (AfxWinMain).
//
// A program of the class library starts with its own module as resource
// handle (AfxGetResourceHandle) and switches it to a resource-only library
// it loaded (AfxSetResourceHandle); the suite's options record does so with
// "resources.dll". A null handle means no resources: every lookup by id
// fails cleanly, a missing string reads as an empty text. A library freed
// while it is still the handle reads as none.
//
//   auto lib = win::loadLibrary("resources.dll");
//   win::setResourceHandle(lib.valueOr(nullptr));
//   std::string product = win::loadString(1005);            // "" when missing
//   win::Result<win::DialogTemplate> t = win::currentResources().dialog(1506);
//
//   struct App : win::Application {
//       bool initInstance() override { return false; }   // all work done here
//   };
//   int main() { App app; return win::runApplication(app); }

#include <string>

#include "win/module/module.h"
#include "win/msg/messages.h"
#include "win/res/resources.h"

namespace win {

// The current handle; the running program's own module until set.
HMODULE resourceHandle();
// Makes module the current handle (null: none) and returns the previous one.
HMODULE setResourceHandle(HMODULE module);
// The resources of the current handle.
Resources currentResources();

// LoadString on the current handle (see Resources::loadString).
int loadString(unsigned id, char* buffer, int bufferSize);
// The string, or an empty text when it is missing.
std::string loadString(unsigned id);

// Restores the previous handle when it goes out of scope.
class ScopedResourceHandle {
public:
    explicit ScopedResourceHandle(HMODULE module) : previous_(setResourceHandle(module)) {}
    ~ScopedResourceHandle() { setResourceHandle(previous_); }
    ScopedResourceHandle(const ScopedResourceHandle&) = delete;
    ScopedResourceHandle& operator=(const ScopedResourceHandle&) = delete;

private:
    HMODULE previous_;
};

// The application object (CWinApp). At most one is current per process: the
// newest one constructed, until it is destroyed. initInstance false ends the
// program without a message loop; true runs run() (the message loop) until
// WM_QUIT. Either way exitInstance gives the exit code.
class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual bool initInstance() { return true; }
    // The main loop: get, pre-translate, translate, dispatch until WM_QUIT;
    // then exitInstance.
    virtual int run();
    // The exit code: WM_QUIT's, or 0 when no loop ran.
    virtual int exitInstance() { return exitCode_; }
    // Sees each message of the loops that pump by hand first; true when it
    // took it. The default is the dialogs' keyboard (preTranslateMessage).
    virtual bool preTranslateMessage(MSG& msg);

    // The program's own module (m_hInstance).
    HMODULE instance() const { return getModuleHandle(); }

protected:
    int exitCode_ = 0;
};

// The current application object (AfxGetApp), or null.
Application* application();

// What WinMain does for the class library: initInstance, then run() or,
// when it failed, exitInstance; the exit code.
int runApplication(Application& app);

// Takes one waiting message off the thread's queue and, unless the
// application's pre-translation takes it, dispatches it (PeekMessage with
// PM_REMOVE, PreTranslateMessage, TranslateMessage, DispatchMessage). False
// when nothing was waiting, or when it was WM_QUIT: that is posted again, so
// the loops below still end, and `while (pumpOneMessage())` stops there.
bool pumpOneMessage();

}  // namespace win
