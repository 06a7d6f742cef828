#include "launcher/tests/shell_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "core/options.h"
#include "launcher/launcher.h"
#include "win/files/files.h"
#include "win/msg/loop.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/registry/regfile.h"
#include "win/registry/registry.h"
#include "win/ui/graphics.h"
#include "win/ui/menu.h"

std::ostream& operator<<(std::ostream& out, const TrayShown& t) {
    return out << "{icon " << t.icon << ", tip \"" << t.tip << "\", callback " << t.callback << "}";
}

LauncherShellTest::LauncherShellTest() {
    // The test is the launcher of the program folder.
    ::setenv("QUILLET_MODULE_PATH", (pc.programFolder() + "launcher.exe").c_str(), 1);
}

LauncherShellTest::~LauncherShellTest() {
    finish();
    // Whatever the launcher left for this thread's queue.
    win::MSG m;
    while (win::peekMessage(m, {}, 0, 0, win::PM_REMOVE)) {
    }
    ResetLauncherState();
}

int LauncherShellTest::start() {
    ResetLauncherState();
    return LauncherStart();
}

void LauncherShellTest::finish() {
    // A launcher the test has already closed, or one that is closing, gets no second WM_CLOSE.
    if (LauncherWindow && win::isWindow(LauncherWindow) && !LauncherClosing)
        (void)win::sendMessage(LauncherWindow, win::WM_CLOSE, 0, 0);
    LauncherFinish();
    win::MSG m;
    // Empties the queue, including a waiting WM_QUIT that would otherwise reach the next launcher
    // started on this thread. A test that checks the quit code has to read it before finish().
    while (win::peekMessage(m, {}, 0, 0, win::PM_REMOVE)) {
    }
    ResetLauncherState();
}

// sendMessage returns only after the window has handled the command, so its effects can be checked
// straight away.
win::LRESULT LauncherShellTest::command(win::UINT id, win::LPARAM lParam) {
    return win::sendMessage(LauncherWindow, win::WM_COMMAND, id, lParam);
}

// Maps each timer id of the launcher's window to its interval; an empty map means that no timer
// runs.
Timers LauncherShellTest::timers() {
    Timers live;
    for (const win::TimerEntry& t : win::windowTimers(LauncherWindow)) live[t.id] = t.interval;
    return live;
}

// Looks only for icon 0 of the launcher's window and answers nullopt when it is not in the tray.
// An icon whose details cannot be read is reported as 0.
std::optional<TrayShown> LauncherShellTest::tray() {
    for (const win::TrayIcon& icon : win::trayIcons()) {
        if (icon.owner != LauncherWindow || icon.id != 0) continue;
        const auto info = win::iconInfo(icon.icon);
        return TrayShown{info ? info->id : 0, icon.tip, icon.callbackMessage};
    }
    return std::nullopt;
}

// Writes the popup as one line per item: "-" for a separator, otherwise the id and the text, with
// "*" in front of the default item. A default item 7 named Open becomes "*7 Open". Without a popup
// the list is empty.
Lines LauncherShellTest::menu() {
    Lines lines;
    if (!TrayPopup) return lines;
    for (const win::MenuItem& item : win::menuItems(TrayPopup)) {
        if (item.flags & win::MF_SEPARATOR) {
            lines.push_back("-");
            continue;
        }
        lines.push_back(std::string(item.flags & win::MF_DEFAULT ? "*" : "") + std::to_string(item.id) + " " +
                        item.text);
    }
    return lines;
}

// Creates the key when it is missing. A failed ASSERT marks the test as failed but leaves only
// this helper, so the test body runs on.
void LauncherShellTest::setText(const std::string& key, const char* name, const std::string& text) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setValue(name, win::REG_SZ, win::bytesOf(text)));
}

void LauncherShellTest::setDword(const std::string& key, const char* name, std::uint32_t value) {
    ASSERT_TRUE(win::createKey(win::HKEY_CURRENT_USER, key)->setDword(name, value));
}

std::optional<std::string> LauncherShellTest::text(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, key);
    if (!k) return std::nullopt;
    auto v = k->readValue(name);
    if (!v) return std::nullopt;
    return std::string(win::textOf(v->data));
}

std::optional<std::uint32_t> LauncherShellTest::dword(const std::string& key, const char* name) {
    auto k = win::openKey(win::HKEY_CURRENT_USER, key);
    if (!k) return std::nullopt;
    auto v = k->readValue(name);
    // The size is checked but not the type: any 4-byte value is read as a number, and a 1-byte
    // binary value gives nullopt.
    if (!v || v->data.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, v->data.data(), 4);
    return value;
}

// The whole hive as text, so that comparing it before and after a run shows whether anything was
// written.
std::string LauncherShellTest::userHive() { return win::exportRegistry("HKEY_CURRENT_USER").valueOr("<none>"); }

void LauncherShellTest::placeProgram(const std::string& name) {
    ASSERT_TRUE(win::writeProgramPointer(pc.programFolder() + name, QUILLET_SHELL_STANDIN));
}

// The result is dropped, so removing a program that is not there does not fail the test.
void LauncherShellTest::removeProgram(const std::string& name) { (void)win::deleteFile(pc.programFolder() + name); }

// Returns whatever was logged once the wait ends, even if that is fewer than atLeast lines, so a
// program that never started shows up as a short list and not as a hang.
Lines LauncherShellTest::started(std::size_t atLeast) {
    const std::filesystem::path log = pc.pc().folder() / "started.log";
    const auto read = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    // The stand-ins run on their own: give them a few seconds of real time
    // to write their whole lines.
    const auto complete = [&] {
        // Text without a final newline is a line still being written, so it does not count as
        // complete. A missing log reads as empty, which is enough at once when atLeast is 0.
        const std::string text = read();
        return (text.empty() || text.back() == '\n') &&
               std::size_t(std::count(text.begin(), text.end(), '\n')) >= atLeast;
    };
    // At most 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !complete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Lines lines;
    std::istringstream in(read());
    const std::string folder = pc.programFolder();
    // The folder can occur in both the path and the command line of one entry, so every occurrence
    // is cut out.
    for (std::string line; std::getline(in, line);) {
        // Names in the program folder by their file names.
        for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
        lines.push_back(line);
    }
    return lines;
}
