// Every dialog template of each resource library shown as the model holds it,
// with every text inside its control.
#include "support.h"
#include "win/module/module.h"
#include "win/process/process.h"
#include "win/res/resource_handle.h"

namespace win::screen::testing {
namespace {

class ResourceLibraryTest : public ScreenTest {
protected:
    // Every template of the current resources but property pages (they show
    // inside a sheet); how many there were.
    int showEveryTemplate(const std::string& library) {
        const Resources res = currentResources();
        int shownTemplates = 0;
        for (int id = 1; id <= 0xFFFF; ++id) {
            const auto t = res.dialog(id);
            if (!t || (t->style & WS_CHILD)) continue;
            SCOPED_TRACE(library + " dialog " + std::to_string(id));
            Dialog d(id);
            if (!open(d)) {
                ADD_FAILURE() << "not shown";
                continue;
            }
            EXPECT_TRUE(showsModel(d.hwnd()));
            // A static's text as it wraps, a button's, check box's or radio's as the toolkit asks.
            EXPECT_EQ(screen->unfitTexts(d.hwnd()), std::vector<std::string>{}) << "texts that do not fit";
            scene(library + "-" + std::to_string(id), d.hwnd());
            (void)d.destroyWindow();
            ++shownTemplates;
        }
        return shownTemplates;
    }
};

TEST_F(ResourceLibraryTest, EveryDialogTemplateShowsAsTheModelHoldsItWithEveryTextInItsControl) {
    const char* path = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll";
    ASSERT_TRUE(writeProgramPointer(path, QUILLET_RESOURCES_LIBRARY));
    auto lib = loadLibrary(path);
    ASSERT_TRUE(lib) << errorName(lib.error());
    {
        ScopedResourceHandle handle(*lib);
        EXPECT_GT(showEveryTemplate("resources"), 0);
    }
    (void)freeLibrary(*lib);
}

// The gallery's own table, the test program's.
TEST_F(ResourceLibraryTest, EveryGalleryTemplateShowsWithEveryTextInItsControl) {
    EXPECT_GT(showEveryTemplate("gallery"), 0);
}

}  // namespace
}  // namespace win::screen::testing
