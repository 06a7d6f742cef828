#include "machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "machine/host_files.h"

namespace machine {

namespace fs = std::filesystem;

Machine::Machine(fs::path folder, Profile profile)
    : folder_(std::move(folder)), profile_(std::move(profile)), faults_(folder_ / "state") {}

Machine::Opened Machine::open(const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = fs::absolute(folder, ec);
    const fs::path file = dir / "machine.json";
    if (!fs::is_directory(dir, ec)) return {nullptr, dir.string() + ": no such machine folder"};
    std::ifstream in(file);
    if (!in) return {nullptr, file.string() + ": missing (not a machine folder?)"};
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) return {nullptr, file.string() + ": damaged: not valid JSON"};
    auto parsed = parseProfile(j);
    if (auto* e = std::get_if<ProfileError>(&parsed)) return {nullptr, file.string() + ": " + e->message};
    try {
        return {std::shared_ptr<Machine>(new Machine(dir, std::get<Profile>(std::move(parsed)))), {}};
    } catch (const std::exception& e) {
        return {nullptr, dir.string() + ": " + e.what()};
    }
}

fs::path Machine::hostPath(const Volume& v) const {
    fs::path p(v.path);
    return p.is_absolute() ? p : folder_ / p;
}

bool Machine::saveProfile(const Profile& p, std::string* error) {
    // Validate what we write by reading it back first.
    auto parsed = parseProfile(toJson(p));
    if (auto* e = std::get_if<ProfileError>(&parsed)) {
        if (error) *error = e->message;
        return false;
    }
    if (win::Status s = replaceFile(profileFile(), toJson(p).dump(2) + '\n'); !s) {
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
}  // namespace

Machine* current() {
    CurrentState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.machine && !s.triedEnv) {
        s.triedEnv = true;
        const char* dir = std::getenv(kMachineEnv);
        if (!dir || !*dir) {
            s.error = std::string(kMachineEnv) + " is not set: it names the machine folder";
        } else {
            auto opened = Machine::open(dir);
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
    s.machine = std::move(m);
    s.error.clear();
    s.triedEnv = s.machine != nullptr;
}

}  // namespace machine
