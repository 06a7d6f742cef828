#include "win/files/security.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "win/base/paths.h"
#include "win/base/strings.h"
#include "win/files/fault_points.h"
#include "win/files/file_impl.h"
#include "win/files/host.h"
#include "win/files/meta.h"
#include "win/token/token.h"

namespace win {

using namespace files_detail;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kXattr = "user.quillet.sd";
constexpr std::size_t kHeaderSize = 20;

enum : std::uint16_t {
    SE_DACL_PRESENT = 0x0004,
    SE_SACL_PRESENT = 0x0010,
    SE_DACL_AUTO_INHERITED = 0x0400,
    SE_SACL_AUTO_INHERITED = 0x0800,
    SE_DACL_PROTECTED = 0x1000,
    SE_SACL_PROTECTED = 0x2000,
    SE_SELF_RELATIVE = 0x8000,
};
constexpr std::uint16_t kDaclFlags = SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
constexpr std::uint16_t kSaclFlags = SE_SACL_AUTO_INHERITED | SE_SACL_PROTECTED;

enum : std::uint32_t {
    FILE_ALL_ACCESS = 0x1F01FF,
    FILE_GENERIC_READ = 0x120089,
    FILE_GENERIC_WRITE = 0x120116,
    FILE_GENERIC_EXECUTE = 0x1200A0,
};
constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr std::uint8_t kInheritByChildren = 0x1 | 0x2;  // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE

template <typename T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void append(Bytes& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// ---- SIDs ----

std::optional<Bytes> sidFromString(std::string_view text) {
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
    std::vector<std::uint64_t> fields;
    std::size_t at = 2;
    while (at <= text.size()) {
        std::size_t end = text.find('-', at);
        if (end == std::string_view::npos) end = text.size();
        std::uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, v);
        if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
        fields.push_back(v);
        at = end + 1;
    }
    if (fields.size() < 2 || fields.size() > 17 || fields[0] != 1 || fields[1] >= (1ULL << 48)) return std::nullopt;
    Bytes sid;
    sid.push_back(1);
    sid.push_back(std::uint8_t(fields.size() - 2));
    for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(std::uint8_t(fields[1] >> shift));
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (fields[i] > 0xFFFFFFFFu) return std::nullopt;
        append(sid, std::uint32_t(fields[i]));
    }
    return sid;
}

std::size_t sidLength(const std::uint8_t* p, std::size_t available) {
    if (available < 8 || p[0] != 1 || p[1] > 15) return 0;
    const std::size_t len = 8 + 4 * std::size_t(p[1]);
    return len <= available ? len : 0;
}

std::string sidToString(const Bytes& sid) {
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[std::size_t(i)];
    std::string out = "S-1-" + std::to_string(authority);
    for (std::size_t i = 0; i < sid[1]; ++i) out += "-" + std::to_string(load<std::uint32_t>(&sid[8 + 4 * i]));
    return out;
}

Bytes sidOrDie(std::string_view text) {
    if (auto sid = sidFromString(text)) return *sid;
    return *sidFromString("S-1-0-0");  // the null SID, for an unreadable profile SID
}

std::string userSidText() {
    const machine::Machine* m = machine::current();
    return m ? m->profile().user.sid : "S-1-5-21-0-0-0-1000";
}

// "S-1-5-21-a-b-c-1003" -> "S-1-5-21-a-b-c-513", the domain's "None" group.
std::string noneGroupOf(const std::string& userSid) {
    const std::size_t dash = userSid.rfind('-');
    return dash == std::string::npos ? "S-1-5-32-545" : userSid.substr(0, dash) + "-513";
}

// ---- ACLs and descriptors ----

bool validAcl(const std::uint8_t* p, std::size_t available) {
    if (available < 8) return false;
    const std::uint8_t revision = p[0];
    const std::uint16_t size = load<std::uint16_t>(p + 2);
    const std::uint16_t count = load<std::uint16_t>(p + 4);
    if ((revision != 2 && revision != 4) || size < 8 || size > available || size % 4) return false;
    std::size_t at = 8;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + 4 > size) return false;
        const std::uint16_t aceSize = load<std::uint16_t>(p + at + 2);
        if (aceSize < 4 || aceSize % 4 || at + aceSize > size) return false;
        at += aceSize;
    }
    return true;
}

struct Parts {
    std::optional<Bytes> owner;
    std::optional<Bytes> group;
    bool daclPresent = false;
    std::optional<Bytes> dacl;  // present without bytes: a NULL DACL (everyone, everything)
    bool saclPresent = false;
    std::optional<Bytes> sacl;
    std::uint16_t flags = 0;  // inheritance flags of the ACLs
};

