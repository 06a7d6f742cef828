#include "core/resource_library.h"

#include "win/res/resource_handle.h"

win::HMODULE LoadResourceLibrary() { return win::loadLibrary(kResourceLibraryName).valueOr(nullptr); }

void FreeResourceLibrary(win::HMODULE module) {
    if (module) (void)win::freeLibrary(module);
}

win::Resources ResourcesOf(win::HMODULE module) { return win::Resources::fromModule(module); }

int LoadResourceString(win::HMODULE module, unsigned id, char* buffer, int bufferSize) {
    return ResourcesOf(module).loadString(id, buffer, bufferSize);
}

// The dialog framework's current resource handle, which it loads every
// template, menu, string and image by id from.
void SetCurrentResourceHandle(win::HMODULE module) { win::setResourceHandle(module ? module : win::getModuleHandle()); }

win::HMODULE CurrentResourceHandle() { return win::resourceHandle(); }
