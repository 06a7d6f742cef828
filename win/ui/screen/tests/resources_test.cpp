// Every dialog template of the resource library shown as the model holds it.
#include "support.h"
#include "win/module/module.h"
#include "win/process/process.h"
#include "win/ui/app.h"

namespace win::screen::testing {
namespace {

using ResourceLibraryTest = ScreenTest;

TEST_F(ResourceLibraryTest, EveryDialogTemplateShowsAsTheModelHoldsIt) {
    const char* path = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll";
    ASSERT_TRUE(writeProgramPointer(path, QUILLET_RESOURCES_LIBRARY));
    auto lib = loadLibrary(path);
    ASSERT_TRUE(lib) << errorName(lib.error());
    ScopedResourceHandle handle(*lib);
    const Resources res = currentResources();
    int shownTemplates = 0;
    for (int id = 1; id <= 0xFFFF; ++id) {
        const auto t = res.dialog(id);
        if (!t || (t->style & WS_CHILD)) continue;  // property pages show inside a sheet
        SCOPED_TRACE("dialog " + std::to_string(id));
        Dialog d(id);
        ASSERT_TRUE(open(d));
        EXPECT_TRUE(showsModel(d.hwnd()));
        scene("resources-" + std::to_string(id), d.hwnd());
        (void)d.destroyWindow();
        ++shownTemplates;
    }
    EXPECT_GT(shownTemplates, 0);
    (void)freeLibrary(*lib);
}

}  // namespace
}  // namespace win::screen::testing
