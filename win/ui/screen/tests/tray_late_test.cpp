// A notification area that comes late and comes back: while none exists
// the shell refuses icons, so a program's retry succeeds once one starts;
// an icon shown docks again by itself when the area restarts.
#include <cstdlib>

#include "process.h"
#include "support.h"
#include "tray_owner.h"

namespace win::screen::testing {
namespace {

using TrayAreaTest = ScreenTest;

// This test's wrapper starts no window manager; the test starts IceWM itself.
class WindowManager {
public:
    void start() {
        const char* prefs = std::getenv("QUILLET_GUI_WM_PREFERENCES");
        icewm_ = std::make_unique<Child>(std::vector<std::string>{"icewm", "-c", prefs ? prefs : ""});
    }
    void stop() { icewm_.reset(); }

private:
    std::unique_ptr<Child> icewm_;
};

bool docked(Screen& s) {
    const auto icons = s.tray();
    return !icons.empty() && icons.front().embedded;
}

TEST_F(TrayAreaTest, IconsAreRefusedUntilTheAreaStartsAndDockAgainWhenItRestarts) {
    ASSERT_FALSE(screen->trayAvailable());
    TrayOwner owner;
    EXPECT_FALSE(owner.request(NIM_ADD, "Quillet"));  // the launcher retries later
    EXPECT_TRUE(screen->tray().empty());

    WindowManager wm;
    wm.start();
    ASSERT_TRUE(waitUntil([&] { return screen->trayAvailable(); })) << "IceWM did not start its notification area";
    ASSERT_TRUE(owner.request(NIM_ADD, "Quillet"));
    ASSERT_TRUE(waitUntil([&] { return docked(*screen); }));

    wm.stop();
    ASSERT_TRUE(waitUntil([&] { return !screen->trayAvailable() && !docked(*screen); }));
    wm.start();
    ASSERT_TRUE(waitUntil([&] { return docked(*screen); })) << "the icon did not come back";
    scene("tray-after-restart");
}

}  // namespace
}  // namespace win::screen::testing
