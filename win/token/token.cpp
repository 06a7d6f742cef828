#include "win/token/token.h"

#include <atomic>

#include "machine/machine.h"
#include "win/base/strings.h"

namespace win {

namespace {

constexpr struct {
    Privilege p;
    const char* name;
} kNames[] = {
    {Privilege::Backup, "SeBackupPrivilege"},
    {Privilege::Restore, "SeRestorePrivilege"},
    {Privilege::Security, "SeSecurityPrivilege"},
    {Privilege::Shutdown, "SeShutdownPrivilege"},
    {Privilege::TakeOwnership, "SeTakeOwnershipPrivilege"},
};

std::atomic<unsigned> gEnabled{0};

unsigned bit(Privilege p) { return 1u << unsigned(p); }

}  // namespace

std::string_view privilegeName(Privilege p) {
    for (const auto& e : kNames)
        if (e.p == p) return e.name;
    return {};
}

std::optional<Privilege> lookupPrivilege(std::string_view name) {
    for (const auto& e : kNames)
        if (equalsNoCase(name, e.name)) return e.p;
    return std::nullopt;
}

bool hasToken() {
    const machine::Machine* m = machine::current();
    return !m || m->profile().windows.isNt();
}

bool holdsPrivilege(Privilege p) {
    if (!hasToken()) return false;
    const machine::Machine* m = machine::current();
    const bool admin = !m || m->profile().user.admin;
    return admin || p == Privilege::Shutdown;
}

bool privilegeEnabled(Privilege p) { return hasToken() && (gEnabled.load() & bit(p)) != 0; }

Status enablePrivilege(Privilege p, bool enable) {
    if (!hasToken()) return fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (!holdsPrivilege(p)) return fail(ERROR_NOT_ALL_ASSIGNED);
    if (enable) gEnabled.fetch_or(bit(p));
    else gEnabled.fetch_and(~bit(p));
    return ok();
}

void disableAllPrivileges() { gEnabled.store(0); }

}  // namespace win
