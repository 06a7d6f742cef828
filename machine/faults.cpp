/*
 * Keeps a list of faults in faults.json, shared by the processes that use the same state folder.
 * Changes go through modify, which rereads the file under a file lock, edits the list, writes it
 * back and then raises a shared counter. Queries go through refresh, which reloads this process's
 * cached copy only when that counter has moved. Callers usually ask for a kind, walk the copies
 * they get and then claim a firing by id, which is settled against the file and not the cache.
 */
#include "machine/faults.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "machine/file_lock.h"
#include "machine/shared_counter.h"
#include "win/base/host_file.h"

namespace machine {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both directions of the name lookup use this table. A kind without a row would be saved as
// "unknown", which readPlan then drops.
constexpr struct {
    FaultKind kind;
    const char* name;
} kKinds[] = {
    {FaultKind::ReadError, "read-error"},
    {FaultKind::WriteError, "write-error"},
    {FaultKind::DiskFull, "disk-full"},
    {FaultKind::MkdirFails, "mkdir-fails"},
    {FaultKind::DeniedUntilOwned, "denied-until-owned"},
    {FaultKind::HeldOpen, "held-open"},
    {FaultKind::ListDenied, "list-denied"},
    {FaultKind::IconNotReady, "icon-not-ready"},
    {FaultKind::AtaNoDrq, "ata-no-drq"},
    {FaultKind::AtaError, "ata-error"},
    {FaultKind::AtaStuckBusy, "ata-stuck-busy"},
    {FaultKind::IdentifyCheck, "identify-check"},
    {FaultKind::TransportReject, "transport-reject"},
    {FaultKind::MediumError, "medium-error"},
    {FaultKind::SleepingDrive, "sleeping-drive"},
};

// The enum value is the bit position (HeldOpen is 5, so 32), so values must stay below the width
// of unsigned.
unsigned bit(FaultKind k) { return 1u << unsigned(k); }

// A missing file, bad JSON or a non-array gives an empty plan; parse is told not to throw. Call
// with the file lock held.
std::vector<Fault> readPlan(const fs::path& file) {
    std::vector<Fault> out;
    std::ifstream in(file);
    if (!in) return out;
    json j = json::parse(in, nullptr, false);
    if (!j.is_array()) return out;
    for (const json& e : j)
        if (auto f = faultFromJson(e)) out.push_back(*f);
    return out;
}

// Throws when the file can't be replaced, so modify leaves before raising the counter.
void writePlan(const fs::path& file, const std::vector<Fault>& plan) {
    json j = json::array();
    for (const Fault& f : plan) j.push_back(toJson(f));
    if (win::Status s = win::replaceFile(file, j.dump(2) + '\n'); !s)
        throw std::runtime_error(file.string() + ": " + win::errorName(s.error()));
}

}  // namespace

std::string_view faultKindName(FaultKind k) {
    for (const auto& e : kKinds)
        if (e.kind == k) return e.name;
    return "unknown";
}

std::optional<FaultKind> faultKindFromName(std::string_view name) {
    for (const auto& e : kKinds)
        if (name == e.name) return e.kind;
    return std::nullopt;
}

json toJson(const Fault& f) {
    json j = {{"id", f.id},         {"kind", faultKindName(f.kind)}, {"path", f.path},
              {"offset", f.offset}, {"remaining", f.remaining},      {"error", f.error},
              {"access", f.access}, {"shareMode", f.shareMode},      {"fired", f.fired}};
    if (!f.extra.is_null()) j["extra"] = f.extra;
    return j;
}

// Only kind and path are required; other absent fields take their defaults.
std::optional<Fault> faultFromJson(const json& j, std::string* why) {
    auto bad = [&](const std::string& m) {
        if (why) *why = m;
        return std::nullopt;
    };
    if (!j.is_object()) return bad("a fault is an object");
    Fault f;
    if (!j.contains("kind") || !j["kind"].is_string()) return bad("kind: missing");
    auto kind = faultKindFromName(j["kind"].get<std::string>());
    if (!kind) return bad("kind: unknown fault kind \"" + j["kind"].get<std::string>() + "\"");
    f.kind = *kind;
    // value() throws when a field is present with the wrong type, such as a string for offset.
    try {
        f.id = j.value("id", 0u);
        f.path = j.value("path", std::string());
        f.offset = j.value("offset", std::uint64_t(0));
        f.remaining = j.value("remaining", -1);
        f.error = j.value("error", 0u);
        f.access = j.value("access", 0u);
        f.shareMode = j.value("shareMode", 0u);
        f.fired = j.value("fired", 0u);
        if (j.contains("extra")) f.extra = j["extra"];
    } catch (const json::exception& e) {
        return bad(e.what());
    }
    if (f.path.empty()) return bad("path: missing");
    // 0 is accepted: a spent fault stays in the plan with its fired count.
    if (f.remaining < -1) return bad("remaining: -1 (always) or a count");
    return f;
}

