// quillet-machine's session commands: start, logoff, tree, type.
#include "testbed/tool/session.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <thread>

#include "machine/machine.h"
#include "testbed/tool/clock_cmd.h"
#include "win/base/strings.h"
#include "win/devices/devices.h"
#include "win/files/files.h"
#include "win/msg/window.h"
#include "win/process/process.h"
#include "win/process/suite_registry.h"

namespace machine::tool {

namespace {

// As a person waits: on the real clock, in real seconds; on a virtual clock
// nothing happens unless time moves, so time moves on, to each due point of
// the machine in turn, for as many seconds of the machine's time.
template <typename Done>
bool waitUntil(double seconds, Done done) {
    // Without a current machine the real clock is used. The bound is cut to whole milliseconds:
    // 0.5 s becomes 500.
    if (Machine* m = current(); m && m->clock().isVirtual())
        return stepClock(*m, std::uint64_t(seconds * 1000), [&] { return done(); });
    // The steady clock does not jump when the system's time is set, so the bound keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Tested before the deadline, so `done` is asked at least once even with a bound of 0, and
        // once more after the last sleep. It is called again and again, so it has to bear
        // repeating.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Without quotes an empty argument would vanish from the command line and one with a space would
// split in two: a b becomes "a b".
std::string quotedArg(const std::string& a) {
    return a.empty() || a.find_first_of(" \t") != std::string::npos ? "\"" + a + "\"" : a;
}

// Keeps the order of topLevelWindows; start() relies on that when it takes the last entry as the
// program's first window.
std::vector<win::HWND> windowsOf(win::DWORD pid) {
    std::vector<win::HWND> out;
    for (win::HWND h : win::topLevelWindows())
        if (win::windowProcessId(h) == pid) out.push_back(h);
    return out;
}

// Returns 0 once the program waits for input, or at once when no wait is asked for; 1 when it
// ended early or showed no such window in time; 2 when it could not be started.
int start(const std::string& path, const std::vector<std::string>& args, double waitSeconds) {
    // A shortcut's target is quoted, its arguments follow as they stand.
    std::string line = "\"" + path + "\"";
    for (const std::string& a : args) line += " " + quotedArg(a);
    // No separate program name is passed, so the program is found from the line itself; the quotes
    // around the path keep a space in it from ending the name early.
    auto p = win::createProcess(nullptr, line.c_str());
    if (!p) {
        std::cerr << "quillet-machine: start " << path << ": " << win::errorName(p.error()) << "\n";
        return 2;
    }
    std::printf("started %s\n", line.c_str());
    // Standard output may be a pipe and buffered; the flush shows this line before the wait, not
    // after it.
    std::fflush(stdout);
    if (waitSeconds <= 0) return 0;
    // Ready as WaitForInputIdle sees it: a window shown and its thread pumping
    // (it answers a message sent to it). Start-up work that waits pumping may
    // still go on (the launcher arms the button after a device wait); press
    // presses again a press that arming cleared.
    const win::DWORD pid = p->id();
    // WM_NULL asks nothing of the window, so an answer shows just that its thread handles
    // messages. The 50 ms limit keeps one busy thread from holding up the whole wait. back() is
    // reached only when the list has an entry.
    const auto waitsForInput = [&] {
        const std::vector<win::HWND> windows = windowsOf(pid);
        return !windows.empty() && win::sendMessageTimeout(windows.back(), win::WM_NULL, 0, 0, 50).ok();
    };
    // Also stops when the process ends, so a program that fails at once does not use up the bound.
    // An exit code that cannot be read counts as 0, which is not STILL_ACTIVE and so means ended.
    const bool ready =
        waitUntil(waitSeconds, [&] { return waitsForInput() || p->exitCode().valueOr(0) != win::STILL_ACTIVE; });
    const win::DWORD code = p->exitCode().valueOr(0);
    // Must come before the test of `ready`, which is true for a program that ended as well as for
    // one that waits for input.
    if (code != win::STILL_ACTIVE) {
        std::cerr << "quillet-machine: " << path << " ended with exit code " << code << " before showing a window\n";
        return 1;
    }
    if (!ready) {
        std::cerr << "quillet-machine: " << path << " showed no window waiting for input within " << waitSeconds
                  << " s; it is still running\n";
        return 1;
    }
    const win::HWND w = windowsOf(pid).back();  // its first one
    std::printf("its window: \"%s\" (%s)\n", win::getWindowText(w).valueOr("").c_str(),
                win::getClassName(w).valueOr("").c_str());
    return 0;
}

int logoff(double seconds) {
    const std::vector<win::HWND> windows = win::topLevelWindows();
    // Posted, not sent: a window that asks a question before it closes does not hold up the
    // messages to the others.
    for (win::HWND h : windows) (void)win::postMessage(h, win::WM_CLOSE, 0, 0);
    std::printf("logoff: WM_CLOSE to %zu window%s\n", windows.size(), windows.size() == 1 ? "" : "s");
    // Waits for the processes, not the windows; a program may go on for a while after its last
    // window has closed.
    const bool ended = waitUntil(seconds, [] { return win::suiteProcesses().empty(); });
    if (!ended) {
        // Listed before they are ended, while the list still holds them.
        for (const win::SuiteProcess& p : win::suiteProcesses())
            std::printf("ended %s (process %u): still running after %g s\n", p.program.c_str(), p.id, seconds);
        (void)win::detail::endSuiteProcesses();
    }
    // Windows of programs started from outside the machine's processes cannot be ended here.
    for (win::HWND h : win::topLevelWindows())
        std::printf("still open: \"%s\" (%s) of process %u, not started on the machine\n",
                    win::getWindowText(h).valueOr("").c_str(), win::getClassName(h).valueOr("").c_str(),
                    win::windowProcessId(h));
    std::printf("logged off\n");
    return 0;
}

// Gives the form printTree needs, with a backslash at the end: X: becomes X:\, C:\Data becomes
// C:\Data\, and a path that already ends in one is unchanged. The path must not be empty, as
// back() needs a character.
std::string folderOf(std::string path) {
    if (path.size() == 2 && path[1] == ':') path += "\\";
    if (path.back() != '\\') path += "\\";
    return path;
}

// Folders first in the listing's own order, then their contents, as a person's tree shows them.
void printTree(const std::string& folder, int depth, int& files, std::uint64_t& bytes) {
    // `folder` has to end in a backslash, since the pattern is simply appended. In Windows *.*
    // also matches names without a dot.
    auto find = win::findFirst(folder + "*.*");
    if (!find) return;
    do {
        const win::FindData& d = find->data();
        // Following "." would list the same folder without end, and ".." would climb out of it.
        if (d.name == "." || d.name == "..") continue;
        const std::string indent(std::size_t(depth) * 2, ' ');
        if (d.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
            std::printf("%s%s\\\n", indent.c_str(), d.name.c_str());
            // The call sits inside the loop, so a folder's contents are printed right under its
            // name, before the next entry. Each depth has its own `find`, and the references carry
            // one pair of totals through all of them.
            printTree(folder + d.name + "\\", depth + 1, files, bytes);
        } else {
            std::printf("%s%s  %llu\n", indent.c_str(), d.name.c_str(), static_cast<unsigned long long>(d.size));
            ++files;
            bytes += d.size;
        }
    } while (find->next());
}

int tree(const std::string& path) {
    const std::string folder = folderOf(path);
    // Asked first because printTree returns silently when it cannot list a folder. A missing path
    // is reported with its error name, a file as "not a folder".
    const auto attributes = win::getFileAttributes(folder);
    if (!attributes || !(*attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
        std::cerr << "quillet-machine: tree " << path << ": "
                  << (attributes ? "not a folder" : win::errorName(attributes.error())) << "\n";
        return 2;
    }
    std::printf("%s\n", folder.c_str());
    int files = 0;
    std::uint64_t bytes = 0;
    // Depth 1 indents the entries by two spaces under the folder's own line.
    printTree(folder, 1, files, bytes);
    std::printf("%d file%s, %llu bytes\n", files, files == 1 ? "" : "s", static_cast<unsigned long long>(bytes));
    return 0;
}

int type(const std::string& path) {
    // Sharing for writing lets a file be shown while a program still has it open to write, such as
    // a log.
    auto f =
        win::createFile(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING, 0);
    if (!f) {
        std::cerr << "quillet-machine: type " << path << ": " << win::errorName(f.error()) << "\n";
        return 2;
    }
    char buffer[65536];
    for (;;) {
        auto n = f->read(buffer, sizeof buffer);
        if (!n) {
            std::cerr << "quillet-machine: type " << path << ": " << win::errorName(n.error()) << "\n";
            return 2;
        }
        // A read that succeeds with 0 bytes is the end of the file. The bytes are written by
        // count, so NULs in the file come through; what was printed before a read error stays
        // printed.
        if (*n == 0) return 0;
        std::fwrite(buffer, 1, *n, stdout);
    }
}

// The machine's processes whose program's file name is `name`.
std::vector<win::SuiteProcess> running(const std::string& name) {
    std::vector<win::SuiteProcess> out;
    for (const win::SuiteProcess& p : win::suiteProcesses()) {
        // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole text is the
        // name. C:\Suite\Bakova.exe gives Bakova.exe.
        const std::string file = p.program.substr(p.program.find_last_of('\\') + 1);
        if (win::equalsNoCase(file, name)) out.push_back(p);
    }
    return out;
}

// The two bounds are separate: the second begins once the program has been seen. A program that
// already runs counts as started.
int wait(const std::string& name, double startSeconds, double endSeconds) {
    if (!waitUntil(startSeconds, [&] { return !running(name).empty(); })) {
        std::cerr << "quillet-machine: " << name << " did not start within " << startSeconds << " s\n";
        return 1;
    }
    std::printf("%s started\n", name.c_str());
    std::fflush(stdout);
    // Ends when no process of that name is left, so a second one started meanwhile is waited for
    // too.
    if (!waitUntil(endSeconds, [&] { return running(name).empty(); })) {
        std::cerr << "quillet-machine: " << name << " still runs after " << endSeconds << " s\n";
        return 1;
    }
    std::printf("%s ended\n", name.c_str());
    return 0;
}

}  // namespace

int catchUp() {
    if (win::Status s = win::catchUpHardware(); !s) {
        std::cerr << "quillet-machine: the registry could not follow the hardware: " << win::errorName(s.error())
                  << "\n";
        return 2;
    }
    return 0;
}

int pressButton(Machine& m, const std::string& disk, double waitSeconds) {
    Hardware& hw = m.hardware();
    // A press the button lost to a re-arm (a launcher arming it as it starts)
    // is pressed again, as a person would press once more; a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Taken before the press: the wait below compares the counters with these, and a program
        // that took the press at once would go unnoticed if they were read afterwards.
        const std::optional<DiskState> before = hw.disk(disk);
        // The processes that run before the press, by id, so that one started later can be told
        // from them. The name hides the function running() in this scope.
        std::set<win::DWORD> running;
        for (const win::SuiteProcess& p : win::suiteProcesses()) running.insert(p.id);
        if (const EventResult r = hw.press(disk); r != EventResult::Done) {
            std::cerr << "quillet-machine: " << disk << ": " << describe(r) << "\n";
            return 1;
        }
        // Brings Windows' view up to date after the press and before any waiting; a failure there
        // ends the command with its code 2.
        if (const int r = catchUp()) return r;
        if (waitSeconds <= 0) return 0;
        // Taken (0x81, or an INQUIRY that clears the latch), or answered by a
        // program started since (the launcher starts the backup program,
        // which takes the press later, or leaves it when nothing is due).
        const ButtonView was = before->button;
        std::string answer;
        bool lost = false;
        // Each attempt gets the full bound. The order of the tests matters: taken first, then a
        // program started since, and a lost press last. A drive that is detached meanwhile just
        // keeps the wait going.
        const bool done = waitUntil(waitSeconds, [&] {
            const std::optional<DiskState> d = hw.disk(disk);
            if (!d || !d->attached) return false;
            // A latch at 0 alone does not say who cleared it. With taken 4 and rearmed 2 before
            // the press, latch 0 and rearmed still 2 means taken; latch 0 and rearmed 3 means a
            // re-arm cleared it, which the last test reports as lost.
            if (d->button.taken != was.taken || (d->button.latch == 0 && d->button.rearmed == was.rearmed)) {
                answer = "taken";
                return true;
            }
            for (const win::SuiteProcess& p : win::suiteProcesses()) {
                if (running.contains(p.id)) continue;
                answer = p.program.substr(p.program.find_last_of('\\') + 1) + " started";
                return true;
            }
            // Here a latch of 0 can only come with a changed re-arm count. Returning true ends the
            // wait early, and `lost` then tells this end from an answer.
            lost = d->button.latch == 0;
            return lost;
        });
        // A press that is still unanswered at the bound is not repeated; only a lost one goes
        // round again.
        if (!done) break;
        if (!lost) {
            std::printf("press %s: %s\n", disk.c_str(), answer.c_str());
            return 0;
        }
        std::cerr << "quillet-machine: press " << disk << ": re-armed before a program took it; pressed again\n";
    }
    // Reached when the bound ran out or when all three presses were lost.
    std::cerr << "quillet-machine: press " << disk << ": no program took the press within " << waitSeconds << " s; "
              << (win::suiteProcesses().empty() ? "none of the suite's programs runs"
                                                : "the running programs did not take it")
              << ". The launcher takes it once it runs: quillet-machine start '<program folder>\\launcher.exe'\n";
    return 1;
}

// The options are bound to the members by reference and filled in when the command line is parsed,
// so this object must outlive the parse and stay at its address. path_ serves four of the
// subcommands. The members have their initial values before this body runs, which is what
// capture_default_str shows.
SessionCommands::SessionCommands(CLI::App& app) {
    start_ = app.add_subcommand("start", "start a program by its Windows path, as a Startup shortcut does");
    start_->add_option("PATH", path_, "the program's Windows path")->required();
    start_->add_option("ARGS", args_, "its arguments (after -- when one begins with -)");
    start_->add_option("--wait", waitSeconds_, "seconds to wait for its first window (0: do not wait)")
        ->capture_default_str();
    logoff_ = app.add_subcommand("logoff", "close every window of the machine; end what still runs after the bound");
    logoff_->add_option("--wait", logoffSeconds_, "seconds the programs have to end")->capture_default_str();
    tree_ = app.add_subcommand("tree", "a folder's tree through the machine's file layer (X: for a drive)");
    tree_->add_option("PATH", path_, "Windows path of a folder or drive")->required();
    type_ = app.add_subcommand("type", "a file's bytes through the machine's file layer");
    type_->add_option("PATH", path_, "Windows path of a file")->required();
    wait_ = app.add_subcommand("wait", "wait for a program of the machine to start, then to end");
    wait_->add_option("NAME", path_, "the program's file name (Bakova.exe)")->required();
    wait_->add_option("--start", startSeconds_, "seconds it has to start")->capture_default_str();
    wait_->add_option("--end", endSeconds_, "seconds it then has to end")->capture_default_str();
}

// To be asked before run(), which takes `type` for granted when none of the others was chosen.
bool SessionCommands::chosen() const { return *start_ || *logoff_ || *tree_ || *type_ || *wait_; }

int SessionCommands::run() const {
    if (*start_) return start(path_, args_, waitSeconds_);
    if (*logoff_) return logoff(logoffSeconds_);
    if (*tree_) return tree(path_);
    if (*wait_) return wait(path_, startSeconds_, endSeconds_);
    // What is left after the tests above; a new subcommand needs its own test before this line and
    // a place in chosen().
    return type(path_);
}

}  // namespace machine::tool