std::optional<Parts> parse(std::span<const std::uint8_t> d) {
    if (d.size() < kHeaderSize || d[0] != 1) return std::nullopt;
    const std::uint16_t control = load<std::uint16_t>(&d[2]);
    if (!(control & SE_SELF_RELATIVE)) return std::nullopt;
    Parts parts;
    parts.flags = control & (kDaclFlags | kSaclFlags);
    auto sidAt = [&](std::size_t offsetAt) -> std::optional<std::optional<Bytes>> {
        const std::uint32_t offset = load<std::uint32_t>(&d[offsetAt]);
        if (offset == 0) return std::optional<Bytes>();
        if (offset < kHeaderSize || offset >= d.size()) return std::nullopt;
        const std::size_t len = sidLength(&d[offset], d.size() - offset);
        if (!len) return std::nullopt;
        return std::optional<Bytes>(Bytes(d.begin() + offset, d.begin() + offset + std::ptrdiff_t(len)));
    };
    auto aclAt = [&](std::size_t offsetAt, bool present) -> std::optional<std::optional<Bytes>> {
        const std::uint32_t offset = load<std::uint32_t>(&d[offsetAt]);
        if (!present || offset == 0) return std::optional<Bytes>();
        if (offset < kHeaderSize || offset >= d.size() || !validAcl(&d[offset], d.size() - offset)) return std::nullopt;
        const std::uint16_t size = load<std::uint16_t>(&d[offset + 2]);
        return std::optional<Bytes>(Bytes(d.begin() + offset, d.begin() + offset + size));
    };
    auto owner = sidAt(4);
    auto group = sidAt(8);
    parts.saclPresent = control & SE_SACL_PRESENT;
    parts.daclPresent = control & SE_DACL_PRESENT;
    auto sacl = aclAt(12, parts.saclPresent);
    auto dacl = aclAt(16, parts.daclPresent);
    if (!owner || !group || !sacl || !dacl) return std::nullopt;
    parts.owner = std::move(*owner);
    parts.group = std::move(*group);
    parts.sacl = std::move(*sacl);
    parts.dacl = std::move(*dacl);
    return parts;
}

Bytes build(const Parts& p) {
    std::uint16_t control =
        SE_SELF_RELATIVE | (p.flags & ((p.daclPresent ? kDaclFlags : 0) | (p.saclPresent ? kSaclFlags : 0)));
    if (p.daclPresent) control |= SE_DACL_PRESENT;
    if (p.saclPresent) control |= SE_SACL_PRESENT;
    Bytes out(kHeaderSize, 0);
    out[0] = 1;
    std::memcpy(&out[2], &control, 2);
    auto place = [&](const std::optional<Bytes>& part, std::size_t offsetAt) {
        if (!part) return;
        const auto offset = std::uint32_t(out.size());
        std::memcpy(&out[offsetAt], &offset, 4);
        out.insert(out.end(), part->begin(), part->end());
    };
    place(p.sacl, 12);
    place(p.dacl, 16);
    place(p.owner, 4);
    place(p.group, 8);
    return out;
}

Bytes aclOf(const std::vector<std::pair<Bytes, std::uint32_t>>& grants, std::uint8_t aceFlags) {
    Bytes acl(8, 0);
    acl[0] = 2;
    std::uint16_t count = 0;
    for (const auto& [sid, mask] : grants) {
        if (!mask) continue;
        append(acl, ACCESS_ALLOWED_ACE_TYPE);
        append(acl, aceFlags);
        append(acl, std::uint16_t(8 + sid.size()));
        append(acl, mask);
        acl.insert(acl.end(), sid.begin(), sid.end());
        ++count;
    }
    const auto size = std::uint16_t(acl.size());
    std::memcpy(&acl[2], &size, 2);
    std::memcpy(&acl[4], &count, 2);
    return acl;
}

