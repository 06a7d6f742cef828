// A test program that exports one callback and finds it the way the engine
// does: its own file name, loaded as a library, looked up by name.
// Exit code: 0 found and called; 1-5 the step that failed.
#include <string>

#include "win/base/export.h"
#include "win/module/module.h"

QUILLET_EXPORT_C int PEER_CALLBACK(int bytes) { return bytes + 1; }
extern "C" int peerNotExported(int x) { return x; }

int main() {
    auto path = win::getModuleFileName(win::getModuleHandle());
    if (!path || path->empty()) return 1;
    auto loaded = win::Library::load(*path);
    if (!loaded || loaded->handle() != win::getModuleHandle()) return 2;
    const win::Library& caller = *loaded;
    auto* callback = caller.get<int(int)>("PEER_CALLBACK");
    if (!callback || callback(41) != 42) return 3;
    if (caller.get<int(int)>("peerNotExported") || caller.get<int(int)>("main")) return 4;
    if (win::getProcAddress(caller.handle(), "UPDATE_PROGRESS").error() != win::ERROR_PROC_NOT_FOUND) return 5;
    return peerNotExported(0);
}
