// quillet-machine: makes simulated PCs and acts on them.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "driver/gpd_device.h"
#include "machine/machine.h"
#include "testbed/setup.h"
#include "testbed/suite_install.h"
#include "testbed/tool/clock_cmd.h"
#include "testbed/tool/session.h"
#include "win/devices/devices.h"
#include "win/kernel/kernel.h"
#include "win/process/shutdown.h"
#include "win/process/suite_registry.h"

namespace {

using machine::Machine;

// Ends the process with code 2 instead of returning null, so main can use the result unchecked.
// The option wins over the environment variable, and a variable that is set but empty counts as
// not set.
std::shared_ptr<Machine> openMachine(const std::string& dirOption) {
    std::string dir = dirOption;
    if (dir.empty()) {
        const char* env = std::getenv(machine::kMachineEnv);
        if (!env || !*env) {
            std::cerr << "quillet-machine: no machine: give --machine DIR or set " << machine::kMachineEnv << "\n";
            std::exit(2);
        }
        dir = env;
    }
    auto opened = Machine::open(dir);
    if (!opened.machine) {
        std::cerr << "quillet-machine: " << opened.error << "\n";
        std::exit(2);
    }
    return opened.machine;
}

const char* typeText(machine::DriveType t) {
    switch (t) {
        case machine::DriveType::Removable: return "removable";
        case machine::DriveType::Fixed: return "fixed";
        case machine::DriveType::Remote: return "remote";
        case machine::DriveType::CdRom: return "cdrom";
    }
    // Reached by a value outside the enumeration; without a default label, compilers can warn when
    // a new drive type is left out above.
    return "?";
}

void show(Machine& m) {
    const machine::Profile& p = m.profile();
    std::printf("machine   %s\n", m.folder().c_str());
    // The last two %s are a separator and the service pack, and both are empty when there is none,
    // so no stray comma is printed.
    std::printf("windows   %s (platform %u, %u.%u build %u%s%s)\n", p.windows.name.c_str(), p.windows.platformId,
                p.windows.major, p.windows.minor, unsigned(p.windows.build()),
                p.windows.servicePack.empty() ? "" : ", ", p.windows.servicePack.c_str());
    std::printf("folders   windows %s, program files %s\n", p.windowsFolder.c_str(), p.programFilesFolder.c_str());
    std::printf("user      %s (%s)%s, computer %s, time zone %s\n", p.user.name.c_str(), p.user.profileFolder.c_str(),
                p.user.admin ? ", administrator" : "", p.computerName.c_str(), p.timeZoneName.c_str());
    for (const machine::Volume& v : p.volumes) {
        std::printf("volume    %c: %-8s %-10s %s %s %s -> %s", v.letter, v.fileSystem.c_str(), typeText(v.type),
                    machine::formatSerial(v.serial).c_str(), v.label.empty() ? "(no label)" : v.label.c_str(),
                    v.ntDevice.c_str(), m.hostPath(v).c_str());
        // Capacity is optional, and volumes without one print nothing here.
        if (v.capacity) std::printf(" (capacity %llu bytes)", static_cast<unsigned long long>(*v.capacity));
        std::printf("\n");
    }
    std::printf("outside   security.dll %s, WNASPI32.DLL %s, YRT16.DLL %s, port driver %s\n",
                p.components.securityDll ? "yes" : "no", p.components.wnaspi32 ? "yes" : "no",
                p.components.yrt16 ? "yes" : "no", p.components.portDriver ? "installed" : "no");
    for (const machine::Fault& f : m.faults().list()) std::printf("fault     %s\n", machine::toJson(f).dump().c_str());
    for (const win::ShutdownRequest& r : win::shutdownRequests()) {
        // Reboot is tested before shutdown, so a request with both bits set shows as a reboot.
        // EWX_LOGOFF is zero and cannot be tested as a bit, which makes log off the remaining
        // case.
        const char* what = r.flags & win::EWX_REBOOT ? "reboot" : r.flags & win::EWX_SHUTDOWN ? "shut down" : "log off";
        std::printf("shutdown  %s (flags 0x%X) requested by %s\n", what, unsigned(r.flags), r.program.c_str());
    }
}

// One line per disk: presence, security flags and the button; never a password.
void showDisks(Machine& m) {
    machine::Hardware& hw = m.hardware();
    for (const machine::DiskState& d : hw.disks()) {
        // The state comes from the hardware, while the model and the bus come from the profile.
        // Both lookups are by name, so each disk here needs its entry in the profile, and that
        // entry must name a bus that exists there.
        const machine::Disk& cfg = *m.profile().disk(d.name);
        const machine::Bus& bus = *m.profile().bus(cfg.bus);
        std::string place = std::string(machine::busTypeName(bus.type)) + " " + bus.name;
        // The same number is read according to the bus: with ports, 0 is master and anything else
        // slave; on SCSI it is the target number. Other buses show just their type and name.
        if (bus.hasPorts()) place += cfg.place ? " slave" : " master";
        else if (bus.type == machine::BusType::Scsi) place += " target " + std::to_string(cfg.place);
        std::string security = "supported";
        const machine::SecurityView& s = d.security;
        // Flags that are on are appended in this order, so a locked disk can read
        // "supported,enabled,locked". The first entry spells out std::pair because the element
        // type is deduced from it.
        for (auto [on, name] : {std::pair{s.enabled, "enabled"},
                                {s.locked, "locked"},
                                {s.frozen, "frozen"},
                                {s.expired, "expired"},
                                {s.maximumLevel, "maximum"}})
            if (on) security += std::string(",") + name;
        std::printf("disk      %-10s %-8s %-24s %-24s security %s (attempts %d), power-ons %u", d.name.c_str(),
                    d.attached ? "attached" : "detached", place.c_str(), cfg.model.c_str(), security.c_str(),
                    s.attemptsLeft, d.powerCycles);
        // The counters are printed for a working button alone. One without logic is merely
        // mentioned, and any other kind adds nothing to the line.
        if (cfg.button == machine::ButtonKind::Yes)
            std::printf(", button latch %u %s, presses %u (ignored %u), taken %u, re-armed %u", d.button.latch,
                        d.button.armed ? "armed" : "held", d.button.presses, d.button.ignoredPresses, d.button.taken,
                        d.button.rearmed);
        else if (cfg.button == machine::ButtonKind::NoLogic) std::printf(", button without logic");
        std::printf("\n");
    }
}

}  // namespace