FaultPlan::FaultPlan(fs::path stateDir) : dir_(std::move(stateDir)) {
    fs::create_directories(dir_);
    generation_ = detail::mapSharedCounter(dir_ / "faults.gen");
    lastId_ = detail::mapSharedCounter(dir_ / "faults.ids");
}

FaultPlan::~FaultPlan() {
    detail::unmapSharedCounter(lastId_);
    detail::unmapSharedCounter(generation_);
}

// The caller holds mutex_. seen_ starts at ~0, so the first call loads the file.
void FaultPlan::refresh() {
    const std::uint64_t gen = std::atomic_ref<std::uint64_t>(*generation_).load();
    if (gen == seen_) return;
    detail::FileLock lock(dir_ / "faults.lock");
    seen_ = std::atomic_ref<std::uint64_t>(*generation_).load();  // stable while we hold the lock
    cache_ = readPlan(dir_ / "faults.json");
    kindsPresent_ = 0;
    // Spent faults set their bit too, so any() can be true while of() returns nothing.
    for (const Fault& f : cache_) kindsPresent_ |= bit(f.kind);
}

// Takes mutex_ before the file lock, the same order as the queries.
template <typename F>
auto FaultPlan::modify(F&& change) {
    std::lock_guard guard(mutex_);
    detail::FileLock lock(dir_ / "faults.lock");
    std::vector<Fault> plan = readPlan(dir_ / "faults.json");
    auto result = change(plan);
    writePlan(dir_ / "faults.json", plan);
    // Raised after the write, so a process that sees the new count finds the new file.
    std::atomic_ref<std::uint64_t>(*generation_).fetch_add(1);
    // cache_ is now stale; this forces the next query to reload.
    seen_ = ~0ULL;
    return result;
}

std::vector<Fault> FaultPlan::list() {
    std::lock_guard guard(mutex_);
    refresh();
    return cache_;
}

std::uint32_t FaultPlan::add(Fault f) {
    return modify([&](std::vector<Fault>& plan) {
        std::atomic_ref<std::uint64_t> last(*lastId_);
        // The cap keeps the + 1 from wrapping to 0.
        std::uint32_t id = std::uint32_t(std::min<std::uint64_t>(last.load(), 0xFFFFFFFE)) + 1;
        // Steps past ids already in the plan: with a last id of 7 and a fault 9 present, the new
        // id is 10.
        for (const Fault& e : plan) id = std::max(id, e.id + 1);
        last.store(id);
        f.id = id;
        f.fired = 0;
        plan.push_back(f);
        return id;
    });
}

bool FaultPlan::remove(std::uint32_t id) {
    return modify(
        [&](std::vector<Fault>& plan) { return std::erase_if(plan, [&](const Fault& f) { return f.id == id; }) > 0; });
}

void FaultPlan::clear() {
    modify([](std::vector<Fault>& plan) {
        plan.clear();
        // modify stores the result, so the callback can't return void.
        return 0;
    });
}

bool FaultPlan::any(FaultKind kind) {
    if (std::atomic_ref<std::uint64_t>(*generation_).load() == 0) return false;  // never used
    std::lock_guard guard(mutex_);
    refresh();
    return (kindsPresent_ & bit(kind)) != 0;
}

// Returns copies with the mutex released, so the caller may call fire() while looping.
std::vector<Fault> FaultPlan::of(FaultKind kind) {
    std::lock_guard guard(mutex_);
    refresh();
    std::vector<Fault> out;
    for (const Fault& f : cache_)
        if (f.kind == kind && f.remaining != 0) out.push_back(f);
    return out;
}

// From remaining 2, two calls succeed and the third returns false; -1 is never lowered.
bool FaultPlan::fire(std::uint32_t id) {
    return modify([&](std::vector<Fault>& plan) {
        for (Fault& f : plan) {
            if (f.id != id) continue;
            if (f.remaining == 0) return false;
            if (f.remaining > 0) --f.remaining;
            ++f.fired;
            return true;
        }
        return false;
    });
}

// With offset 100, taking 60 grants 60; taking 60 again grants 40 and counts as fired.
std::uint64_t FaultPlan::take(std::uint32_t id, std::uint64_t bytes) {
    return modify([&](std::vector<Fault>& plan) -> std::uint64_t {
        for (Fault& f : plan) {
            if (f.id != id) continue;
            const std::uint64_t granted = std::min(bytes, f.offset);
            f.offset -= granted;
            if (granted < bytes) ++f.fired;
            return granted;
        }
        // The fault is gone, so nothing limits the write.
        return bytes;
    });
}

}  // namespace machine
