#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win/base/host_file.h"
#include "win/devices/devices.h"
#include "win/kernel/kernel.h"

namespace win {

namespace {

// state/<driver>.boot: "<boot> <loads>", the last boot whose entry did its
// once-a-boot work and how many boots did; under state/<driver>.lock.
struct BootRecord {
    std::uint32_t boot = 0, entries = 0;
};

BootRecord readRecord(const std::filesystem::path& file) {
    BootRecord r;
    std::ifstream in(file);
    in >> r.boot >> r.entries;
    return in ? r : BootRecord{};
}

// Claims this boot's entry work: true for the first caller of the boot.
bool claimBootWork(machine::Machine& m, const std::string& name) {
    std::filesystem::create_directories(m.stateDir());
    FileLock lock(m.stateDir() / (name + ".lock"));
    const std::filesystem::path file = m.stateDir() / (name + ".boot");
    BootRecord r = readRecord(file);
    const std::uint32_t boot = m.hardware().boots();
    if (r.boot == boot) return false;
    r = {boot, r.entries + 1};
    // Replaced whole, so a crash never leaves a half record that would
    // run the boot work twice.
    (void)replaceFile(file, std::to_string(r.boot) + ' ' + std::to_string(r.entries) + '\n');
    return true;
}

// The driver as this process runs it: loaded, its device added over a root
// bus device and started, for one machine and one boot of it.
struct Host {
    PortDriver registration;
    std::filesystem::path machineDir;
    std::uint32_t boot = 0;
    std::unique_ptr<RootBus> root;
    std::unique_ptr<DRIVER_OBJECT> driver;
    DEVICE_OBJECT* pdo = nullptr;
    std::uint64_t generation = 0;  // which bring-up a handle belongs to

    void bringDown() {
        if (pdo) sendPnp(pdo, IRP_MN_REMOVE_DEVICE);
        if (driver) unloadDriver(*driver);
        pdo = nullptr;
        driver.reset();
        root.reset();
    }

    NTSTATUS bringUp(machine::Machine& m) {
        if (driver && machineDir == m.stateDir() && boot == m.hardware().boots()) return STATUS_SUCCESS;
        bringDown();
        ++generation;
        machineDir = m.stateDir();
        boot = m.hardware().boots();
        root = std::make_unique<RootBus>();
        driver = createDriverObject(registration.name);
        NTSTATUS status = loadDriver(*driver, registration.entry, claimBootWork(m, registration.name));
        if (NT_SUCCESS(status)) {
            pdo = root->createPdo();
            status = addDevice(*driver, pdo);
        }
        if (!NT_SUCCESS(status)) {
            bringDown();
            return status;
        }
        // Started with what the registry keeps for the device, read at each
        // boot; without a usable list, with none. A start the driver refuses
        // leaves its device added and not started: the driver answers what
        // reaches it.
        const std::optional<CmResources> resources = rootDeviceResources(registration.device);
        (void)(resources ? sendStart(pdo, *resources) : sendPnp(pdo, IRP_MN_START_DEVICE));
        return status;
    }
};

// Opens and bring-ups exclusive; requests shared, so they run at once.
std::shared_mutex gHostMutex;
// One port driver per process. It lives as long as the process: handles may
// outlive static objects.
Host& host() {
    static Host* h = new Host;
    return *h;
}

Result<DWORD> toWin32(const KernelResult& r) {
    if (NT_SUCCESS(r.status)) return static_cast<DWORD>(r.information);
    return failure<DWORD>(RtlNtStatusToDosError(r.status));
}

// A handle from before a reboot finds its device gone, as a handle kept
// across a detach does.
class PortDriverHandle final : public DeviceHandler {
public:
    PortDriverHandle(DEVICE_OBJECT* device, std::uint64_t generation) : device_(device), generation_(generation) {}
    ~PortDriverHandle() override {
        std::unique_lock guard(gHostMutex);
        if (host().generation == generation_) closeDevice(device_);
    }

    Result<DWORD> control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
        std::shared_lock guard(gHostMutex);
        if (host().generation != generation_) return failure<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
        std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(in), in ? inSize : 0);
        std::span<std::uint8_t> output(static_cast<std::uint8_t*>(out), out ? outSize : 0);
        return toWin32(sendDeviceControl(device_, code, input, output));
    }

private:
    DEVICE_OBJECT* device_;
    std::uint64_t generation_;
};

}  // namespace

bool registerPortDriver(PortDriver driver) {
    const std::string link = driver.link;
    bool registered = registerDevice({link, [](const machine::Profile& p) { return p.components.portDriver; },
                                      [link](const DeviceOpen&) -> Result<std::unique_ptr<DeviceHandler>> {
                                          using Handler = std::unique_ptr<DeviceHandler>;
                                          machine::Machine* m = machine::current();
                                          if (!m) return failure<Handler>(ERROR_FILE_NOT_FOUND);
                                          std::unique_lock guard(gHostMutex);
                                          NTSTATUS status = host().bringUp(*m);
                                          if (!NT_SUCCESS(status))
                                              return failure<Handler>(RtlNtStatusToDosError(status));
                                          DEVICE_OBJECT* device = nullptr;
                                          KernelResult r = openDevice("\\DosDevices\\" + link,
                                                                      Caller{m->profile().user.admin}, &device);
                                          if (!NT_SUCCESS(r.status))
                                              return failure<Handler>(RtlNtStatusToDosError(r.status));
                                          return Handler(std::make_unique<PortDriverHandle>(device, host().generation));
                                      }});
    if (!registered) return false;
    std::unique_lock guard(gHostMutex);
    host().bringDown();
    ++host().generation;
    host().registration = std::move(driver);
    return true;
}

NTSTATUS loadPortDriverAtBoot() {
    machine::Machine* m = machine::current();
    if (!m || !m->profile().windows.isNt() || !m->profile().components.portDriver) return STATUS_NO_SUCH_DEVICE;
    std::unique_lock guard(gHostMutex);
    if (!host().registration.entry) return STATUS_NO_SUCH_DEVICE;
    return host().bringUp(*m);
}

std::uint32_t portDriverBootLoads(std::string_view name) {
    machine::Machine* m = machine::current();
    return m ? readRecord(m->stateDir() / (std::string(name) + ".boot")).entries : 0;
}

}  // namespace win
