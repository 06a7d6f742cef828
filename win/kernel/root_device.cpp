// Root-enumerated devices in the machine's registry, as setup leaves them
// and as the plug-and-play manager reads them when it starts the device.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "win/base/strings.h"
#include "win/kernel/kernel.h"
#include "win/registry/registry.h"

namespace win {

namespace {

// Writes a root-enumerated device into the registry and reads its resources back. Installing
// creates the device's key with its identification values, packs the raw resource list into bytes
// under LogConf, then records the device under its service's Enum key. Reading goes the other way:
// it opens LogConf, checks the value's type and unpacks the bytes into matching raw and translated
// lists. The packing and unpacking code share one byte layout, so a change to either side has to
// be made in both.
constexpr char kEnumRoot[] = "SYSTEM\\CurrentControlSet\\Enum\\Root\\";
constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";

// REG_RESOURCE_LIST as Windows keeps it: the list's count, one full
// descriptor (interface type, bus number, version, revision, count), then
// 16 bytes a partial descriptor (type, share, flags, 12 bytes of its union).
constexpr std::size_t kListHeader = 20;
// The header's 20 bytes are 4+4+4+2+2+4, so a list of three resources takes 20 + 3 * 16 = 68
// bytes.
constexpr std::size_t kPartialSize = 16;

// Appends the low bytes of value, least significant first: put(out, 0x1F0, 4) appends F0 01 00 00.
// Writing field by field keeps the host's struct padding out of the stored value.
void put(std::vector<std::byte>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(std::byte(value >> (8 * i)));
}

// The reverse of put. It does no bounds check, so the caller must first know that at + bytes lies
// within the span.
std::uint64_t get(std::span<const std::byte> in, std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t(in[at + i]) << (8 * i);
    return value;
}

// The terminator becomes part of the string's size, so it is stored with the registry value.
std::string text(std::string_view s) { return std::string(s) + '\0'; }

std::vector<std::byte> resourceListBytes(const CM_RESOURCE_LIST& list) {
    std::vector<std::byte> out;
    const CM_FULL_RESOURCE_DESCRIPTOR& full = list.List[0];
    const CM_PARTIAL_RESOURCE_LIST& partial = full.PartialResourceList;
    put(out, 1, 4);
    put(out, std::uint32_t(full.InterfaceType), 4);
    put(out, full.BusNumber, 4);
    put(out, partial.Version, 2);
    put(out, partial.Revision, 2);
    put(out, partial.Count, 4);
    for (ULONG i = 0; i < partial.Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
        put(out, d.Type, 1);
        put(out, d.ShareDisposition, 1);
        put(out, d.Flags, 2);
        // Both branches must fill the 12 bytes of the union: 4+4+4 for an interrupt, 8+4 for a
        // range. Memory goes through u.Port too, as its start and length lie in the same places.
        if (d.Type == CmResourceTypeInterrupt) {
            put(out, d.u.Interrupt.Level, 4);
            put(out, d.u.Interrupt.Vector, 4);
            put(out, std::uint32_t(d.u.Interrupt.Affinity), 4);
        } else {
            put(out, std::uint64_t(d.u.Port.Start.QuadPart), 8);
            put(out, d.u.Port.Length, 4);
        }
    }
    return out;
}

// Gives nothing for a malformed list, not a partial result. Version, revision, share, flags and
// affinity are not taken from the bytes; the add calls build the descriptors.
std::optional<CmResources> resourcesFromList(std::span<const std::byte> bytes) {
    // The size test has to come first, since get reads the header unchecked.
    if (bytes.size() < kListHeader || get(bytes, 0, 4) != 1) return std::nullopt;
    const std::uint64_t count = get(bytes, 16, 4);
    // The count is bounded before it sizes anything, and the length must match exactly: a count of
    // 3 with 67 or 69 bytes is refused.
    if (count > kMaxPartialDescriptors || bytes.size() != kListHeader + count * kPartialSize) return std::nullopt;
    CmResources r;
    r.raw.List[0].InterfaceType = r.translated.List[0].InterfaceType = INTERFACE_TYPE(get(bytes, 4, 4));
    r.raw.List[0].BusNumber = r.translated.List[0].BusNumber = ULONG(get(bytes, 8, 4));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kListHeader + i * kPartialSize;
        const std::uint64_t start = get(bytes, at + 4, 8);
        const ULONG length = ULONG(get(bytes, at + 12, 4));
        switch (UCHAR(get(bytes, at, 1))) {
            // On this machine I/O space translates to I/O space.
            case CmResourceTypePort: r.addPort(start, length); break;
            case CmResourceTypeMemory: r.addMemory(start, length); break;
            case CmResourceTypeInterrupt:
                // An interrupt's level and vector occupy the bytes read above as start, so they
                // are read again as two 4-byte fields.
                r.addInterrupt(ULONG(get(bytes, at + 4, 4)), ULONG(get(bytes, at + 8, 4)));
                break;
            // One descriptor of another type rejects the whole list.
            default: return std::nullopt;
        }
    }
    return r;
}

}  // namespace

std::string rootDeviceInstance(std::string_view id) { return "ROOT\\" + toUpper(id) + "\\0000"; }

Status installRootDevice(const machine::Machine& m, const RootDevice& device) {
    auto hklm = openRoot(m, HKEY_LOCAL_MACHINE);
    if (!hklm) return fail(hklm.error());
    auto key = hklm->createKey(kEnumRoot + device.id + "\\0000");
    if (!key) return fail(key.error());
    const std::string hardwareId = text(text("root\\" + device.id));  // REG_MULTI_SZ: one id, then the list's end
    // The braces make all four calls before the first status is looked at, so a failure early in
    // the list does not stop the later writes; the first failure is the one returned.
    for (Status s :
         {key->setValue("HardwareID", REG_MULTI_SZ, bytesOf(hardwareId)),
          key->setValue("Service", REG_SZ, bytesOf(text(device.service))),
          key->setValue("DeviceDesc", REG_SZ, bytesOf(text(device.description))), key->setDword("ConfigFlags", 0)})
        if (!s) return s;
    auto logConf = key->createKey("LogConf");
    if (!logConf) return fail(logConf.error());
    const std::vector<std::byte> resources = resourceListBytes(device.resources.raw);
    // The raw list alone is stored; reading derives the translated one from it.
    if (Status s = logConf->setValue("ForcedConfig", REG_RESOURCE_LIST, resources); !s) return s;

    // The service's list of the devices it serves, as for every service.
    auto serviceEnum = hklm->createKey(kServices + device.service + "\\Enum");
    if (!serviceEnum) return fail(serviceEnum.error());
    for (Status s : {serviceEnum->setValue("0", REG_SZ, bytesOf(text(rootDeviceInstance(device.id)))),
                     serviceEnum->setDword("Count", 1), serviceEnum->setDword("NextInstance", 1)})
        if (!s) return s;
    return ok();
}

// A missing key, a missing value, a wrong type and a malformed list all give the same empty
// result.
std::optional<CmResources> rootDeviceResources(std::string_view id) {
    auto logConf = openKey(HKEY_LOCAL_MACHINE, kEnumRoot + std::string(id) + "\\0000\\LogConf");
    if (!logConf) return std::nullopt;
    auto value = logConf->readValue("ForcedConfig");
    if (!value || value->type != REG_RESOURCE_LIST) return std::nullopt;
    return resourcesFromList(value->data);
}

}  // namespace win
