// QUILLET_UI chooses the front end once; the toolkit is loaded only for the
// screen, and a screen that cannot be had says so once and stays headless.
#include <cstdio>
#include <string>

#include "support.h"

namespace win::screen::testing {
namespace {

// What the gallery reports of its front end, with its standard error.
std::string frontEndOf(const std::string& environment) {
    const std::string command = environment + " " QUILLET_UI_GALLERY " --print-front-end 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        (void)::pclose(p);
    }
    return out;
}

TEST(FrontEndChoiceTest, QuilletUiChoosesAndTheToolkitLoadsOnlyForTheScreen) {
    struct Case {
        const char* environment;
        const char* output;
    };
    const Case cases[] = {
        {"env QUILLET_UI=auto", "screen\n"},
        {"env QUILLET_UI=screen", "screen\n"},
        {"env QUILLET_UI=headless", "headless, toolkit not loaded\n"},
        {"env -u DISPLAY QUILLET_UI=auto", "headless, toolkit not loaded\n"},
        {"env -u DISPLAY QUILLET_UI=screen",
         "[ui] QUILLET_UI=screen: no display (DISPLAY is not set); the dialogs stay headless\n"
         "headless, toolkit not loaded\n"},
        {"env DISPLAY=:999 QUILLET_UI=screen",
         "[ui] QUILLET_UI=screen: no display answers (DISPLAY=:999); the dialogs stay headless\n"
         "headless\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(frontEndOf(c.environment), c.output) << c.environment;
}

}  // namespace
}  // namespace win::screen::testing
