// The one place that knows what a module handle is: the module loader's.
#include "win/module/module.h"
#include "win/res/resources.h"
#include "win/res/table.h"

namespace win {

Resources Resources::fromModule(HMODULE module) {
    if (!module) return Resources();
    auto get = getProc<const res::Table*()>(module, res::kTableExport);
    return Resources(get ? get() : nullptr);
}

}  // namespace win
