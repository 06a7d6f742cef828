// quillet-ui-gallery: the control gallery and a notification-area icon, on
// screen, for a person to look at what the on-screen front end shows.
//
//   quillet-ui-gallery                    # on the machine QUILLET_MACHINE names, or a fresh one
//   quillet-ui-gallery --print-front-end  # "screen" or "headless" (and whether the toolkit was loaded)
//   quillet-ui-gallery --once             # the gallery once, no tray icon; ends with it
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "testbed/setup.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/ui/frontend.h"
#include "win/ui/menu.h"
#include "win/ui/screen/gallery/gallery.h"
#include "win/ui/tray.h"
#include "win/ui/window_ex.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kTrayId = 1;
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMs = 2000;

// Returns whether the icon was added; on false, main arms kRetryTimer and the WM_TIMER case calls
// this again. The window and kTrayId together name the icon, so the NIM_DELETE in main must use
// the same pair.
bool addTrayIcon(HWND owner) {
    NOTIFYICONDATA nid;
    nid.hWnd = owner;
    nid.uID = kTrayId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = loadIcon(screen::kGalleryIcon);
    std::snprintf(nid.szTip, sizeof nid.szTip, "Quillet control gallery");
    return shellNotifyIcon(NIM_ADD, &nid);
}

// Runs the dialog modally, then searches its log for the Exit command, since the dialog's result
// is discarded here. kExit is 967, so the line looked for is "command 967 0"; finding it ends the
// message loop in main.
void showGallery(HWND owner) {
    screen::GalleryDialog gallery;
    (void)gallery.doModal();
    for (const std::string& line : gallery.log)
        if (line == "command " + std::to_string(screen::kExit) + " 0") postQuitMessage(0);
    (void)owner;
}

LRESULT trayWindow(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        // The timer repeats every 2000 ms, so it has to be killed once the icon is in place, or
        // the add would be tried again for an icon that exists.
        case WM_TIMER:
            // No notification area yet: try again, as the launcher does.
            if (w == kRetryTimer && addTrayIcon(h)) (void)killTimer(h, kRetryTimer);
            return 0;
        case kTrayMessage:
            // The mouse message arrives in the low word of lParam, so one callback message serves
            // both cases; other mouse messages are ignored.
            if (LOWORD(std::uint64_t(l)) == WM_RBUTTONDOWN) {
                // Only a submenu can be tracked as a popup, hence getSubMenu 0. The loaded menu
                // belongs to no window, so it is destroyed by hand. The choice comes back to this
                // window as WM_COMMAND.
                const HMENU menu = loadMenu(screen::kTrayMenu);
                const POINT at = getCursorPos();
                (void)trackPopupMenu(getSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, h);
                (void)destroyMenu(menu);
            } else if (LOWORD(std::uint64_t(l)) == WM_LBUTTONDBLCLK) {
                showGallery(h);
            }
            return 0;
        // Reached from the tray menu and from the message main posts at start, so the id alone
        // decides.
        case WM_COMMAND:
            switch (LOWORD(w)) {
                case screen::kShowGallery: showGallery(h); break;
                case screen::kShowSheetFromTray: (void)screen::GallerySheet(h).doModal(); break;
                case screen::kExit: postQuitMessage(0); break;
                default: break;
            }
            return 0;
        default: return defWindowProc(h, m, w, l);
    }
}

}  // namespace

// Built with the sanitizers, the toolkit's own leaks at exit are known ones.
extern "C" const char* __lsan_default_options() { return "suppressions=" QUILLET_LSAN_SUPPRESSIONS; }

int main(int argc, char** argv) {
    const bool printFrontEnd = argc > 1 && std::strcmp(argv[1], "--print-front-end") == 0;
    const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
    ::setenv("QUILLET_UI", "screen", 0);  // the gallery is for a person
    fs::path temporary;
    // A machine that is already current is used as it is and leaves temporary empty, which at the
    // end means there is no directory to delete.
    if (!machine::current()) {
        std::string pattern = (fs::temp_directory_path() / "quillet-gallery-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real directory name only after
        // this call.
        if (!::mkdtemp(pattern.data())) return 1;
        temporary = pattern;
        std::string error;
        auto pc = machine::createMachine(temporary / "pc", "xp", &error);
        if (!pc) {
            std::fprintf(stderr, "quillet-ui-gallery: %s\n", error.c_str());
            return 1;
        }
        machine::setCurrent(pc);
    }
    int code = 0;
    if (once) {
        screen::GalleryDialog gallery;
        code = gallery.doModal() == IDOK ? 0 : 1;
    } else if (printFrontEnd) {
        const bool headless = dynamic_cast<HeadlessFrontEnd*>(&frontEnd()) != nullptr;
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking
        // does not load it. The handle still counts as a reference, hence the dlclose.
        void* toolkit = ::dlopen("libwx_gtk3u_core-3.2.so.0", RTLD_NOW | RTLD_NOLOAD);
        std::printf("%s%s\n", headless ? "headless" : "screen", headless && !toolkit ? ", toolkit not loaded" : "");
        if (toolkit) ::dlclose(toolkit);
    } else {
        (void)registerClass({"QuilletGallery", trayWindow});
        const auto tray = createWindow({.className = "QuilletGallery", .title = "Quillet Gallery"});
        if (!tray) return 1;
        if (!addTrayIcon(*tray)) (void)setTimer(*tray, kRetryTimer, kRetryMs);
        (void)postMessage(*tray, WM_COMMAND, MAKEWPARAM(WORD(screen::kShowGallery), 0), 0);
        // The gallery command was posted, not sent, so the dialog opens from inside this loop,
        // after the tray window is set up.
        code = runMessageLoop();
        NOTIFYICONDATA nid;
        nid.hWnd = *tray;
        nid.uID = kTrayId;
        (void)shellNotifyIcon(NIM_DELETE, &nid);
    }
    // The machine is let go before the directory it lives in is removed.
    machine::setCurrent(nullptr);
    if (!temporary.empty()) fs::remove_all(temporary);
    return code;
}
