#pragma once
// A stand-in launcher window for tests: a "LauncherClass" window of this
// thread that records the WM_COMMAND and WM_TIMER messages it is sent or
// posted, as "WM_COMMAND 40605 0" and "WM_TIMER 0 0".
//
//   LauncherRecorder launcher;
//   ... the code under test commands the launcher ...
//   EXPECT_EQ(launcher.lines(), (Lines{"WM_COMMAND 40613 0"}));

#include <string>
#include <vector>

#include "win/msg/messages.h"

using Lines = std::vector<std::string>;

class LauncherRecorder {
public:
    LauncherRecorder();
    ~LauncherRecorder();
    // Pumps what was posted, then the record.
    const Lines& lines();

private:
    win::HWND window_{};
    Lines lines_;
};
