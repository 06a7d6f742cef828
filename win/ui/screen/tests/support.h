#pragma once
// What the gui tests share: a fresh machine on the real clock with the
// on-screen front end in place; the widgets the model's state should show;
// a person's input through XTest; scripts that act inside modal loops;
// named screenshots.
//
// Every wait here polls a condition in real time with a bound, pumping the
// thread's messages meanwhile (which also serves the toolkit).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testbed/testing/temp_machine.h"
#include "win/base/clock.h"
#include "win/msg/window.h"
#include "win/ui/dialog.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/screen/screen.h"

namespace win::screen::testing {

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps until cond holds; false after timeoutMs.
    bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 10'000);
    // The widgets the model's state of a top-level window should show:
    // every window of the model, mapped through the base units.
    std::vector<Widget> expected(HWND top);
    // Waits until what is shown equals expected(top); the differences otherwise.
    ::testing::AssertionResult showsModel(HWND top, int timeoutMs = 10'000);
    // Whether it does now (for steps, which are retried).
    bool showsModelNow(HWND top);
    // What is shown for one window now (a top-level window's or a control's).
    Widget shown(HWND window);
    // A control's rectangle on screen, once it is shown.
    RECT screenRect(HWND window);

    // A person at the keyboard and mouse (XTest).
    void moveTo(POINT at);
    void click(POINT at, bool right = false);
    void clickCentre(const RECT& r, bool right = false) {
        click({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, right);
    }
    void doubleClick(POINT at);
    void type(const std::string& text);
    void key(int wxKeyCode, int modifiers = 0);

    // A picture for a person (make screenshots): the window with its frame,
    // or the whole screen; written only when QUILLET_UI_SCREENSHOTS names a folder.
    void scene(const std::string& name, HWND window = {});

    machine::testing::TempMachine pc;
    RealClock realClock;
    Screen* screen = nullptr;

private:
    std::unique_ptr<ScopedClock> useReal_;
    FrontEnd* previous_ = nullptr;
};

// The gallery open and shown, for tests that act on it.
class GalleryScreenTest : public ScreenTest {
protected:
    void SetUp() override;
    void clickItem(int id) { clickCentre(screenRect(gallery.item(id))); }
    bool logged(const std::string& line) const;
    GalleryDialog gallery;
};

// A script run inside whatever loop the thread is in (a modal dialog, a
// message box, a popup menu), from a thread timer: each step is tried every
// 20 ms until it returns true. A step not done within 10 s fails the test,
// and the dialogs still open are left to their close boxes.
class Steps {
public:
    Steps() = default;
    ~Steps();
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    Steps& then(std::string what, std::function<bool()> step);
    void start();
    bool finished() const { return next_ >= steps_.size(); }

private:
    void tick();
    std::vector<std::pair<std::string, std::function<bool()>>> steps_;
    std::size_t next_ = 0;
    UINT_PTR timer_ = 0;
    std::uint64_t stepStarted_ = 0;
    bool inside_ = false;
    bool failed_ = false;
};

// The dialog a test drives, made modeless and shown.
template <typename D>
bool open(D& dialog) {
    if (!dialog.create()) return false;
    (void)dialog.show(true);
    return isWindowVisible(dialog.hwnd());
}

}  // namespace win::screen::testing
