#pragma once
// HTML Help: the help viewer a program opens at a page and anchor of its
// help file, with a window type that says where the viewer sits.
//
// Windows' HtmlHelp takes a command and a file text: initialise (a cookie)
// and uninitialise, get and set a window type ("file>type"), display a topic
// ("file::/page.htm#anchor>type"). A help file here is ours: a zip archive of
// HTML pages with a small project file (help.json: title, default page,
// window types, contents), read through libzip. A bare file name is looked
// for in the running program's folder, then the current directory.
//
//   DWORD cookie = 0;
//   win::htmlHelp({}, "", win::HH_INITIALIZE, win::DWORD_PTR(&cookie));
//   win::htmlHelp(win::getDesktopWindow(), "Quillet.chm::/Chapter3.htm#b33>NavBar",
//                 win::HH_DISPLAY_TOPIC, 0);            // the help window, or none
//   win::htmlHelp({}, "", win::HH_UNINITIALIZE, cookie);
//
// A topic opens only when the file, the page and the anchor all exist; else
// nothing happens and nothing is said. Page names that would leave the
// archive's pages ("..\x.htm", "\x.htm", "C:x.htm") open nothing. An opened
// topic gets a help window (class "HH Parent", one per help file and window
// type, placed by the window type) that the front end shows (win/ui
// frontend.h, helpShown): headless, the transcript names the page and anchor.
// The help windows close with the last uninitialise. Every call is recorded,
// in order, for tests (helpCalls).
//
// Where ours differs: only these five commands; a window type keeps only the
// members below; the pointer HH_GET_WIN_TYPE hands out stays valid until the
// last uninitialise (a set of that type changes what it points at).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base/error.h"
#include "win/msg/messages.h"
#include "win/ui/geometry.h"

namespace win {

// Commands. `data` of each: HH_INITIALIZE a DWORD* that receives the cookie;
// HH_UNINITIALIZE the cookie; HH_GET_WIN_TYPE an HH_WINTYPE** that receives
// the type (null when there is none); HH_SET_WIN_TYPE a const HH_WINTYPE*;
// HH_DISPLAY_TOPIC nothing.
enum : UINT {
    HH_DISPLAY_TOPIC = 0x0000,
    HH_SET_WIN_TYPE = 0x0004,
    HH_GET_WIN_TYPE = 0x0005,
    HH_INITIALIZE = 0x001C,
    HH_UNINITIALIZE = 0x001D,
};

// Window properties (fsWinProperties) and which members a caller set
// (fsValidMembers).
enum : DWORD {
    HHWIN_PROP_TRI_PANE = 1u << 5,
    HHWIN_PROP_AUTO_SYNC = 1u << 8,
    HHWIN_PROP_USER_POS = 1u << 18,
};
enum : DWORD {
    HHWIN_PARAM_PROPERTIES = 1u << 1,
    HHWIN_PARAM_RECT = 1u << 4,
    HHWIN_PARAM_NAV_WIDTH = 1u << 5,
    HHWIN_PARAM_EXPANSION = 1u << 9,
};

// A window type: where a help window sits and how it looks. Our own layout
// (texts as strings); nothing stores it.
struct HH_WINTYPE {
    std::string pszType;     // the type's name ("NavBar")
    std::string pszCaption;  // the window's title
    DWORD fsValidMembers = 0;
    DWORD fsWinProperties = 0;
    RECT rcWindowPos{};    // screen coordinates; empty: the viewer's choice
    int fNotExpanded = 0;  // the navigation pane starts collapsed
    int iNavWidth = 0;     // width of the navigation pane
    friend bool operator==(const HH_WINTYPE&, const HH_WINTYPE&) = default;
};

// HtmlHelp. HH_DISPLAY_TOPIC returns the help window that shows the topic,
// or none; HH_GET_WIN_TYPE the type's open help window, if any; the others
// none. Whether a call did what it asked is in its record (helpCalls).
HWND htmlHelp(HWND caller, std::string_view file, UINT command, DWORD_PTR data);

// One call as it was made, and what came of it.
struct HelpCall {
    UINT command = 0;
    HWND caller{};
    std::string file;                      // the file text as given
    DWORD cookie = 0;                      // HH_INITIALIZE: handed out; HH_UNINITIALIZE: given
    std::optional<HH_WINTYPE> windowType;  // HH_SET_WIN_TYPE: given; HH_GET_WIN_TYPE: found
    bool done = false;                     // the cookie was live, the type found or stored, the topic shown
    std::string helpFile;                  // the help file it came to (full path), if any
    std::string page;                      // HH_DISPLAY_TOPIC: the page and anchor asked for
    std::string anchor;
    HWND window{};  // HH_DISPLAY_TOPIC: the help window
};

// The calls of this process, oldest first (the last 256).
std::vector<HelpCall> helpCalls();
void clearHelpCalls();

}  // namespace win