std::uint32_t maskOf(unsigned rwx) {
    if (rwx == 7) return FILE_ALL_ACCESS;
    std::uint32_t mask = 0;
    if (rwx & 4) mask |= FILE_GENERIC_READ;
    if (rwx & 2) mask |= FILE_GENERIC_WRITE | 0x10000;  // and DELETE
    if (rwx & 1) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

// The descriptor the host's owner, group and mode stand for.
Parts derived(const HostStat& st) {
    const std::string user = userSidText();
    Parts p;
    p.owner = st.uid == ::geteuid() ? sidOrDie(user) : sidOrDie("S-1-22-1-" + std::to_string(st.uid));
    p.group = st.gid == ::getegid() ? sidOrDie(noneGroupOf(user)) : sidOrDie("S-1-22-2-" + std::to_string(st.gid));
    p.daclPresent = true;
    p.dacl = aclOf({{*p.owner, maskOf((st.mode >> 6) & 7)},
                    {*p.group, maskOf((st.mode >> 3) & 7)},
                    {sidOrDie("S-1-1-0"), maskOf(st.mode & 7)}},
                   st.isDir() ? kInheritByChildren : 0);
    return p;
}

Parts current(int fd, const HostStat& st) {
    std::uint8_t buffer[65536];
    long n = ::fgetxattr(fd, kXattr, buffer, sizeof buffer);
    if (n < 0 && errno == EBADF) n = ::getxattr(descriptorPath(fd).c_str(), kXattr, buffer, sizeof buffer);
    if (n > 0)
        if (auto parts = parse(std::span<const std::uint8_t>(buffer, std::size_t(n)))) return *parts;
    return derived(st);
}

Status keep(int fd, const Parts& parts) {
    const Bytes blob = build(parts);
    int r = ::fsetxattr(fd, kXattr, blob.data(), blob.size(), 0);
    if (r != 0 && errno == EBADF) r = ::setxattr(descriptorPath(fd).c_str(), kXattr, blob.data(), blob.size(), 0);
    if (r != 0) return fail(errno == ENOTSUP ? DWORD(ERROR_NOT_SUPPORTED) : errorFromErrno(errno));
    return ok();
}

// An item of a volume that keeps security, on a Windows that has it.
Result<Location> securedItem(std::string_view path) {
    const machine::Machine* m = machine::current();
    if (m && !m->profile().windows.isNt()) return failure<Location>(ERROR_CALL_NOT_IMPLEMENTED);
    auto where = locate(path);
    if (!where) return where;
    if (!where->exists) return failure<Location>(ERROR_FILE_NOT_FOUND);
    if (where->foreign) return failure<Location>(ERROR_ACCESS_DENIED);
    if (!where->volume().personality.security) return failure<Location>(ERROR_NOT_SUPPORTED);
    return where;
}

// A denial that still grants READ_CONTROL (the fault's access) leaves the
// descriptor readable, as a DACL that lets the user read permissions only.
bool readControlGranted(machine::Machine& m, std::string_view path) {
    auto& plan = m.faults();
    if (!plan.any(machine::FaultKind::DeniedUntilOwned)) return false;
    for (const machine::Fault& f : plan.of(machine::FaultKind::DeniedUntilOwned))
        if ((f.access & READ_CONTROL) && equalsNoCase(normalisePath(f.path), path)) return true;
    return false;
}

}  // namespace

std::string currentUserSid() { return userSidText(); }

bool isValidSecurityDescriptor(std::span<const std::uint8_t> descriptor) { return parse(descriptor).has_value(); }

std::optional<std::string> descriptorOwner(std::span<const std::uint8_t> descriptor) {
    auto parts = parse(descriptor);
    if (!parts || !parts->owner) return std::nullopt;
    return sidToString(*parts->owner);
}

Result<SecurityDescriptor> withOwner(std::span<const std::uint8_t> descriptor, std::string_view sid) {
    auto parts = parse(descriptor);
    if (!parts) return failure<SecurityDescriptor>(ERROR_INVALID_SECURITY_DESCR);
    auto owner = sidFromString(sid);
    if (!owner) return failure<SecurityDescriptor>(ERROR_INVALID_PARAMETER);
    parts->owner = std::move(*owner);
    return build(*parts);
}

Result<SecurityDescriptor> daclDescriptor(std::span<const AccessGrant> grants) {
    std::vector<std::pair<Bytes, std::uint32_t>> entries;
    for (const AccessGrant& g : grants) {
        auto sid = sidFromString(g.sid);
        if (!sid) return failure<SecurityDescriptor>(ERROR_INVALID_PARAMETER);
        entries.emplace_back(std::move(*sid), g.mask);
    }
    Parts parts;
    parts.daclPresent = true;
    parts.dacl = aclOf(entries, kInheritByChildren);
    parts.flags = SE_DACL_PROTECTED;
    return build(parts);
}

