#pragma once
// One simulated PC: a folder holding its profile, registry, volumes, disks,
// hardware state and the endpoints of its running programs.
//
//   machine.json   profile (see profile.h)
//   registry.db    all registry hives
//   volumes/<L>/   files of a volume, unless the profile maps it elsewhere
//   disks/         sectors of disks
//   state/         hardware state and the fault plan, shared by all processes
//   run/           named objects and window endpoints of running programs
//
// Every process of the suite works on the machine that QUILLET_MACHINE names
// (children inherit it). In-process tests install a machine with setCurrent().
//
//   auto opened = machine::Machine::open(dir);
//   if (!opened.machine) die(opened.error);     // names the bad field
//   machine::setCurrent(opened.machine);

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "machine/clock.h"
#include "machine/faults.h"
#include "machine/hardware.h"
#include "machine/letters.h"
#include "machine/profile.h"

namespace machine {

class Machine {
public:
    struct Opened {
        std::shared_ptr<Machine> machine;  // null on failure
        std::string error;
    };
    static Opened open(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    const Profile& profile() const { return profile_; }

    std::filesystem::path profileFile() const { return folder_ / "machine.json"; }
    std::filesystem::path registryFile() const { return folder_ / "registry.db"; }
    std::filesystem::path stateDir() const { return folder_ / "state"; }
    std::filesystem::path runDir() const { return folder_ / "run"; }
    std::filesystem::path disksDir() const { return folder_ / "disks"; }

    // The host folder that holds a volume's files.
    std::filesystem::path hostPath(const Volume& v) const;

    FaultPlan& faults() { return faults_; }
    // Which volume each drive letter shows now (see letters.h).
    DriveLetters& letters() { return letters_; }
    // The disks, buses and button, opened on first use (see hardware.h).
    Hardware& hardware();
    // The machine's real or virtual time (see clock.h); the process's
    // win::clock() while this is its current machine and no test installed one.
    MachineClock& clock() { return clock_; }

    // Replaces the profile on disk (atomically) and in memory.
    bool saveProfile(const Profile& p, std::string* error = nullptr);

private:
    Machine(std::filesystem::path folder, Profile profile);
    // Why the profile's volumes cannot be this machine's, naming the field; "" when they can.
    std::string volumeProblem(const Profile& p) const;
    std::filesystem::path folder_;
    Profile profile_;
    FaultPlan faults_;
    DriveLetters letters_;
    MachineClock clock_;
    std::once_flag hardwareOnce_;
    std::unique_ptr<Hardware> hardware_;
};

// The process's machine: the one installed by setCurrent, else the one
// QUILLET_MACHINE names (opened on first use). Null when there is none;
// currentError() then says why.
Machine* current();
Machine& currentOrDie();
std::string currentError();
void setCurrent(std::shared_ptr<Machine> m);

constexpr const char* kMachineEnv = "QUILLET_MACHINE";

}  // namespace machine
