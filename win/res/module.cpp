// The one place that knows what a module handle is. When the module loader
// arrives, this asks it for the export instead of calling dlsym.
#include <dlfcn.h>

#include "win/res/resources.h"
#include "win/res/table.h"

namespace win {

Resources Resources::fromModule(void* module) {
    if (!module) return Resources();
    auto get = reinterpret_cast<res::TableFunction>(dlsym(module, res::kTableExport));
    return Resources(get ? get() : nullptr);
}

}  // namespace win