using machine::tool::catchUp;

// Declares the whole command line first, parses it once, then runs the branch whose subcommand was
// given. In the branches written out here, 2 is returned for bad input or a failed set-up, and 1
// for a disk that is missing or an attach or detach that was refused.
int main(int argc, char** argv) {
    CLI::App app{"Makes simulated PCs for the suite and acts on them"};
    // Exactly one subcommand is required, which is why the if chain below can stop at the first
    // match.
    app.require_subcommand(1);
    std::string machineDir;
    app.add_option("--machine", machineDir, "machine folder (default: $QUILLET_MACHINE)");

    auto* create = app.add_subcommand("create", "create a machine from a template");
    std::string createDir, templateName = "xp";
    create->add_option("DIR", createDir, "new machine folder")->required();
    create->add_option("--template", templateName, "xp, 2000, nt4, me, 98se, 98 or 95");

    auto* showCmd = app.add_subcommand("show", "show the machine's profile and faults");

    auto* map = app.add_subcommand("map", "map a host folder as a drive letter");
    std::string letter, hostDir;
    map->add_option("LETTER", letter, "drive letter")->required();
    map->add_option("HOSTDIR", hostDir, "existing host folder")->required();

    auto* fault = app.add_subcommand("fault", "the fault plan");
    fault->require_subcommand(1);
    auto* faultAdd = fault->add_subcommand("add", "add a fault");
    std::string kindName, faultPath;
    // The parser writes the numeric options straight into this fault, and those not given keep the
    // struct's defaults. Kind and path arrive as text and are filled in after they are checked.
    machine::Fault f;
    faultAdd
        ->add_option("KIND", kindName,
                     "read-error, write-error, disk-full, mkdir-fails, denied-until-owned, held-open, list-denied, "
                     "icon-not-ready; "
                     "for a disk: ata-no-drq, ata-error, ata-stuck-busy, identify-check, transport-reject, "
                     "medium-error, sleeping-drive")
        ->required();
    faultAdd->add_option("PATH", faultPath, "Windows path (a volume root for disk-full), or the disk's name")
        ->required();
    faultAdd->add_option("--offset", f.offset,
                         "byte offset (read/write error), bytes allowed (disk-full) or LBA (medium-error)");
    faultAdd->add_option("--count", f.remaining, "times to fire (-1: always)");
    faultAdd->add_option("--error", f.error, "Windows error number to report");
    faultAdd->add_option("--access", f.access, "held-open: the holder's access bits");
    faultAdd->add_option("--share", f.shareMode, "held-open: the share mode the holder allows");
    auto* faultClear = fault->add_subcommand("clear", "remove every fault");
    auto* faultList = fault->add_subcommand("list", "list the faults as JSON lines");

    auto* install = app.add_subcommand("install-suite", "install the built suite as the outside installer would");
    machine::SuiteInstallOptions installOptions;
    install->add_option("--manifest", installOptions.manifest, "suite manifest (default: this build's)");
    install->add_option("--subkey", installOptions.subkey, "first subkey of the product key (default 1.0)");
    install->add_option("--status", installOptions.status, "Status under the product key (default Install)");

    // Shared by attach, detach, press and knobs. That works because one run accepts a single
    // subcommand, so one of them at most sets it.
    std::string diskName;
    auto* attach = app.add_subcommand("attach", "plug a disk in (it powers on)");
    attach->add_option("NAME", diskName, "disk name")->required();
    auto* detach = app.add_subcommand("detach", "pull a disk out");
    detach->add_option("NAME", diskName, "disk name")->required();
    auto* press = app.add_subcommand("press", "press a drive's button");
    press->add_option("NAME", diskName, "disk name")->required();
    double pressSeconds = 10;
    press->add_option("--wait", pressSeconds, "seconds a program of the machine has to take the press (0: do not wait)")
        ->capture_default_str();
    auto* reboot = app.add_subcommand("reboot", "restart the machine: its programs end, every disk power-cycles");
    auto* disks = app.add_subcommand("disks", "the disks: presence, security, button");
    auto* knobs = app.add_subcommand("knobs", "a disk's knobs as JSON; with JSON, change those it names first");
    std::string knobsText;
    knobs->add_option("NAME", diskName, "disk name")->required();
    knobs->add_option("JSON", knobsText, "knobs to change, e.g. '{\"rootDelay\": 2000, \"volumeInfoFailures\": 3}'");

    // Both register their subcommands on the app, so they have to come before the parse.
    CLI::App* clockCmd = machine::tool::addClockCommand(app);
    const machine::tool::SessionCommands session(app);  // start, logoff, tree, type

    // On a parse error, and also for --help, this macro prints the text and returns from main, so
    // the code below sees a complete command line.
    CLI11_PARSE(app, argc, argv);

    // Handled before openMachine, because the folder to create is not a machine yet and none need
    // be named by --machine or the environment.
    if (*create) {
        std::string error;
        auto m = machine::createMachine(createDir, templateName, &error);
        if (!m) {
            std::cerr << "quillet-machine: " << error << "\n";
            return 2;
        }
        std::printf("created %s from template %s\n", m->folder().c_str(), templateName.c_str());
        // catchUp is given no machine, so the new one is made current before the call.
        machine::setCurrent(m);
        return catchUp();
    }

    auto m = openMachine(machineDir);
    // Several calls below, installSuite and endSuiteProcesses among them, take no machine
    // argument, so the current one is set before any branch runs.
    machine::setCurrent(m);
    if (*clockCmd) return machine::tool::runClockCommand(*m);
    if (session.chosen()) return session.run();
    if (*showCmd) {
        show(*m);
    } else if (*map) {
        std::string error;
        // A text of any length but 1 stops the test before mapVolume is called. The error is then
        // still empty, and that is how the message below tells the two failures apart.
        if (letter.size() != 1 || !machine::mapVolume(*m, letter[0], hostDir, &error)) {
            std::cerr << "quillet-machine: " << (error.empty() ? "LETTER is one letter" : error) << "\n";
            return 2;
        }
    } else if (*faultAdd) {
        auto kind = machine::faultKindFromName(kindName);
        if (!kind) {
            std::cerr << "quillet-machine: unknown fault kind \"" << kindName << "\"\n";
            return 2;
        }
        // A device fault names a disk of the profile, which can be looked up now, so a misspelt
        // name is refused before the plan is changed. For other kinds the path is taken as given.
        if (machine::isDeviceFault(*kind) && !m->profile().disk(faultPath)) {
            std::cerr << "quillet-machine: " << kindName << ": no disk \"" << faultPath << "\"\n";
            return 2;
        }
        f.kind = *kind;
        f.path = faultPath;
        // Prints the id that the plan gave the fault, alone on its line.
        std::printf("%u\n", m->faults().add(f));
    } else if (*faultClear) {
        m->faults().clear();
    } else if (*install) {
        // Nothing is printed as placed until the error has been ruled out, so a failed install
        // yields just the message and code 2.
        const machine::SuiteInstallResult r = machine::installSuite(installOptions);
        if (!r.error.empty()) {
            std::cerr << "quillet-machine: " << r.error << "\n";
            return 2;
        }
        for (const std::string& path : r.placed) std::printf("placed %s\n", path.c_str());
        if (!r.device.empty()) std::printf("installed device %s\n", r.device.c_str());
        std::printf("product key HKEY_CURRENT_USER\\%s\n", r.productKey.c_str());
    } else if (*press) {
        return machine::tool::pressButton(*m, diskName, pressSeconds);
    } else if (*attach || *detach) {
        machine::Hardware& hw = m->hardware();
        // Either call reports its outcome as a value. Anything but Done is explained on stderr
        // with code 1, and catchUp is skipped.
        const machine::EventResult r = *attach ? hw.attach(diskName) : hw.detach(diskName);
        if (r != machine::EventResult::Done) {
            std::cerr << "quillet-machine: " << diskName << ": " << machine::describe(r) << "\n";
            return 1;
        }
        return catchUp();
    } else if (*reboot) {
        // As a restart: the machine's programs end, then the hardware powers up again.
        const std::size_t ended = win::detail::endSuiteProcesses();
        // Comes after the programs have ended, so none of them is still running when the disks
        // lose power.
        m->hardware().reboot();
        std::printf("rebooted (boot %u); %zu program%s ended\n", m->hardware().boots(), ended, ended == 1 ? "" : "s");
        // A nonzero code ends the command here, before the port driver is loaded, and becomes the
        // tool's exit code.
        if (int r = catchUp()) return r;
        // Windows loads the port driver early at boot: its entry stages the second-chance files.
        registerGpdDevice();
        (void)win::loadPortDriverAtBoot();
        return 0;
    } else if (*disks) {
        showDisks(*m);
    } else if (*knobs) {
        machine::Hardware& hw = m->hardware();
        // Looked up before the JSON is read, so an unknown disk is reported as such even when the
        // text is bad too.
        const auto state = hw.disk(diskName);
        if (!state) {
            std::cerr << "quillet-machine: " << diskName << ": " << machine::describe(machine::EventResult::NoSuchDisk)
                      << "\n";
            return 1;
        }
        // Changes are made to a copy that starts from the present values. JSON naming just
        // rootDelay therefore leaves the other knobs as they were, and an error returns before
        // setKnobs, so the disk keeps its old settings.
        machine::DiskKnobs k = state->knobs;
        if (!knobsText.empty()) {
            // The last argument turns exceptions off: malformed text gives a discarded value,
            // which is turned into an ordinary message below.
            const nlohmann::json j = nlohmann::json::parse(knobsText, nullptr, false);
            const auto error = j.is_discarded() ? std::optional<std::string>("knobs: expected a JSON object")
                                                : machine::readDiskKnobs(j, "knobs", k);
            if (error) {
                std::cerr << "quillet-machine: " << *error << "\n";
                return 2;
            }
            hw.setKnobs(diskName, k);
        }
        // Prints the values after any change, so the command without JSON is a plain query.
        std::printf("%s\n", machine::diskKnobsJson(k).dump().c_str());
    } else if (*faultList) {
        for (const machine::Fault& e : m->faults().list()) std::printf("%s\n", machine::toJson(e).dump().c_str());
    }
    return 0;
}
