#include "win/process/shutdown.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "machine/machine.h"
#include "win/base/clock.h"
#include "win/base/host_file.h"
#include "win/process/process.h"
#include "win/process/suite_registry.h"
#include "win/token/token.h"

namespace win {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The record, read and written under its lock.
class Record {
public:
    explicit Record(const machine::Machine& m)
        : file_(m.stateDir() / "shutdown.json"), lock_(m.stateDir() / "shutdown.lock") {}

    json read() const {
        std::ifstream in(file_);
        json j = json::parse(in, nullptr, false);
        return j.is_array() ? j : json::array();
    }
    bool write(const json& j) const { return replaceFile(file_, j.dump(2) + '\n').ok(); }

private:
    fs::path file_;
    FileLock lock_;
};

}  // namespace

Status exitWindowsEx(DWORD flags, DWORD reason) {
    machine::Machine* m = machine::current();
    if (!m) return fail(ERROR_NOT_READY);
    if (m->profile().windows.isNt() && !privilegeEnabled(Privilege::Shutdown)) return fail(ERROR_PRIVILEGE_NOT_HELD);
    {
        Record record(*m);
        json all = record.read();
        all.push_back({{"flags", flags},
                       {"reason", reason},
                       {"time", toU64(clock().systemTime())},
                       {"program", moduleFileName()},
                       {"process", currentProcessId()}});
        if (!record.write(all)) return fail(ERROR_WRITE_FAULT);
    }
    detail::endSuiteProcesses();
    return ok();
}

std::vector<ShutdownRequest> shutdownRequests() {
    std::vector<ShutdownRequest> out;
    const machine::Machine* m = machine::current();
    if (!m) return out;
    for (const json& j : Record(*m).read()) {
        if (!j.is_object()) continue;
        ShutdownRequest r;
        r.flags = j.value("flags", 0u);
        r.reason = j.value("reason", 0u);
        r.time = toFileTime(j.value("time", std::uint64_t(0)));
        r.program = j.value("program", std::string());
        r.processId = j.value("process", 0u);
        out.push_back(std::move(r));
    }
    return out;
}

void clearShutdownRequests() {
    if (const machine::Machine* m = machine::current()) Record(*m).write(json::array());
}

}  // namespace win
