#pragma once
// The machine's fault plan: failures that tests (or a person, through
// quillet-machine) ask the platform to produce at a given operation.
//
// The plan lives in the machine folder (state/faults.json) so every process of
// the machine sees the same faults and the same counts. win/ consults it at
// the one place where each operation enters the platform, before the real
// work, in the same few lines everywhere:
//
//   auto& plan = machine.faults();
//   if (plan.any(machine::FaultKind::ReadError))            // one atomic read when idle
//       for (const auto& f : plan.of(machine::FaultKind::ReadError))
//           if (matches(f, path, offset) && plan.fire(f.id)) return fail(f.errorOr(ERROR_READ_FAULT));
//
// A fault is transient (fires `remaining` times) or persistent (-1); `fired`
// counts how often it took effect, for tests to read back.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace machine {

enum class FaultKind {
    ReadError,         // path, offset: a read that reaches offset fails
    WriteError,        // path, offset: a write that reaches offset fails
    DiskFull,          // path = volume root "E:\", offset = bytes still allowed
    MkdirFails,        // path: creating this directory fails `remaining` times
    DeniedUntilOwned,  // path: access denied until the user takes ownership
    HeldOpen,          // path: "another program" holds it with access and shareMode
    ListDenied,        // path: listing this folder is denied
    IconNotReady,      // path: the shell answers icon index 0 for it (its icon is not built yet)
    // Device faults: path is the disk's name (see hardware.h).
    AtaNoDrq,         // a task-file command never raises DRQ (BSY clears to 0x50)
    AtaError,         // a task-file command ends in ERR (abort) before its data; count 1: the first issue only
    AtaStuckBusy,     // a task-file command leaves BSY set until a reset or power cycle
    IdentifyCheck,    // a bridge's vendor IDENTIFY ends in CHECK CONDITION
    TransportReject,  // every SCSI request fails before it reaches the disk
    MediumError,      // offset = LBA: reading or writing that sector fails on every path
    SleepingDrive,    // no IDENTIFY or INQUIRY until a file is written in the root of one of its volumes
};

std::string_view faultKindName(FaultKind k);  // "read-error", ...
inline bool isDeviceFault(FaultKind k) { return k >= FaultKind::AtaNoDrq; }
std::optional<FaultKind> faultKindFromName(std::string_view name);

struct Fault {
    std::uint32_t id = 0;  // given by add()
    FaultKind kind = FaultKind::ReadError;
    std::string path;             // Windows path, compared without case
    std::uint64_t offset = 0;     // see FaultKind
    std::int32_t remaining = -1;  // firings left; -1 persistent
    std::uint32_t error = 0;      // Windows error to report; 0: the operation's usual one
    std::uint32_t access = 0;     // HeldOpen: GENERIC_READ/GENERIC_WRITE bits of the holder;
                                  // DeniedUntilOwned: READ_CONTROL leaves the descriptor readable
    std::uint32_t shareMode = 0;  // HeldOpen: FILE_SHARE_* bits the holder allows
    std::uint32_t fired = 0;
    nlohmann::json extra;  // further parameters of device faults

    std::uint32_t errorOr(std::uint32_t usual) const { return error ? error : usual; }
};

nlohmann::json toJson(const Fault& f);
// Reads a fault as written by toJson (the tool's and tests' form); nullopt and
// a message naming the field on bad input.
std::optional<Fault> faultFromJson(const nlohmann::json& j, std::string* why = nullptr);

class FaultPlan {
public:
    explicit FaultPlan(std::filesystem::path stateDir);
    ~FaultPlan();
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;

    std::vector<Fault> list();
    // Ids are never given twice on a machine, also after clear() or remove():
    // what keeps a fault's id (a drive woken from one sleep) never takes a new
    // fault for an old one.
    std::uint32_t add(Fault f);
    bool remove(std::uint32_t id);
    void clear();

    // False at the cost of one atomic read when no fault of the kind exists.
    bool any(FaultKind kind);
    std::vector<Fault> of(FaultKind kind);

    // Counts one firing of the fault; false when it is spent or gone.
    bool fire(std::uint32_t id);
    // Takes up to `bytes` of a DiskFull allowance; returns how many were granted.
    std::uint64_t take(std::uint32_t id, std::uint64_t bytes);
    // Removes a DeniedUntilOwned fault once ownership was taken.
    void resolve(std::uint32_t id) { remove(id); }

private:
    struct Locked;
    template <typename F>
    auto modify(F&& change);
    void refresh();

    std::filesystem::path dir_;
    std::mutex mutex_;
    std::uint64_t* generation_ = nullptr;  // shared by every process of the machine
    std::uint64_t* lastId_ = nullptr;      // the last id given, never going back (a clear keeps it)
    std::uint64_t seen_ = ~0ULL;
    std::vector<Fault> cache_;
    unsigned kindsPresent_ = 0;
};

}  // namespace machine
