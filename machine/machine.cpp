/*
 * Opens a machine folder, keeps its profile the same on disk and in memory, and holds the one
 * machine the process works on. Opening and saving put the profile through the same parser and
 * volume checks, so a saved profile meets the rules the next open applies. The current machine,
 * its error text and the note that the environment was tried share one mutex; the environment is
 * read only when a machine is first asked for.
 */
#include "machine/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "machine/state_files.h"
#include "win/base/host_file.h"

namespace machine {

namespace fs = std::filesystem;

// The state members are built from folder_, so folder_ must stay declared before them in the
// class. Hardware is not opened here but by the first hardware() call.
Machine::Machine(fs::path folder, Profile profile)
    : folder_(std::move(folder)),
      profile_(std::move(profile)),
      faults_(folder_ / "state"),
      letters_(folder_ / "state"),
      clock_(folder_ / "state") {}

Machine::Opened Machine::open(const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = fs::absolute(folder, ec);
    const fs::path file = dir / "machine.json";
    if (!fs::is_directory(dir, ec)) return {nullptr, dir.string() + ": no such machine folder"};
    std::string text;
    if (const int e = win::readRegularFile(file, text))
        return {nullptr,
                file.string() + ": " + (e == ENOENT ? "missing (not a machine folder?)" : win::hostFileError(e))};
    // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next
    // line.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return {nullptr, file.string() + ": damaged: not valid JSON"};
    auto parsed = parseProfile(j);
    if (auto* e = std::get_if<ProfileError>(&parsed)) return {nullptr, file.string() + ": " + e->message};
    // A state file a person replaced or protected is theirs to mend: said at once, not midway through a run.
    if (std::string bad = detail::stateFolderProblem(dir / "state"); !bad.empty()) return {nullptr, bad};
    try {
        // Constructing the machine already creates things under state/, so the checks that need no
        // Machine come before it. The volume check needs hostPath and follows.
        std::shared_ptr<Machine> m(new Machine(dir, std::get<Profile>(std::move(parsed))));
        if (std::string bad = m->volumeProblem(m->profile_); !bad.empty()) return {nullptr, file.string() + ": " + bad};
        return {std::move(m), {}};
    } catch (const std::exception& e) {
        return {nullptr, dir.string() + ": " + e.what()};
    }
}

fs::path Machine::hostPath(const Volume& v) const {
    fs::path p(v.path);
    return p.is_absolute() ? p : folder_ / p;
}

Hardware& Machine::hardware() {
    // Threads that arrive together wait for one Hardware. If its constructor throws, the flag
    // stays unset and the next call tries again.
    std::call_once(hardwareOnce_, [this] { hardware_ = std::make_unique<Hardware>(*this); });
    return *hardware_;
}

// A volume's files are the suite's to change, so its folder must exist and
// must not reach the machine's own files or C:'s.
std::string Machine::volumeProblem(const Profile& p) const {
    std::error_code ec;
    // Resolves symbolic links, so a link that leads into state/ is judged by its target; parts
    // that do not exist yet are allowed.
    const auto canonical = [&](const fs::path& path) { return fs::weakly_canonical(path, ec); };
    // Beneath or equal: volumes/C seen from state is ../volumes/C and fails, state/x gives x and
    // passes, and the same folder gives "." and passes.
    const auto within = [](const fs::path& inner, const fs::path& outer) {
        const fs::path rel = inner.lexically_relative(outer);
        return !rel.empty() && *rel.begin() != "..";
    };
    const fs::path machine = canonical(folder_);
    const fs::path owned[] = {canonical(stateDir()), canonical(runDir()), canonical(disksDir())};
    const Volume* system = p.volume(p.windowsFolder[0]);
    const fs::path systemFolder = system ? canonical(hostPath(*system)) : fs::path();
    for (std::size_t i = 0; i < p.volumes.size(); ++i) {
        const Volume& v = p.volumes[i];
        const std::string field = "volumes[" + std::to_string(i) + "].path: " + hostPath(v).string();
        if (!fs::is_directory(hostPath(v), ec)) return field + ": no such folder";
        const fs::path folder = canonical(hostPath(v));
        // The direction matters: a volume may lie inside the machine folder, but may not be that
        // folder or one above it.
        if (within(machine, folder)) return field + ": holds the machine folder itself";
        for (const fs::path& own : owned)
            if (within(folder, own)) return field + ": among the machine's own files";
        if (&v != system && folder == systemFolder)
            return field + ": already the folder of " + std::string(1, system->letter) + ":, the system volume";
    }
    return {};
}

bool Machine::saveProfile(const Profile& p, std::string* error) {
    // Validate what we write by reading it back first.
    auto parsed = parseProfile(toJson(p));
    if (auto* e = std::get_if<ProfileError>(&parsed)) {
        if (error) *error = e->message;
        return false;
    }
    if (std::string bad = volumeProblem(std::get<Profile>(parsed)); !bad.empty()) {
        if (error) *error = bad;
        return false;
    }
    // The file is replaced before profile_ changes, so a failed write leaves the profile in memory
    // as it was.
    if (win::Status s = win::replaceFile(profileFile(), toJson(p).dump(2) + '\n'); !s) {
        if (error) *error = profileFile().string() + ": " + win::errorName(s.error());
        return false;
    }
    profile_ = std::get<Profile>(std::move(parsed));
    return true;
}

namespace {
// Never destroyed: registry and file calls made while the program exits
// (destructors of static objects) must still find the machine.
struct CurrentState {
    std::mutex mutex;
    std::shared_ptr<Machine> machine;
    std::string error;
    bool triedEnv = false;
};
CurrentState& state() {
    static auto* s = new CurrentState;
    return *s;
}
// The process reads the machine's time unless a test installed a clock; a
// thread that opens a machine whose clock is virtual is busy until it waits.
void useClockOf(Machine* m) {
    win::setMachineClock(m ? &m->clock() : nullptr);
    if (m) m->clock().work();
}
}  // namespace

Machine* current() {
    CurrentState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.machine && !s.triedEnv) {
        // Set before opening, so a failed open is not repeated on each call; its message stays for
        // currentError().
        s.triedEnv = true;
        const char* dir = std::getenv(kMachineEnv);
        if (!dir || !*dir) {
            s.error = std::string(kMachineEnv) + " is not set: it names the machine folder";
        } else {
            auto opened = Machine::open(dir);
            useClockOf(opened.machine.get());
            s.machine = opened.machine;
            s.error = opened.error;
        }
    }
    return s.machine.get();
}

Machine& currentOrDie() {
    if (Machine* m = current()) return *m;
    std::fprintf(stderr, "quillet: no machine: %s\n", currentError().c_str());
    std::exit(3);
}

std::string currentError() {
    CurrentState& s = state();
    std::lock_guard lock(s.mutex);
    return s.error;
}

void setCurrent(std::shared_ptr<Machine> m) {
    CurrentState& s = state();
    std::lock_guard lock(s.mutex);
    // Done while s.machine still holds the old machine, so the process's clock never points into
    // one the next line may destroy.
    useClockOf(m.get());
    s.machine = std::move(m);
    s.error.clear();
    // Installing null clears the flag, so the next current() tries the environment again.
    s.triedEnv = s.machine != nullptr;
}

}  // namespace machine
