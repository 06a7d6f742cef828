#pragma once
// The class library's application object, which a program derives from and
// hands to runApplication as WinMain would (AfxWinMain); texts and templates
// by id come from the resource handle (win/res/resource_handle.h).
//
//   struct App : win::Application {
//       bool initInstance() override { return false; }   // all work done here
//   };
//   int main() { App app; return win::runApplication(app); }

#include "win/module/module.h"
#include "win/msg/messages.h"
#include "win/res/resource_handle.h"

namespace win {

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
