#include "core/resource_library.h"

#include <atomic>

#include "win/res/table.h"

win::HMODULE LoadResourceLibrary() {
    return win::loadLibrary(kResourceLibraryName).valueOr(nullptr);
}

void FreeResourceLibrary(win::HMODULE module) {
    if (module) (void)win::freeLibrary(module);
}

win::Resources ResourcesOf(win::HMODULE module) {
    if (!module) return {};
    auto table = win::getProcAddress(module, win::res::kTableExport);
    if (!table) return {};
    return win::Resources(reinterpret_cast<win::res::TableFunction>(*table)());
}

int LoadResourceString(win::HMODULE module, unsigned id, char* buffer, int bufferSize) {
    return ResourcesOf(module).loadString(id, buffer, bufferSize);
}

namespace {
// Seam: the dialog framework keeps the process's current resource handle;
// until it does, the core keeps it here.
std::atomic<win::HMODULE> gCurrentResources{nullptr};
}  // namespace

void SetCurrentResourceHandle(win::HMODULE module) {
    gCurrentResources.store(module);
}

win::HMODULE CurrentResourceHandle() {
    win::HMODULE m = gCurrentResources.load();
    return m ? m : win::getModuleHandle();
}
