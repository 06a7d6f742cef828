// The resource handle: the program's own module until set, the resource
// library once loaded, nothing (and every lookup failing cleanly) without it.
#include "win/res/resource_handle.h"

#include <gtest/gtest.h>

#include "testbed/testing/temp_machine.h"
#include "win/process/process.h"
#include "win/ui/dialog.h"
#include "win/ui/graphics.h"
#include "win/ui/menu.h"

namespace win {
namespace {

TEST(ResourceHandle, StartsAsTheProgramsOwnModule) {
    EXPECT_EQ(resourceHandle(), getModuleHandle());
    EXPECT_EQ(loadString(500), "A string of the program");
    EXPECT_TRUE(currentResources().dialog(150));
}

TEST(ResourceHandle, WithoutALibraryEveryLookupFailsCleanly) {
    machine::testing::TempMachine pc;
    ScopedResourceHandle none(nullptr);
    EXPECT_EQ(resourceHandle(), nullptr);
    char buffer[16] = "stale";
    EXPECT_EQ(loadString(500, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(loadString(500), "");
    EXPECT_EQ(loadMenu(400), nullptr);
    EXPECT_EQ(lastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(loadIcon(1602), nullptr);
    EXPECT_EQ(loadBitmap(1670), nullptr);
    struct Plain : Dialog {
        Plain() : Dialog(150) {}
    } dlg;
    EXPECT_EQ(dlg.doModal(), -1);
    EXPECT_EQ(lastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST(ResourceHandle, LibraryLoadedByNameBecomesTheSourceAndAFreedOneReadsAsNone) {
    machine::testing::TempMachine pc;
    const char* path = "C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll";
    ASSERT_TRUE(writeProgramPointer(path, QUILLET_RESOURCES_LIBRARY));
    auto lib = loadLibrary(path);
    ASSERT_TRUE(lib) << errorName(lib.error());
    {
        ScopedResourceHandle use(*lib);
        EXPECT_EQ(loadString(1005), "Quillet Maxiro");
        EXPECT_EQ(loadString(500), "") << "the program's own strings are not the library's";
        EXPECT_TRUE(currentResources().dialog(1506));
        ASSERT_TRUE(freeLibrary(*lib));
        EXPECT_EQ(loadString(1005), "");
        EXPECT_FALSE(currentResources().loaded());
    }
    EXPECT_EQ(resourceHandle(), getModuleHandle());
}

}  // namespace
}  // namespace win