std::optional<std::vector<AccessGrant>> daclGrants(std::span<const std::uint8_t> descriptor) {
    auto parts = parse(descriptor);
    if (!parts || !parts->daclPresent || !parts->dacl) return std::nullopt;
    const Bytes& acl = *parts->dacl;
    std::vector<AccessGrant> grants;
    std::size_t at = 8;
    for (std::uint16_t i = 0, count = load<std::uint16_t>(&acl[4]); i < count; ++i) {
        const std::uint16_t aceSize = load<std::uint16_t>(&acl[at + 2]);
        if (acl[at] == ACCESS_ALLOWED_ACE_TYPE && aceSize >= 8) {
            const std::size_t sidLen = sidLength(&acl[at + 8], aceSize - 8);
            if (sidLen)
                grants.push_back({sidToString(Bytes(acl.begin() + std::ptrdiff_t(at + 8),
                                                    acl.begin() + std::ptrdiff_t(at + 8 + sidLen))),
                                  load<std::uint32_t>(&acl[at + 4])});
        }
        at += aceSize;
    }
    return grants;
}

namespace {

// What the two calls act on once found: an item of a volume that keeps
// security, open by some descriptor.
struct Item {
    const VolumeRef& volume;
    std::string_view path;  // the normalised Windows path, for the fault plan
    HostStat stat;
    int fd;
};

// GetFileSecurity's rules once the item is known.
DWORD refusalToRead(const Item& item, DWORD information) {
    if ((information & SACL_SECURITY_INFORMATION) && !privilegeEnabled(Privilege::Security))
        return ERROR_PRIVILEGE_NOT_HELD;
    machine::Machine& m = *item.volume.machine;
    if ((information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) &&
        !readControlGranted(m, item.path))
        if (auto e = pathFault(m, machine::FaultKind::DeniedUntilOwned, item.path, ERROR_ACCESS_DENIED)) return *e;
    return ERROR_SUCCESS;
}

SecurityDescriptor readParts(int fd, const HostStat& stat, DWORD information) {
    const Parts all = current(fd, stat);
    Parts asked;
    asked.flags = all.flags;
    if (information & OWNER_SECURITY_INFORMATION) asked.owner = all.owner;
    if (information & GROUP_SECURITY_INFORMATION) asked.group = all.group;
    if (information & DACL_SECURITY_INFORMATION) {
        asked.daclPresent = all.daclPresent;
        asked.dacl = all.dacl;
    }
    if (information & SACL_SECURITY_INFORMATION) {
        asked.saclPresent = all.saclPresent;
        asked.sacl = all.sacl;
    }
    return build(asked);
}

// SetFileSecurity's rules once the item is known, then the write through
// `open` (called only when allowed), and the owner on the host through `chown`.
// `known`: whether the item's record says its data is unchanged, when a
// handle knows it; else the record is read.
Status writeParts(const Item& found, DWORD information, std::span<const std::uint8_t> descriptor,
                  const std::function<Result<Item>()>& open, const std::function<void(const Item&)>& chown,
                  const std::optional<CleanFile>* known = nullptr) {
    auto given = parse(descriptor);
    if (!given) return failed(ERROR_INVALID_SECURITY_DESCR);
    if ((information & SACL_SECURITY_INFORMATION) && !privilegeEnabled(Privilege::Security))
        return failed(ERROR_PRIVILEGE_NOT_HELD);

    machine::Machine& m = *found.volume.machine;
    const Bytes user = sidOrDie(userSidText());
    const bool restore = privilegeEnabled(Privilege::Restore);
    bool becomesOwner = false;
    if (information & OWNER_SECURITY_INFORMATION) {
        if (!given->owner) return failed(ERROR_INVALID_OWNER);
        if (*given->owner != user && !restore) return failed(ERROR_INVALID_OWNER);
        becomesOwner = *given->owner == user;
    }
    // A denied file takes a new owner only from one who may take ownership,
    // and nothing else until then.
    const auto deniedId = deniedUntilOwned(m, found.path);
    if (deniedId) {
        const bool mayTake = becomesOwner && (restore || privilegeEnabled(Privilege::TakeOwnership));
        if (!mayTake) {
            if (auto e = pathFault(m, machine::FaultKind::DeniedUntilOwned, found.path, ERROR_ACCESS_DENIED))
                return failed(*e);
        }
    }

    auto item = open();
    if (!item) return failed(item.error());
    // A new owner or security is no change of the data.
    const std::optional<CleanFile> clean =
        known ? *known : cleanFile(item->stat, mayHaveMeta(item->stat) ? readMeta(item->fd) : std::nullopt);
    Parts parts = current(item->fd, item->stat);
    if (information & OWNER_SECURITY_INFORMATION) parts.owner = given->owner;
    if (information & GROUP_SECURITY_INFORMATION) parts.group = given->group;
    if (information & DACL_SECURITY_INFORMATION) {
        parts.daclPresent = given->daclPresent;
        parts.dacl = given->dacl;
        parts.flags = std::uint16_t((parts.flags & ~kDaclFlags) | (given->flags & kDaclFlags));
    }
    if (information & SACL_SECURITY_INFORMATION) {
        parts.saclPresent = given->saclPresent;
        parts.sacl = given->sacl;
        parts.flags = std::uint16_t((parts.flags & ~kSaclFlags) | (given->flags & kSaclFlags));
    }
    if (Status s = keep(item->fd, parts); !s) return failed(s.error());
    if (becomesOwner && item->stat.uid != ::geteuid()) chown(*item);
    if (clean) keepClean(item->fd, *clean);
    if (becomesOwner && deniedId) m.faults().resolve(*deniedId);
    return ok();
}

// An open file of a volume that keeps security, on a Windows that has it.
Result<Item> securedHandle(const File::Impl* impl) {
    if (!impl) return failure<Item>(ERROR_INVALID_HANDLE);
    const machine::Machine* m = machine::current();
    if (m && !m->profile().windows.isNt()) return failure<Item>(ERROR_CALL_NOT_IMPLEMENTED);
    if (!impl->volume().personality.security) return failure<Item>(ERROR_NOT_SUPPORTED);
    Item item{impl->volume(), impl->path, {}, impl->fd.get()};
    if (int err = statFd(item.fd, item.stat)) return failure<Item>(errorFromErrno(err));
    return item;
}

}  // namespace

