#include "win/files/fault_points.h"

#include "win/base/paths.h"
#include "win/base/strings.h"

namespace win::files_detail {

using machine::FaultKind;

namespace {

bool samePath(const machine::Fault& f, std::string_view path) { return equalsNoCase(normalisePath(f.path), path); }

}  // namespace

std::optional<DWORD> pathFault(machine::Machine& m, FaultKind kind, std::string_view path, DWORD usual) {
    auto& plan = m.faults();
    if (!plan.any(kind)) return std::nullopt;
    for (const machine::Fault& f : plan.of(kind))
        if (samePath(f, path) && plan.fire(f.id)) return f.errorOr(usual);
    return std::nullopt;
}

std::optional<DWORD> rangeFault(machine::Machine& m, FaultKind kind, std::string_view path, std::uint64_t offset,
                                std::uint64_t bytes, DWORD usual) {
    auto& plan = m.faults();
    if (!plan.any(kind) || bytes == 0) return std::nullopt;
    for (const machine::Fault& f : plan.of(kind))
        if (f.offset >= offset && f.offset - offset < bytes && samePath(f, path) && plan.fire(f.id))
            return f.errorOr(usual);
    return std::nullopt;
}

bool heldOpenConflict(machine::Machine& m, std::string_view path, Rights want, DWORD share) {
    auto& plan = m.faults();
    if (!want.any() || !plan.any(FaultKind::HeldOpen)) return false;
    for (const machine::Fault& f : plan.of(FaultKind::HeldOpen)) {
        if (!samePath(f, path)) continue;
        const Rights held = rightsOf(f.access, 0);
        const bool conflict =
            (want.read && !(f.shareMode & FILE_SHARE_READ)) || (want.write && !(f.shareMode & FILE_SHARE_WRITE)) ||
            (want.del && !(f.shareMode & FILE_SHARE_DELETE)) || (held.read && !(share & FILE_SHARE_READ)) ||
            (held.write && !(share & FILE_SHARE_WRITE)) || (held.del && !(share & FILE_SHARE_DELETE));
        if (conflict && plan.fire(f.id)) return true;
    }
    return false;
}

std::optional<DWORD> diskFull(machine::Machine& m, char letter, std::uint64_t bytes) {
    auto& plan = m.faults();
    if (!plan.any(FaultKind::DiskFull) || bytes == 0) return std::nullopt;
    for (const machine::Fault& f : plan.of(FaultKind::DiskFull)) {
        if (driveLetter(f.path) != letter) continue;
        // All or nothing, as a volume that cannot allocate the clusters.
        if (f.offset < bytes) {
            if (plan.fire(f.id)) return f.errorOr(ERROR_DISK_FULL);
            continue;
        }
        if (plan.take(f.id, bytes) < bytes) return f.errorOr(ERROR_DISK_FULL);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> diskFullAllowance(machine::Machine& m, char letter) {
    auto& plan = m.faults();
    if (!plan.any(FaultKind::DiskFull)) return std::nullopt;
    std::optional<std::uint64_t> least;
    for (const machine::Fault& f : plan.of(FaultKind::DiskFull))
        if (driveLetter(f.path) == letter) least = std::min(least.value_or(f.offset), f.offset);
    return least;
}

std::optional<std::uint32_t> deniedUntilOwned(machine::Machine& m, std::string_view path) {
    auto& plan = m.faults();
    if (!plan.any(FaultKind::DeniedUntilOwned)) return std::nullopt;
    for (const machine::Fault& f : plan.of(FaultKind::DeniedUntilOwned))
        if (samePath(f, path)) return f.id;
    return std::nullopt;
}

}  // namespace win::files_detail
