#pragma once
// The class library's resource handle: the module that every dialog
// template, menu, string, icon and bitmap asked for by id comes from. Kept
// here, below the dialog framework, so a library without windows (the
// engine) reads the same handle as the program that loaded it.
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

#include <string>

#include "win/module/module.h"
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

}  // namespace win