Result<SecurityDescriptor> getFileSecurity(std::string_view path, DWORD information) {
    auto where = securedItem(path);
    if (!where) return failed<SecurityDescriptor>(where.error());
    if (DWORD e = refusalToRead(Item{where->volume(), where->path, where->stat, -1}, information))
        return failed<SecurityDescriptor>(e);
    auto fd = openItem(*where);
    if (!fd) return failed<SecurityDescriptor>(fd.error());
    return readParts(fd->get(), where->stat, information);
}

Status setFileSecurity(std::string_view path, DWORD information, std::span<const std::uint8_t> descriptor) {
    auto where = securedItem(path);
    if (!where) return failed(where.error());
    UniqueFd fd;
    const auto open = [&]() -> Result<Item> {
        auto opened = openItem(*where);
        if (!opened) return failure<Item>(opened.error());
        fd = std::move(*opened);
        return Item{where->volume(), where->path, where->stat, fd.get()};
    };
    const auto chown = [&](const Item&) {
        (void)::fchownat(where->folderFd(), where->isRoot() ? "" : where->hostName.c_str(), ::geteuid(), gid_t(-1),
                         AT_SYMLINK_NOFOLLOW | (where->isRoot() ? AT_EMPTY_PATH : 0));
    };
    return writeParts(Item{where->volume(), where->path, where->stat, -1}, information, descriptor, open, chown);
}

Result<SecurityDescriptor> getSecurityInfo(const File& file, DWORD information) {
    auto item = securedHandle(file.impl_.get());
    if (!item) return failed<SecurityDescriptor>(item.error());
    if (DWORD e = refusalToRead(*item, information)) return failed<SecurityDescriptor>(e);
    return readParts(item->fd, item->stat, information);
}

Status setSecurityInfo(File& file, DWORD information, std::span<const std::uint8_t> descriptor) {
    auto item = securedHandle(file.impl_.get());
    if (!item) return failed(item.error());
    File::Impl& impl = *file.impl_;
    impl.atOpen.reset();  // an owner change moves the host's ownership
    const std::optional<CleanFile> known = impl.clean;
    const bool isKnown = impl.recordKnown;
    impl.forgetRecord();
    const auto open = [&]() -> Result<Item> { return *item; };
    const auto chown = [](const Item& it) { (void)::fchownat(it.fd, "", ::geteuid(), gid_t(-1), AT_EMPTY_PATH); };
    return writeParts(*item, information, descriptor, open, chown, isKnown ? &known : nullptr);
}

Status takeOwnership(std::string_view path) {
    Parts owner;
    owner.owner = sidOrDie(userSidText());
    const Bytes descriptor = build(owner);
    return setFileSecurity(path, OWNER_SECURITY_INFORMATION, descriptor);
}

}  // namespace win
